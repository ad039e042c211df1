#include "shaper/traffic_shaper.h"

#include "apps/app.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "platform/process/process_list.h"
#include "platform/process/process_name.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnova {

using platform::flow_control::Counters;
using platform::flow_control::Limits;
using platform::flow_control::QueueParams;
using platform::flow_control::Status;

namespace {

const QString kWinApp = QStringLiteral("@winapp");

// Folders under the system root whose programs all share the system class.
const char* const kSystemFolders[] = {"usr/sbin/", "sbin/", "usr/lib/systemd/", "lib/systemd/", "usr/libexec/"};

// A program started by one of these forms a class of its own. Besides the names a Windows build of a launcher
// runs under (they also run here, through a compatibility layer), this system's service managers, game launchers
// and command shells: without the shells, everything started from one terminal would share the terminal's class.
const char* const kRootNames[] = {
    "svchost.exe", "services.exe", "steam.exe", "riotclientservices.exe", "battle.net.exe", "hyp.exe",
    "epicgameslauncher.exe", "dell.techhub.exe", "systemd", "steam", "lutris", "heroic", "bash", "sh", "dash",
    "zsh", "fish"};

// The user's service manager, once found: every lookup that misses the class cache asks for it, and walking
// /proc each time would cost a readlink per process.
std::atomic<uint32_t> cachedShellPid{0};

// Whether `pid` still is a "systemd" of this user.
bool is_user_service_manager(uint32_t pid, uint32_t uid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) {
        return false;
    }
    std::ifstream comm(dir + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "systemd";
}

const char* onOff(bool v) {
    return v ? "true" : "false";
}

} // namespace

bool check_nf_status(Status status, const char* operation, uint64_t value) {
    if (status == Status::success) {
        return true;
    }
    logErrorFormat(boost::format("Nfsdk %1% (#%2%) failed: %3%") % operation % value %
                   std::string(platform::flow_control::statusName(status)));
    return false;
}

