#include "netifaces/netifaces_host.h"

#include <QPointer>

namespace tarnova {

namespace {
QPointer<NetworkInterfacesHost> theHost;
NetworkMapControl* theControl = nullptr;
} // namespace

NetworkInterfacesHost* NetworkInterfacesHost::instance() {
    return theHost.data();
}

void NetworkInterfacesHost::setInstance(NetworkInterfacesHost* host) {
    theHost = host;
}

NetworkMapControl::NetworkMapControl(QObject* parent) : QObject(parent) {
    theControl = this;
}

NetworkMapControl::~NetworkMapControl() {
    if (theControl == this) {
        theControl = nullptr;
    }
}

NetworkMapControl* NetworkMapControl::instance() {
    return theControl;
}

} // namespace tarnova
