#pragma once

// The signed-in user's records: the values of one sign-in reply as the core library delivered them, and the
// application's account record that the sign-in completion fills and the profile keeps current.

#include <libtarnova/start_records.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnova {

struct SignInProperties {
    QString errorId;
    std::optional<int32_t> userId;
    std::optional<int32_t> subscriptionDays;
    QString email;
    QString region;
    QString countryCode;
    QString countryName;
    QString city;
    QString asn;
    QString isp;
    QString accountJson;
    QString ipAddress;
    QString sessionId;
    std::optional<AuthenticationPingRule> pingRule;
    QString ispContractName;
    QString ispContractImageUrl;
};

struct IspContract {
    bool updated = false; // the name differs from the one seen at the previous sign-in on this computer
    QString name;
    QString imageUrl;
};

// The result texts of a public-address lookup.
struct PublicAddressInfo {
    QString ip;
    QString region;
    QString countryCode;
    QString country;
    QString city;
    QString asn;
    QString isp;
};

struct Account {
    int32_t userId = 0;
    QString email;
    std::string hardwareId;
    int32_t subscriptionDays = 0;
    int32_t affiliateId = 0;
    int32_t clientId = 0;
    bool requirePasswordChange = false;
    bool autoRenew = false;
    bool discordPrepaid = false;
    bool redeemedDiscordPrepaid = false;
    QString ipAddress;
    QString region;
    QString countryCode;
    QString countryName;
    QString city;
    QString asn;
    QString isp;
    QString token;
    QString billingCycle;
    QString productName;
    QString productType;
    uint8_t continent = 0; // continent bit, 0 unknown
    std::optional<IspContract> ispContract;

    // The seven location texts of a finished lookup, each replacing the previous one even when empty.
    void updateLocation(const PublicAddressInfo& info);
};

// The core library's sign-in record into the properties. The record carries the account reply as the body of
// the account service's answer and no subscription days (the service reports those with its server events),
// so `subscriptionDays` is left as it was.
void convertCoreAccountRecord(SignInProperties& target, const AuthenticationResult& source);

// The subscription days and the account reply's fields into the account.
void parseAccountReply(Account& account, const SignInProperties& properties);

} // namespace tarnova