bool is_process_group_root(uint32_t shellPid, const platform::RunningProcess& entry) {
    if (entry.pid == shellPid) {
        return true;
    }
    const QString lower = QString::fromStdString(entry.exeName).toLower();
    for (const char* name : kRootNames) {
        if (lower == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

uint32_t shell_process_id() {
    // No desktop shell window here: the user's service manager ("systemd --user"), which starts the desktop
    // session, plays its part. Failing that, init.
    const uint32_t uid = ::getuid();
    if (const uint32_t cached = cachedShellPid.load(); cached != 0 && is_user_service_manager(cached, uid)) {
        return cached;
    }
    std::error_code error;
    const auto processes = platform::listProcesses(error);
    if (processes) {
        for (const auto& p : *processes) {
            if (p.pid != 1 && p.name == L"systemd" && is_user_service_manager(p.pid, uid)) {
                cachedShellPid = p.pid;
                return p.pid;
            }
        }
    }
    return 1;
}

platform::ProcessTable running_processes() {
    std::string error;
    auto table = platform::runningProcesses(&error);
    if (!error.empty()) {
        logErrorFormat(boost::format("Getting running processes failed: %1%") % error);
    }
    return table;
}

QString system_drive_root() {
    return QStringLiteral("/");
}

TrafficShaper::TrafficShaper(Environment env, QObject* parent)
    : QObject(parent), env_(std::move(env)), self_(std::make_shared<Anchor>()) {
    self_->shaper = this;
    qRegisterMetaType<tarnova::ShapingRule>("tarnova::ShapingRule");
    if (!env_.appEnabled) {
        env_.appEnabled = [](const App* app) { return app != nullptr && app->is_enabled(); };
    }
    if (!env_.runningProcesses) {
        env_.runningProcesses = [] { return running_processes(); };
    }
    if (!env_.imagePath) {
        env_.imagePath = [](uint32_t pid) { return platform::narrowUtf8(platform::processImagePath(pid)); };
    }
    if (!env_.shellPid) {
        env_.shellPid = [] { return shell_process_id(); };
    }
    if (env_.systemRoot.isEmpty()) {
        env_.systemRoot = system_drive_root();
    }
    if (env_.io) {
        slowTimer_ = std::make_unique<SlowTimer>(*env_.io);
    }
    flowControl_ = env_.flowControl;
    flowControlRaw_ = flowControl_.get();
    if (env_.storage) {
        auto& s = env_.storage->trafficShaper;
        enabled_ = s.is_enabled.read().toBool();
        onlyOnSlow_ = s.is_allowed_enable_temporary.read().toBool();
        // Stored as kbit/s × 128; read back in 32-bit arithmetic.
        uploadLimit_ = static_cast<uint32_t>(s.upstream_limit.read().toUInt() * 8u) / 1024u;
        downloadLimit_ = static_cast<uint32_t>(s.downstream_limit.read().toUInt() * 8u) / 1024u;
    }
    if (enabled_ && !fc() && env_.flowControlSource) {
        const auto method = env_.packetMethod ? env_.packetMethod() : std::nullopt;
        if ((!method || *method != DivertDriver::winpkf) && !acquire_flow_controls()) {
            // The stored choice stays: the next client base tries again.
            logWarning("[TrafficShaper] Shaping stays off: flow controls are not available on this system");
            enabled_ = false;
        }
    }
    logDebugFormat(boost::format("[TrafficShaper] Enabled=%1%, DL=%2% kbps, UL=%3% kbps - only_on_slow=%4%") %
                   onOff(enabled_) % downloadLimit_.load() % uploadLimit_.load() % onOff(onlyOnSlow_));
    load_rules();
    lastPurge_ = std::chrono::steady_clock::now();
}

template <class F>
void TrafficShaper::with_shaper(const std::weak_ptr<Anchor>& weak, F&& f) {
    const auto anchor = weak.lock();
    if (!anchor) {
        return;
    }
    std::lock_guard lock(anchor->lock);
    if (anchor->shaper != nullptr) {
        f(*anchor->shaper);
    }
}

TrafficShaper::~TrafficShaper() {
    {
        std::lock_guard lock(self_->lock);
        self_->shaper = nullptr;
    }
    if (slowTimer_ && env_.io) {
        // The timer belongs to the io_context's thread; hand it over there to be cancelled and freed.
        auto timer = std::shared_ptr<SlowTimer>(slowTimer_.release());
        if (env_.io->stopped()) {
            timer->cancel();
        } else {
            boost::asio::post(*env_.io, [timer] { timer->cancel(); });
        }
    }
}

bool TrafficShaper::is_active() const {
    return enabled_ && (downloadLimit_ != 0 || uploadLimit_ != 0) && (!onlyOnSlow_ || slowNow_);
}

bool TrafficShaper::appEnabled(const App* app) const {
    return app != nullptr && env_.appEnabled(app);
}

std::shared_ptr<ShapingClass> TrafficShaper::find_class(const QString& id) const {
    std::lock_guard lock(lock_);
    auto it = classes_.find(id);
    return it == classes_.end() ? nullptr : it->second;
}

Counters TrafficShaper::class_stats(const std::shared_ptr<ShapingClass>& cls) const {
    Counters total;
    if (!cls || !fc()) {
        return total;
    }
    auto add = [&](uint32_t handle, const char* what) {
        if (handle == 0) {
            return;
        }
        Counters c;
        if (check_nf_status(fc()->stats(handle, c), what, 0)) {
            total.received += c.received;
            total.sent += c.sent;
        }
    };
    add(cls->ruleHandle, "query flow control stats");
    add(cls->monitorHandle, "query monitor flow control stats");
    return total;
}

// ---- process classes -------------------------------------------------------------------------------------

bool TrafficShaper::is_system_path(const QString& path) const {
    if (!path.startsWith(env_.systemRoot)) {
        return false;
    }
    const QStringView rest = QStringView(path).mid(env_.systemRoot.size());
    for (const char* folder : kSystemFolders) {
        if (rest.startsWith(QLatin1String(folder))) {
            return true;
        }
    }
    return false;
}

ProcessClassResult TrafficShaper::resolve_process_class(int32_t pid, const platform::ProcessTable& snapshot) const {
    ProcessClassResult result{kWinApp, pid};
    const uint32_t shell = env_.shellPid();
    const QString path = pid <= 0 ? QString() : QString::fromStdString(env_.imagePath(static_cast<uint32_t>(pid)));
    if (path.isEmpty() || is_system_path(path)) {
        return result;
    }
    result.classId = path;
    if (shell == 0) {
        return result;
    }
    auto a0 = snapshot.find(static_cast<uint32_t>(pid));
    if (a0 == snapshot.end()) {
        return result;
    }
    // Walk up to five parents; stop at the first root or at a parent that is gone.
    std::vector<const platform::RunningProcess*> chain{&a0->second};
    int found = -1;
    for (int j = 1; j <= 5; ++j) {
        auto parent = snapshot.find(chain.back()->parentPid);
        if (parent == snapshot.end() || parent->second.pid == chain.back()->pid) {
            found = j;
            break;
        }
        chain.push_back(&parent->second);
        if (is_process_group_root(shell, parent->second)) {
            found = j;
            break;
        }
    }
    if (found < 0 || found - 1 < 1) {
        return result;
    }
    const platform::RunningProcess* top = chain[static_cast<size_t>(found - 1)];
    const QString topPath = QString::fromStdString(env_.imagePath(top->pid));
    if (!topPath.isEmpty()) {
        result.classId = topPath;
        result.groupPid = static_cast<int32_t>(top->pid);
    }
    return result;
}

ProcessClassResult TrafficShaper::class_id_for_pid(int32_t pid) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cacheLock_);
        if (now - lastPurge_ >= env_.classCachePurge) {
            std::erase_if(processClasses_, [now](const auto& e) { return e.second.expiry <= now; });
            lastPurge_ = now;
        }
        if (auto it = processClasses_.find(pid); it != processClasses_.end() && now < it->second.expiry) {
            it->second.expiry = now + env_.classCacheTtl;
            return it->second.result;
        }
    }
    const ProcessClassResult result = resolve_process_class(pid, env_.runningProcesses());
    std::lock_guard lock(cacheLock_);
    processClasses_[pid] = CachedClass{result, now + env_.classCacheTtl};
    return result;
}

