#include "account/profile_controller.h"

#include "account/account_host.h"
#include "core/log.h"

#include <QNetworkInformation>
#include <QPointer>

#include <boost/format.hpp>

namespace tarnova {

ProfileController::ProfileController(QObject* parent) : QObject(parent), host_(AccountHost::instance()) {
    if (host_ == nullptr) {
        return;
    }
    account_ = host_->account();
    connect(host_, &AccountHost::loggedIn, this, [this]() {
        account_ = host_->account();
        if (account_) {
            updateAccountInfo();
        }
    });
    // Bindings keep their last values until the next sign-in announces new ones.
    connect(host_, &AccountHost::onLogout, this, [this]() { account_.reset(); });
    connect(host_, &AccountHost::subscriptionDaysReceived, this, &ProfileController::onSubscriptionDaysReceived);
    watchNetworkInformation();
}

QString ProfileController::sessionId() const {
    return host_ != nullptr ? host_->sessionId() : QString();
}

void ProfileController::setIspContractUpdated(bool value) {
    if (!account_ || !account_->ispContract || account_->ispContract->updated == value) {
        return;
    }
    account_->ispContract->updated = value;
    emit ispContractUpdatedChanged(value);
}

void ProfileController::updateAccountInfo() {
    if (!account_) {
        return;
    }
    logDebug("[Profile] Update account info");
    emit sessionIdChanged(sessionId());
    emit authTokenChanged(authToken());
    emit emailChanged(email());
    emit passwordChangeRequiredChanged(passwordChangeRequired());
    emit userIdChanged(userId());
    emit affiliateIdChanged(affiliateId());
    emit clientIdChanged(clientId());
    emit billingCycleChanged(billingCycle());
    emit daysRemainingChanged(daysRemaining());
    emit ispContractUpdatedChanged(ispContractUpdated());
    emit ispContractNameChanged(ispContractName());
    emit ispContractImageUrlChanged(ispContractImageUrl());
    emit isAutoRenewChanged(isAutoRenew());
    emit ipAddressChanged(ipAddress());
    emit productNameChanged(productName());
    emit productTypeChanged(productType());
    emit isDiscordPrepaidChanged(isDiscordPrepaid());
    emit redeemedDiscordPrepaidChanged(redeemedDiscordPrepaid());
}

void ProfileController::onSubscriptionDaysReceived(int days) {
    logDebugFormat(boost::format("[Profile] Days left: %1%") % days);
    if (!account_) {
        return;
    }
    account_->subscriptionDays = days;
    emit daysRemainingChanged(days);
}

void ProfileController::requestPublicAddress() {
    if (host_ == nullptr) {
        return;
    }
    QPointer<ProfileController> self(this);
    host_->lookupPublicAddress(this, [self](bool success, PublicAddressInfo info) {
        if (!self || !success || !self->account_) {
            return;
        }
        self->account_->updateLocation(info);
        self->updateAccountInfo();
    });
}

void ProfileController::watchNetworkInformation() {
    if (host_ == nullptr) {
        return;
    }
    QNetworkInformation* information = host_->networkInformation();
    if (information == nullptr) {
        logWarning("[ProfileController] QNetworkInformation instance is null");
        return;
    }
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online) {
                    requestPublicAddress();
                }
            });
    connect(information, &QNetworkInformation::transportMediumChanged, this, [this]() { requestPublicAddress(); });
    requestPublicAddress();
}

} // namespace tarnova
