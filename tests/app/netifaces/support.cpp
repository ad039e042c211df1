#include "support.h"

#include <libtarnova/api.h>
#include <libtarnova/startup_options.h>

#include <fstream>
#include <iterator>

namespace tarnova::test {

void FakeHost::startClientBase(bool withNetworkMap) {
    if (base) {
        base->join();
    }
    base = std::make_shared<ClientBase>();
    CommandLineInterface cli;
    ASSERT_TRUE(base->init(cli));
    if (!withNetworkMap) {
        return;
    }
    std::ifstream file(NETIFACES_INITIAL_DATA, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty()) << NETIFACES_INITIAL_DATA;
    auto api = base->api();
    bool loaded = false;
    base->run_in_io_thread([&] {
        libtarnova::StartupOptions options;
        loaded = api->load_initial_data(data, options).ok();
    });
    ASSERT_TRUE(loaded);
}

} // namespace tarnova::test