// ---- flow controls ---------------------------------------------------------------------------------------

Status TrafficShaper::setEndpoint(const EndpointKey& key, uint32_t handle) {
    return key.tcp ? fc()->setTcp(key.id, handle) : fc()->setUdp(key.id, handle);
}

uint32_t TrafficShaper::parent_flow_control(ShapingPolicy policy) const {
    switch (policy) {
    case ShapingPolicy::PrimaryPrio:
        return primaryHandle_;
    case ShapingPolicy::SecondaryPrio:
    case ShapingPolicy::CustomLimit:
        return secondaryHandle_;
    default:
        return 0;
    }
}

Limits TrafficShaper::global_flow_limits(bool active) const {
    if (!active) {
        return {};
    }
    return {kbps_to_bytes_per_second(downloadLimit_), kbps_to_bytes_per_second(uploadLimit_)};
}

bool TrafficShaper::create_fixed_flow_controls() {
    if (!fc()) {
        return false;
    }
    auto& controls = *fc();
    uint32_t global = 0, primary = 0, secondary = 0;
    const bool ok =
        check_nf_status(controls.add(global_flow_limits(is_active()), global), "init global flow control", 0) &&
        check_nf_status(controls.add({}, primary), "init primary flow control", 0) &&
        check_nf_status(controls.add({}, secondary), "init secondary flow control", 0) &&
        check_nf_status(controls.setQueueParams(global, QueueParams::make(0, 1)), "configure global flow control", 0) &&
        check_nf_status(controls.setQueueParams(primary, QueueParams::make(global, 1)),
                        "configure primary flow control", 0) &&
        check_nf_status(controls.setQueueParams(secondary, QueueParams::make(primary, 1)),
                        "configure secondary flow control", 0);
    if (!ok) {
        controls.remove(0);
        return false;
    }
    globalHandle_ = global;
    primaryHandle_ = primary;
    secondaryHandle_ = secondary;
    return true;
}

bool TrafficShaper::restart_flow_controls() {
    std::lock_guard setup(setupLock_);
    reset_flow_controls();
    fixedWanted_ = true;
    if (fc()) {
        return create_fixed_flow_controls();
    }
    // Shaping left on while the frame-capture method ran, which never asks for flow controls: they are due now.
    if (enabled_ && env_.flowControlSource && !acquire_flow_controls()) {
        if (fc()) {
            return false;
        }
        logWarning("[TrafficShaper] Shaping stays off: flow controls are not available on this system");
        enabled_ = false;
    }
    // Without flow controls there is nothing to set up: shaping cannot be switched on without them, and the
    // fixed controls are made when they arrive.
    return true;
}

