// The processes around the capture's end-to-end tests, one program with two roles:
//
//   world  --netns NS --bridge ADDRESS... --server ADDRESS --initial-data PATH
//     In the outside namespace: test bridges on the given addresses, a game server (TCP and UDP echo that
//     remember their peers) and the initial data that names the bridges, written to PATH. Prints
//     "ready tcp=PORT udp=PORT bridges=ADDRESS:TCP:UDP,..." and then answers "stats" lines from standard input
//     with "stats tcp_peers=... udp_peers=... tcp_bytes=N udp_datagrams=N" until standard input ends.
//
//   game   --netns NS (--tcp | --udp) ADDRESS:PORT
//     In the game namespace: the game client. Prints "ready local=ADDRESS:PORT" once connected, then per line
//     of standard input: "send TEXT" sends TEXT and prints "got TEXT" with what came back (or "error ...");
//     "rtt N [GAP_US]" sends N 64-byte messages one after the other (GAP_US apart) and prints
//     "rtt median_us=.. p90_us=.. lost=..";
//     "throughput BYTES" (TCP) streams BYTES and reads the echo, printing "throughput mbit_s=..".
//
// The namespaces are entered before anything else runs, so every socket and thread belongs to them.

#include "service/bridge/test_bridge.h"
#include "support/initial_data_builder.h"

#include <boost/asio.hpp>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

bool enter(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return {};
}

std::vector<std::string> options(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            found.push_back(args[i + 1]);
        }
    }
    return found;
}

// The game server: echoes TCP streams and UDP datagrams and remembers who talked to it.
struct GameServer {
    asio::io_context& io;
    tcp::acceptor acceptor;
    udp::socket datagrams;
    std::mutex mutex;
    std::set<std::string> tcp_peers, udp_peers;
    std::uint64_t tcp_bytes = 0, udp_datagrams = 0;
    std::array<char, 65536> udp_buffer{};
    udp::endpoint udp_sender;

    GameServer(asio::io_context& context, const asio::ip::address& address)
        : io(context), acceptor(context, tcp::endpoint(address, 0)), datagrams(context, udp::endpoint(address, 0)) {
        accept();
        receive();
    }

    void accept() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            {
                std::lock_guard lock(mutex);
                tcp_peers.insert(socket.remote_endpoint().address().to_string());
            }
            echo(std::make_shared<tcp::socket>(std::move(socket)), std::make_shared<std::array<char, 16384>>());
            accept();
        });
    }

    void echo(std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::array<char, 16384>> buffer) {
        socket->async_read_some(
            asio::buffer(*buffer), [this, socket, buffer](boost::system::error_code error, std::size_t n) {
                if (error) {
                    socket->shutdown(tcp::socket::shutdown_send, error);
                    return;
                }
                {
                    std::lock_guard lock(mutex);
                    tcp_bytes += n;
                }
                asio::async_write(*socket, asio::buffer(buffer->data(), n),
                                  [this, socket, buffer](boost::system::error_code error, std::size_t) {
                                      if (!error) {
                                          echo(socket, buffer);
                                      }
                                  });
            });
    }

    void receive() {
        datagrams.async_receive_from(asio::buffer(udp_buffer), udp_sender,
                                     [this](boost::system::error_code error, std::size_t n) {
                                         if (error) {
                                             return;
                                         }
                                         {
                                             std::lock_guard lock(mutex);
                                             udp_peers.insert(udp_sender.address().to_string());
                                             ++udp_datagrams;
                                         }
                                         boost::system::error_code ignored;
                                         datagrams.send_to(asio::buffer(udp_buffer.data(), n), udp_sender, 0, ignored);
                                         receive();
                                     });
    }

    std::string stats() {
        std::lock_guard lock(mutex);
        auto join = [](const std::set<std::string>& set) {
            std::string text;
            for (const auto& item : set) {
                text += (text.empty() ? "" : ",") + item;
            }
            return text;
        };
        return "stats tcp_peers=" + join(tcp_peers) + " udp_peers=" + join(udp_peers) +
               " tcp_bytes=" + std::to_string(tcp_bytes) + " udp_datagrams=" + std::to_string(udp_datagrams);
    }
};

int world(const std::vector<std::string>& args) {
    tarnova::test_service::TestBridgeTimings timings;
    timings.retransmit_after = std::chrono::milliseconds(100);
    timings.probe_after = std::chrono::milliseconds(100);
    timings.namespace_addresses = true;
    tarnova::test_service::TestBridgeNetwork network(timings);
    std::vector<std::shared_ptr<tarnova::test_service::TestBridge>> bridges;
    tarnova_test::InitialDataBuilder builder;
    constexpr int32_t final_server = 100;
    builder.add_final(final_server);
    builder.add_app(1, {final_server});
    int32_t id = 11;
    std::string listed;
    for (const auto& address : options(args, "--bridge")) {
        tarnova::test_service::TestBridgeOptions bridge_options;
        bridge_options.address = asio::ip::make_address(address);
        bridge_options.seed = static_cast<std::uint64_t>(id);
        auto bridge = network.start_bridge(bridge_options);
        builder.add_bridge(id, "DE", address);
        builder.add_fs_to_bridge(final_server, static_cast<uint32_t>(id), 10);
        listed += (listed.empty() ? "" : ",") + address + ":" + std::to_string(bridge->tcp_port()) + ":" +
                  std::to_string(bridge->udp_port());
        bridges.push_back(bridge);
        ++id;
    }
    std::ofstream(option(args, "--initial-data"), std::ios::binary) << builder.gzipped();

    asio::io_context io;
    GameServer server(io, asio::ip::make_address(option(args, "--server")));
    auto guard = asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    std::cout << "ready tcp=" << server.acceptor.local_endpoint().port()
              << " udp=" << server.datagrams.local_endpoint().port() << " bridges=" << listed << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stats") {
            std::cout << server.stats() << std::endl;
        }
    }
    io.stop();
    runner.join();
    network.stop();
    return 0;
}

