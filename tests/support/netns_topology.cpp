#include "support/netns_topology.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnova_test {

namespace {

// Runs a command without a shell; its combined output in `output`. True on exit status 0.
bool run(const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (output) {
        *output = text;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

int open_tap(const char* name, std::string& error) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        error = std::string("TUNSETIFF ") + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Namespaces of earlier test processes that ended without removing theirs (a crash, a kill): the name carries the
// process id.
void remove_stale_namespaces() {
    std::string output;
    if (!run({"ip", "netns", "list"}, &output)) {
        return;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("tnv-", 0) != 0) {
            continue;
        }
        const int pid = std::atoi(name.c_str() + 4);
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            run({"ip", "netns", "del", name}, nullptr);
        }
    }
}

std::string netns_unavailable_reason() {
    static const std::string reason = [] {
        if (::geteuid() != 0) {
            return std::string("network namespaces need root");
        }
        remove_stale_namespaces();
        std::string error;
        auto probe = NetNamespace::create("probe", error);
        if (!probe) {
            return "cannot create a network namespace: " + error;
        }
        return std::string();
    }();
    return reason;
}

std::unique_ptr<NetNamespace> NetNamespace::create(const std::string& role, std::string& error) {
    static std::atomic<int> counter{0};
    const std::string name = "tnv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + role;
    std::string output;
    if (!run({"ip", "netns", "add", name}, &output)) {
        error = "ip netns add " + name + ": " + output;
        return nullptr;
    }
    std::unique_ptr<NetNamespace> ns(new NetNamespace(name));
    if (!ns->ip("link set lo up", &error)) {
        return nullptr;
    }
    return ns;
}

NetNamespace::~NetNamespace() {
    run({"ip", "netns", "del", name_}, nullptr);
}

bool NetNamespace::ip(const std::string& arguments, std::string* error) const {
    std::vector<std::string> argv = {"ip", "-n", name_};
    for (auto& word : split(arguments)) {
        argv.push_back(word);
    }
    std::string output;
    const bool ok = run(argv, &output);
    if (!ok && error) {
        *error = "ip -n " + name_ + " " + arguments + ": " + output;
    }
    return ok;
}

bool NetNamespace::enter() const {
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

ScopedNamespaceEntry::ScopedNamespaceEntry(const NetNamespace& ns) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered_ = original_ >= 0 && ns.enter();
}

ScopedNamespaceEntry::~ScopedNamespaceEntry() {
    if (original_ >= 0) {
        ::setns(original_, CLONE_NEWNET);
        ::close(original_);
    }
}

NamespaceThread::NamespaceThread(const NetNamespace& ns) {
    std::promise<bool> ready;
    auto entered = ready.get_future();
    thread_ = std::thread([this, &ns, &ready] {
        ready.set_value(ns.enter());
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop();
            }
            task();
        }
    });
    entered_ = entered.get();
}

NamespaceThread::~NamespaceThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void NamespaceThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push(std::move(task));
    }
    cv_.notify_all();
}

std::unique_ptr<CaptureTopology> CaptureTopology::create(const CaptureTopologyOptions& options, std::string& error) {
    std::unique_ptr<CaptureTopology> topology(new CaptureTopology);
    topology->game_ = NetNamespace::create("game", error);
    if (!topology->game_) {
        return nullptr;
    }
    topology->outside_ = NetNamespace::create("out", error);
    if (!topology->outside_) {
        return nullptr;
    }
    topology->in_game_ = std::make_unique<NamespaceThread>(*topology->game_);
    topology->in_outside_ = std::make_unique<NamespaceThread>(*topology->outside_);
    if (!topology->in_game_->entered() || !topology->in_outside_->entered()) {
        error = "cannot enter the test namespaces";
        return nullptr;
    }
    // IPv6 stays off on the TAP devices (their autoconfiguration chatter would only add frames the tests do not
    // look at); loopback keeps it.
    for (const NetNamespace* ns : {topology->game_.get(), topology->outside_.get()}) {
        for (const char* setting : {"net.ipv6.conf.default.disable_ipv6=1"}) {
            run({"ip", "netns", "exec", ns->name(), "sysctl", "-qw", setting}, nullptr);
        }
    }
    topology->stack_fd_ = topology->in_game_->call([&error] { return open_tap(stack_interface, error); });
    if (topology->stack_fd_ < 0) {
        return nullptr;
    }
    topology->wire_fd_ = topology->in_outside_->call([&error] { return open_tap(wire_interface, error); });
    if (topology->wire_fd_ < 0) {
        return nullptr;
    }
    const std::string stack = stack_interface;
    const std::string wire = wire_interface;
    auto& game = *topology->game_;
    auto& outside = *topology->outside_;
    bool ok = game.ip("link set " + stack + " up", &error) &&
              game.ip("addr add " + options.game_address + "/24 dev " + stack, &error) &&
              game.ip("route add default via " + options.gateway_address, &error) &&
              outside.ip("link set " + wire + " up", &error) &&
              outside.ip("addr add " + options.gateway_address + "/24 dev " + wire, &error);
    for (const auto& address : options.outside_addresses) {
        ok = ok && outside.ip("addr add " + address + "/32 dev lo", &error);
    }
    return ok ? std::move(topology) : nullptr;
}

CaptureTopology::~CaptureTopology() {
    in_game_.reset();
    in_outside_.reset();
    if (stack_fd_ >= 0) {
        ::close(stack_fd_);
    }
    if (wire_fd_ >= 0) {
        ::close(wire_fd_);
    }
}

long long CaptureTopology::interface_packets(const NetNamespace& ns, const std::string& interface, bool transmitted) {
    std::string output;
    // /sys/class/net is the reader's own namespace; ask inside the namespace instead.
    if (!run({"ip", "netns", "exec", ns.name(), "cat",
              "/sys/class/net/" + interface + "/statistics/" + (transmitted ? "tx_packets" : "rx_packets")},
             &output)) {
        return -1;
    }
    return std::atoll(output.c_str());
}

std::optional<RoadNamespaces> make_road_namespaces(const std::string& role, const RoadAddresses& addresses,
                                                   std::string& error) {
    RoadNamespaces road;
    road.game = NetNamespace::create(role + "game", error);
    if (!road.game) {
        return std::nullopt;
    }
    road.outside = NetNamespace::create(role + "out", error);
    if (!road.outside) {
        return std::nullopt;
    }
    const std::string inner = role + "0", outer = role + "1";
    const std::pair<const NetNamespace*, std::string> steps[] = {
        {road.game.get(), "link set lo up"},
        {road.outside.get(), "link set lo up"},
        {road.game.get(), "link add " + inner + " type veth peer name " + outer + " netns " + road.outside->name()},
        {road.game.get(), "addr add " + addresses.game + "/24 dev " + inner},
        {road.outside.get(), "addr add " + addresses.gateway + "/24 dev " + outer},
        {road.game.get(), "link set " + inner + " up"},
        {road.outside.get(), "link set " + outer + " up"},
        {road.game.get(), "route add default via " + addresses.gateway},
        {road.outside.get(), "addr add " + addresses.server + "/32 dev lo"},
        {road.outside.get(), "addr add " + addresses.bridge + "/32 dev lo"},
    };
    for (const auto& [ns, arguments] : steps) {
        std::string output;
        if (!ns->ip(arguments, &output)) {
            error = "ip " + arguments + ": " + output;
            return std::nullopt;
        }
    }
    return road;
}

} // namespace tarnova_test