bool TrafficShaper::acquire_flow_controls() {
    std::lock_guard setup(setupLock_);
    if (!fc()) {
        auto backend = env_.flowControlSource ? env_.flowControlSource() : nullptr;
        if (!backend) {
            return false;
        }
        flowControl_ = std::move(backend);
        flowControlRaw_.store(flowControl_.get(), std::memory_order_release);
    }
    if (fixedWanted_ && globalHandle_ == 0 && !create_fixed_flow_controls()) {
        // The packet side runs on controls that could not be made: shaping would limit nothing.
        logError("[TrafficShaper] Cannot make the fixed flow controls");
        return false;
    }
    return true;
}

void TrafficShaper::reset_flow_controls() {
    std::lock_guard setup(setupLock_);
    fixedWanted_ = false;
    ++slowArm_;
    if (slowTimer_ && env_.io) {
        boost::asio::post(*env_.io, [weak = std::weak_ptr(self_)] {
            with_shaper(weak, [](TrafficShaper& shaper) {
                if (shaper.slowTimer_) {
                    shaper.slowTimer_->cancel();
                }
            });
        });
    }
    slowNow_ = false;
    if (fc()) {
        fc()->remove(0);
    }
    globalHandle_ = 0;
    primaryHandle_ = 0;
    secondaryHandle_ = 0;
    std::lock_guard lock(lock_);
    classes_.clear();
    endpoints_.clear();
}

uint32_t TrafficShaper::create_rule_flow_control(const ShapingRule& rule, bool active) {
    uint32_t handle = 0;
    if (!check_nf_status(fc()->add(rule.flow_limits(active), handle), "add rule flow control", 0)) {
        return 0;
    }
    logDebugFormat(boost::format("[TrafficShaper] Create new handle: %1%") % handle);
    if (const uint32_t parent = parent_flow_control(rule.policy); parent != 0) {
        if (!check_nf_status(fc()->setQueueParams(handle, QueueParams::make(parent, 0)), "configure rule flow control",
                             0)) {
            fc()->remove(handle);
            return 0;
        }
    }
    return handle;
}

bool TrafficShaper::ensure_monitor_flow_control(ShapingClass& cls) {
    if (cls.monitorHandle != 0) {
        return true;
    }
    uint32_t handle = 0;
    if (!check_nf_status(fc()->add({}, handle), "add monitor flow control", 0)) {
        return false;
    }
    logDebugFormat(boost::format("[TrafficShaper] New monitor handle for %1%: %2%") % cls.name.toStdString() % handle);
    cls.monitorHandle = handle;
    return true;
}

void TrafficShaper::delete_class_flow_controls(ShapingClass& cls) {
    if (const uint32_t h = cls.ruleHandle.exchange(0); h != 0) {
        check_nf_status(fc()->remove(h), "delete flow control", 0);
    }
    if (const uint32_t h = cls.monitorHandle.exchange(0); h != 0) {
        check_nf_status(fc()->remove(h), "delete monitor flow control", 0);
    }
}

bool TrafficShaper::set_endpoint_flow_control(const EndpointKey& key, ShapingClass& cls, bool useMonitor, bool active) {
    uint32_t handle = 0;
    if (useMonitor || cls.optimized) {
        if (!ensure_monitor_flow_control(cls)) {
            return false;
        }
        handle = cls.monitorHandle;
    } else {
        if (cls.ruleHandle == 0) {
            const uint32_t h = create_rule_flow_control(cls.rule.load(), active);
            if (h == 0) {
                return false;
            }
            cls.ruleHandle = h;
            cls.limitsActive = active;
        }
        handle = cls.ruleHandle;
    }
    return check_nf_status(setEndpoint(key, handle), key.tcp ? "set TCP flow control" : "set UDP flow control", key.id);
}

// ---- endpoints -------------------------------------------------------------------------------------------

