#include "shaper/system_flow_control.h"

#include "core/log.h"
#include "platform/flow_control/linux_backend.h"
#include "platform/netif/netif.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace tarnova {

using platform::flow_control::LinuxBackend;
using platform::flow_control::LinuxBackendOptions;
using platform::flow_control::Status;

std::string defaultRouteInterface() {
    auto netif = platform::netif::linux_backend();
    std::vector<platform::netif::Route> routes;
    std::vector<platform::netif::Link> links;
    if (netif->routes(routes) != 0 || netif->links(links) != 0) {
        return {};
    }
    const platform::netif::Route* best = nullptr;
    for (const auto& route : routes) {
        if (route.prefix_length != 0 || route.index == 0) {
            continue;
        }
        const bool v4 = route.destination.is_v4();
        if (!best || (v4 && !best->destination.is_v4()) ||
            (v4 == best->destination.is_v4() && route.metric < best->metric)) {
            best = &route;
        }
    }
    if (!best) {
        return {};
    }
    const auto link = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.index == best->index; });
    return link == links.end() ? std::string() : link->name;
}

FlowControlProvider systemFlowControl(const QString& marker, const std::string& interface) {
    FlowControlProvider provider;
    provider.start = [marker, interface]() -> FlowControlLease {
        LinuxBackendOptions options;
        options.interface = interface.empty() ? defaultRouteInterface() : interface;
        if (options.interface.empty()) {
            logWarning("[TrafficShaper] Flow controls not available: no interface carries a default route");
            return {};
        }
        auto backend = std::make_shared<LinuxBackend>(options);
        // Named before the start, so that even a crash in the middle of it is cleaned up next time.
        QFile file(marker);
        if (!marker.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QByteArray::fromStdString(options.interface));
            file.close();
        }
        if (const Status status = backend->start(); status != Status::success) {
            logWarning("[TrafficShaper] Flow controls not available on " + options.interface + ": " +
                       backend->reason());
            QFile::remove(marker);
            return {};
        }
        logInfo("[TrafficShaper] Flow controls started on " + options.interface);
        std::weak_ptr<LinuxBackend> weak = backend;
        return {backend, [weak, marker, name = options.interface]() {
                    if (auto live = weak.lock()) {
                        live->stop();
                        logInfo("[TrafficShaper] Flow controls stopped on " + name);
                    }
                    QFile::remove(marker);
                }};
    };
    provider.removeLeftovers = [marker]() {
        QFile file(marker);
        if (marker.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            return;
        }
        LinuxBackendOptions options;
        options.interface = file.readAll().trimmed().toStdString();
        file.close();
        std::string error;
        if (LinuxBackend::removeLeftovers(options, &error)) {
            logInfo("[TrafficShaper] Removed the flow controls an earlier run left on " + options.interface);
            QFile::remove(marker);
        } else {
            // The marker stays: a later start with the rights it needs tries again.
            logWarning("[TrafficShaper] Cannot remove the flow controls an earlier run left on " + options.interface +
                       ": " + error);
        }
    };
    return provider;
}

} // namespace tarnova
