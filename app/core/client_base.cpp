#include "core/client_base.h"

#include "platform/priority/priority.h"

#include <libtarnova/api.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tarnova {

ClientBase::ClientBase()
    : ioContext_(std::make_shared<boost::asio::io_context>()), api_(std::make_shared<libtarnova::API>(ioContext_)) {}

ClientBase::~ClientBase() {
    if (ioThread_ && ioThread_->joinable()) {
        if (ioThread_->get_id() == std::this_thread::get_id()) {
            // The I/O thread released the last reference on its way out; it ends by itself.
            ioThread_->detach();
        } else {
            join();
        }
    }
}

std::optional<std::pair<std::string, uint16_t>> ClientBase::parseWebServiceOption(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        return std::make_pair(text, uint16_t{443});
    }
    // atoi's reading without its undefined overflow: glibc's atoi is (int)strtol.
    auto value = static_cast<int>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
    return std::make_pair(text.substr(0, colon), static_cast<uint16_t>(value));
}

bool ClientBase::init(const CommandLineInterface& commandLine) {
    auto self = shared_from_this();
    stopRequested_.store(false);
    if (!stopEvent_.create()) {
        logError("[ClientBase] Cannot create stop event");
        return false;
    }
    int waiterFd = stopEvent_.duplicate();
    if (waiterFd < 0) {
        logError("[ClientBase] Cannot create stop event");
        return false;
    }
    stopWaiter_.reset();
    stopWaiter_.emplace(*ioContext_, waiterFd);
    stopWaiter_->async_wait(boost::asio::posix::descriptor_base::wait_read,
                            [this, api = api_](const boost::system::error_code& error) { onStopEvent(error, api); });

    std::promise<bool> started;
    auto ready = started.get_future();
    ioThread_.emplace(&ClientBase::runIoThread, this, self, commandLine, &started);
    return ready.get();
}

void ClientBase::runIoThread([[maybe_unused]] std::shared_ptr<ClientBase> self, CommandLineInterface commandLine,
                             std::promise<bool>* started) {
    try {
        setWebServiceFromCommandLine(commandLine.ws, api_);
    } catch (const std::exception& e) {
        logError(std::string("[ClientBase] Cannot start I/O-thread: ") + e.what());
        started->set_value(false);
        return;
    }
    started->set_value(true);

    std::string priorityError = platform::raiseCurrentThreadPriority();
    if (!priorityError.empty()) {
        // Raising a thread needs privileges an ordinary Linux user does not have: the thread runs on normally.
        logWarning("Cannot set thread priority: " + priorityError);
    }

    for (;;) {
        try {
            ioContext_->run();
            logDebug("[Proxy] I/O-thread finished");
            logDebug("Leave libtarnova thread");
            return;
        } catch (const std::exception& e) {
            // The io_context is not restarted: the run goes on with the work that is still queued.
            logError(std::string("[ClientBase] Exception in I/O-thread: ") + e.what());
        }
    }
}

void ClientBase::setWebServiceFromCommandLine(const std::string& ws, const std::shared_ptr<libtarnova::API>& api) {
    auto endpoint = parseWebServiceOption(ws);
    if (!endpoint) {
        return;
    }
    logDebugFormat(boost::format("Use WebService from CLI: host=%1%, port=%2%") % endpoint->first % endpoint->second);
    if (api && api->web_service) {
        const char* host = endpoint->first.c_str();
        uint16_t port = endpoint->second;
        api->web_service->set_endpoints__threadsafe(&host, &port, 1);
    }
}

void ClientBase::onStopEvent(const boost::system::error_code& error, const std::shared_ptr<libtarnova::API>& api) {
    if (error) {
        logError("[ClientBase] Cannot wait for stop event: " + error.message());
        return;
    }
    logDebug("[ClientBase] libtarnova stop");
    // Ends the session's timers, requests and streams, so that the run ends once their last handlers ran.
    if (api) {
        api->stop();
    }
}

void ClientBase::join() {
    stopEvent_.signal();
    stopRequested_.store(true);
    if (!ioThread_ || !ioThread_->joinable()) {
        return;
    }
    if (ioThread_->get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    logDebug("[ClientBase] Join");
    ioThread_->join();
    ioThread_.reset();
}

void applyServerRestrictions(libtarnova::StartupOptions& options, const CommandLineInterface& commandLine) {
    const std::string& ids = commandLine.bsToUse;
    std::size_t start = 0;
    while (start <= ids.size() && !ids.empty()) {
        auto comma = ids.find(',', start);
        std::string part = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) {
            char* end = nullptr;
            errno = 0;
            long value = std::strtol(part.c_str(), &end, 10);
            if (end == part.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
                logError("Bad restricted bridge ID: " + part);
            } else {
                options.allowed_bridge_ids.insert(static_cast<int32_t>(value));
            }
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }

    bool use = isOptionSet("use-server-git-branch");
    bool add = isOptionSet("add-server-git-branch");
    if (use && add) {
        logError("Not allowed to specify both servers to use and servers to add at the same time (use only one "
                 "option).");
        return;
    }
    if (!use && !add) {
        return;
    }
    options.server_branch_mode = use ? 0 : 1;
    const std::string& branches = use ? commandLine.useServerGitBranch : commandLine.addServerGitBranch;
    std::size_t from = 0;
    for (;;) {
        auto comma = branches.find(',', from);
        options.server_branches.insert(
            branches.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
}

} // namespace tarnova