std::shared_ptr<ShapingClass> TrafficShaper::bind_endpoint(uint64_t endpoint, bool tcp, int32_t pid) {
    const ProcessClassResult pc = class_id_for_pid(pid);
    const EndpointKey key{endpoint, tcp};
    std::lock_guard lock(lock_);
    auto [it, inserted] = endpoints_.emplace(key, pc.classId);
    if (!inserted) {
        logErrorFormat(boost::format("[TrafficShaper] %1% Endpoint %2% (PID=%3%) already bound - prev=%4% - now=%5%") %
                       (tcp ? "TCP" : "UDP") % endpoint % pid % it->second.toStdString() % pc.classId.toStdString());
        return nullptr;
    }
    auto& slot = classes_[pc.classId];
    const bool created = !slot;
    if (created) {
        slot = std::make_shared<ShapingClass>();
        slot->name = pc.classId;
        slot->groupPid = pc.groupPid;
    }
    slot->endpoints.push_back(key);
    if (created) {
        logDebugFormat(boost::format("[TrafficShaper] New class: %1%") % pc.classId.toStdString());
        if (auto r = rules_.find(pc.classId); r != rules_.end()) {
            slot->rule.store(r->second.rule);
        }
    }
    return slot;
}

bool TrafficShaper::shape_connection(uint64_t endpoint, bool tcp, const std::shared_ptr<ShapingClass>& cls, bool shape,
                                     bool optimized, App* app) {
    if (globalHandle_ == 0 || !cls) {
        return false;
    }
    const EndpointKey key{endpoint, tcp};
    bool useMonitor = !(shape && !optimized);
    std::lock_guard lock(lock_);
    if (auto it = exempt_.find(key); it != exempt_.end()) {
        if (!it->second && optimized) {
            it->second = true;
            ++cls->optimizedCount;
        }
        useMonitor = true;
    } else if (useMonitor) {
        exempt_.emplace(key, optimized);
        if (optimized) {
            ++cls->optimizedCount;
        }
    }
    if (optimized) {
        cls->app = app;
        update_optimized(*cls);
    }
    if (!enabled_) {
        return true;
    }
    // Attached under the shaper lock, so that a class's rule control is made once even when two of its
    // endpoints arrive together.
    return set_endpoint_flow_control(key, *cls, useMonitor, is_active());
}

bool TrafficShaper::ignore_connection(uint64_t endpoint, bool tcp) {
    const EndpointKey key{endpoint, tcp};
    {
        std::lock_guard lock(lock_);
        if (!exempt_.emplace(key, false).second) {
            return true;
        }
    }
    if (!fc()) {
        return false;
    }
    return check_nf_status(setEndpoint(key, 0), tcp ? "set ignore TCP flow control" : "set ignore UDP flow control",
                           endpoint);
}

void TrafficShaper::update_optimized(ShapingClass& cls) {
    if (!enabled_) {
        return;
    }
    const bool now = appEnabled(cls.app.load()) && cls.optimizedCount > 0;
    if (cls.optimized.exchange(now) == now) {
        return;
    }
    logDebugFormat(boost::format("[TrafficShaper] Class %1% optimized: %2%") % cls.name.toStdString() % onOff(now));
    if (now) {
        if (!ensure_monitor_flow_control(cls)) {
            return;
        }
    } else if (cls.ruleHandle == 0) {
        const bool active = is_active();
        const uint32_t h = create_rule_flow_control(cls.rule.load(), active);
        if (h == 0) {
            return;
        }
        cls.ruleHandle = h;
        cls.limitsActive = active;
    }
    const uint32_t handle = now ? cls.monitorHandle.load() : cls.ruleHandle.load();
    for (const auto& key : cls.endpoints) {
        if (exempt_.contains(key)) {
            continue;
        }
        logDebugFormat(boost::format("[TrafficShaper] Set handle for endpoint %1%: %2%") % key.id % handle);
        check_nf_status(setEndpoint(key, handle),
                        key.tcp ? "modify TCP flow control (optimized changed)"
                                : "modify UDP flow control (optimized changed)",
                        key.id);
    }
}

void TrafficShaper::on_app_disabled(App* app) {
    if (!enabled_) {
        return;
    }
    std::lock_guard lock(lock_);
    for (auto& [id, cls] : classes_) {
        if (cls->app.load() == app) {
            update_optimized(*cls);
        }
    }
}

