import QtQuick
import QtTest
import tarnova

TestCase {
    name: "LayersAndVisibility"

    function test_layer_order() {
        verify(LayersManager.sidebarNavbarZ < LayersManager.alertZ)
        verify(LayersManager.alertZ < LayersManager.popupZ)
        verify(LayersManager.popupZ < LayersManager.coverZ)
        verify(LayersManager.coverZ < LayersManager.blurZ)
        verify(LayersManager.blurZ < LayersManager.appBorderZ)
        compare([LayersManager.sidebarNavbarZ, LayersManager.alertZ, LayersManager.popupZ, LayersManager.coverZ,
                 LayersManager.blurZ, LayersManager.appBorderZ], [10, 20, 30, 40, 90, 100])
    }

    readonly property var user: ({ plan: "pro", previousPlan: "free", billingCycle: "monthly", productType: "gamer",
                                   country: "BR", isAffiliate: true, onboardingDone: false })

    function test_isVisible_data() {
        return [
            { tag: "no metadata", metadata: undefined, visible: true },
            { tag: "metadata is a text", metadata: "plan", visible: true },
            { tag: "metadata null", metadata: null, visible: true },
            { tag: "plan lists the user's", metadata: { plan: ["free", "pro"] }, visible: true },
            { tag: "plan lists others", metadata: { plan: ["free", "team"] }, visible: false },
            { tag: "plan empty list", metadata: { plan: [] }, visible: false },
            { tag: "plan as text imposes nothing", metadata: { plan: "free" }, visible: true },
            { tag: "plan null imposes nothing", metadata: { plan: null }, visible: true },
            { tag: "previous plan", metadata: { previous_plan: ["pro"] }, visible: false },
            { tag: "subscription type", metadata: { subscription_type: ["monthly"] }, visible: true },
            { tag: "plan type", metadata: { plan_type: ["business"] }, visible: false },
            { tag: "affiliate false hides affiliates", metadata: { affiliate: false }, visible: false },
            { tag: "affiliate text imposes nothing", metadata: { affiliate: "false" }, visible: true },
            { tag: "country elsewhere", metadata: { country: ["US"], plan: ["pro"] }, visible: false },
            { tag: "country matches", metadata: { country: ["BR", "PT"] }, visible: true },
            { tag: "onboarding done required", metadata: { onboarding_done: true }, visible: false },
            { tag: "strict equality", metadata: { plan: [1] }, visible: false }
        ]
    }

    function test_isVisible(data) {
        compare(VisibilityUtils.isVisible(data.metadata, user), data.visible)
    }

    function test_country_hides_even_when_all_else_matches() {
        var all = { plan: ["pro"], previous_plan: ["free"], subscription_type: ["monthly"], plan_type: ["gamer"],
                    affiliate: true, onboarding_done: false, country: ["BR", "PT"] }
        verify(VisibilityUtils.isVisible(all, user))
        verify(!VisibilityUtils.isVisible(all, Object.assign({}, user, { country: "US" })))
    }

    function test_filterVisible_keeps_order_and_input() {
        var items = [{ id: 1 }, { id: 2, metadata: { plan: ["team"] } }, { id: 3, metadata: { country: ["BR"] } }]
        var kept = VisibilityUtils.filterVisible(items, user)
        compare(kept.map(function (item) { return item.id }), [1, 3])
        compare(items.length, 3)
        compare(VisibilityUtils.filterVisible([], user), [])
    }
}
