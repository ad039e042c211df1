#include "discovery/installed_apps_discovery.h"

#include "core/log.h"
#include "discovery/app_scanner.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnova {

struct InstalledAppsDiscovery::Impl {
    std::shared_ptr<const DiscoverySources> sources;
    QFutureWatcher<DiscoveredApps> watcher;
};

InstalledAppsDiscovery::InstalledAppsDiscovery(std::shared_ptr<const DiscoverySources> sources, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    impl_->sources = sources ? std::move(sources) : std::make_shared<const DiscoverySources>();
    connect(&impl_->watcher, &QFutureWatcher<DiscoveredApps>::resultReadyAt, this, [this](int index) {
        std::vector<InstalledApp> apps;
        for (const auto& app : impl_->watcher.resultAt(index)) {
            apps.push_back(to_installed_app(app));
        }
        emit resultReady(apps);
    });
    connect(&impl_->watcher, &QFutureWatcher<DiscoveredApps>::finished, this, &InstalledAppsDiscovery::finished);
}

InstalledAppsDiscovery::~InstalledAppsDiscovery() {
    // The task owns its sources; waiting keeps its results from arriving at a destroyed watcher.
    impl_->watcher.waitForFinished();
}

bool InstalledAppsDiscovery::start() {
    if (impl_->watcher.isRunning()) {
        return false;
    }
    impl_->watcher.setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [sources = impl_->sources](QPromise<DiscoveredApps>& promise) {
            try {
                scan_installed_apps([&](DiscoveredApps&& apps) { promise.addResult(std::move(apps)); }, *sources);
            } catch (const std::exception& e) {
                logErrorFormat(boost::format("[AppScanner] Discovery failed: %1%") % e.what());
            }
        }));
    return true;
}

bool InstalledAppsDiscovery::isRunning() const {
    return impl_->watcher.isRunning();
}

} // namespace tarnova
