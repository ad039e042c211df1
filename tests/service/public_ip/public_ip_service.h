#pragma once

// The service's "/public_ip" answer over HTTPS: for each request, a JSON object whose "ip" is the address the
// request came from, with the provider and place this service is told to report. Listens on one address
// (which may be an interface address inside a test's network namespace: the listening socket belongs to the
// namespace of the thread that constructs the service) and serves on a thread of its own.
// Knobs: a fixed status, a fixed body (malformed answers), or silence.

#include "service/test_ca.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnova_test_service {

class PublicIpService {
public:
    struct Answer {
        std::string isp = "Test Carrier";
        std::string city = "Testville";
        std::string country = "Testland";
        std::string country_code = "TL";
        std::string region = "Test Region";
        std::string asn = "AS64500";
        // When set, replaces the peer's address as "ip".
        std::string ip_override;
        int status = 200;
        // When set, sent as the whole body instead of the JSON object.
        std::string raw_body;
        bool has_raw_body = false;
        // Accepts and reads requests but never answers.
        bool silent = false;
    };

    struct Request {
        std::string target;
        std::string peer;
        std::string accept;
        std::string client_header;
    };

    // Throws boost::system::system_error when it cannot listen. Names on the certificate: `address`'s text and
    // the extra names given.
    PublicIpService(const boost::asio::ip::address& address, const std::vector<std::string>& extra_names = {},
                    const TestCertificateAuthority* authority = nullptr);
    ~PublicIpService();
    PublicIpService(const PublicIpService&) = delete;
    PublicIpService& operator=(const PublicIpService&) = delete;

    uint16_t port() const;
    void set_answer(const Answer& answer);
    std::vector<Request> requests() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tarnova_test_service
