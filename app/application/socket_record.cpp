#include "application/socket_record.h"

#include "routes/rtt_samples.h"

#include <algorithm>
#include <cstdlib>

namespace tarnova {

Socket::Socket(const libtarnova::BridgePoolSocketStartupInfo& info, TarnovaApp*)
    : bridgeSocket(info.socket), bridgePool(info.pool), protocol(info.protocol), ipVersion(info.ip_version),
      route(info.route), createdAt(info.created) {}

void addRoundTrip(Socket& record, uint16_t milliseconds) {
    const int32_t rtt = milliseconds;
    record.lastRtt = rtt;
    record.rttMin = std::min(record.rttMin, rtt);
    record.rttMax = std::max(record.rttMax, rtt);
    ++record.rttCount;
    record.rttTotal = record.rttTotal > std::numeric_limits<int32_t>::max() - rtt ? std::numeric_limits<int32_t>::max()
                                                                                  : record.rttTotal + rtt;
    if (record.previousRtt != -1) {
        record.jitter += (std::abs(rtt - record.previousRtt) - record.jitter) * 0.0625;
    }
    record.previousRtt = rtt;
    if (record.rttGenerator != nullptr) {
        record.rttGenerator->samples.addSample(milliseconds);
    }
}

} // namespace tarnova
