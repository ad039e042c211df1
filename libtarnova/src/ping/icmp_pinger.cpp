#include "ping/icmp_pinger.h"

#include "base/error_codes.h"
#include "base/log.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <span>

namespace libtarnova {

namespace icmp = tarnova::platform::icmp;

namespace {

int code_of(icmp::EchoStatus status) {
    switch (status) {
    case icmp::EchoStatus::success:
        return ErrorCode::ok;
    case icmp::EchoStatus::net_unreachable:
        return ErrorCode::err_network_unreachable;
    case icmp::EchoStatus::timed_out:
    case icmp::EchoStatus::ttl_expired_transit:
    case icmp::EchoStatus::ttl_expired_reassembly:
        return ErrorCode::err_timeout;
    default:
        return ErrorCode::err_underlying_library;
    }
}

int32_t milliseconds_of(std::chrono::nanoseconds round_trip) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(round_trip).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

} // namespace

IcmpPinger::IcmpPinger(boost::asio::io_context& context, icmp::SocketKind kind) : context_(context), kind_(kind) {}

int IcmpPinger::start(const std::shared_ptr<IcmpPinger>& pinger,
                      const std::shared_ptr<NetworkInterface>& network_interface, const TARNOVA_HOST_ADDRESS* target,
                      Completion completion) {
    IcmpPinger& self = *pinger;
    if (self.socket_) {
        log_error_printf("ICMP-pinger has been already started");
        return ErrorCode::err_already_in_progress;
    }
    if (target == nullptr || (target->version != 4 && target->version != 6)) {
        log_error_printf("Cannot create ICMP-ping: error %u", static_cast<unsigned>(EAFNOSUPPORT));
        return ErrorCode::err_underlying_library;
    }
    const bool v4 = target->version == 4;
    boost::system::error_code error;
    self.socket_ = icmp::EchoSocket::open(self.context_, v4 ? icmp::Family::v4 : icmp::Family::v6, self.kind_, error);
    if (!self.socket_) {
        log_error_printf("Cannot create ICMP-ping: error %u", static_cast<unsigned>(error.value()));
        return ErrorCode::err_underlying_library;
    }

    icmp::EchoRequest request;
    request.payload = std::span(reinterpret_cast<const uint8_t*>(payload), sizeof(payload) - 1);
    request.timeout = self.timeout_;
    if (v4) {
        request.target = boost::asio::ip::address_v4(target->ipv4());
        if (network_interface && network_interface->has_ipv4()) {
            request.source = boost::asio::ip::address_v4(ntohl(network_interface->ipv4));
        }
    } else {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), target->address, 16);
        request.target = boost::asio::ip::address_v6(bytes);
        // Without an IPv6 address on the interface the system picks the source.
        if (network_interface && network_interface->has_ipv6()) {
            std::memcpy(bytes.data(), network_interface->ipv6, 16);
            request.source = boost::asio::ip::address_v6(bytes);
            request.source_scope_id = network_interface->ipv6_scope_id;
        }
    }

    const auto timeout = self.timeout_;
    error = self.socket_->async_echo(
        request, [pinger, completion = std::move(completion), timeout](const boost::system::error_code& wait_error,
                                                                       const icmp::EchoResult& result) {
            if (wait_error) {
                log_error_format("Cannot wait for ICMP-event: {}", wait_error.message());
                completion(ErrorCode::err_underlying_library, Ping{1000});
                return;
            }
            if (result.status == icmp::EchoStatus::timed_out) {
                completion(ErrorCode::err_timeout, Ping{milliseconds_of(timeout)});
                return;
            }
            completion(code_of(result.status), Ping{milliseconds_of(result.round_trip)});
        });
    if (error) {
        if (error == boost::asio::error::network_unreachable) {
            return ErrorCode::err_network_unreachable;
        }
        log_error_format("Cannot send ICMP-echo: error {}", error.value());
        return ErrorCode::err_underlying_library;
    }
    return ErrorCode::ok;
}

} // namespace libtarnova
