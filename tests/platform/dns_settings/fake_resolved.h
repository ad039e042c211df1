#pragma once

// A private D-Bus bus (its own dbus-daemon on a socket in a temporary folder) with a stand-in for
// systemd-resolved's Manager and Link objects on it: the calls the DNS-settings backend makes, answered from
// and recorded in memory. Nothing reaches the machine's own bus.

#include <systemd/sd-bus.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnova::test {

class PrivateBus {
public:
    PrivateBus() {
        char pattern[] = "/tmp/tarnova-bus-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << dir_
                              << "/socket</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/socket"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready_ = std::filesystem::exists(dir_ + "/socket");
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return ready_; }
    std::string address() const { return "unix:path=" + dir_ + "/socket"; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class FakeResolved {
public:
    struct Link {
        std::vector<std::string> dns;      // servers set on the link (SetLinkDNS)
        std::vector<std::string> assigned; // what the network gave it
    };

    FakeResolved(const std::string& address, std::map<int, Link> links) : links_(std::move(links)) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) {
            return;
        }
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                 kManager, this);
        for (const auto& [index, link] : links_) {
            sd_bus_add_object_vtable(bus_, nullptr, linkPath(index).c_str(), "org.freedesktop.resolve1.Link", kLink,
                                     this);
        }
        if (sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) < 0) {
            return;
        }
        ok_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                int r = sd_bus_process(bus_, nullptr);
                if (r == 0) {
                    sd_bus_wait(bus_, 20'000);
                }
            }
        });
    }
    ~FakeResolved() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Link link(int index) {
        std::lock_guard lock(mutex_);
        return links_[index];
    }
    void failSet(bool fail) { failSet_ = fail; }

private:
    static std::string linkPath(int index) {
        // resolved escapes the index as bus labels do: "_3" followed by the digit's hex.
        std::string path = "/org/freedesktop/resolve1/link/";
        for (char c : std::to_string(index)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02x", static_cast<unsigned char>(c));
            path += hex;
        }
        return path;
    }
    static int appendAddress(sd_bus_message* reply, const std::string& text) {
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
            sd_bus_message_append(reply, "i", AF_INET);
            return sd_bus_message_append_array(reply, 'y', bytes, 4);
        }
        ::inet_pton(AF_INET6, text.c_str(), bytes);
        sd_bus_message_append(reply, "i", AF_INET6);
        return sd_bus_message_append_array(reply, 'y', bytes, 16);
    }
    static FakeResolved* self(void* userdata) { return static_cast<FakeResolved*>(userdata); }

    static int setLinkDns(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* s = self(userdata);
        int index = 0;
        sd_bus_message_read(m, "i", &index);
        std::vector<std::string> servers;
        sd_bus_message_enter_container(m, 'a', "(iay)");
        while (sd_bus_message_enter_container(m, 'r', "iay") > 0) {
            int family = 0;
            const void* bytes = nullptr;
            size_t size = 0;
            sd_bus_message_read(m, "i", &family);
            sd_bus_message_read_array(m, 'y', &bytes, &size);
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(family, bytes, text, sizeof text);
            servers.push_back(text);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        if (s->failSet_) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
        }
        std::lock_guard lock(s->mutex_);
        if (s->links_.count(index) == 0) {
            return sd_bus_error_set(error, "org.freedesktop.resolve1.NoSuchLink", "no such link");
        }
        std::string call = "SetLinkDNS " + std::to_string(index);
        for (const auto& server : servers) {
            call += " " + server;
        }
        s->calls_.push_back(call);
        s->links_[index].dns = servers;
        return sd_bus_reply_method_return(m, "");
    }
    static int revertLink(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* s = self(userdata);
        int index = 0;
        sd_bus_message_read(m, "i", &index);
        std::lock_guard lock(s->mutex_);
        s->calls_.push_back("RevertLink " + std::to_string(index));
        s->links_[index].dns.clear();
        return sd_bus_reply_method_return(m, "");
    }
    static int flushCaches(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* s = self(userdata);
        std::lock_guard lock(s->mutex_);
        s->calls_.push_back("FlushCaches");
        return sd_bus_reply_method_return(m, "");
    }
    static int getLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* s = self(userdata);
        int index = 0;
        sd_bus_message_read(m, "i", &index);
        std::lock_guard lock(s->mutex_);
        if (s->links_.count(index) == 0) {
            return sd_bus_error_set(error, "org.freedesktop.resolve1.NoSuchLink", "no such link");
        }
        return sd_bus_reply_method_return(m, "o", linkPath(index).c_str());
    }
    // The servers in use: a link's own when set, else what the network gave it.
    static int managerDns(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
        auto* s = self(userdata);
        std::lock_guard lock(s->mutex_);
        sd_bus_message_open_container(reply, 'a', "(iiay)");
        for (const auto& [index, link] : s->links_) {
            for (const auto& server : link.dns.empty() ? link.assigned : link.dns) {
                sd_bus_message_open_container(reply, 'r', "iiay");
                sd_bus_message_append(reply, "i", index);
                appendAddress(reply, server);
                sd_bus_message_close_container(reply);
            }
        }
        return sd_bus_message_close_container(reply);
    }
    static int linkDns(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        auto* s = self(userdata);
        std::lock_guard lock(s->mutex_);
        sd_bus_message_open_container(reply, 'a', "(iay)");
        for (const auto& [index, link] : s->links_) {
            if (linkPath(index) != path) {
                continue;
            }
            for (const auto& server : link.dns) {
                sd_bus_message_open_container(reply, 'r', "iay");
                appendAddress(reply, server);
                sd_bus_message_close_container(reply);
            }
        }
        return sd_bus_message_close_container(reply);
    }

    static inline const sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setLinkDns, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RevertLink", "i", "", revertLink, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("FlushCaches", "", "", flushCaches, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetLink", "i", "o", getLink, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("DNS", "a(iiay)", managerDns, 0, 0),
        SD_BUS_VTABLE_END};
    static inline const sd_bus_vtable kLink[] = {SD_BUS_VTABLE_START(0),
                                                 SD_BUS_PROPERTY("DNS", "a(iay)", linkDns, 0, 0), SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failSet_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<int, Link> links_;
    std::vector<std::string> calls_;
};

} // namespace tarnova::test
