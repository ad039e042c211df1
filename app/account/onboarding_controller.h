#pragma once

// The user's progress through the first-run experience: the onboarding step and flags kept together as one
// small JSON object in the settings, the carousel choice, and the guided tour; finishing the onboarding or the
// tour is reported to the usage analytics once per change.

#include <QJsonObject>
#include <QObject>

namespace tarnova {

class AccountHost;

class OnBoardingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int step READ step WRITE setStep RESET resetStep NOTIFY stepChanged)
    Q_PROPERTY(bool isOnboardingInProgress READ isOnboardingInProgress WRITE setIsOnboardingInProgress RESET
                   resetIsOnboardingInProgress NOTIFY isOnboardingInProgressChanged)
    Q_PROPERTY(bool isOnboardingCompleted READ isOnboardingCompleted WRITE setIsOnboardingCompleted RESET
                   resetIsOnboardingCompleted NOTIFY isOnboardingCompletedChanged)
    Q_PROPERTY(bool firstOnboardingCarouselUsage READ firstOnboardingCarouselUsage WRITE setfirstOnboardingCarouselUsage
                   RESET resetfirstOnboardingCarouselUsage NOTIFY firstOnboardingCarouselUsageChanged)
    Q_PROPERTY(bool skipShowOnboardingCarousel READ skipShowOnboardingCarousel WRITE setSkipShowOnboardingCarousel RESET
                   resetSkipShowOnboardingCarousel NOTIFY skipShowOnboardingCarouselChanged)
    Q_PROPERTY(bool diagnosticsOnboardingShown READ diagnosticsOnboardingShown WRITE setDiagnosticsOnboardingShown RESET
                   resetDiagnosticsOnboardingShown NOTIFY diagnosticsOnboardingShownChanged)
    Q_PROPERTY(bool isGuidedTourFinalized READ isGuidedTourFinalized WRITE setIsGuidedTourFinalized RESET
                   resetIsGuidedTourFinalized NOTIFY isGuidedTourFinalizedChanged)

public:
    explicit OnBoardingController(QObject* parent = nullptr);

    int step() const;
    bool isOnboardingInProgress() const;
    bool isOnboardingCompleted() const;
    bool firstOnboardingCarouselUsage() const;
    bool skipShowOnboardingCarousel() const;
    bool diagnosticsOnboardingShown() const { return diagnosticsOnboardingShown_; }
    bool isGuidedTourFinalized() const;

    void setStep(int value);
    void setIsOnboardingInProgress(bool value);
    void setIsOnboardingCompleted(bool value);
    void setfirstOnboardingCarouselUsage(bool value);
    void setSkipShowOnboardingCarousel(bool value);
    void setDiagnosticsOnboardingShown(bool value);
    void setIsGuidedTourFinalized(bool value);

    void resetStep();
    void resetIsOnboardingInProgress();
    void resetIsOnboardingCompleted();
    void resetfirstOnboardingCarouselUsage();
    void resetSkipShowOnboardingCarousel();
    void resetDiagnosticsOnboardingShown();
    void resetIsGuidedTourFinalized();

    Q_INVOKABLE void reset();

signals:
    void stepChanged(int value);
    void isOnboardingInProgressChanged(bool value);
    void isOnboardingCompletedChanged(bool value);
    void firstOnboardingCarouselUsageChanged(bool value);
    void skipShowOnboardingCarouselChanged(bool value);
    void diagnosticsOnboardingShownChanged(bool value);
    void isGuidedTourFinalizedChanged(bool value);

private:
    void load();
    void save();
    bool flag(const char* key, bool fallback) const;

    AccountHost* host_;
    QJsonObject state_;
    bool diagnosticsOnboardingShown_ = false;
};

} // namespace tarnova