void TrafficShaper::unbind_endpoint(uint64_t endpoint, bool tcp) {
    const EndpointKey key{endpoint, tcp};
    std::lock_guard lock(lock_);
    auto e = endpoints_.find(key);
    if (e == endpoints_.end()) {
        return;
    }
    const QString id = e->second;
    endpoints_.erase(e);
    auto c = classes_.find(id);
    if (c == classes_.end()) {
        return;
    }
    auto cls = c->second;
    std::erase(cls->endpoints, key);
    if (auto x = exempt_.find(key); x != exempt_.end()) {
        if (x->second) {
            --cls->optimizedCount;
            update_optimized(*cls);
        }
        exempt_.erase(key);
    }
    if (cls->endpoints.empty()) {
        logDebugFormat(boost::format("[TrafficShaper] Delete class: %1%") % id.toStdString());
        delete_class_flow_controls(*cls);
        classes_.erase(id);
    }
}

// ---- rules -----------------------------------------------------------------------------------------------

bool TrafficShaper::apply_rule(ShapingClass& cls, const ShapingRule& rule, bool active) {
    if (!fc()) {
        // No controls yet: the class keeps the rule, which its control is made from once they come (and which
        // the packet side reads to refuse a blocked class's connections).
        cls.rule.store(rule);
        cls.limitsActive = active;
        return true;
    }
    const ShapingRule old = cls.rule.load();
    const bool oldActive = cls.limitsActive;
    if (old == rule && active == oldActive) {
        return true;
    }
    logDebugFormat(boost::format("[TrafficShaper] Possibly change rule for %1%") % cls.name.toStdString());
    const uint32_t oldHandle = cls.ruleHandle;
    const bool newControl = oldHandle == 0 || (old.policy != rule.policy &&
                                               parent_flow_control(old.policy) != parent_flow_control(rule.policy));
    if (newControl) {
        logDebugFormat(boost::format("[TrafficShaper] Create new handle for %1%") % cls.name.toStdString());
        const uint32_t h = create_rule_flow_control(rule, active);
        if (h == 0) {
            return false;
        }
        cls.ruleHandle = h;
        if (!cls.optimized) {
            for (const auto& [key, id] : endpoints_) {
                if (id != cls.name || exempt_.contains(key)) {
                    continue;
                }
                check_nf_status(setEndpoint(key, h), key.tcp ? "modify TCP flow control" : "modify UDP flow control",
                                key.id);
            }
        }
        if (oldHandle != 0) {
            fc()->remove(oldHandle);
        }
    } else if (rule.flow_limits(active) != old.flow_limits(oldActive)) {
        logDebugFormat(boost::format("[TrafficShaper] Change limits for %1%") % cls.name.toStdString());
        if (!check_nf_status(fc()->modify(cls.ruleHandle, rule.flow_limits(active)), "update rule flow control limit",
                             0)) {
            return false;
        }
    }
    cls.rule.store(rule);
    cls.limitsActive = active;
    return true;
}

void TrafficShaper::load_rules() {
    if (!env_.storage) {
        return;
    }
    const QByteArray text = env_.storage->trafficShaper.rules.read().toString().toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (doc.isObject()) {
        logWarning("[TrafficShaper] Invalid rules data");
        return;
    }
    if (!doc.isArray()) {
        return;
    }
    const uint64_t D = downloadLimit_, U = uploadLimit_;
    std::lock_guard lock(lock_);
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QString id = o.value("id").toString();
        if (id.isEmpty()) {
            continue;
        }
        const ShapingPolicy policy =
            parse_shaping_policy(o.value("policy").toString()).value_or(ShapingPolicy::SecondaryPrio);
        auto integer = [&](const char* key) -> uint64_t {
            const QJsonValue x = o.value(key);
            if (!x.isDouble()) {
                return 0;
            }
            const double d = x.toDouble();
            if (d != static_cast<double>(static_cast<int64_t>(d))) {
                return 0;
            }
            return static_cast<uint64_t>(x.toInteger());
        };
        const uint64_t dl = std::min(integer("dl_limit"), D);
        const uint64_t ul = std::min(integer("ul_limit"), U);
        if (policy != ShapingPolicy::SecondaryPrio || dl != 0 || ul != 0) {
            rules_.emplace(id, StoredRule{{policy, dl, ul}, o.value("label").toString()});
        }
    }
}

