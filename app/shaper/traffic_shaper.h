#pragma once

// The traffic shaper: groups the machine's processes into shaping classes (one per executable path, system
// processes together in "@winapp"), attaches every connection and datagram socket the connection-filter path
// reports to its class's flow control, and keeps the user's global limits, per-class rules and the slow-proxy
// window. Shaping needs the connection-filter method; with the frame-capture method it refuses to switch on.

#include "core/packet_redirection.h"
#include "platform/flow_control/flow_control.h"
#include "platform/process/process_list.h"
#include "shaper/shaping_rule.h"
#include "shaper/slow_clock.h"

#include <QObject>
#include <QString>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnova {

class App;
class DiskStorage;

struct EndpointKey {
    uint64_t id = 0; // the connection-filter kit's id of a TCP connection or UDP socket
    bool tcp = false;
    bool operator==(const EndpointKey&) const = default;
};

struct EndpointKeyHash {
    size_t operator()(const EndpointKey& k) const noexcept {
        return std::hash<uint64_t>()(k.id) * 31 + (k.tcp ? 1 : 0);
    }
};

struct ShapingClass {
    QString name;
    int32_t groupPid = 0;
    AtomicRule rule;
    std::atomic<bool> limitsActive{false};
    std::atomic<bool> optimized{false};
    std::atomic<uint32_t> ruleHandle{0};
    std::atomic<uint32_t> monitorHandle{0};
    std::atomic<int32_t> optimizedCount{0};
    std::atomic<App*> app{nullptr};
    std::vector<EndpointKey> endpoints; // guarded by the shaper lock
};

struct ProcessClassResult {
    QString classId;
    int32_t groupPid = 0;
    bool operator==(const ProcessClassResult&) const = default;
};

class TrafficShaper : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPingSpikes READ hasPingSpikes NOTIFY hasPingSpikesChanged)

public:
    // What the shaper needs of the rest of the program. Defaults read this machine; tests replace them.
    struct Environment {
        DiskStorage* storage = nullptr;
        std::shared_ptr<platform::flow_control::Backend> flowControl;
        // Where the flow controls come from when `flowControl` is not given: asked when shaping is on at
        // construction or is switched on later, so that nothing is set up on the system while shaping is off.
        // A null result: none on this system (the source says why).
        std::function<std::shared_ptr<platform::flow_control::Backend>()> flowControlSource;
        // The client base's io_context, on which the slow-proxy window's timer runs.
        std::shared_ptr<boost::asio::io_context> io;
        // The application's packet-interception method, when known.
        std::function<std::optional<DivertDriver>()> packetMethod;
        // Whether a conflicting filter driver was detected (cached detection).
        std::function<bool()> drWebRunning;
        std::function<bool(const App*)> appEnabled;
        std::function<platform::ProcessTable()> runningProcesses;
        std::function<std::string(uint32_t)> imagePath;
        std::function<uint32_t()> shellPid;
        // The folder system processes live under (see is_system_path); "/" on this system.
        QString systemRoot;
        // How long a spike keeps the slow-proxy window open.
        SlowClock::duration slowWindow = std::chrono::seconds(10);
        // How long a cached process class stays after its last use, and how often the cache is swept.
        std::chrono::steady_clock::duration classCacheTtl = std::chrono::seconds(10);
        std::chrono::steady_clock::duration classCachePurge = std::chrono::seconds(60);
    };

    explicit TrafficShaper(Environment env, QObject* parent = nullptr);
    ~TrafficShaper() override;

    bool is_enabled() const { return enabled_.load(); }
    bool is_only_on_slow() const { return onlyOnSlow_.load(); }
    bool is_active() const;
    bool hasPingSpikes() const { return hasPingSpikes_.load(); }
    // Whether the shaper has flow controls to work on (they may come later, when shaping is switched on).
    bool has_flow_controls() const { return fc() != nullptr; }
    uint64_t download_limit() const { return downloadLimit_.load(); }
    uint64_t upload_limit() const { return uploadLimit_.load(); }

    std::shared_ptr<ShapingClass> find_class(const QString& id) const;
    // Bytes received and sent through the class's rule and monitor controls.
    platform::flow_control::Counters class_stats(const std::shared_ptr<ShapingClass>& cls) const;
    ProcessClassResult resolve_process_class(int32_t pid, const platform::ProcessTable& snapshot) const;
    ProcessClassResult class_id_for_pid(int32_t pid);
    bool is_system_path(const QString& path) const;

    // Packet side (any thread).
    std::shared_ptr<ShapingClass> bind_endpoint(uint64_t endpoint, bool tcp, int32_t pid);
    bool shape_connection(uint64_t endpoint, bool tcp, const std::shared_ptr<ShapingClass>& cls, bool shape,
                          bool optimized, App* app);
    bool ignore_connection(uint64_t endpoint, bool tcp);
    void unbind_endpoint(uint64_t endpoint, bool tcp);
    void on_app_disabled(App* app);
    bool restart_flow_controls();
    void reset_flow_controls();

    // Controller and application object (GUI thread).
    bool set_enabled(bool on);
    void set_download_limit(uint64_t kbps);
    void set_upload_limit(uint64_t kbps);
    void set_only_on_slow(bool on);
    // A round-trip spike on a relayed connection: opens or extends the slow-proxy window.
    void enable_temporarily();

    // Rules (GUI thread).
    bool set_rule(const QString& id, const ShapingRule& rule, const QString& label);
    void clear_rules();
    std::optional<StoredRule> find_rule(const QString& id) const;
    std::map<QString, StoredRule> rules() const;

    // The fixed controls' handles (0: not made).
    uint32_t global_handle() const { return globalHandle_.load(); }
    uint32_t primary_handle() const { return primaryHandle_.load(); }
    uint32_t secondary_handle() const { return secondaryHandle_.load(); }

