#pragma once

// Where the page's models and controller find the application's current traffic shaper: the application object
// sets a new one with every client base and announces it with trafficShaperLoaded.

#include "shaper/traffic_shaper.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tarnova {

class DiskStorage;

class ShaperHost : public QObject {
    Q_OBJECT

public:
    explicit ShaperHost(DiskStorage* storage, QObject* parent = nullptr) : QObject(parent), storage_(storage) {}

    std::shared_ptr<TrafficShaper> current() const { return current_; }
    // Replaces the current shaper (empty: none) and emits trafficShaperLoaded.
    void setCurrent(std::shared_ptr<TrafficShaper> shaper) {
        current_ = std::move(shaper);
        emit trafficShaperLoaded();
    }
    DiskStorage* storage() const { return storage_; }

    // Whether the connection-filter method runs while a conflicting filter driver is present; false when unset.
    std::function<bool()> drWebConflict;

signals:
    void trafficShaperLoaded();
    void divertDriverChanged(int driver);

private:
    DiskStorage* storage_ = nullptr;
    std::shared_ptr<TrafficShaper> current_;
};

} // namespace tarnova
