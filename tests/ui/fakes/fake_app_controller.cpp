#include "fakes/fake_app_controller.h"

#include "fakes/fake_registry.h"

namespace tarnova::uitest {

void FakeAppController::track(const QString& event, const QVariantMap& properties) {
    trackedEvents_.append(QVariantMap{{"event", event}, {"properties", properties}});
    emit recordsChanged();
}

void FakeAppController::profileSet(const QVariantMap& properties) {
    profileProperties_.append(properties);
    emit recordsChanged();
}

void FakeAppController::openUrl(const QString& url) {
    openedUrls_.append(url);
    emit recordsChanged();
}

void FakeAppController::showNotification(const QString& title, const QString& message) {
    notifications_.append(QVariantMap{{"title", title}, {"message", message}});
    emit recordsChanged();
}

void FakeAppController::startProxy() {
    ++startProxyCalls_;
    emit recordsChanged();
}

void FakeAppController::stopProxy() {
    ++stopProxyCalls_;
    emit recordsChanged();
}

void FakeAppController::reset() {
    trackedEvents_.clear();
    openedUrls_.clear();
    notifications_.clear();
    profileProperties_.clear();
    startProxyCalls_ = 0;
    stopProxyCalls_ = 0;
    emit recordsChanged();
}

QVariantMap FakeGamePageController::getAppInfoById(int appId) const {
    if (appId < 1 || appId > 3)
        return {};
    return {{"appId", appId},
            {"gameName", QStringLiteral("Game %1").arg(appId)},
            {"gameIcon", QStringLiteral("image://appicon/%1").arg(appId)},
            {"category", QStringLiteral("game")}};
}

} // namespace tarnova::uitest

using tarnova::uitest::FakeAppController;
using tarnova::uitest::FakeGamePageController;
using tarnova::uitest::FakeProfileController;
TARNOVA_UI_FAKE(FakeAppController, "AppController");
TARNOVA_UI_FAKE(FakeProfileController, "ProfileController");
TARNOVA_UI_FAKE(FakeGamePageController, "GamePageController");
