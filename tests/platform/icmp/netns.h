#pragma once

// Runs a piece of a test inside a network namespace of its own, on a thread of its own: the namespace
// holds only a loopback device, so its settings (ICMP echo answers, who may open ICMP sockets, whether lo
// is up) can be changed without touching the machine. Sockets opened there stay there.

#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace tarnova::test {

struct NetnsSettings {
    bool loopback_up = true;
    bool answer_echoes = true;  // the kernel's own echo replies, both families
    bool datagram_icmp = false; // ping_group_range admits group 0
};

namespace netns_detail {

inline bool write_sysctl(const char* path, const char* value) {
    std::ofstream file(path);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

// The sysctl tree under /proc/sys/net follows the calling thread's namespace; a fresh one lists only
// these interfaces. Anything else means the writes below would reach the machine, so nothing is written.
inline bool sysctls_are_private() {
    DIR* dir = ::opendir("/proc/sys/net/ipv4/conf");
    if (dir == nullptr) {
        return false;
    }
    std::set<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.insert(entry->d_name);
        }
    }
    ::closedir(dir);
    return names == std::set<std::string>{"all", "default", "lo"};
}

inline bool set_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

} // namespace netns_detail

// Runs body in a new namespace; returns an empty text on success, else why the namespace could not be
// made (the caller skips with it).
inline std::string run_in_new_netns(const NetnsSettings& settings, const std::function<void()>& body) {
    std::string failure;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("cannot create a network namespace: ") + std::strerror(errno);
            return;
        }
        if (!netns_detail::sysctls_are_private()) {
            failure = "cannot confirm that the new network namespace has sysctls of its own";
            return;
        }
        if (settings.loopback_up && !netns_detail::set_loopback_up()) {
            failure = "cannot bring the namespace's loopback up";
            return;
        }
        if (!settings.answer_echoes && (!netns_detail::write_sysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1") ||
                                        !netns_detail::write_sysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1"))) {
            failure = "cannot silence the namespace's echo replies";
            return;
        }
        if (settings.datagram_icmp && !netns_detail::write_sysctl("/proc/sys/net/ipv4/ping_group_range", "0 0")) {
            failure = "cannot permit datagram ICMP sockets in the namespace";
            return;
        }
        body();
    });
    worker.join();
    return failure;
}

} // namespace tarnova::test
