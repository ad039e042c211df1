// The resolver configuration file where no resolver service runs: one list of name servers for the whole
// machine, so every adapter shares it. Setting servers keeps the file's first content beside it, and going
// back to automatic puts that content back, so nothing the system had is lost.

#include "platform/dns_settings/dns_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnova::platform::dns_settings {

namespace {

namespace fs = std::filesystem;

bool readFile(const std::string& path, std::string& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream out;
    out << file.rdbuf();
    content = out.str();
    return true;
}

bool isNameserverLine(const std::string& line, std::string* address) {
    std::istringstream fields(line);
    std::string keyword, value;
    fields >> keyword >> value;
    if (keyword != "nameserver" || value.empty()) {
        return false;
    }
    if (address) {
        *address = value;
    }
    return true;
}

std::vector<std::string> nameservers(const std::string& content) {
    std::vector<std::string> out;
    std::istringstream lines(content);
    std::string line, address;
    while (std::getline(lines, line)) {
        if (isNameserverLine(line, &address)) {
            out.push_back(address);
        }
    }
    return out;
}

// Replaces the file's content in one step: a new file beside it, renamed over it. A symbolic link is followed,
// so that the link the system set up stays in place.
Result replaceFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(target, ec)) {
        target = fs::canonical(target, ec);
        if (ec) {
            return Result::failure(ec.value(), "cannot follow " + path + ": " + ec.message());
        }
    }
    const std::string temporary = target.string() + ".tarnova-new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        return Result::failure(error, "cannot write " + temporary + ": " + std::strerror(error));
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return Result::failure(error, "cannot write " + temporary + ": " + std::strerror(error));
        }
        written += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Result::failure(error, "cannot replace " + target.string() + ": " + std::strerror(error));
    }
    return {};
}

class ResolvConfBackend : public Backend {
public:
    ResolvConfBackend(std::string path, std::string routeTable)
        : path_(std::move(path)), saved_(path_ + ".tarnova-saved"), routeTable_(std::move(routeTable)) {}

    std::string name() const override { return "resolv.conf"; }

    std::vector<ActiveAdapter> activeAdapters() override { return readActiveAdapters(routeTable_); }

    Result interfaceDnsConfig(const AdapterId&, DnsConfig& out) override {
        std::string content;
        if (!readFile(path_, content)) {
            return Result::failure(errno, "cannot read " + path_);
        }
        out = DnsConfig{};
        // Servers of our own are in the file only while the saved content exists.
        if (fs::exists(saved_)) {
            out.automatic = false;
            for (const auto& address : nameservers(content)) {
                out.servers += (out.servers.empty() ? "" : ",") + address;
            }
        }
        return {};
    }

    Result setInterfaceDnsConfig(const AdapterId&, const DnsConfig& config) override {
        std::lock_guard lock(mutex_);
        std::string content;
        if (config.automatic) {
            if (!fs::exists(saved_)) {
                return {};
            }
            if (!readFile(saved_, content)) {
                return Result::failure(errno, "cannot read " + saved_);
            }
            Result result = replaceFile(path_, content);
            if (result.ok()) {
                ::unlink(saved_.c_str());
            }
            return result;
        }
        if (!readFile(path_, content)) {
            content.clear(); // a missing file: nothing to keep
        }
        if (!fs::exists(saved_)) {
            Result kept = replaceFile(saved_, content);
            if (!kept.ok()) {
                return kept;
            }
        }
        std::string updated;
        std::string rest = config.servers;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string address = rest.substr(0, comma);
            if (address.find_first_of(" \t\r\n#;") != std::string::npos) {
                return Result::failure(EINVAL, "not a server address: " + address);
            }
            if (!address.empty()) {
                updated += "nameserver " + address + "\n";
            }
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            if (!isNameserverLine(line, nullptr)) {
                updated += line + "\n";
            }
        }
        return replaceFile(path_, updated);
    }

    Result systemDnsServers(std::vector<std::string>& out) override {
        std::string content;
        if (!readFile(path_, content)) {
            return Result::failure(errno == 0 ? ENOENT : errno, "cannot read " + path_);
        }
        out = nameservers(content);
        return {};
    }

    bool dohSupported() override { return false; }

    // The C library keeps no cache of its own; without a resolver service there is nothing to flush.
    FlushResult flushCaches() override {
        return {FlushOutcome::unavailable, Result::failure(ENOSYS, "no resolver cache on this system")};
    }

private:
    std::mutex mutex_;
    std::string path_;
    std::string saved_;
    std::string routeTable_;
};

} // namespace

std::shared_ptr<Backend> makeResolvConfBackend(std::string path, std::string routeTable) {
    return std::make_shared<ResolvConfBackend>(std::move(path), std::move(routeTable));
}

} // namespace tarnova::platform::dns_settings
