// The start of a session: credential, sign-in, the initial-data download and its unpacking, and the launch of
// the session's background work.

#include <libtarnova/api.h>

#include <libtarnova/ip_group.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include "api/login_request.h"
#include "base/error_codes.h"
#include "base/log.h"
#include "messages/decompressor.h"
#include "webservice/service_paths.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libtarnova {

namespace asio = boost::asio;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

asio::awaitable<void> wait_until_cancelled(std::shared_ptr<WithIoContext<asio::steady_timer>> timer) {
    boost::system::error_code ec;
    co_await timer->value.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Removes the final servers the network map dropped, keeping the order of the rest.
void erase_unknown_final_servers(std::vector<std::shared_ptr<FinalServer>>& list, const NetworkMap& map) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::shared_ptr<FinalServer>& fs) { return !fs || !map.find_fs(fs->id); }),
               list.end());
}

// What an error text may show of a failed response's body: it can be megabytes of anything, so only a short
// start of it, with what is not printable ASCII written as '?'.
std::string printable_prefix(std::string_view body) {
    constexpr size_t shown = 200;
    std::string text(body.substr(0, shown));
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    if (body.size() > shown) {
        text += "...";
    }
    return text;
}

} // namespace

asio::awaitable<Error> API::send_stoppable(std::shared_ptr<WebService> client, std::shared_ptr<HttpRequest> request,
                                           TARNOVA_HTTP_CODE& code, std::string& body, BorrowedStopFlag stop,
                                           bool with_pragma) {
    using namespace asio::experimental::awaitable_operators;
    if (stop.is_stop_requested()) {
        co_return Error("Stopped.");
    }
    // The waker is shared, so a facade released meanwhile cannot take the timer from under the wait.
    auto waker = stop_waker;
    auto outcome =
        co_await (client->send_http_request(request, code, body, stop, with_pragma) || wait_until_cancelled(waker));
    if (outcome.index() == 1) {
        co_return Error("Stopped.");
    }
    co_return std::get<0>(std::move(outcome));
}

asio::awaitable<Error> API::start(const StartupOptions& options) {
    // Every way out but success stops the facade: a returned failure here, an exception below.
    std::exception_ptr thrown;
    try {
        Error result = co_await run_start(options);
        if (result.failed()) {
            stop();
        }
        co_return result;
    } catch (...) {
        thrown = std::current_exception();
    }
    stop();
    std::rethrow_exception(thrown);
}

