#pragma once

// The signed-in user's account for the user interface: e-mail, user id, subscription, location and provider,
// ISP contract. Announced again after each sign-in, kept current when the service reports the remaining days,
// and the public address refreshed whenever the machine's connectivity changes.

#include "account/account.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tarnova {

class AccountHost;

class ProfileController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sessionId READ sessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(QString authToken READ authToken NOTIFY authTokenChanged)
    Q_PROPERTY(QString country READ country CONSTANT)
    Q_PROPERTY(QString countryName READ countryName CONSTANT)
    Q_PROPERTY(QString internetProvider READ internetProvider CONSTANT)
    Q_PROPERTY(QString ipAddress READ ipAddress NOTIFY ipAddressChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(bool passwordChangeRequired READ passwordChangeRequired NOTIFY passwordChangeRequiredChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY userIdChanged)
    Q_PROPERTY(int daysRemaining READ daysRemaining NOTIFY daysRemainingChanged)
    Q_PROPERTY(
        bool ispContractUpdated READ ispContractUpdated WRITE setIspContractUpdated NOTIFY ispContractUpdatedChanged)
    Q_PROPERTY(QString ispContractName READ ispContractName NOTIFY ispContractNameChanged)
    Q_PROPERTY(QString ispContractImageUrl READ ispContractImageUrl NOTIFY ispContractImageUrlChanged)
    Q_PROPERTY(QString productName READ productName NOTIFY productNameChanged)
    Q_PROPERTY(QString productType READ productType NOTIFY productTypeChanged)
    Q_PROPERTY(bool isAutoRenew READ isAutoRenew NOTIFY isAutoRenewChanged)
    Q_PROPERTY(QString billingCycle READ billingCycle NOTIFY billingCycleChanged)
    Q_PROPERTY(QString affiliateId READ affiliateId NOTIFY affiliateIdChanged)
    Q_PROPERTY(QString clientId READ clientId NOTIFY clientIdChanged)
    Q_PROPERTY(bool isDiscordPrepaid READ isDiscordPrepaid NOTIFY isDiscordPrepaidChanged)
    Q_PROPERTY(bool redeemedDiscordPrepaid READ redeemedDiscordPrepaid NOTIFY redeemedDiscordPrepaidChanged)

public:
    explicit ProfileController(QObject* parent = nullptr);

    QString sessionId() const;
    QString authToken() const { return account_ ? account_->token : QString(); }
    QString country() const { return account_ ? account_->countryCode : QString(); }
    QString countryName() const { return account_ ? account_->countryName : QString(); }
    QString internetProvider() const { return account_ ? account_->isp : QString(); }
    QString ipAddress() const { return account_ ? account_->ipAddress : QString(); }
    QString email() const { return account_ ? account_->email : QString(); }
    bool passwordChangeRequired() const { return account_ && account_->requirePasswordChange; }
    QString userId() const { return account_ ? QString::number(account_->userId) : QString(); }
    int daysRemaining() const { return account_ ? account_->subscriptionDays : 0; }
    bool ispContractUpdated() const { return account_ && account_->ispContract && account_->ispContract->updated; }
    QString ispContractName() const {
        return account_ && account_->ispContract ? account_->ispContract->name : QString();
    }
    QString ispContractImageUrl() const {
        return account_ && account_->ispContract ? account_->ispContract->imageUrl : QString();
    }
    QString productName() const { return account_ ? account_->productName : QString(); }
    QString productType() const { return account_ ? account_->productType : QString(); }
    bool isAutoRenew() const { return account_ && account_->autoRenew; }
    QString billingCycle() const { return account_ ? account_->billingCycle : QString(); }
    QString affiliateId() const { return QString::number(account_ ? account_->affiliateId : 0); }
    QString clientId() const { return QString::number(account_ ? account_->clientId : 0); }
    bool isDiscordPrepaid() const { return account_ && account_->discordPrepaid; }
    bool redeemedDiscordPrepaid() const { return account_ && account_->redeemedDiscordPrepaid; }

    void setIspContractUpdated(bool value);
    void updateAccountInfo();
    void onSubscriptionDaysReceived(int days);
    void requestPublicAddress();
    void watchNetworkInformation();

signals:
    void sessionIdChanged(QString value);
    void authTokenChanged(QString value);
    void emailChanged(QString value);
    void passwordChangeRequiredChanged(bool value);
    void billingCycleChanged(QString value);
    void productNameChanged(QString value);
    void productTypeChanged(QString value);
    void daysRemainingChanged(int value);
    void userIdChanged(QString value);
    void affiliateIdChanged(QString value);
    void clientIdChanged(QString value);
    void ispContractUpdatedChanged(bool value);
    void ispContractNameChanged(QString value);
    void ispContractImageUrlChanged(QString value);
    void isAutoRenewChanged(bool val);
    void ipAddressChanged(QString ip);
    void isDiscordPrepaidChanged(bool val);
    void redeemedDiscordPrepaidChanged(bool val);

private:
    AccountHost* host_;
    std::shared_ptr<Account> account_;
};

} // namespace tarnova
