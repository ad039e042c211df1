#include "shaper/traffic_shaper_controller.h"

#include "core/disk_storage.h"
#include "shaper/shaper_host.h"
#include "shaper/traffic_shaper.h"

#include <chrono>

namespace tarnova {

TrafficShaperController::TrafficShaperController(ShaperHost* host, QObject* parent) : QObject(parent), host_(host) {
    processModel_ = new TrafficShaperModel(host, this);
    filterModel_ = new TrafficShaperFilterModel(processModel_);
    reloadState();
    if (host_) {
        connect(host_, &ShaperHost::trafficShaperLoaded, this, &TrafficShaperController::reloadState);
        connect(host_, &ShaperHost::divertDriverChanged, this,
                [this](int) { emit hasDrWebConflictChanged(hasDrWebConflict()); });
    }
}

bool TrafficShaperController::enabled() const {
    auto s = host_ ? host_->current() : nullptr;
    return s && s->is_enabled();
}

bool TrafficShaperController::throttleOnSlow() const {
    auto s = host_ ? host_->current() : nullptr;
    return s && s->is_only_on_slow();
}

bool TrafficShaperController::newFeatureAvailable() const {
    return host_ && host_->storage() && !host_->storage()->trafficShaper.new_feature_id.read().toBool();
}

bool TrafficShaperController::hasDrWebConflict() const {
    return host_ && host_->drWebConflict && host_->drWebConflict();
}

void TrafficShaperController::setEnabled(bool val) {
    if (auto s = host_ ? host_->current() : nullptr) {
        emit enabledChanged(s->set_enabled(val));
    }
}

void TrafficShaperController::resetEnabled() {
    if (enabled()) {
        setProperty("enabled", false);
    }
}

void TrafficShaperController::setThrottleOnSlow(bool val) {
    if (auto s = host_ ? host_->current() : nullptr) {
        s->set_only_on_slow(val);
        emit throttleOnSlowChanged(val);
    }
}

void TrafficShaperController::resetThrottleOnSlow() {
    if (throttleOnSlow()) {
        setProperty("throttleOnSlow", false);
    }
}

void TrafficShaperController::setNewFeatureAvailable(bool val) {
    if (host_ && host_->storage()) {
        host_->storage()->trafficShaper.new_feature_id.write(val ? 0 : 1);
    }
    emit newFeatureAvailableChanged(val);
}

void TrafficShaperController::resetNewFeatureAvailable() {
    if (newFeatureAvailable()) {
        setProperty("newFeatureAvailable", false);
    }
}

void TrafficShaperController::setHasPingSpikes(bool value) {
    compareAndSet(hasPingSpikes_, value, &TrafficShaperController::hasPingSpikesChanged);
}

void TrafficShaperController::reloadState() {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper || !host_->storage()) {
        return;
    }
    auto& settings = host_->storage()->trafficShaper;
    const auto stamp = static_cast<qulonglong>(static_cast<int64_t>(settings.limits_tstamp.read().toInt()));
    if (stamp == 0) {
        // Shaping stays off until limits have been set once.
        shaper->set_enabled(false);
    }
    compareAndSet(limitsSetTimestamp_, stamp, &TrafficShaperController::limitsSetTimestampChanged);
    compareAndSet(limitsFromSpeedtest_, settings.limits_from_speedtest.read().toBool(),
                  &TrafficShaperController::limitsFromSpeedtestChanged);
    setHasPingSpikes(shaper->hasPingSpikes());
    disconnect(spikesConnection_);
    spikesConnection_ =
        connect(shaper.get(), &TrafficShaper::hasPingSpikesChanged, this, &TrafficShaperController::setHasPingSpikes);
    compareAndSet(downloadLimit_, static_cast<qulonglong>(shaper->download_limit()),
                  &TrafficShaperController::downloadLimitChanged);
    compareAndSet(uploadLimit_, static_cast<qulonglong>(shaper->upload_limit()),
                  &TrafficShaperController::uploadLimitChanged);
    compareAndSet(downloadBandwidth_,
                  static_cast<qulonglong>(static_cast<int64_t>(settings.dl_bandwidth.read().toInt())),
                  &TrafficShaperController::downloadBandwidthChanged);
    compareAndSet(uploadBandwidth_, static_cast<qulonglong>(static_cast<int64_t>(settings.ul_bandwidth.read().toInt())),
                  &TrafficShaperController::uploadBandwidthChanged);
    for (auto& c : totalsConnections_) {
        disconnect(c);
    }
    totalsConnections_[0] =
        connect(processModel_, &TrafficShaperModel::totDownloadSpeedChanged, this, [this](qulonglong v) {
            compareAndSet(downloadBandwidth_, std::max(downloadBandwidth_, v),
                          &TrafficShaperController::downloadBandwidthChanged);
        });
    totalsConnections_[1] =
        connect(processModel_, &TrafficShaperModel::totUploadSpeedChanged, this, [this](qulonglong v) {
            compareAndSet(uploadBandwidth_, std::max(uploadBandwidth_, v),
                          &TrafficShaperController::uploadBandwidthChanged);
        });
}

