#include "facade_fixture.h"

#include <libtarnova/app.h>

namespace {

using namespace facade_test;
using libtarnova::API;

Fault stall(std::string_view target) {
    Fault fault;
    fault.set_target(std::string(target));
    fault.set_stall(true);
    return fault;
}

API* facade_to_stop = nullptr;

// A stop from inside the start's own hand-over callbacks, on the I/O thread.
void stop_from_callback(std::shared_ptr<libtarnova::App>, TARNOVA_USER_DATA) {
    facade_to_stop->stop();
}

TEST_F(FacadeFixture, StopAtAnyMomentEndsEverything) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        // Whether the start has reached the moment to stop at; null: the stop comes from a callback.
        std::function<bool(API&)> reached;
        std::string error;
    };
    Fault slow_body;
    slow_body.set_target(std::string(TestWebService::initial_data_target));
    slow_body.set_piece_size(16);
    slow_body.set_piece_delay_ms(50);
    auto requested = [this](std::string_view target) {
        return [this, target](API&) { return !service.requests_for(target).empty(); };
    };
    const std::vector<Case> cases = {
        {"waiting for the public key",
         {stall(paths::public_key)},
         requested(paths::public_key),
         "Cannot request public key: Stopped."},
        {"waiting for the sign-in answer",
         {stall(paths::login)},
         requested(paths::login),
         "Stopped. (on sending authentication request)"},
        {"waiting for the initial data",
         {stall(TestWebService::initial_data_target)},
         requested(TestWebService::initial_data_target),
         "Cannot download initial data: Stopped."},
        {"while the initial data arrives",
         {slow_body},
         [](API& facade) { return facade.get_start_progress().downloaded_bytes.load() > 0; },
         "Cannot download initial data: Stopped."},
        {"while the initial data is unpacked", {}, nullptr, "Cannot start getting server events: Stopped."},
        {"after the start", {}, [](API&) { return false; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_facade();
        service.clear_log();
        for (const Fault& fault : c.faults) {
            service.add_fault(fault);
        }
        options.on_app_received = c.reached ? nullptr : &stop_from_callback;
        facade_to_stop = api.get();
        api->timer_events_interval = std::chrono::milliseconds(10);
        bool stopped = false;
        const StartOutcome outcome = start([&] {
            if (!stopped && c.reached && c.reached(*api)) {
                stopped = true;
                api->stop();
            }
        });
        EXPECT_EQ(outcome.error, c.error) << outcome.exception;
        if (c.error.empty()) {
            // A few ticks of the timer loop, then the sign-out's stop.
            run_until([] { return false; }, std::chrono::milliseconds(50));
            api->stop();
        }
        EXPECT_TRUE(log.has("D Stop..."));
        EXPECT_TRUE(log.has("D Stopped"));
        // Nothing of the session is left on the io_context, and nothing holds the facade any more.
        EXPECT_TRUE(drain());
        std::weak_ptr<API> released = api;
        api.reset();
        EXPECT_TRUE(released.expired());
    }
    EXPECT_TRUE(log.has("D Event timer has been stopped"));
    EXPECT_FALSE(log.has("Cannot process timer events"));
}

TEST(FacadeStop, NeverStartedFacade) {
    tarnova_test::LogCapture log;
    auto io = std::make_shared<boost::asio::io_context>();
    {
        auto api = std::make_shared<API>(io);
        api->stop();
        api->stop();
        EXPECT_TRUE(api->get_stop_flag().is_stop_requested());
    }
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"D Stop...", "D Stopped", "D Stop...", "D Stopped", "D Destructed"}));
    EXPECT_EQ(io->run(), 0u);
}

TEST(FacadeStop, DestroyingAnUnusedFacadeOnlyLogsThat) {
    tarnova_test::LogCapture log;
    auto io = std::make_shared<boost::asio::io_context>();
    std::make_shared<API>(io).reset();
    EXPECT_EQ(log.all(), std::vector<std::string>{"D Destructed"});
}

} // namespace
