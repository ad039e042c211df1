#pragma once

// The machine identity every sign-in and two-factor request carries: 64 upper-case hexadecimal characters,
// the SHA-256 of "<disk serial>#<md5 of the processor signature, lower-case hex>#<memory bytes>#<processors>".

#include <cstdint>
#include <string>

namespace tarnova {

struct HardwareFacts {
    std::string diskSerial;         // byte for byte as the platform reports it; may be empty
    std::string processorSignature; // the 64-byte CPUID signature
    uint64_t physicalMemory = 0;    // bytes
    uint32_t processors = 0;        // logical processors
};

// The facts of this machine: the disk holding "/", CPUID, memory and hardware concurrency.
HardwareFacts currentHardwareFacts();

// The identity of the given facts; empty when a digest cannot be made.
std::string hardwareIdentityFromFacts(const HardwareFacts& facts);

// The identity of this machine; empty on failure.
std::string hardwareIdentity();

} // namespace tarnova
