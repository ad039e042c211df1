#include <libtarnova/ping_protocols.h>

namespace libtarnova {

std::atomic<LowerPingProtocols::Code> LowerPingProtocols::m_user_protocols{LowerPingProtocols::automatic};
std::atomic<LowerPingProtocols::Code> LowerPingProtocols::m_remote_protocols{LowerPingProtocols::automatic};
std::atomic<UpperPingProtocols::Code> UpperPingProtocols::m_user_protocols{UpperPingProtocols::automatic};
std::atomic<UpperPingProtocols::Code> UpperPingProtocols::m_remote_protocols{UpperPingProtocols::automatic};

} // namespace libtarnova
