#include "application/capture_proxy.h"

#include "capture/proxy.h"
#include "capture/proxy_error.h"
#include "capture/zombie_conn_closer.h"

namespace tarnova {

CaptureProxy::CaptureProxy() : proxy_(std::make_shared<Proxy>()) {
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
