.pragma library

// Targeting of remotely delivered entries (surveys): an entry's `metadata` restricts its audience, the
// caller's `context` holds the signed-in user's facts. A field of an unexpected type imposes no condition;
// an empty list matches nobody. A list field set to null is not a list, so it imposes nothing either.

function listExcludes(list, value) {
    return Array.isArray(list) && list.indexOf(value) < 0
}

function flagDiffers(flag, value) {
    return typeof flag === "boolean" && flag !== value
}

function isVisible(metadata, context) {
    if (!metadata || typeof metadata !== "object")
        return true
    var user = context || {}
    if (listExcludes(metadata.plan, user.plan))
        return false
    if (listExcludes(metadata.previous_plan, user.previousPlan))
        return false
    if (listExcludes(metadata.subscription_type, user.billingCycle))
        return false
    if (listExcludes(metadata.plan_type, user.productType))
        return false
    if (flagDiffers(metadata.affiliate, user.isAffiliate))
        return false
    if (listExcludes(metadata.country, user.country))
        return false
    if (flagDiffers(metadata.onboarding_done, user.onboardingDone))
        return false
    return true
}

function filterVisible(items, context) {
    var visible = []
    if (!items)
        return visible
    for (var i = 0; i < items.length; ++i) {
        var item = items[i]
        if (isVisible(item ? item.metadata : undefined, context))
            visible.push(item)
    }
    return visible
}
