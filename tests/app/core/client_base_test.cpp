#include "core/client_base.h"

#include "log_capture.h"

#include <libtarnova/api.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace tarnova;

namespace {

void parse(CommandLineInterface& cli, std::vector<const char*> args) {
    args.insert(args.begin(), "Tarnova");
    readCommandLine(cli, static_cast<int>(args.size()), args.data());
}

TEST(ClientBaseOptions, WebServiceOptionIsParsedExactly) {
    using Endpoint = std::optional<std::pair<std::string, uint16_t>>;
    const std::pair<const char*, Endpoint> rows[] = {
        {"", std::nullopt},
        {"ws.example.com", Endpoint({"ws.example.com", 443})},
        {"ws.example.com:8443", Endpoint({"ws.example.com", 8443})},
        {"ws.example.com:", Endpoint({"ws.example.com", 0})},
        {"::1", Endpoint({"", 0})},               // an IPv6 literal is cut at its first colon
        {"host:70000", Endpoint({"host", 4464})}, // kept to 16 bits
        {"host:12abc", Endpoint({"host", 12})},
        {"host:99999999999999999999", Endpoint({"host", 65535})},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(ClientBase::parseWebServiceOption(text), expected) << text;
    }
}

TEST(ClientBaseOptions, BridgeIdsAndServerBranches) {
    test::capture()->clear();
    CommandLineInterface cli;
    parse(cli, {"--bs-to-use", "12,,x,7", "--add-server-git-branch", "a,b,"});
    libtarnova::StartupOptions options;
    applyServerRestrictions(options, cli);
    EXPECT_EQ(options.allowed_bridge_ids, (std::set<int32_t>{7, 12}));
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Bad restricted bridge ID: x"));
    EXPECT_EQ(options.server_branch_mode, 1);
    EXPECT_EQ(options.server_branches, (std::set<std::string>{"a", "b", ""}));

    CommandLineInterface use;
    parse(use, {"--use-server-git-branch", "feature-a"});
    libtarnova::StartupOptions useOptions;
    applyServerRestrictions(useOptions, use);
    EXPECT_EQ(useOptions.server_branch_mode, 0);
    EXPECT_EQ(useOptions.server_branches, (std::set<std::string>{"feature-a"}));
    EXPECT_TRUE(useOptions.allowed_bridge_ids.empty());

    CommandLineInterface both;
    parse(both, {"--use-server-git-branch", "a", "--add-server-git-branch", "b"});
    libtarnova::StartupOptions bothOptions;
    applyServerRestrictions(bothOptions, both);
    EXPECT_FALSE(bothOptions.server_branch_mode.has_value());
    EXPECT_TRUE(bothOptions.server_branches.empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Not allowed to specify both servers to use and servers to add "
                                                      "at the same time (use only one option)."));
}

class ClientBaseTest : public ::testing::Test {
protected:
    void SetUp() override { test::capture()->clear(); }
    std::shared_ptr<ClientBase> started(std::vector<const char*> args = {}) {
        CommandLineInterface cli;
        parse(cli, std::move(args));
        auto base = std::make_shared<ClientBase>();
        EXPECT_TRUE(base->init(cli));
        return base;
    }
};

TEST_F(ClientBaseTest, RunsWorkOnItsOwnThreadAndEndsInOrder) {
    auto base = started();
    auto ran = std::make_shared<std::thread::id>();
    base->run_in_io_thread([ran] { *ran = std::this_thread::get_id(); });
    EXPECT_NE(*ran, std::thread::id());
    EXPECT_NE(*ran, std::this_thread::get_id());

    base->join();
    auto lines = test::capture()->take();
    std::vector<std::string> order;
    for (const auto& [level, text] : lines) {
        if (text.rfind("[ClientBase]", 0) == 0 || text.find("I/O-thread finished") != std::string::npos ||
            text == "Leave libtarnova thread") {
            order.push_back(text);
        }
    }
    // "Join" is the joining thread's line and may come before or after the I/O thread's three.
    EXPECT_EQ(std::erase(order, "[ClientBase] Join"), 1u);
    std::vector<std::string> expected{"[ClientBase] libtarnova stop", "[Proxy] I/O-thread finished",
                                      "Leave libtarnova thread"};
    EXPECT_EQ(order, expected);

    // Stopped: new work is not run, and joining again changes nothing.
    bool late = false;
    base->run_in_io_thread([&late] { late = true; });
    EXPECT_FALSE(late);
    base->join();
}

TEST_F(ClientBaseTest, ExceptionsReachTheWaiterOrAreLoggedAndTheThreadGoesOn) {
    auto base = started();
    EXPECT_THROW(base->run_in_io_thread([] { throw std::invalid_argument("bad task"); }), std::invalid_argument);

    boost::asio::post(*base->ioContext(), [] { throw std::runtime_error("stray handler"); });
    auto after = std::make_shared<bool>(false);
    base->run_in_io_thread([after] { *after = true; });
    EXPECT_TRUE(*after);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[ClientBase] Exception in I/O-thread: stray handler"));
    base->join();
}

TEST_F(ClientBaseTest, WaitingIsLoggedAndGivenUpWhenStopIsRequested) {
    auto base = started();
    base->waitSlice = std::chrono::milliseconds(20);
    auto release = std::make_shared<std::promise<void>>();
    auto gate = release->get_future().share();
    std::thread stopper([base] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        base->join();
    });
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Blocks the I/O thread until released, so that only the stop can end the wait.
    base->run_in_io_thread([gate, ran] {
        gate.wait();
        *ran = true;
    });
    release->set_value();
    stopper.join();
    bool waited = false;
    for (const auto& [level, text] : test::capture()->take()) {
        waited |= level == Log::Debug && text.rfind("[ClientBase] Waiting for `", 0) == 0 && text.size() > 30 &&
                  text.compare(text.size() - 5, 5, "` ...") == 0;
    }
    EXPECT_TRUE(waited);
    EXPECT_TRUE(base->stopRequested());
}

TEST_F(ClientBaseTest, WebServiceOptionReplacesTheEndpoints) {
    auto base = started({"--ws", "127.0.0.1:8443"});
    auto endpoints = base->api()->web_service->get_endpoints__threadsafe();
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0]->host, "127.0.0.1");
    EXPECT_EQ(endpoints[0]->port, 8443);
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "Use WebService from CLI: host=127.0.0.1, port=8443"));
    base->join();
}

TEST_F(ClientBaseTest, JoinWithoutThreadAndRequiresSharedOwnership) {
    auto never = std::make_shared<ClientBase>();
    never->join();
    never->join();
    EXPECT_TRUE(never->stopRequested());

    ClientBase unowned;
    EXPECT_THROW(unowned.init(CommandLineInterface{}), std::bad_weak_ptr);
}

} // namespace