uint64_t TrafficShaperController::bandwidthToLimit(uint64_t kbps) {
    const float x = static_cast<float>(kbps) * 0.85f;
    return x >= 1000.0f ? static_cast<uint64_t>(x) : kbps;
}

void TrafficShaperController::storeBandwidth(uint64_t dl, uint64_t ul) {
    if (host_ && host_->storage()) {
        host_->storage()->trafficShaper.dl_bandwidth.write(QVariant::fromValue<qulonglong>(dl));
    }
    compareAndSet(downloadBandwidth_, static_cast<qulonglong>(dl), &TrafficShaperController::downloadBandwidthChanged);
    if (host_ && host_->storage()) {
        host_->storage()->trafficShaper.ul_bandwidth.write(QVariant::fromValue<qulonglong>(ul));
    }
    compareAndSet(uploadBandwidth_, static_cast<qulonglong>(ul), &TrafficShaperController::uploadBandwidthChanged);
}

bool TrafficShaperController::applyLimits(bool fromSpeedtest, uint64_t dl, uint64_t ul) {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return false;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    shaper->set_download_limit(dl);
    compareAndSet(downloadLimit_, static_cast<qulonglong>(dl), &TrafficShaperController::downloadLimitChanged);
    shaper->set_upload_limit(ul);
    compareAndSet(uploadLimit_, static_cast<qulonglong>(ul), &TrafficShaperController::uploadLimitChanged);
    if (host_->storage()) {
        host_->storage()->trafficShaper.limits_tstamp.write(QVariant::fromValue<qint64>(now));
        host_->storage()->trafficShaper.limits_from_speedtest.write(fromSpeedtest);
    }
    compareAndSet(limitsSetTimestamp_, static_cast<qulonglong>(now),
                  &TrafficShaperController::limitsSetTimestampChanged);
    compareAndSet(limitsFromSpeedtest_, fromSpeedtest, &TrafficShaperController::limitsFromSpeedtestChanged);
    return true;
}

bool TrafficShaperController::setLimitsFromSpeedtest(float dl_mbps, float ul_mbps) {
    if (dl_mbps <= 0 || ul_mbps <= 0) {
        return false;
    }
    const auto dl = static_cast<uint64_t>(dl_mbps * 1000.0f);
    const auto ul = static_cast<uint64_t>(ul_mbps * 1000.0f);
    storeBandwidth(dl, ul);
    return applyLimits(true, bandwidthToLimit(dl), bandwidthToLimit(ul));
}

bool TrafficShaperController::setLimitsFromBandwidth(qulonglong dl_kbps, qulonglong ul_kbps) {
    storeBandwidth(dl_kbps, ul_kbps);
    return applyLimits(false, bandwidthToLimit(dl_kbps), bandwidthToLimit(ul_kbps));
}

bool TrafficShaperController::setLimitsManually(qulonglong dl_kbps, qulonglong ul_kbps) {
    storeBandwidth(0, 0);
    return applyLimits(false, dl_kbps, ul_kbps);
}

void TrafficShaperController::startProcessMonitor() {
    processModel_->startProcessMonitor();
}

void TrafficShaperController::stopProcessMonitor() {
    processModel_->stopProcessMonitor();
}

} // namespace tarnova
