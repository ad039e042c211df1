// The periodic refresh of the service's remote pings: downloaded on the I/O thread, inflated and parsed on
// one thread of lowest normal priority so that the I/O thread, which relays the game traffic, never spends
// time on it, and swapped into the map on the I/O thread by pointer.

#include "base/log.h"
#include "messages/decompressor.h"
#include "webservice/service_paths.h"

#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>
#include <libtarnova/webservice.h>

#include "platform/priority/priority.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

namespace libtarnova {

namespace {

// Frees the inflated bytes on every path out of the unpacking task.
struct MallocBuffer {
    uint8_t* data = nullptr;
    ~MallocBuffer() { std::free(data); }
};

void lower_unpacker_priority() {
    if (tarnova::platform::lowerCurrentThreadPriority().empty()) {
        log_debug_format("[NerworkMap] Reduced priority of the thread to unpack remote pings.");
    } else {
        log_error_format("[NerworkMap] Cannot reduce unpacker thread priority.");
    }
}

} // namespace

void NetworkMap::async_update_remote_pings_if_obsolete(std::chrono::steady_clock::time_point now,
                                                       const BorrowedStopFlag& stop_flag) {
    if (now - last_remote_pings_update < remote_pings_refresh_interval) {
        return;
    }
    std::shared_ptr<NetworkMap> self = shared_from_this();
    if (!io_context) {
        // A map built without a facade has nowhere to run the download.
        return;
    }
    boost::asio::co_spawn(
        *io_context, update_remote_pings(io_context, std::move(self), stop_flag),
        [](std::exception_ptr thrown, const Error&) {
            if (!thrown) {
                return;
            }
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& e) {
                log_error_format("[NetworkMap] Cannot update remote pings due to exception: {}", e.what());
            } catch (...) {
                log_error_format("[NetworkMap] Cannot update remote pings due to exception: {}", "unknown");
            }
        });
    // Launched at most once per interval, whether or not the previous attempt succeeded.
    last_remote_pings_update = now;
}

boost::asio::awaitable<Error> NetworkMap::update_remote_pings(std::shared_ptr<boost::asio::io_context> context,
                                                              std::shared_ptr<NetworkMap> self,
                                                              BorrowedStopFlag stop_flag) {
    if (!self->web_service) {
        const Error error("Web service is undefined");
        log_error_format("[NetworkMap] Cannot send request to update remote pings: {}", error);
        co_return error;
    }
    auto request = std::make_shared<HttpRequest>(HttpRequest::get, std::string(service_paths::remote_pings));
    request->timeout = TARNOVA_SECONDS{self->remote_pings_request_timeout.count()};
    TARNOVA_HTTP_CODE code{0};
    std::string body;
    const Error error = co_await self->web_service->send_http_request(request, code, body, stop_flag, false);
    if (error.failed()) {
        log_error_format("[NetworkMap] Cannot send request to update remote pings: {}", error);
        co_return error;
    }
    if (code.value != 200) {
        log_error_format("[NetworkMap] Received HTTP {} instead of remote pings", code.value);
        co_return Error("Received HTTP {} instead of remote pings", code.value);
    }
    if (stop_flag.is_stop_requested()) {
        // The map's stop has joined and released the pool; a new one would outlive it.
        co_return Error("Stopped.");
    }
    if (!self->remote_pings_unpacker) {
        self->remote_pings_unpacker = std::make_shared<boost::asio::thread_pool>(1);
        // Queued first, so the thread is already at its low priority when the first body is unpacked.
        boost::asio::post(*self->remote_pings_unpacker, &lower_unpacker_priority);
    }
    auto pool = self->remote_pings_unpacker;
    boost::asio::post(*pool,
                      [context = std::move(context), pool, map = std::move(self), body = std::move(body)]() mutable {
                          unpack_remote_pings(std::move(context), std::move(pool), std::move(map), std::move(body));
                      });
    co_return Error::success();
}

void NetworkMap::unpack_remote_pings(std::shared_ptr<boost::asio::io_context> context,
                                     std::shared_ptr<boost::asio::thread_pool> pool, std::shared_ptr<NetworkMap> self,
                                     std::string body) {
    std::shared_ptr<RemotePings> fresh;
    try {
        log_debug_format("[NetworkMap] Decompress remote pings...");
        MallocBuffer inflated;
        size_t inflated_size = 0;
        const int code = Decompressor::inflate(body.data(), body.size(), &inflated.data, &inflated_size);
        std::string().swap(body);
        if (code != 0) {
            log_error_format("[WebService] Cannot decompress remote pings: {}", tarnova_error_to_string(code));
        } else {
            log_debug_format("[NetworkMap] Deserialize remote pings...");
            if (inflated_size > static_cast<size_t>(std::numeric_limits<int>::max())) {
                throw std::range_error("bad numeric conversion: positive overflow");
            }
            Tarnova_WebService_Protocol_L2::RemotePings3 message;
            if (!message.ParseFromArray(inflated.data, static_cast<int>(inflated_size))) {
                log_error_format("[NetworkMap] Cannot parse protobuf message.");
            } else {
                fresh = std::make_shared<RemotePings>(message);
            }
        }
    } catch (const std::exception& e) {
        log_error_format("[NetworkMap] Cannot apply remote pings due to exception: {}", e.what());
    }
    // The map and the pool are let go on the I/O thread only: the last reference to the pool must never be
    // dropped on the pool's own thread, which cannot join itself.
    boost::asio::post(*context, [map = std::move(self), pool = std::move(pool), fresh = std::move(fresh)]() {
        if (!fresh) {
            return;
        }
        map->set_remote_pings(fresh);
        map->last_remote_pings_update = std::chrono::steady_clock::now();
        map->print_remote_pings("Applied remote pings");
        if (map->remote_pings_callback) {
            map->remote_pings_callback(fresh);
        }
    });
}

} // namespace libtarnova