signals:
    void hasPingSpikesChanged(bool value);
    void class_rate_reduced(QString classid, tarnova::ShapingRule rule);
    void classes_stats_reset();

private:
    using Status = platform::flow_control::Status;

    platform::flow_control::Backend* fc() const { return flowControlRaw_.load(std::memory_order_acquire); }
    bool acquire_flow_controls();

    void load_rules();
    void save_rules(const std::map<QString, StoredRule>& copy);
    bool create_fixed_flow_controls();
    uint32_t create_rule_flow_control(const ShapingRule& rule, bool active);
    bool ensure_monitor_flow_control(ShapingClass& cls);
    void delete_class_flow_controls(ShapingClass& cls);
    bool set_endpoint_flow_control(const EndpointKey& key, ShapingClass& cls, bool useMonitor, bool active);
    bool apply_rule(ShapingClass& cls, const ShapingRule& rule, bool active);
    void update_optimized(ShapingClass& cls);
    void update_limits();
    void disable_temporarily(const boost::system::error_code& error);
    uint32_t parent_flow_control(ShapingPolicy policy) const;
    platform::flow_control::Limits global_flow_limits(bool active) const;
    Status setEndpoint(const EndpointKey& key, uint32_t handle);
    bool appEnabled(const App* app) const;
    void setHasPingSpikes(bool value);

    std::atomic<bool> hasPingSpikes_{false};
    Environment env_;
    // Set once (at construction or by the first switch-on that gets them) and kept until the shaper goes, so that
    // the packet side's threads can use the raw pointer without a lock.
    std::shared_ptr<platform::flow_control::Backend> flowControl_;
    std::atomic<platform::flow_control::Backend*> flowControlRaw_{nullptr};
    // The packet side runs and wants the fixed controls: made when flow controls arrive later.
    std::atomic<bool> fixedWanted_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> onlyOnSlow_{false};
    std::atomic<uint64_t> uploadLimit_{0};
    std::atomic<uint64_t> downloadLimit_{0};
    std::unique_ptr<SlowTimer> slowTimer_;
    // Each arming of the window's timer gets a number; a completion of an older arming counts as cancelled.
    std::atomic<uint64_t> slowArm_{0};
    std::atomic<bool> slowNow_{false};
    std::atomic<uint32_t> globalHandle_{0};
    std::atomic<uint32_t> primaryHandle_{0};
    std::atomic<uint32_t> secondaryHandle_{0};

    mutable std::recursive_mutex lock_;
    std::map<QString, std::shared_ptr<ShapingClass>> classes_;
    std::unordered_map<EndpointKey, QString, EndpointKeyHash> endpoints_;
    std::unordered_map<EndpointKey, bool, EndpointKeyHash> exempt_;
    std::map<QString, StoredRule> rules_;

    struct CachedClass {
        ProcessClassResult result;
        std::chrono::steady_clock::time_point expiry;
    };
    std::mutex cacheLock_;
    std::unordered_map<int32_t, CachedClass> processClasses_;
    std::chrono::steady_clock::time_point lastPurge_;

    // What handlers posted to the io_context hold instead of the shaper. The destructor clears it under its
    // lock, so a handler either runs to its end before the shaper goes or finds it gone.
    struct Anchor {
        std::mutex lock;
        TrafficShaper* shaper = nullptr;
    };
    template <class F>
    static void with_shaper(const std::weak_ptr<Anchor>& weak, F&& f);
    std::shared_ptr<Anchor> self_;
    // Guards getting the flow controls and making or removing the fixed controls: the packet side's start and
    // stop and a switch-on on the GUI thread may meet. Taken before the shaper lock, never after it.
    std::recursive_mutex setupLock_;
};

// Logs a failed flow-control call in the form "Nfsdk <operation> (#<value>) failed: <status>"; true on success.
bool check_nf_status(platform::flow_control::Status status, const char* operation, uint64_t value);

bool is_process_group_root(uint32_t shellPid, const platform::RunningProcess& entry);

// The Linux stand-ins for the desktop shell process and the system volume's root.
uint32_t shell_process_id();
// This machine's running processes; a failure to list them is logged and gives an empty table.
platform::ProcessTable running_processes();
QString system_drive_root();

} // namespace tarnova
