#pragma once

// The configuration of one start of the library: the sign-in, the filters of the network map and the callbacks
// through which the main program receives what the start produces. The caller keeps it alive until the start
// has finished; the network map reads it while it is built and copies only the remote-pings callback.

#include <libtarnova/export.h>
#include <libtarnova/records.h>
#include <libtarnova/rsa_public_key.h>
#include <libtarnova/start_records.h>
#include <libtarnova/webservice.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace libtarnova {

class App;
class BridgeServer;
class CommunityServer;
class Datacenter;
class IpGroup;
class RemotePings;

// What a bridge callback receives; the strings live only during the call.
struct BridgeServerDescription {
    uint32_t id;
    const char* name;
    size_t name_length;
    TARNOVA_HOST_ADDRESS ipv4; // version 0 when the bridge has none
    TARNOVA_HOST_ADDRESS ipv6; // version 0 when the bridge has none
    uint16_t tcp_port;
    uint16_t udp_port;
    const char* country_code;
    size_t country_code_length;
    uint8_t continent;
};

// What a final-server callback receives; the strings live only during the call.
struct FinalServerDescription {
    uint32_t id;
    const char* name;
    size_t name_length;
    const char* alias;
    size_t alias_length;
    const char* group_alias;
    size_t group_alias_length;
    const char* country_code;
    size_t country_code_length;
    uint8_t continent;
    bool can_proxify_ipv6;
};

struct PlainPassword {
    std::string plain_password;
};
struct EncryptedPasswordCredential {
    std::vector<uint8_t> encrypted_password;
};
struct GoogleCredential {
    std::string google_account_credential;
};
struct AppleCredential {
    std::string apple_account_credential;
    std::string apple_account_first_name;
    std::string apple_account_last_name;
};
struct AuthenticationTokenCredential {
    std::string authentication_token;
};
struct DiscordCredential {
    std::string discord_account_credential;
};

struct TARNOVA_API StartupOptions {
    std::string email;
    // Kinds 0 to 6: none, plain password, encrypted password, Google, Apple, authentication token, Discord.
    std::variant<std::monostate, PlainPassword, EncryptedPasswordCredential, GoogleCredential, AppleCredential,
                 AuthenticationTokenCredential, DiscordCredential>
        credential;
    std::string hwid;
    std::string hwid2;
    std::string language;
    std::string client_version;
    std::string os_version;
    std::string antivirus;
    std::string firewall;
    std::string user_agent;
    std::string google_recaptcha_token;
    int32_t positive_vm_test_index = 0;
    bool is_mobile_isp = false;

    std::function<void(PingedWebServices&)> on_webservices_pinged;
    std::function<void(const std::shared_ptr<RemotePings>&)> on_remote_pings;
    void (*on_public_key_received)(std::shared_ptr<RsaPublicKey>, TARNOVA_USER_DATA) = nullptr;
    void (*on_encrypted_password_generated)(EncryptedPassword, TARNOVA_USER_DATA) = nullptr;
    void (*on_authentication_response)(const AuthenticationResult*, TARNOVA_USER_DATA) = nullptr;
    void (*on_city_received)(const ::CityRecord*, TARNOVA_USER_DATA) = nullptr;
    void (*on_bridge_server_received)(const BridgeServerDescription*, TARNOVA_USER_DATA) = nullptr;
    void (*on_final_server_received)(const FinalServerDescription*, TARNOVA_USER_DATA) = nullptr;
    void (*on_datacenters_count)(size_t) = nullptr;
    void (*on_datacenter_received)(const DatacenterRecord*, TARNOVA_USER_DATA) = nullptr;
    void (*on_datacenters_received)(const std::unordered_map<DatacenterID, std::shared_ptr<Datacenter>>*,
                                    TARNOVA_USER_DATA) = nullptr;
    void (*on_ip_groups_received)(const std::unordered_map<IpGroupID, std::shared_ptr<IpGroup>>*,
                                  TARNOVA_USER_DATA) = nullptr;
    void (*on_app_received)(std::shared_ptr<App>, TARNOVA_USER_DATA) = nullptr;
    void (*on_community_server_received)(std::shared_ptr<CommunityServer>, TARNOVA_USER_DATA) = nullptr;

    // When not empty, the network map keeps only these bridges.
    std::set<int32_t> allowed_bridge_ids;
    // 0: only servers of the listed branches; 1: untagged servers plus the listed branches.
    std::optional<int32_t> server_branch_mode;
    std::set<std::string> server_branches;
    TARNOVA_USER_DATA user_data{};
};

} // namespace libtarnova
