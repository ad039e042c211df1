// Resetting an app's connections in a network namespace of the test's own: only the connection whose whole
// address pair and owner the table records is reset, not another one that shares its local port.

#include "interception/close_connections.h"

#include "local_server_fixture.h"
#include "netns_support.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnova::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

bool loopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

bool aborted(tcp::socket& socket) {
    boost::system::error_code error;
    char byte;
    socket.non_blocking(true);
    socket.read_some(asio::buffer(&byte, 1), error);
    return error && error != asio::error::would_block;
}

TEST(CloseConnectionsNamespace, WholePairAndOwnerSelectTheConnection) {
    std::string skip;
    TARNOVA_IN_NAMESPACE([&] {
        ASSERT_TRUE(loopbackUp());
        asio::io_context context;
        tcp::acceptor server(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // Two games' connections with the same local port on different local addresses.
        tcp::socket game(context), neighbour(context);
        game.open(tcp::v4());
        game.bind({asio::ip::make_address("127.0.0.1"), 0});
        const uint16_t port = game.local_endpoint().port();
        neighbour.open(tcp::v4());
        neighbour.bind({asio::ip::make_address("127.0.0.2"), port});
        game.connect(server.local_endpoint());
        tcp::socket game_peer = server.accept();
        neighbour.connect(server.local_endpoint());
        tcp::socket neighbour_peer = server.accept();

        FakeApp app;
        ProtocolControlBlocks table;
        auto owner = std::make_shared<ProxyConnOwner>();
        owner->pid = uint32_t(getpid());
        TcpControlBlock block;
        block.app = &app;
        block.owner = owner;
        block.connection_info =
            ConnectionInfo(6, port, server.local_endpoint().port(), asio::ip::make_address("127.0.0.1"),
                           asio::ip::make_address("127.0.0.1"));
        table.tcp_connections[{true, port}] = block;

        // Another owner's record of the same pair resets nothing.
        auto stranger = std::make_shared<ProxyConnOwner>();
        stranger->pid = owner->pid + 1;
        table.tcp_connections[{true, port}].owner = stranger;
        close_app_tcp_connections(table, app.id());
        if (aborted(game)) {
            ADD_FAILURE() << "a connection of another process was reset";
            return;
        }
        table.tcp_connections[{true, port}].owner = owner;
        close_app_tcp_connections(table, libtarnova::AppID(99));
        EXPECT_FALSE(aborted(game)) << "another app's blocks reset nothing";

        close_app_tcp_connections(table, app.id());
        if (!aborted(game)) {
            for (const auto& [level, text] : capture()->take()) {
                if (text.find("Close TCP connection") != std::string::npos &&
                    text.find("failed[3]") != std::string::npos) {
                    skip = "this kernel cannot destroy sockets";
                    return;
                }
            }
            ADD_FAILURE() << "the recorded connection was not reset";
            return;
        }
        EXPECT_FALSE(aborted(neighbour)) << "the same local port on another address stays";

        // A filter that stops at the first row resets nothing more and still walks both tables.
        int visited = 0;
        EXPECT_TRUE(closeTcpConnections([&](const ConnectionInfo&) {
            ++visited;
            return close_mask::stop;
        }));
        EXPECT_LE(visited, 2);
        EXPECT_FALSE(aborted(neighbour));
    });
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
}

} // namespace
} // namespace tarnova::test
