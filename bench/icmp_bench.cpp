// Our ICMP echo round trip on loopback, and side by side with the system's ping (iputils) in the same run:
// the median of 100 echoes each, at ping's 10 ms spacing.

#include "platform/icmp/icmp_echo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace icmp = tarnova::platform::icmp;

namespace {

constexpr std::array<uint8_t, 32> payload{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                          'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
                                          'w', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
constexpr int echoes = 100;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One echo on an open socket; the round trip in microseconds, or a negative value on failure.
double echo_us(boost::asio::io_context& context, icmp::EchoSocket& socket) {
    icmp::EchoRequest request;
    request.target = boost::asio::ip::make_address("127.0.0.1");
    request.payload = payload;
    double result = -1;
    if (socket.async_echo(request, [&](const auto& error, const icmp::EchoResult& r) {
            if (!error && r.status == icmp::EchoStatus::success) {
                result = std::chrono::duration<double, std::micro>(r.round_trip).count();
            }
        })) {
        return -1;
    }
    context.restart();
    context.run();
    return result;
}

std::vector<double> ours(int count, std::chrono::milliseconds spacing, std::string& failure) {
    boost::asio::io_context context;
    boost::system::error_code error;
    auto socket = icmp::EchoSocket::open(context, icmp::Family::v4, icmp::SocketKind::automatic, error);
    if (!socket) {
        failure = "cannot open an ICMP socket: " + error.message();
        return {};
    }
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double us = echo_us(context, *socket);
        if (us >= 0) {
            times.push_back(us);
        }
        std::this_thread::sleep_for(spacing);
    }
    return times;
}

// The "time=" of each reply line of iputils ping, in microseconds.
std::vector<double> system_ping(int count, std::string& failure) {
    const std::string command = "ping -n -c " + std::to_string(count) + " -i 0.01 -s 32 127.0.0.1 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        failure = "cannot run ping";
        return {};
    }
    std::vector<double> times;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        if (const char* at = std::strstr(line, "time=")) {
            times.push_back(std::strtod(at + 5, nullptr) * 1000.0);
        }
    }
    if (::pclose(pipe) != 0 && times.empty()) {
        failure = "ping failed (is iputils-ping installed?)";
    }
    return times;
}

void BM_IcmpEchoLoopback(benchmark::State& state) {
    boost::asio::io_context context;
    boost::system::error_code error;
    auto socket = icmp::EchoSocket::open(context, icmp::Family::v4, icmp::SocketKind::automatic, error);
    if (!socket) {
        state.SkipWithError(("cannot open an ICMP socket: " + error.message()).c_str());
        return;
    }
    for (auto _ : state) {
        const double us = echo_us(context, *socket);
        if (us < 0) {
            state.SkipWithError("echo failed");
            return;
        }
        state.SetIterationTime(us / 1e6);
    }
}
BENCHMARK(BM_IcmpEchoLoopback)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_IcmpVersusSystemPing(benchmark::State& state) {
    for (auto _ : state) {
        std::string failure;
        const auto mine = ours(echoes, std::chrono::milliseconds(10), failure);
        const auto theirs = failure.empty() ? system_ping(echoes, failure) : std::vector<double>{};
        if (!failure.empty() || mine.empty() || theirs.empty()) {
            state.SkipWithError(failure.empty() ? "no replies" : failure.c_str());
            return;
        }
        const double a = median(mine);
        const double b = median(theirs);
        state.counters["ours_median_us"] = a;
        state.counters["ping_median_us"] = b;
        state.counters["difference_us"] = a - b;
        state.counters["ours_replies"] = static_cast<double>(mine.size());
        state.counters["ping_replies"] = static_cast<double>(theirs.size());
    }
}
BENCHMARK(BM_IcmpVersusSystemPing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
