#include "account/account.h"

#include "core/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <boost/format.hpp>

namespace tarnova {

void Account::updateLocation(const PublicAddressInfo& info) {
    ipAddress = info.ip;
    region = info.region;
    countryCode = info.countryCode;
    countryName = info.country;
    city = info.city;
    asn = info.asn;
    isp = info.isp;
}

void convertCoreAccountRecord(SignInProperties& target, const AuthenticationResult& source) {
    auto text = [](const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); };
    target.errorId = text(source.error_identifier);
    target.userId = source.user_id;
    target.email = text(source.email);
    target.region = text(source.region);
    target.countryCode = text(source.country_code);
    target.countryName = text(source.country);
    target.city = text(source.city);
    target.asn = text(source.asn);
    target.isp = text(source.isp);
    target.accountJson = text(source.whmcs_http_response_body);
    target.ipAddress = text(source.ip);
    target.sessionId = text(source.authentication_session_id);
    if (source.ping_rule) {
        target.pingRule = source.ping_rule;
    }
    target.ispContractName = text(source.isp_contract__name);
    target.ispContractImageUrl = text(source.isp_contract__image);
}

void parseAccountReply(Account& account, const SignInProperties& properties) {
    if (properties.subscriptionDays) {
        account.subscriptionDays = *properties.subscriptionDays;
    } else {
        logError("Cannot get number of subscription days");
    }
    if (properties.accountJson.isEmpty()) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(properties.accountJson.toUtf8());
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(QJsonValue::Undefined);
    const QJsonValue user = root["user"];
    const QJsonValue subscription = user["subscription"];
    const QJsonValue flags = user["contextualFlags"];
    // A value of another type than expected counts as missing: no number given as text, no flag given as 1.
    auto number = [](const QJsonValue& v) { return v.isDouble() ? v.toInt() : 0; };
    auto text = [](const QJsonValue& v) { return v.isString() ? v.toString() : QString(); };
    auto flag = [](const QJsonValue& v) { return v.isBool() && v.toBool(); };

    account.affiliateId = number(user["affiliateId"]);
    account.clientId = number(user["clientId"]);
    account.billingCycle = text(subscription["billingCycle"]);
    account.token = text(root["token"]);
    account.productName = text(subscription["productName"]);
    account.requirePasswordChange = flag(root["requirePasswordChange"]);
    account.productType = text(subscription["productType"]);
    account.autoRenew = flag(subscription["autoRenew"]);
    account.discordPrepaid = text(subscription["origin"]) == QStringLiteral("prepaid-discord");
    account.redeemedDiscordPrepaid = flag(flags["hasRedeemedDiscordPrepaid"]);
    logDebugFormat(boost::format("[WebService] Billing cycle: %1%") % account.billingCycle.toStdString());
    logDebugFormat(boost::format("[WebService] Product name: %1%") % account.productName.toStdString());
}

} // namespace tarnova