int game(const std::vector<std::string>& args) {
    const bool over_tcp = !option(args, "--tcp").empty();
    const std::string target = over_tcp ? option(args, "--tcp") : option(args, "--udp");
    const auto colon = target.rfind(':');
    const auto address = asio::ip::make_address(target.substr(0, colon));
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    asio::io_context io;
    tcp::socket stream(io);
    udp::socket datagrams(io);
    boost::system::error_code error;
    if (over_tcp) {
        stream.connect(tcp::endpoint(address, port), error);
        if (error) {
            std::cout << "error connect " << error.message() << std::endl;
            return 1;
        }
        const auto local = stream.local_endpoint();
        std::cout << "ready local=" << local.address() << ":" << local.port() << std::endl;
    } else {
        datagrams.open(udp::v4());
        datagrams.connect(udp::endpoint(address, port));
        timeval timeout{5, 0};
        ::setsockopt(datagrams.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const auto local = datagrams.local_endpoint();
        std::cout << "ready local=" << local.address() << ":" << local.port() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("rtt ", 0) == 0) {
            // "rtt N GAP_US": a pause between round trips, as between a game's ticks, so that nothing on the
            // road is still awake from the previous answer when the next message leaves.
            std::istringstream words(line.substr(4));
            int count = 0;
            long gap_us = 0;
            words >> count >> gap_us;
            std::vector<double> samples;
            int lost = 0;
            std::array<char, 64> message{};
            std::array<char, 64> reply{};
            for (int i = 0; i < count; ++i) {
                if (gap_us > 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
                }
                const auto start = std::chrono::steady_clock::now();
                if (over_tcp) {
                    asio::write(stream, asio::buffer(message), error);
                    asio::read(stream, asio::buffer(reply), error);
                } else {
                    datagrams.send(asio::buffer(message), 0, error);
                    if (!error) {
                        datagrams.receive(asio::buffer(reply), 0, error);
                    }
                }
                if (error) {
                    ++lost;
                    error.clear();
                    continue;
                }
                samples.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(samples.begin(), samples.end());
            const auto at = [&](double q) { return samples.empty() ? 0.0 : samples[size_t(q * (samples.size() - 1))]; };
            std::cout << "rtt median_us=" << at(0.5) << " p90_us=" << at(0.9) << " lost=" << lost << std::endl;
            continue;
        }
        if (line.rfind("throughput ", 0) == 0 && over_tcp) {
            const std::uint64_t total = std::stoull(line.substr(11));
            const auto start = std::chrono::steady_clock::now();
            std::thread writer([&] {
                std::vector<char> chunk(65536, 'x');
                std::uint64_t sent = 0;
                boost::system::error_code write_error;
                while (sent < total && !write_error) {
                    const std::size_t n = std::min<std::uint64_t>(chunk.size(), total - sent);
                    asio::write(stream, asio::buffer(chunk.data(), n), write_error);
                    sent += n;
                }
            });
            std::vector<char> sink(65536);
            std::uint64_t received = 0;
            while (received < total && !error) {
                received += stream.read_some(asio::buffer(sink), error);
            }
            writer.join();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cout << "throughput mbit_s=" << (received * 8.0 / seconds / 1e6) << " bytes=" << received << std::endl;
            continue;
        }
        if (line.rfind("send ", 0) != 0) {
            continue;
        }
        const std::string text = line.substr(5);
        std::string reply(text.size(), '\0');
        if (over_tcp) {
            asio::write(stream, asio::buffer(text), error);
            if (!error) {
                asio::read(stream, asio::buffer(reply), error);
            }
        } else {
            datagrams.send(asio::buffer(text), 0, error);
            if (!error) {
                const std::size_t n = datagrams.receive(asio::buffer(reply), 0, error);
                reply.resize(n);
            }
        }
        if (error) {
            std::cout << "error " << error.message() << std::endl;
        } else {
            std::cout << "got " << reply << std::endl;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "usage: world|game --netns NS ..." << std::endl;
        return 2;
    }
    if (!enter(option(args, "--netns"))) {
        std::cout << "error cannot enter namespace" << std::endl;
        return 1;
    }
    try {
        return args[0] == "world" ? world(args) : game(args);
    } catch (const std::exception& e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