asio::awaitable<Error> API::run_start(const StartupOptions& options) {
    stop_flag = std::make_shared<std::atomic<bool>>(false);
    const BorrowedStopFlag stop(stop_flag);

    if (options.hwid.empty()) {
        co_return Error("HardwareID is not specified.");
    }
    user_hwid = options.hwid;

    proto::AuthRequest request;
    fill_common_auth_request(request, options);

    const auto check_email = [&]() -> bool {
        if (options.email.empty()) {
            return false;
        }
        user_email = options.email;
        return true;
    };
    const PlainPassword* plain = nullptr;
    switch (options.credential.index()) {
    case 1:
        plain = &std::get<PlainPassword>(options.credential);
        if (!check_email()) {
            co_return Error("E-mail is not specified.");
        }
        break;
    case 2: {
        const auto& encrypted = std::get<EncryptedPasswordCredential>(options.credential).encrypted_password;
        request.set_encrypted_password(std::string(encrypted.begin(), encrypted.end()));
        if (!check_email()) {
            co_return Error("E-mail is not specified.");
        }
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
        set_social_credential(request, options);
        break;
    default:
        if (!check_email()) {
            co_return Error("E-mail is not specified.");
        }
        break;
    }
    attach_ping_rule_request(request, options);
    web_service->webservices_pinged_handler = options.on_webservices_pinged;

    if (options.credential.index() == 1) {
        start_progress.advance_to(StartProgress::request_authentication_environment);
        auto key_request = std::make_shared<HttpRequest>(HttpRequest::get, std::string(service_paths::public_key));
        TARNOVA_HTTP_CODE code{0};
        std::string pem;
        if (Error failure = co_await send_stoppable(web_service, key_request, code, pem, stop, false)) {
            co_return Error("Cannot request public key: {}", failure);
        }
        if (code.value != 200) {
            co_return Error("Received HTTP {} instead of public key.", code.value);
        }
        log_debug_format("[Authenticator] Data received");
        auto key = std::make_shared<RsaPublicKey>(pem.data(), pem.size());
        if (options.on_public_key_received != nullptr) {
            options.on_public_key_received(key, options.user_data);
        }
        if (plain == nullptr) {
            co_return Error("Plain password is not defined, nothing to encrypt.");
        }
        EncryptedPassword encrypted;
        if (Error failure = key->encrypt(plain->plain_password, encrypted.bytes)) {
            co_return failure;
        }
        request.set_encrypted_password(encrypted.bytes);
        if (options.on_encrypted_password_generated != nullptr) {
            options.on_encrypted_password_generated(std::move(encrypted), options.user_data);
        }
    }

    start_progress.advance_to(StartProgress::authentication);
    AuthenticationResult result;
    if (Error signed_in = co_await sign_in(request, result, stop, options)) {
        co_return signed_in;
    }
    user_id = static_cast<uint32_t>(result.user_id);
    user_email = result.email;
    user_country_code = TARNOVA_COUNTRY_CODE();
    if (result.country_code.size() == 2) {
        user_country_code.first = result.country_code[0];
        user_country_code.second = result.country_code[1];
    }
    user_country_name = result.country;
    user_continent = result.continent;
    user_asn = result.asn;
    if (options.on_authentication_response != nullptr) {
        options.on_authentication_response(&result, options.user_data);
    }

    log_debug_format("[WebService] Download initial data...");
    start_progress.advance_to(StartProgress::loading_magic_routes);
    auto self = shared_from_this();
    auto download = std::make_shared<HttpRequest>(HttpRequest::get, result.initial_data_relative_link);
    // The facade outlives the request: the start holds `self` until the download has ended.
    StartProgress* progress = &start_progress;
    download->on_content_length = [progress](uint64_t size) { progress->set_download_counters(0, size); };
    download->on_progress = [progress](uint64_t received) { progress->set_downloaded_bytes(received); };
    TARNOVA_HTTP_CODE code{0};
    std::string body;
    if (Error failure = co_await send_stoppable(web_service, download, code, body, stop, false)) {
        co_return Error("Cannot download initial data: {}", failure);
    }
    if (code.value != 200) {
        co_return Error("Initial data response is HTTP {}: {}", code.value, printable_prefix(body));
    }
    log_debug_format("[WebService] Initial data received");
    {
        const std::string compressed = std::move(body);
        if (Error failure = load_initial_data(compressed, options)) {
            co_return failure;
        }
    }

    if (settings.background_routes_update.load()) {
        // A failed first ping leaves the session running without the remote-ping refresh.
        (void)start_background_pinging(*network_map, stop);
    }

    asio::co_spawn(
        *io_context,
        [](std::shared_ptr<API> facade, std::shared_ptr<asio::io_context> context,
           BorrowedStopFlag flag) -> asio::awaitable<void> {
            (void)context;
            co_await facade->run_timer_events_loop(flag);
        }(self, io_context, stop),
        [](std::exception_ptr escaped) {
            if (!escaped) {
                return;
            }
            try {
                std::rethrow_exception(escaped);
            } catch (const std::exception& e) {
                log_error_format("Cannot process timer events (exception): {}", e.what());
            } catch (...) {
                log_error_format("Cannot process timer events (exception): {}", "unknown exception");
            }
        });

    if (Error failure = web_service->start_get_server_events(self, stop)) {
        co_return Error("Cannot start getting server events: {}", failure);
    }
    co_return Error::success();
}

Error API::load_initial_data(std::string_view compressed_body, const StartupOptions& options) {
    start_progress.advance_to(StartProgress::decompress_initial_data);
    uint8_t* inflated = nullptr;
    size_t inflated_size = 0;
    const int code = Decompressor::inflate(compressed_body.data(), compressed_body.size(), &inflated, &inflated_size);
    if (code != ok) {
        log_error_printf("[Decompressor] Cannot decompress: %s", tarnova_error_to_string(code));
        return Error("Cannot decompress initial data: {}", tarnova_error_to_string(code));
    }
    std::string bytes;
    try {
        bytes.assign(reinterpret_cast<const char*>(inflated), inflated_size);
    } catch (...) {
        std::free(inflated);
        throw;
    }
    std::free(inflated);
    return load_decompressed_initial_data(std::move(bytes), options);
}

// The one way a session's model is made, by the start and by whoever loads initial data directly: the
// hand-over callbacks run as each part is read, and the facade takes the model only once all of it was built.
Error API::load_decompressed_initial_data(std::string bytes, const StartupOptions& options) {
    auto self = shared_from_this();
    start_progress.advance_to(StartProgress::deserialize_initial_data);
    TARNOVA_INITIAL_DATA data;
    data.bytes = std::move(bytes);
    try {
        if (const int code = parse_initial_data(data, user_country_code); code != ok) {
            return Error("Cannot deserialize initial data: {}", tarnova_error_to_string(code));
        }
    } catch (const std::exception& e) {
        return Error("Cannot deserialize initial data: {}", e.what());
    }

    auto app_map = std::make_shared<AppMap>(std::move(data.apps));
    start_progress.advance_to(StartProgress::unpack_geo_information);

    std::optional<GeoDictionary> dictionary;
    dictionary.emplace(data.cities);
    if (options.on_city_received != nullptr) {
        for (const CityRecord& city : data.cities) {
            const std::string country = city.country.to_string();
            ::CityRecord record;
            record.id = static_cast<uint32_t>(city.id);
            record.name = city.name.data();
            record.name_length = city.name.size();
            record.country_code = country.data();
            record.country_code_length = country.size();
            record.continent = continent_of_country(country);
            if (record.continent == 0) {
                log_error_printf("Cannot get continent for %s", country.c_str());
                continue;
            }
            options.on_city_received(&record, options.user_data);
        }
    }

    if (options.on_datacenters_count != nullptr) {
        options.on_datacenters_count(data.datacenters.size());
    }
    if (options.on_datacenter_received != nullptr) {
        std::vector<uint32_t> ranges;
        for (const auto& [id, datacenter] : data.datacenters) {
            ranges.clear();
            for (const SubnetList& group : datacenter->subnets) {
                for (uint32_t network : group.networks) {
                    ranges.push_back(group.mask);
                    ranges.push_back(network);
                }
            }
            DatacenterRecord record;
            record.id = id.value;
            record.city_id = static_cast<uint32_t>(datacenter->city_id);
            record.ranges_count = ranges.size() / 2;
            record.ranges = ranges.data();
            if (const GamePingTarget* target = datacenter->game_ping.get()) {
                record.ping_target_ipv4 = target->ipv4;
                record.ping_target_protocol = target->protocol;
                record.ping_target_port = target->port.value;
                record.ping_target_payload = target->payload.data();
                record.ping_target_payload_length = target->payload.size();
            }
            record.alias = datacenter->alias.data();
            record.alias_length = datacenter->alias.size();
            options.on_datacenter_received(&record, options.user_data);
        }
    }
    if (options.on_datacenters_received != nullptr) {
        options.on_datacenters_received(&data.datacenters, options.user_data);
    }
    if (options.on_ip_groups_received != nullptr) {
        options.on_ip_groups_received(&data.ip_groups, options.user_data);
    }

    start_progress.advance_to(StartProgress::unpack_applications);
    if (options.on_app_received != nullptr) {
        for (const auto& [id, app] : *app_map) {
            options.on_app_received(app, options.user_data);
        }
    }
    start_progress.advance_to(StartProgress::unpack_available_servers);

    std::shared_ptr<NetworkMap> map;
    try {
        map = std::make_shared<NetworkMap>(self, &options, data, user_country_code, web_service);
    } catch (const std::exception& e) {
        return Error("Cannot build network map: {}", e.what());
    }
    map->datacenters = std::move(data.datacenters);
    map->ip_groups = std::move(data.ip_groups);

    log_debug_format("Erase references from apps to final servers that were not included in the network map...");
    for (const auto& [id, app] : *app_map) {
        erase_unknown_final_servers(app->allowed_fs, *map);
        for (App::Region& region : app->regions) {
            erase_unknown_final_servers(region.allowed_fs, *map);
        }
    }

    if (data.parsed) {
        for (const auto& message : data.parsed->sorted_community_servers()) {
            std::shared_ptr<CommunityServer> server;
            try {
                server = std::make_shared<CommunityServer>(&message, map.get());
            } catch (const std::exception& e) {
                log_error_format("[CommunityServer #{}] Cannot construct: {}", message.id(), e.what());
                continue;
            }
            if (options.on_community_server_received != nullptr) {
                options.on_community_server_received(server, options.user_data);
            }
            const CommunityServerID id = server->id;
            map->community_servers[id] = std::move(server);
        }
    }

    geo_dictionary = std::move(dictionary);
    apps = std::move(app_map);
    network_map = std::move(map);
    start_progress.advance_to(StartProgress::completed);
    return Error::success();
}

} // namespace libtarnova
