#pragma once

// What the traffic shaper page binds to: the shaper's switches, the global limits with the bandwidth they came
// from, when and how they were last set, the page's new-feature badge and the conflict flag; it owns the page's
// process list and its filtered view.

#include "shaper/traffic_shaper_filter_model.h"
#include "shaper/traffic_shaper_model.h"

#include <QObject>

namespace tarnova {

class ShaperHost;

class TrafficShaperController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model CONSTANT)
    Q_PROPERTY(bool hasPingSpikes READ hasPingSpikes NOTIFY hasPingSpikesChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled RESET resetEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool throttleOnSlow READ throttleOnSlow WRITE setThrottleOnSlow RESET resetThrottleOnSlow NOTIFY
                   throttleOnSlowChanged)
    Q_PROPERTY(qulonglong downloadBandwidth READ downloadBandwidth NOTIFY downloadBandwidthChanged)
    Q_PROPERTY(qulonglong uploadBandwidth READ uploadBandwidth NOTIFY uploadBandwidthChanged)
    Q_PROPERTY(qulonglong downloadLimit READ downloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(qulonglong uploadLimit READ uploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(qulonglong limitsSetTimestamp READ limitsSetTimestamp NOTIFY limitsSetTimestampChanged)
    Q_PROPERTY(bool limitsFromSpeedtest READ limitsFromSpeedtest NOTIFY limitsFromSpeedtestChanged)
    Q_PROPERTY(bool newFeatureAvailable READ newFeatureAvailable WRITE setNewFeatureAvailable RESET
                   resetNewFeatureAvailable NOTIFY newFeatureAvailableChanged)
    Q_PROPERTY(bool hasDrWebConflict READ hasDrWebConflict NOTIFY hasDrWebConflictChanged)

public:
    explicit TrafficShaperController(ShaperHost* host, QObject* parent = nullptr);

    QObject* model() const { return filterModel_; }
    TrafficShaperModel* processModel() const { return processModel_; }
    bool hasPingSpikes() const { return hasPingSpikes_; }
    bool enabled() const;
    bool throttleOnSlow() const;
    qulonglong downloadBandwidth() const { return downloadBandwidth_; }
    qulonglong uploadBandwidth() const { return uploadBandwidth_; }
    qulonglong downloadLimit() const { return downloadLimit_; }
    qulonglong uploadLimit() const { return uploadLimit_; }
    qulonglong limitsSetTimestamp() const { return limitsSetTimestamp_; }
    bool limitsFromSpeedtest() const { return limitsFromSpeedtest_; }
    bool newFeatureAvailable() const;
    bool hasDrWebConflict() const;

    Q_INVOKABLE void startProcessMonitor();
    Q_INVOKABLE void stopProcessMonitor();
    Q_INVOKABLE bool setLimitsFromSpeedtest(float dl_mbps, float ul_mbps);
    Q_INVOKABLE bool setLimitsFromBandwidth(qulonglong dl_kbps, qulonglong ul_kbps);
    Q_INVOKABLE bool setLimitsManually(qulonglong dl_kbps, qulonglong ul_kbps);

    // The 85 % rule: a bandwidth whose 85 % reaches 1000 kbit/s is limited to that 85 %; a smaller one is its own
    // limit.
    static uint64_t bandwidthToLimit(uint64_t kbps);

public slots:
    void setEnabled(bool val);
    void resetEnabled();
    void setThrottleOnSlow(bool val);
    void resetThrottleOnSlow();
    void setNewFeatureAvailable(bool val);
    void resetNewFeatureAvailable();
    void reloadState();

signals:
    void hasPingSpikesChanged(bool value);
    void enabledChanged(bool value);
    void throttleOnSlowChanged(bool value);
    void downloadBandwidthChanged(qulonglong value);
    void uploadBandwidthChanged(qulonglong value);
    void downloadLimitChanged(qulonglong value);
    void uploadLimitChanged(qulonglong value);
    void limitsSetTimestampChanged(qulonglong value);
    void limitsFromSpeedtestChanged(bool value);
    void newFeatureAvailableChanged(bool value);
    void hasDrWebConflictChanged(bool value);

private:
    void setHasPingSpikes(bool value);
    void storeBandwidth(uint64_t dl, uint64_t ul);
    bool applyLimits(bool fromSpeedtest, uint64_t dl, uint64_t ul);
    template <typename T, typename Signal> void compareAndSet(T& field, T value, Signal signal) {
        if (field != value) {
            field = value;
            emit(this->*signal)(value);
        }
    }

    ShaperHost* host_;
    bool hasPingSpikes_ = false;
    qulonglong downloadBandwidth_ = 0;
    qulonglong uploadBandwidth_ = 0;
    qulonglong downloadLimit_ = 0;
    qulonglong uploadLimit_ = 0;
    qulonglong limitsSetTimestamp_ = 0;
    bool limitsFromSpeedtest_ = false;
    TrafficShaperModel* processModel_;
    TrafficShaperFilterModel* filterModel_;
    QMetaObject::Connection spikesConnection_;
    QMetaObject::Connection totalsConnections_[2];
};

} // namespace tarnova
