#include "fakes/fake_dialog_controllers.h"

#include "fakes/fake_registry.h"

namespace tarnova::uitest {

void FakeAppIconsController::load(const QString& source, QObject* item) {
    loads_.append(source);
    emit loadsChanged();
    if (item && !source.startsWith(QStringLiteral("image://appicon/")))
        item->setProperty("source", source);
}

void FakeAppIconsController::reset() {
    loads_.clear();
    emit loadsChanged();
}

void FakeLoginController::stopOAuth2Flow() {
    ++stopOAuth2FlowCalls_;
    emit recordsChanged();
}

bool FakeLoginController::start(const QString& provider) {
    if (signInInProgress_)
        return false;
    startedFlows_.append(provider);
    emit recordsChanged();
    return true;
}

void FakeLoginController::reset() {
    stopOAuth2FlowCalls_ = 0;
    startedFlows_.clear();
    emit recordsChanged();
}

} // namespace tarnova::uitest

using tarnova::uitest::FakeAppIconsController;
using tarnova::uitest::FakeFpsBoostController;
using tarnova::uitest::FakeLoginController;
using tarnova::uitest::FakeRecentAppsController;
TARNOVA_UI_FAKE(FakeFpsBoostController, "FpsBoostController");
TARNOVA_UI_FAKE(FakeAppIconsController, "AppIconsController");
TARNOVA_UI_FAKE(FakeLoginController, "LoginController");
TARNOVA_UI_FAKE(FakeRecentAppsController, "RecentAppsController");
