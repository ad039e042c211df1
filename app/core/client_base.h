#pragma once

// The owner of the core library: one io_context, the library's facade built on it, and the I/O thread that
// runs it. Every library callback and coroutine, and everything else the program puts on that io_context,
// runs on this one thread. A ClientBase is started once and never restarted; after a sign-out the owner joins
// it, releases it and makes a new one.

#include "core/command_line.h"
#include "core/log.h"

#include "platform/system/stop_event.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/core/demangle.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

namespace libtarnova {
class API;
struct StartupOptions;
} // namespace libtarnova

namespace tarnova {

class ClientBase : public std::enable_shared_from_this<ClientBase> {
public:
    // Creates the io_context and the facade; starts nothing.
    ClientBase();
    // Joins an I/O thread that is still running (the owner normally has joined it already).
    ~ClientBase();
    ClientBase(const ClientBase&) = delete;
    ClientBase& operator=(const ClientBase&) = delete;

    // Creates the stop event and its waiter, starts the I/O thread and returns once the thread has set itself
    // up: true on success. The object must be owned by a shared pointer (std::bad_weak_ptr otherwise).
    bool init(const CommandLineInterface& commandLine);

    // Signals the stop event, marks stop requested and joins the I/O thread when there is one. Refused with a
    // resource-deadlock error on the I/O thread itself.
    void join();

    // Runs `callable` on the I/O thread and blocks until it has run, rethrowing its exception; the way every
    // other thread asks the core library something. Returns at once without running it once stop has been
    // requested, and gives up waiting when stop is requested meanwhile; the result then stays empty (a void
    // callable gives whether it ran, others an optional value). Called on the I/O thread itself it runs the
    // callable inline: a posted job could not run before that thread stopped waiting. Never call it on the GUI
    // thread while the I/O thread may wait for the GUI thread. The result travels through the promise, so a run
    // after a give-up writes nothing of the caller's.
    template <typename Callable> auto run_in_io_thread(Callable callable);

    std::shared_ptr<boost::asio::io_context> ioContext() const { return ioContext_; }
    std::shared_ptr<libtarnova::API> api() const { return api_; }
    bool stopRequested() const noexcept { return stopRequested_.load(); }

    // How long run_in_io_thread waits between two "Waiting for" lines; tests shorten it.
    std::chrono::milliseconds waitSlice{1000};

    // The `ws` option as host and port: the whole text and 443, or the text before the first colon and the
    // number after it as atoi reads it, kept to 16 bits. No value for an empty text.
    static std::optional<std::pair<std::string, uint16_t>> parseWebServiceOption(const std::string& text);

private:
    // `self` keeps the object alive for as long as the thread runs.
    void runIoThread(std::shared_ptr<ClientBase> self, CommandLineInterface commandLine, std::promise<bool>* started);
    void setWebServiceFromCommandLine(const std::string& ws, const std::shared_ptr<libtarnova::API>& api);
    void onStopEvent(const boost::system::error_code& error, const std::shared_ptr<libtarnova::API>& api);

    std::shared_ptr<boost::asio::io_context> ioContext_;
    std::shared_ptr<libtarnova::API> api_;
    platform::StopEvent stopEvent_;
    std::optional<boost::asio::posix::stream_descriptor> stopWaiter_;
    std::atomic<bool> stopRequested_{false};
    std::optional<std::thread> ioThread_;
};

// The bridge servers of `bs-to-use` into `options`, and the server branches of `use-server-git-branch` or
// `add-server-git-branch` (not both), as the start of the core library expects them.
void applyServerRestrictions(libtarnova::StartupOptions& options, const CommandLineInterface& commandLine);

template <typename Callable> auto ClientBase::run_in_io_thread(Callable callable) {
    using Result = std::invoke_result_t<Callable&>;
    // void results come back as whether the function ran, others as an optional value.
    using Outcome = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    if (stopRequested_.load()) {
        return Outcome{};
    }
    if (ioThread_ && std::this_thread::get_id() == ioThread_->get_id()) {
        if constexpr (std::is_void_v<Result>) {
            callable();
            return Outcome{true};
        } else {
            return Outcome{callable()};
        }
    }
    using Stored = std::conditional_t<std::is_void_v<Result>, void, Result>;
    auto promise = std::make_shared<std::promise<Stored>>();
    auto future = promise->get_future();
    boost::asio::post(*ioContext_, [promise, callable = std::move(callable)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                callable();
                promise->set_value();
            } else {
                promise->set_value(callable());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    while (!stopRequested_.load()) {
        if (future.wait_for(waitSlice) == std::future_status::ready) {
            break;
        }
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[ClientBase] Waiting for `%1%` ...") %
                           boost::core::demangle(typeid(Callable).name()));
        }
    }
    if (stopRequested_.load()) {
        return Outcome{};
    }
    if constexpr (std::is_void_v<Result>) {
        future.get();
        return Outcome{true};
    } else {
        return Outcome{future.get()};
    }
}

} // namespace tarnova
