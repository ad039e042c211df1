#include "interception/packet_redirection_method.h"

#include "app/core/log_capture.h"

#include <gtest/gtest.h>

using namespace tarnova;

namespace {

TEST(PacketRedirectionMethod, TextForms) {
    EXPECT_EQ(packetRedirectionMethodToString(DivertDriver::winpkf), "winpkf");
    EXPECT_EQ(packetRedirectionMethodToString(DivertDriver::nfsdk), "nfsdk");
    EXPECT_TRUE(packetRedirectionMethodToString(static_cast<DivertDriver>(2)).isEmpty());
    EXPECT_EQ(packetRedirectionMethodFromString("nfsdk"), DivertDriver::nfsdk);
    EXPECT_FALSE(packetRedirectionMethodFromString("WinPkF"));
}

TEST(PacketRedirectionMethod, DetectedOnceFromRightsAndDevices) {
    const RedirectionProbes saved = redirectionProbes();
    struct Case {
        bool rights, tap, netfilter, reboot;
        bool winpkf, nfsdk;
    };
    for (const Case& c : {Case{true, true, true, false, true, true}, Case{true, true, true, true, false, true},
                          Case{false, true, true, false, false, false}, Case{true, false, true, false, false, true}}) {
        int probes = 0;
        redirectionProbes() =
            RedirectionProbes{[&] { return ++probes, c.rights; }, [&] { return ++probes, c.tap; },
                              [&] { return ++probes, c.netfilter; }, [&] { return ++probes, c.reboot; }};
        resetPacketRedirectionDetection();
        test::capture()->clear();
        EXPECT_FALSE(isPacketRedirectionMethodAvailable(static_cast<DivertDriver>(5)));
        const int after_first = probes;
        EXPECT_GT(after_first, 0) << "an unknown method still triggers the detection";
        EXPECT_EQ(isPacketRedirectionMethodAvailable(DivertDriver::winpkf), c.winpkf);
        EXPECT_EQ(isPacketRedirectionMethodAvailable(DivertDriver::nfsdk), c.nfsdk);
        const auto lines = test::capture()->take();
        detectPacketRedirectionMethods();
        EXPECT_EQ(probes, after_first) << "nothing is probed again";
        EXPECT_TRUE(test::capture()->take().empty()) << "a second detection logs nothing";
        bool winpkf_line = false;
        for (const auto& [level, text] : lines) {
            winpkf_line |= text == std::string("Winpkfilter available? ") + (c.winpkf ? "yes" : "no");
        }
        EXPECT_TRUE(winpkf_line);
    }
    redirectionProbes() = saved;
    resetPacketRedirectionDetection();
}

} // namespace
