#include "account_fixture.h"

#include "account/onboarding_controller.h"
#include "account/profile_controller.h"

#include <QMetaMethod>

namespace account_test {
namespace {

using tarnova::OnBoardingController;
using tarnova::ProfileController;

// Counts every signal of an object by name.
std::map<QString, std::unique_ptr<QSignalSpy>> spyAll(QObject* object) {
    std::map<QString, std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = object->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            spies[QString::fromLatin1(method.name())] = std::make_unique<QSignalSpy>(object, method);
        }
    }
    return spies;
}

TEST_F(AccountFixture, ProfileAnnouncesTheAccountAfterSignInAndFollowsDaysAndAddress) {
    ProfileController profile;
    EXPECT_TRUE(
        logCapture()->contains(tarnova::Log::Warning, "[ProfileController] QNetworkInformation instance is null"));
    EXPECT_EQ(profile.affiliateId(), "0");
    EXPECT_EQ(profile.userId(), "");
    auto spies = spyAll(&profile);

    accounts.idp_sign_in_as(kEmail);
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, false));
    ASSERT_TRUE(finished());
    EXPECT_EQ(spies.size(), 18u);
    for (const auto& [name, spy] : spies) {
        EXPECT_EQ(spy->count(), 1) << name.toStdString();
    }
    EXPECT_EQ(profile.email(), kEmail);
    EXPECT_EQ(profile.userId(), "77");
    EXPECT_EQ(profile.clientId(), "3456");
    EXPECT_EQ(profile.productName(), "Tarnova Pro");
    EXPECT_EQ(profile.sessionId(), "session-77");
    EXPECT_EQ(profile.internetProvider(), "Telekom");
    EXPECT_TRUE(profile.isDiscordPrepaid());

    // Days reported by the service, also 0.
    emit host.subscriptionDaysReceived(0);
    EXPECT_EQ(profile.daysRemaining(), 0);
    EXPECT_EQ(spies["daysRemainingChanged"]->count(), 2);

    // The ISP contract flag: nothing without a contract, once per change with one.
    profile.setIspContractUpdated(true);
    EXPECT_EQ(spies["ispContractUpdatedChanged"]->count(), 1);
    host.currentAccount->ispContract = tarnova::IspContract{true, "Fibre", "https://img"};
    profile.setIspContractUpdated(false);
    profile.setIspContractUpdated(false);
    EXPECT_EQ(spies["ispContractUpdatedChanged"]->count(), 2);

    // A finished public-address lookup replaces the location and announces everything again.
    host.lookupResult =
        std::make_pair(true, tarnova::PublicAddressInfo{"198.51.100.7", "IDF", "FR", "France", "Paris", "AS5410", ""});
    profile.requestPublicAddress();
    ASSERT_TRUE(waitFor([&] { return spies["ipAddressChanged"]->count() == 2; }, 3000));
    EXPECT_EQ(profile.ipAddress(), "198.51.100.7");
    EXPECT_EQ(profile.internetProvider(), "");
    host.lookupResult = std::make_pair(false, tarnova::PublicAddressInfo{});
    profile.requestPublicAddress();
    waitFor([] { return false; }, 30);
    EXPECT_EQ(profile.ipAddress(), "198.51.100.7") << "a failed lookup changes nothing";

    emit host.onLogout();
    EXPECT_EQ(profile.affiliateId(), "0");
    EXPECT_EQ(profile.userId(), "");
    EXPECT_EQ(profile.sessionId(), "session-77");
    emit host.subscriptionDaysReceived(5);
    EXPECT_EQ(profile.daysRemaining(), 0);
}

TEST_F(AccountFixture, OnboardingStateIsStoredAndReadBackByteForByte) {
    {
        OnBoardingController onboarding;
        EXPECT_EQ(onboarding.step(), 0);
        EXPECT_TRUE(onboarding.firstOnboardingCarouselUsage());
        EXPECT_FALSE(onboarding.isOnboardingCompleted());
        EXPECT_FALSE(onboarding.skipShowOnboardingCarousel());
        auto spies = spyAll(&onboarding);

        onboarding.resetStep();
        EXPECT_EQ(spies["stepChanged"]->count(), 0);
        onboarding.setStep(3);
        onboarding.setfirstOnboardingCarouselUsage(false);
        onboarding.setIsOnboardingInProgress(false);
        onboarding.setIsOnboardingCompleted(true);
        onboarding.setIsOnboardingCompleted(true);
        EXPECT_EQ(spies["isOnboardingCompletedChanged"]->count(), 2);
        EXPECT_EQ(host.events, QStringList{"onboarding_completed"});
        EXPECT_EQ(
            host.store->state.on_boarding.read().toString(),
            R"({"firstOnboardingCarouselUsage":false,"onboardingCompleted":true,"onboardingInProgress":false,"step":3})");

        onboarding.setIsGuidedTourFinalized(true);
        onboarding.setIsGuidedTourFinalized(false);
        onboarding.resetIsGuidedTourFinalized();
        EXPECT_TRUE(onboarding.isGuidedTourFinalized());
        EXPECT_EQ(spies["isGuidedTourFinalizedChanged"]->count(), 1);
        EXPECT_EQ(host.events, (QStringList{"onboarding_completed", "guided_tour_finalized"}));
        onboarding.setSkipShowOnboardingCarousel(true);
    }
    const QString stored = host.store->state.on_boarding.read().toString();

    // The next run reads the same state, and a reset starts over but keeps the carousel choice.
    restart();
    OnBoardingController again;
    EXPECT_EQ(again.step(), 3);
    EXPECT_TRUE(again.isGuidedTourFinalized());
    EXPECT_TRUE(again.skipShowOnboardingCarousel());
    EXPECT_EQ(host.store->state.on_boarding.read().toString(), stored);
    auto spies = spyAll(&again);
    again.reset();
    EXPECT_EQ(again.step(), 0);
    EXPECT_FALSE(again.isOnboardingCompleted());
    EXPECT_TRUE(again.skipShowOnboardingCarousel());
    EXPECT_EQ(spies["isGuidedTourFinalizedChanged"]->count(), 0);
    EXPECT_EQ(spies["stepChanged"]->count(), 1);
    again.setIsOnboardingCompleted(true);
    EXPECT_EQ(host.events.count("onboarding_completed"), 2);

    // A stored value that is not JSON reads as a fresh state.
    host.store->state.on_boarding.write("{broken");
    OnBoardingController broken;
    EXPECT_EQ(broken.step(), 0);
    EXPECT_TRUE(broken.firstOnboardingCarouselUsage());
}

} // namespace
} // namespace account_test
