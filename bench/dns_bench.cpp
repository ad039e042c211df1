// The DNS side of the interception path, per datagram: the sniffer on an answer for a registered name, on an
// answer for a name nobody registered and on a datagram that is no DNS answer; the redirector's rewrite.

#include "dns/adapter_dns.h"
#include "dns/dns_redirector.h"
#include "dns/domain_name_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using namespace tarnova;

namespace {

std::vector<uint8_t> name(const std::string& text) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            dot = text.size();
        }
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// A typical answer: the question, a CNAME to a CDN name, then two A records.
std::vector<uint8_t> answer(const std::string& question) {
    std::vector<uint8_t> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0};
    const auto q = name(question);
    m.insert(m.end(), q.begin(), q.end());
    m.insert(m.end(), {0, 1, 0, 1});
    const auto target = name("edge-17.cdn.example.net");
    m.insert(m.end(), {0xC0, 0x0C, 0, 5, 0, 1, 0, 0, 0, 60, 0, static_cast<uint8_t>(target.size())});
    m.insert(m.end(), target.begin(), target.end());
    for (uint8_t last : {7, 8}) {
        m.insert(m.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 203, 0, 113, last});
    }
    return m;
}

std::shared_ptr<DomainNameServer> server() {
    setDnsSettingsBackend(std::make_shared<platform::dns_settings::SimulatedBackend>());
    auto s = std::make_shared<DomainNameServer>();
    for (int i = 0; i < 200; ++i) {
        s->find_domain("*.game" + std::to_string(i) + ".example.com");
        s->find_domain("login.game" + std::to_string(i) + ".example.com");
    }
    return s;
}

void BM_SniffRegisteredName(benchmark::State& state) {
    auto s = server();
    const auto m = answer("eu-west.match.game42.example.com");
    UdpDatagramKey key;
    key.remote.port(53);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->filterInbound(key, m.data(), m.size()));
    }
}
BENCHMARK(BM_SniffRegisteredName);

void BM_SniffUnknownName(benchmark::State& state) {
    auto s = server();
    const auto m = answer("www.unrelated-site.example.org");
    UdpDatagramKey key;
    key.remote.port(53);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->filterInbound(key, m.data(), m.size()));
    }
}
BENCHMARK(BM_SniffUnknownName);

void BM_SniffGameDatagram(benchmark::State& state) {
    auto s = server();
    std::vector<uint8_t> m(1200, 0x5A);
    UdpDatagramKey key;
    key.remote.port(27015);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s->filterInbound(key, m.data(), m.size()));
    }
}
BENCHMARK(BM_SniffGameDatagram);

struct App : DnsRedirectingApp {
    bool is_enabled() const override { return true; }
    bool owns_process(uint32_t) const override { return true; }
};

void BM_RedirectAnswer(benchmark::State& state) {
    App app;
    DnsRedirector redirector;
    uint32_t address = 0;
    inet_pton(AF_INET, "10.1.2.3", &address);
    redirector.add_redirections(&app, {{"*.game42.example.com", address}});
    auto m = answer("eu-west.match.game42.example.com");
    std::vector<uint8_t> output;
    uint8_t* scratch = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(redirector.rewrite_dns_answer(m.data(), m.size(), output, &scratch, 1));
    }
}
BENCHMARK(BM_RedirectAnswer);

} // namespace

BENCHMARK_MAIN();
