#include "account/hardware_identity.h"

#include "account/digest.h"
#include "core/log.h"

#include "platform/hardware_id/hardware_facts.h"

#include <boost/format.hpp>

#include <thread>

namespace tarnova {

HardwareFacts currentHardwareFacts() {
    HardwareFacts facts;
    std::string reason;
    // The root file system stands for the Windows system drive.
    facts.diskSerial = platform::diskIdentityUnit("/", &reason);
    if (facts.diskSerial.empty()) {
        logInfoFormat(boost::format("Failed getting disk serial (%1%)") % reason);
    }
    facts.processorSignature = platform::cpuidSignature();
    facts.physicalMemory = platform::totalPhysicalMemory();
    facts.processors = std::thread::hardware_concurrency();
    return facts;
}

std::string hardwareIdentityFromFacts(const HardwareFacts& facts) {
    const QByteArray processorDigest = digestStdString(Md5, facts.processorSignature);
    if (processorDigest.isEmpty()) {
        return {};
    }
    const std::string source = facts.diskSerial + "#" + processorDigest.toHex().toStdString() + "#" +
                               std::to_string(facts.physicalMemory) + "#" + std::to_string(facts.processors);
    const QByteArray identity = digestStdString(Sha256, source);
    if (identity.isEmpty()) {
        return {};
    }
    return identity.toHex().toUpper().toStdString();
}

std::string hardwareIdentity() {
    return hardwareIdentityFromFacts(currentHardwareFacts());
}

} // namespace tarnova
