#include "account/onboarding_controller.h"

#include "account/account_host.h"
#include "core/disk_storage.h"
#include "core/log.h"

#include <QJsonDocument>

namespace tarnova {

namespace {
constexpr const char* kStep = "step";
constexpr const char* kInProgress = "onboardingInProgress";
constexpr const char* kCompleted = "onboardingCompleted";
constexpr const char* kCarousel = "firstOnboardingCarouselUsage";
constexpr const char* kTour = "guidedTourFinalized";
} // namespace

OnBoardingController::OnBoardingController(QObject* parent) : QObject(parent), host_(AccountHost::instance()) {
    load();
}

void OnBoardingController::load() {
    DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr;
    const QString text = storage != nullptr ? storage->state.on_boarding.read().toString() : QString();
    state_ = text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text.toUtf8()).object();
}

void OnBoardingController::save() {
    if (DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr) {
        storage->state.on_boarding.write(QString::fromUtf8(QJsonDocument(state_).toJson(QJsonDocument::Compact)));
    }
}

bool OnBoardingController::flag(const char* key, bool fallback) const {
    const QJsonValue value = state_.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

int OnBoardingController::step() const {
    const QJsonValue value = state_.value(QLatin1String(kStep));
    return value.isDouble() ? value.toInt() : 0;
}
bool OnBoardingController::isOnboardingInProgress() const {
    return flag(kInProgress, false);
}
bool OnBoardingController::isOnboardingCompleted() const {
    return flag(kCompleted, false);
}
bool OnBoardingController::firstOnboardingCarouselUsage() const {
    return flag(kCarousel, true);
}
bool OnBoardingController::isGuidedTourFinalized() const {
    return flag(kTour, false);
}

bool OnBoardingController::skipShowOnboardingCarousel() const {
    DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr;
    return storage != nullptr && storage->state.skip_diagnostics_onboarding.read().toBool();
}

void OnBoardingController::setStep(int value) {
    state_.insert(QLatin1String(kStep), value);
    save();
    emit stepChanged(value);
}

void OnBoardingController::setIsOnboardingInProgress(bool value) {
    state_.insert(QLatin1String(kInProgress), value);
    save();
    emit isOnboardingInProgressChanged(value);
}

void OnBoardingController::setIsOnboardingCompleted(bool value) {
    const bool was = isOnboardingCompleted();
    state_.insert(QLatin1String(kCompleted), value);
    save();
    emit isOnboardingCompletedChanged(value);
    if (!was && value) {
        if (isLogEnabled()) {
            logDebug("Notify about onboarding completion");
        }
        if (host_ != nullptr) {
            host_->trackAnalyticsEvent(QStringLiteral("onboarding_completed"));
        }
    }
}

void OnBoardingController::setfirstOnboardingCarouselUsage(bool value) {
    state_.insert(QLatin1String(kCarousel), value);
    save();
    emit firstOnboardingCarouselUsageChanged(value);
}

void OnBoardingController::setSkipShowOnboardingCarousel(bool value) {
    if (DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr) {
        storage->state.skip_diagnostics_onboarding.write(value);
    }
    emit skipShowOnboardingCarouselChanged(value);
}

void OnBoardingController::setDiagnosticsOnboardingShown(bool value) {
    diagnosticsOnboardingShown_ = value;
    emit diagnosticsOnboardingShownChanged(value);
}

void OnBoardingController::setIsGuidedTourFinalized(bool value) {
    const bool was = isGuidedTourFinalized();
    if (was && !value) {
        return; // a finished tour stays finished
    }
    state_.insert(QLatin1String(kTour), value);
    save();
    emit isGuidedTourFinalizedChanged(value);
    if (!was && value) {
        logDebug("Notify about guided tour finalization");
        if (host_ != nullptr) {
            host_->trackAnalyticsEvent(QStringLiteral("guided_tour_finalized"));
        }
    }
}

void OnBoardingController::resetStep() {
    if (step() != 0) {
        setStep(0);
    }
}
void OnBoardingController::resetIsOnboardingInProgress() {
    if (isOnboardingInProgress()) {
        setIsOnboardingInProgress(false);
    }
}
void OnBoardingController::resetIsOnboardingCompleted() {
    if (isOnboardingCompleted()) {
        setIsOnboardingCompleted(false);
    }
}
void OnBoardingController::resetfirstOnboardingCarouselUsage() {
    if (!firstOnboardingCarouselUsage()) {
        setfirstOnboardingCarouselUsage(true);
    }
}
void OnBoardingController::resetSkipShowOnboardingCarousel() {
    if (skipShowOnboardingCarousel()) {
        setSkipShowOnboardingCarousel(false);
    }
}
void OnBoardingController::resetDiagnosticsOnboardingShown() {
    if (diagnosticsOnboardingShown_) {
        setDiagnosticsOnboardingShown(false);
    }
}
void OnBoardingController::resetIsGuidedTourFinalized() {
    if (isGuidedTourFinalized()) {
        setIsGuidedTourFinalized(false);
    }
}

void OnBoardingController::reset() {
    if (DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr) {
        storage->state.on_boarding.erase();
    }
    load();
    emit stepChanged(step());
    emit isOnboardingInProgressChanged(isOnboardingInProgress());
    emit isOnboardingCompletedChanged(isOnboardingCompleted());
    emit firstOnboardingCarouselUsageChanged(firstOnboardingCarouselUsage());
}

} // namespace tarnova
