#include "application/capture_proxy.h"

#include "capture/flow_judge.h"
#include "capture/proxy.h"
#include "capture/proxy_error.h"
#include "capture/zombie_conn_closer.h"
#include "dns/domain_name_server.h"

namespace tarnova {

namespace {

// Hands the intercepted datagrams to the DNS server in its own terms. The server is held weakly: a sign-out
// releases it while the packet thread may still be running.
class DnsSniffing : public UdpPacketFilter {
public:
    explicit DnsSniffing(std::weak_ptr<DomainNameServer> dns) : dns_(std::move(dns)) {}

    void filterOutbound(std::optional<int>& verdict, const ConnectionInfo& key, uint8_t* payload,
                        size_t length) const override {
        if (auto server = dns_.lock()) {
            if (auto decided = server->filterOutbound(keyOf(key), payload, length)) {
                verdict = static_cast<int>(*decided);
            }
        }
    }
    void filterInbound(std::optional<int>& verdict, const ConnectionInfo& key, uint8_t* payload,
                       size_t length) const override {
        if (auto server = dns_.lock()) {
            if (auto decided = server->filterInbound(keyOf(key), payload, length)) {
                verdict = static_cast<int>(*decided);
            }
        }
    }

private:
    static UdpDatagramKey keyOf(const ConnectionInfo& key) {
        UdpDatagramKey datagram;
        datagram.local = boost::asio::ip::udp::endpoint(key.local_address, key.local_port);
        datagram.remote = boost::asio::ip::udp::endpoint(key.remote_address, key.remote_port);
        return datagram;
    }

    std::weak_ptr<DomainNameServer> dns_;
};

ProxyEnvironment environmentWith(std::shared_ptr<FlowJudge> judge, const std::shared_ptr<DomainNameServer>& dns,
                                 std::shared_ptr<TrafficShaper> shaper) {
    ProxyEnvironment environment = ProxyEnvironment::fromApplication();
    environment.capture.judge = std::move(judge);
    environment.capture.traffic_shaper = std::move(shaper);
    if (dns) {
        environment.capture.udp_packet_filters.push_back(std::make_shared<DnsSniffing>(dns));
    }
    return environment;
}

} // namespace

CaptureProxy::CaptureProxy(std::shared_ptr<FlowJudge> judge, std::shared_ptr<DomainNameServer> dns,
                           std::shared_ptr<TrafficShaper> shaper)
    : proxy_(std::make_shared<Proxy>(nullptr, environmentWith(std::move(judge), dns, std::move(shaper)))) {
    connect(proxy_.get(), &Proxy::local_server_is_about_to_start, this, &ProxyControl::local_server_is_about_to_start,
            Qt::DirectConnection);
    connect(proxy_.get(), &Proxy::winpkf_thread_is_about_to_start, this, &CaptureProxy::winpkf_thread_is_about_to_start,
            Qt::DirectConnection);
    connect(proxy_.get(), &Proxy::stopped, this, &ProxyControl::stopped);
    connect(proxy_.get(), &Proxy::generic_error_occurred, this, &ProxyControl::generic_error_occurred);
    connect(proxy_.get(), &Proxy::specific_error_occurred, this,
            [this](ProxyErrorCode ec) { emit specific_error_occurred(static_cast<int>(ec)); });
    zombieConnCloser_ = new ZombieConnCloser(proxy_.get());
    zombieConnCloser_->exclude_own_process();
}

CaptureProxy::~CaptureProxy() = default;

bool CaptureProxy::start(DivertDriver method) {
    return proxy_->start(method);
}

void CaptureProxy::stop() {
    proxy_->stop();
}

void CaptureProxy::stopForDestruction() {
    proxy_->stopForDestruction();
}

std::shared_ptr<WinpkFilterThread> CaptureProxy::winpkfThread() const {
    return proxy_->winpkfThread();
}

void CaptureProxy::watchConnection(const std::shared_ptr<Connection>& connection) {
    if (zombieConnCloser_) {
        zombieConnCloser_->add_connection(connection);
    }
}

} // namespace tarnova
