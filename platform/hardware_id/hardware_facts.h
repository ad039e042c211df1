#pragma once

// The facts about this machine that name it at every sign-in: the serial number of the disk that holds the
// system, the processor's identification registers, the physical memory and the logical processor count.
// Each is read so that one machine gives the same value at every run, on whatever core the caller runs.

#include <cstdint>
#include <string>

namespace tarnova::platform {

// CPUID leaves 0 to 3 (sub-leaf 0), each as EAX, EBX, ECX, EDX in 4 little-endian bytes: 64 bytes. Leaf 1's EBX
// keeps only its low 24 bits, because its top byte is the initial APIC id of the core that ran the instruction.
// Empty on a processor without CPUID.
std::string cpuidSignature();

// The serial number of the physical disk that holds `path` (the system's root for the identity), as the
// kernel reports it, byte for byte. Empty when there is none (a virtual or overlay file system, a disk that
// reports no serial); `reason` then says why.
std::string diskIdentityUnit(const std::string& path, std::string* reason = nullptr);

// The same lookup for a block device number, in a sysfs and udev tree rooted at `root` ("" for the real one),
// so that tests can give a tree of their own.
std::string diskSerialForDevice(const std::string& root, unsigned major, unsigned minor, std::string* reason);

// Total physical memory in bytes; 0 when unknown.
uint64_t totalPhysicalMemory();

} // namespace tarnova::platform
