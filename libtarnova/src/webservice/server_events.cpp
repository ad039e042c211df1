#include <libtarnova/plain.h>
#include <libtarnova/webservice.h>

#include "base/log.h"
#include "messages/light_readers.h"
#include "webservice/https_connection.h"
#include "webservice/server_event_dispatch.h"
#include "webservice/service_paths.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libtarnova {

namespace asio = boost::asio;

namespace {

// Holds everything it uses by shared pointer, so the facade, the web service, the context and the timer
// outlive every wait of the loop.
asio::awaitable<void> server_events_loop([[maybe_unused]] std::shared_ptr<void> owner, BorrowedStopFlag stop,
                                         [[maybe_unused]] std::shared_ptr<asio::io_context> io_context,
                                         std::shared_ptr<WebService> web_service,
                                         std::shared_ptr<SteadyTimerWithIoContext> timer,
                                         std::function<std::string()> authentication_token) {
    for (;;) {
        if (stop.is_stop_requested()) {
            co_return;
        }
        // The interval runs from the end of one request to the start of the next.
        timer->value.expires_at(deadline_after(web_service->server_events_interval));
        boost::system::error_code ec;
        co_await timer->value.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!(ec == asio::error::operation_aborted && stop.is_stop_requested())) {
                log_error_format("[WebService] Server events timer broken: {}", ec.message());
            }
            co_return;
        }
        if (auto failure = co_await web_service->get_server_events(authentication_token(), stop)) {
            log_error_format("[WebService] Cannot get server events: {}", failure);
        }
    }
}

} // namespace

Error WebService::start_get_server_events(std::shared_ptr<void> owner,
                                          std::function<std::string()> authentication_token,
                                          const BorrowedStopFlag& stop) {
    if (stop.is_stop_requested()) {
        return Error("Stopped.");
    }
    auto timer = std::make_shared<SteadyTimerWithIoContext>(io_context);
    if (!server_events_timer.expired()) {
        return Error("Attempt to overwrite existing timer.");
    }
    server_events_timer = timer;
    asio::co_spawn(*io_context,
                   server_events_loop(std::move(owner), stop, io_context, shared_from_this(), timer,
                                      std::move(authentication_token)),
                   [](std::exception_ptr thrown) {
                       if (!thrown) {
                           return;
                       }
                       try {
                           std::rethrow_exception(thrown);
                       } catch (const std::exception& e) {
                           log_error_format("[WebService] Cannot get server events due to exception: {}", e.what());
                       } catch (...) {
                           log_error_format("[WebService] Cannot get server events due to exception: unknown");
                       }
                   });
    return Error::success();
}

void WebService::stop_get_server_events() {
    auto timer = server_events_timer.lock();
    if (!timer) {
        return;
    }
    server_events_timer.reset();
    try {
        timer->value.cancel();
    } catch (const std::exception& e) {
        log_error_format("[WebService] Cannot stop server events timer: {}", e.what());
    }
}

asio::awaitable<Error> WebService::get_server_events(std::string authentication_token, const BorrowedStopFlag& stop) {
    if (stop.is_stop_requested()) {
        co_return Error("Stopped.");
    }
    ServerEventRequestRecord record;
    record.authentication_token = std::move(authentication_token);
    if (const int64_t timestamp = last_alert_timestamp.load(); timestamp != 0) {
        record.last_received_alert_timestamp = timestamp;
    }
    std::string encoded;
    if (const int code = write_server_event_request(&record, &encoded); code != 0) {
        co_return Error("Cannot serialize request: {}", tarnova_error_to_string(code));
    }
    log_debug_text("[WebService] Get server events...");

    auto request = std::make_shared<HttpRequest>(HttpRequest::post, std::string(service_paths::server_events));
    request->body = std::move(encoded);
    TARNOVA_HTTP_CODE code{0};
    std::string body;
    if (auto failure = co_await send_http_request(request, code, body, stop, false)) {
        co_return Error("Cannot send HTTP-request: {}", failure);
    }
    if (code.value != 200) {
        co_return Error("Received response HTTP {}", code.value);
    }
    ServerEventResponseRecord response;
    if (const int read =
            read_server_event_response(reinterpret_cast<const uint8_t*>(body.data()), body.size(), response);
        read != 0) {
        co_return Error("Cannot parse response: {}", tarnova_error_to_string(read));
    }
    dispatch_server_events(response, last_alert_timestamp);
    co_return Error::success();
}

} // namespace libtarnova
