#include "interception/proxy_conn_owner.h"

#include "interception/file_name_template.h"

namespace tarnova {

std::string ownerToString(const ProxyConnOwner& owner) {
    return narrowLowByte(owner.name) + " (pid " + std::to_string(owner.pid) + ")";
}

} // namespace tarnova
