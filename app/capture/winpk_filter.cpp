#include "capture/winpk_filter.h"

#include "capture/packet_device_access.h"
#include "core/log.h"

#include <algorithm>

namespace tarnova {

std::string formatMacAddress(const platform::MacAddress& mac) {
    return platform::format_mac(mac);
}

WinpkFilter::WinpkFilter(QObject* parent) : QObject(parent), api_(openPacketDevice()) {}

WinpkFilter::~WinpkFilter() {
    api_.reset();
    qDeleteAll(findChildren<WinpkFilterAdapter*>(QString(), Qt::FindDirectChildrenOnly));
}

QList<WinpkFilterAdapter*> WinpkFilter::adapters() {
    QList<WinpkFilterAdapter*> result;
    auto list = api_ ? api_->adapters() : std::nullopt;
    if (!list) {
        errorText = "Cannot enumerate network adapters";
        return result;
    }
    if (isLogEnabled()) {
        logDebugFormat(boost::format("[Proxy] Found %1% network adapters") % list->size());
    }
    int index = 0;
    for (const platform::AdapterInfo& info : *list) {
        const int i = index++;
        const std::string mac = formatMacAddress(info.mac);
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[Proxy] Network adapter %1%: [%2%] [%3%] [MTU=%4%]") % i % info.name % mac %
                           info.mtu);
        }
        if (std::all_of(info.mac.begin(), info.mac.end(), [](std::uint8_t b) { return b == 0; })) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Network adapter %1% won't be processed because MAC is not "
                                             "configured") %
                               i);
            }
            continue;
        }
        auto* adapter = new WinpkFilterAdapter(this);
        if (adapter->init(info.mac, info.handle, platform::kModeFilterOutbound | platform::kModeFilterInbound)) {
            result.append(adapter);
        } else {
            logError("Cannot initialize adapter " + mac + " : " + adapter->errorText.toStdString());
        }
    }
    return result;
}

WinpkFilterAdapter::WinpkFilterAdapter(WinpkFilter* parent) : QObject(parent), api_(parent->api()) {}

WinpkFilterAdapter::~WinpkFilterAdapter() {
    release();
}

bool WinpkFilterAdapter::init(const platform::MacAddress& mac, platform::AdapterHandle handle, std::uint32_t mode) {
    handle_ = handle;
    mac_ = mac;
    packetEvent_ = std::make_shared<platform::EventFd>();
    if (!packetEvent_->create()) {
        packetEvent_.reset();
        errorText = "Cannot create notification event";
        return false;
    }
    auto api = api_.lock();
    if (!api) {
        errorText = "WinpkFilter API is not available";
        return false;
    }
    if (!api->set_packet_event(handle, packetEvent_)) {
        errorText = "Cannot set notification event";
        return false;
    }
    if (!api->set_adapter_mode(handle, mode)) {
        errorText = "Cannot set mode adapter mode";
        return false;
    }
    return true;
}

void WinpkFilterAdapter::release() {
    auto api = api_.lock();
    if (packetEvent_) {
        if (api) {
            api->set_packet_event(handle_, nullptr);
        }
        packetEvent_->close();
        packetEvent_.reset();
    }
    if (!modeReset_) {
        if (api) {
            api->set_adapter_mode(handle_, 0);
            api->flush_adapter_packet_queue(handle_);
        }
        modeReset_ = true;
    }
}

} // namespace tarnova
