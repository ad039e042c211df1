// This system's flow controls for the program's shaper, in a namespace the test makes: found on the interface
// of the default route, named by the marker while they are up, and removed at the next start when a run left
// them behind.

#include "platform/flow_control/linux_backend.h"
#include "shaper/system_flow_control.h"
#include "support/netns_topology.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace tarnova::test {
namespace {

// What `ip link show` says of the interface (its root qdisc's kind among it).
std::string linkText(const tarnova_test::NetNamespace& ns, const std::string& name) {
    std::string out;
    if (FILE* pipe = ::popen(("ip -n " + ns.name() + " link show " + name + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SystemFlowControlNetns, TheDefaultRoutesInterfaceIsShapedAndWhatARunLeftGoesAtTheNextStart) {
    if (const std::string reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    auto ns = tarnova_test::NetNamespace::create("sfc", error);
    ASSERT_TRUE(ns) << error;
    for (const char* command : {"link add sfx0 type veth peer name sfx1", "link add sfd0 type veth peer name sfd1",
                                "link set sfx0 up", "link set sfx1 up", "link set sfd0 up", "link set sfd1 up",
                                "addr add 10.77.0.2/24 dev sfd0", "addr add 10.78.0.2/24 dev sfx0"}) {
        ASSERT_TRUE(ns->ip(command, &error)) << command << ": " << error;
    }
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString marker = data.path() + "/flow_controls";
    tarnova_test::ScopedNamespaceEntry inside(*ns);
    ASSERT_TRUE(inside.entered());
    const FlowControlProvider provider = systemFlowControl(marker);

    // No default route: nothing to shape, nothing made.
    EXPECT_EQ(defaultRouteInterface(), "");
    EXPECT_FALSE(provider.start().backend);
    EXPECT_FALSE(QFile::exists(marker));

    ASSERT_TRUE(ns->ip("route add default via 10.77.0.1 dev sfd0", &error)) << error;
    EXPECT_EQ(defaultRouteInterface(), "sfd0");
    FlowControlLease lease = provider.start();
    ASSERT_TRUE(lease.backend);
    EXPECT_EQ(contents(marker), "sfd0");
    uint32_t handle = 0;
    ASSERT_EQ(lease.backend->add({125000, 125000}, handle), platform::flow_control::Status::success);
    EXPECT_TRUE(ns->ip("link show tarnova-ifb0"));
    EXPECT_NE(linkText(*ns, "sfd0").find("qdisc htb"), std::string::npos) << linkText(*ns, "sfd0");
    EXPECT_EQ(linkText(*ns, "sfx0").find("qdisc htb"), std::string::npos) << "only the default route's";
    lease.stop();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(ns->ip("link show tarnova-ifb0")) << "stopped: the download device is gone";
    EXPECT_EQ(lease.backend->add({}, handle), platform::flow_control::Status::not_initialized)
        << "a holder after the stop gets failures, never a limit";

    // A run that ended without stopping leaves its controls and the marker; the next program start removes
    // both. (The backend of that run stays unstopped here, as a killed program's would.)
    FlowControlLease crashed = provider.start();
    ASSERT_TRUE(crashed.backend);
    ASSERT_EQ(crashed.backend->add({125000, 125000}, handle), platform::flow_control::Status::success);
    ASSERT_TRUE(QFile::exists(marker));
    provider.removeLeftovers();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(ns->ip("link show tarnova-ifb0"));
    EXPECT_EQ(linkText(*ns, "sfd0").find("qdisc htb"), std::string::npos) << linkText(*ns, "sfd0");
    // Without a marker there is nothing to remove and nothing is touched.
    provider.removeLeftovers();
}

} // namespace
} // namespace tarnova::test
