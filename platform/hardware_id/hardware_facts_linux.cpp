#include "platform/hardware_id/hardware_facts.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tarnova::platform {

namespace {

void appendLittleEndian(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// The first line of a small sysfs file, without its line end; nullopt-like empty with `ok` false when absent.
bool readFirstLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::getline(in, line);
    return true;
}

// Sysfs serials end with a line feed and are sometimes padded with blanks by the firmware; the kernel's text
// is kept as it is apart from the line end, so one disk always gives the same bytes.
bool readSerial(const std::string& path, std::string& serial) {
    std::string line;
    if (!readFirstLine(path, line) || line.empty()) {
        return false;
    }
    serial = line;
    return true;
}

std::string reasonText(std::string* reason, std::string text) {
    if (reason != nullptr) {
        *reason = std::move(text);
    }
    return {};
}

} // namespace

std::string cpuidSignature() {
    std::string signature;
#if defined(__x86_64__) || defined(__i386__)
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf == 0) {
        return {};
    }
    signature.reserve(64);
    for (unsigned leaf = 0; leaf < 4; ++leaf) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (leaf <= maxLeaf) {
            __cpuid_count(leaf, 0, a, b, c, d);
        }
        if (leaf == 1) {
            b &= 0xffffff;
        }
        appendLittleEndian(signature, a);
        appendLittleEndian(signature, b);
        appendLittleEndian(signature, c);
        appendLittleEndian(signature, d);
    }
#endif
    return signature;
}

std::string diskSerialForDevice(const std::string& root, unsigned major, unsigned minor, std::string* reason) {
    if (major == 0) {
        return reasonText(reason, "Root is not on a block device");
    }
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    const std::string devicePath = root + "/sys/dev/block/" + number;
    std::string diskDir = devicePath;
    std::string diskNumber = number;
    struct stat partitionStat {};
    if (::stat((devicePath + "/partition").c_str(), &partitionStat) == 0) {
        // A partition: its disk is the parent directory.
        diskDir = devicePath + "/..";
        std::string parentNumber;
        if (readFirstLine(diskDir + "/dev", parentNumber) && !parentNumber.empty()) {
            diskNumber = parentNumber;
        }
    }
    std::string serial;
    for (const char* candidate : {"/device/serial", "/serial", "/device/vpd_pg80"}) {
        if (readSerial(diskDir + candidate, serial)) {
            return serial;
        }
    }
    // udev keeps what it learnt from the device (ATA IDENTIFY, SCSI inquiry) in its database.
    std::ifstream udev(root + "/run/udev/data/b" + diskNumber);
    std::string line;
    while (udev && std::getline(udev, line)) {
        static const std::string key = "E:ID_SERIAL_SHORT=";
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size()) {
            return line.substr(key.size());
        }
    }
    return reasonText(reason, "Disk " + diskNumber + " reports no serial number");
}

std::string diskIdentityUnit(const std::string& path, std::string* reason) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return reasonText(reason, "Volume not found");
    }
    return diskSerialForDevice("", ::major(info.st_dev), ::minor(info.st_dev), reason);
}

uint64_t totalPhysicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

} // namespace tarnova::platform
