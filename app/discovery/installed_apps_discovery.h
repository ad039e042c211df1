#pragma once

// Runs installed-game discoveries on Qt's global thread pool, one at a time, and reports every list on the
// thread that owns this object: a scan of thousands of manifests never blocks that thread.

// moc cannot parse what the apps' types include; it needs none of it.
#ifndef Q_MOC_RUN
#include "apps/app_types.h"
#endif

#include <QObject>

#include <memory>
#include <vector>

namespace tarnova {

struct DiscoverySources;

class InstalledAppsDiscovery : public QObject {
    Q_OBJECT
public:
    // Null: this machine's registry and the built-in games mapping.
    explicit InstalledAppsDiscovery(std::shared_ptr<const DiscoverySources> sources = {}, QObject* parent = nullptr);
    ~InstalledAppsDiscovery() override;

    // False (and nothing starts) while a discovery runs.
    bool start();
    bool isRunning() const;

signals:
    // The complete list found so far, up to three times per run.
    void resultReady(const std::vector<tarnova::InstalledApp>& apps);
    void finished();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnova
