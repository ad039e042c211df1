#include "interception/connection_info_metatype.h"

namespace tarnova {

void registerConnectionInfoMetaType() {
    qRegisterMetaType<ConnectionInfo>("ProxyConn");
}

} // namespace tarnova
