#include "platform/hardware_id/hardware_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarnova::platform;

TEST(HardwareFactsTest, ProcessorSignatureIsTheSameOnEveryCore) {
    const std::string here = cpuidSignature();
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_EQ(here.size(), 64u);
    // Leaf 1's EBX top byte (the APIC id) is masked.
    EXPECT_EQ(here[16 + 7], '\0');
#endif
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int checked = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && checked < 16; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        std::string there;
        std::thread pinned([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            there = cpuidSignature();
        });
        pinned.join();
        EXPECT_EQ(there, here) << "cpu " << cpu;
        ++checked;
    }
    EXPECT_GT(totalPhysicalMemory(), 0u);
}

class DiskSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tn_hw_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "sys/devices/disk/sda/sda1");
        fs::create_directories(root / "sys/dev/block");
        fs::create_directories(root / "run/udev/data");
        write("sys/devices/disk/sda/dev", "8:0\n");
        write("sys/devices/disk/sda/sda1/partition", "1\n");
        write("sys/devices/disk/sda/sda1/dev", "8:1\n");
        fs::create_directory_symlink(root / "sys/devices/disk/sda/sda1", root / "sys/dev/block/8:1");
        fs::create_directory_symlink(root / "sys/devices/disk/sda", root / "sys/dev/block/8:0");
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }

    fs::path root;
};

TEST_F(DiskSerialTest, PartitionLeadsToItsDiskAndTheSerialIsKeptByteForByte) {
    std::string reason;
    write("sys/devices/disk/sda/device/serial", "WD-1234  \n");
    EXPECT_EQ(diskSerialForDevice(root.string(), 8, 1, &reason), "WD-1234  ");
    EXPECT_EQ(diskSerialForDevice(root.string(), 8, 0, &reason), "WD-1234  ");
}

TEST_F(DiskSerialTest, FallsBackToUdevAndReportsWhyThereIsNone) {
    std::string reason;
    EXPECT_EQ(diskSerialForDevice(root.string(), 8, 1, &reason), "");
    EXPECT_NE(reason.find("8:0"), std::string::npos) << reason;

    write("run/udev/data/b8:0", "S:disk/by-id/x\nE:ID_SERIAL=Vendor_Model_S3R14L\nE:ID_SERIAL_SHORT=S3R14L\n");
    EXPECT_EQ(diskSerialForDevice(root.string(), 8, 1, &reason), "S3R14L");

    // A file system without a block device (overlay, tmpfs) has device major 0.
    EXPECT_EQ(diskSerialForDevice(root.string(), 0, 42, &reason), "");
    EXPECT_FALSE(reason.empty());
}

} // namespace