void TrafficShaper::save_rules(const std::map<QString, StoredRule>& copy) {
    if (!env_.storage) {
        return;
    }
    QJsonArray array;
    for (const auto& [id, stored] : copy) {
        QJsonObject o;
        o.insert("id", id);
        o.insert("policy", shaping_policy_name(stored.rule.policy));
        o.insert("label", stored.label);
        o.insert("dl_limit", static_cast<qint64>(stored.rule.dl_limit));
        o.insert("ul_limit", static_cast<qint64>(stored.rule.ul_limit));
        array.append(o);
    }
    env_.storage->trafficShaper.rules.write(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

bool TrafficShaper::set_rule(const QString& id, const ShapingRule& rule, const QString& label) {
    logDebugFormat(boost::format("[TrafficShaper] Set shaping rule for %1%: %2%") % id.toStdString() % rule.text());
    if (rule.dl_limit > downloadLimit_ || rule.ul_limit > uploadLimit_) {
        logErrorFormat(boost::format("[TrafficShaper] Bad rule %1% for %2%: rule rate exceeds global rate") %
                       rule.text() % id.toStdString());
        return false;
    }
    std::map<QString, StoredRule> copy;
    {
        std::lock_guard lock(lock_);
        if (rule.is_default()) {
            rules_.erase(id);
        } else {
            rules_[id] = StoredRule{rule, label};
        }
        copy = rules_;
        if (auto c = classes_.find(id); c != classes_.end()) {
            apply_rule(*c->second, rule, is_active());
        }
    }
    save_rules(copy);
    return true;
}

void TrafficShaper::clear_rules() {
    logDebug("[TrafficShaper] Clear shaping rules");
    {
        std::lock_guard lock(lock_);
        rules_.clear();
        for (auto& [id, cls] : classes_) {
            apply_rule(*cls, ShapingRule{}, is_active());
        }
    }
    if (env_.storage) {
        env_.storage->trafficShaper.rules.write(QString());
    }
}

std::optional<StoredRule> TrafficShaper::find_rule(const QString& id) const {
    std::lock_guard lock(lock_);
    auto it = rules_.find(id);
    if (it == rules_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<QString, StoredRule> TrafficShaper::rules() const {
    std::lock_guard lock(lock_);
    return rules_;
}

// ---- switching and limits --------------------------------------------------------------------------------

bool TrafficShaper::set_enabled(bool on) {
    if (env_.packetMethod) {
        if (auto method = env_.packetMethod(); method && *method == DivertDriver::winpkf) {
            logDebug("TrafficShaper is disabled for Legacy NDIS driver");
            return false;
        }
    }
    if (on && env_.drWebRunning && env_.drWebRunning()) {
        logDebug("[TrafficShaper] Cannot enable because of Dr.Web conflict");
        return false;
    }
    if (on && !acquire_flow_controls()) {
        // Without flow controls nothing would be limited: say so instead of reporting a shaper that does nothing.
        logWarning("[TrafficShaper] Cannot enable: flow controls are not available on this system");
        return false;
    }
    if (enabled_.exchange(on) == on) {
        return on;
    }
    if (env_.storage) {
        env_.storage->trafficShaper.is_enabled.write(on);
    }
    logInfoFormat(boost::format("[TrafficShaper] %1%") % (on ? "Enabled" : "Disabled"));
    if (fc()) {
        if (on) {
            const bool active = is_active();
            {
                std::lock_guard lock(lock_);
                for (auto& [id, cls] : classes_) {
                    for (const auto& key : cls->endpoints) {
                        set_endpoint_flow_control(key, *cls, exempt_.contains(key), active);
                    }
                }
            }
            update_limits();
        } else {
            std::lock_guard lock(lock_);
            for (auto& [id, cls] : classes_) {
                for (const auto& key : cls->endpoints) {
                    check_nf_status(setEndpoint(key, 0), key.tcp ? "reset TCP flow control" : "reset UDP flow control",
                                    key.id);
                }
                delete_class_flow_controls(*cls);
            }
        }
    }
    emit classes_stats_reset();
    return on;
}

void TrafficShaper::update_limits() {
    logDebug("[TrafficShaper] Update limits");
    const bool active = is_active();
    if (globalHandle_ != 0) {
        check_nf_status(fc()->modify(globalHandle_, global_flow_limits(active)), "update flow control", 0);
    }
    const uint64_t D = downloadLimit_, U = uploadLimit_;
    std::vector<std::pair<QString, ShapingRule>> reduced;
    std::optional<std::map<QString, StoredRule>> copy;
    {
        std::lock_guard lock(lock_);
        for (auto& [id, cls] : classes_) {
            ShapingRule rule = cls->rule.load();
            bool lowered = false;
            if (rule.dl_limit > D) {
                rule.dl_limit = D;
                lowered = true;
            }
            if (rule.ul_limit > U) {
                rule.ul_limit = U;
                lowered = true;
            }
            apply_rule(*cls, rule, active);
            if (lowered) {
                reduced.emplace_back(id, rule);
            }
        }
        if (!reduced.empty()) {
            copy = rules_;
        }
    }
    for (const auto& [id, rule] : reduced) {
        logDebugFormat(boost::format("[TrafficShaper] Rate of class %1% reduced: %2%") % id.toStdString() %
                       rule.text());
        emit class_rate_reduced(id, rule);
    }
    if (copy) {
        save_rules(*copy);
    }
}

void TrafficShaper::set_download_limit(uint64_t kbps) {
    if (downloadLimit_.exchange(kbps) == kbps) {
        return;
    }
    if (env_.storage) {
        env_.storage->trafficShaper.downstream_limit.write(QVariant::fromValue<qulonglong>(kbps * 1024 / 8));
    }
    update_limits();
    logDebugFormat(boost::format("[TrafficShaper] Download speed limit: %1% kbps") % kbps);
}

void TrafficShaper::set_upload_limit(uint64_t kbps) {
    if (uploadLimit_.exchange(kbps) == kbps) {
        return;
    }
    if (env_.storage) {
        env_.storage->trafficShaper.upstream_limit.write(QVariant::fromValue<qulonglong>(kbps * 1024 / 8));
    }
    update_limits();
    logDebugFormat(boost::format("[TrafficShaper] Upload speed limit: %1% kbps") % kbps);
}

void TrafficShaper::set_only_on_slow(bool on) {
    if (onlyOnSlow_.exchange(on) == on) {
        return;
    }
    if (env_.storage) {
        env_.storage->trafficShaper.is_allowed_enable_temporary.write(on);
    }
    logInfoFormat(boost::format("[TrafficShaper] Only shape on slow proxy: %1%") % onOff(on));
    slowNow_ = on && hasPingSpikes_;
    update_limits();
}

void TrafficShaper::setHasPingSpikes(bool value) {
    if (hasPingSpikes_.exchange(value) != value) {
        emit hasPingSpikesChanged(value);
    }
}

void TrafficShaper::enable_temporarily() {
    setHasPingSpikes(true);
    // The timer lives on the io_context's thread: the re-arm goes there, and a completion of an earlier arming
    // that is already on its way is recognised by its number and treated as cancelled.
    const uint64_t arm = ++slowArm_;
    if (slowTimer_ && env_.io) {
        boost::asio::post(*env_.io, [weak = std::weak_ptr(self_), arm] {
            with_shaper(weak, [&weak, arm](TrafficShaper& shaper) {
                if (!shaper.slowTimer_) {
                    return;
                }
                shaper.slowTimer_->cancel();
                shaper.slowTimer_->expires_at(SlowClock::now() + shaper.env_.slowWindow);
                shaper.slowTimer_->async_wait([weak, arm](const boost::system::error_code& ec) {
                    with_shaper(weak, [&ec, arm](TrafficShaper& s) {
                        s.disable_temporarily(arm == s.slowArm_ ? ec : boost::asio::error::operation_aborted);
                    });
                });
            });
        });
    }
    if (!onlyOnSlow_) {
        return;
    }
    if (slowNow_.exchange(true)) {
        return;
    }
    update_limits();
    logDebug("[TrafficShaper] Enabled temporary");
}

void TrafficShaper::disable_temporarily(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    setHasPingSpikes(false);
    if (!slowNow_.exchange(false)) {
        return;
    }
    update_limits();
    logDebug("[TrafficShaper] Disabled temporary");
}

} // namespace tarnova
