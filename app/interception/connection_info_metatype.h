#pragma once

// The connection key as a Qt metatype, so that queued signals can carry it; kept apart from the key itself so
// that the key's code needs no Qt.

#include "interception/connection_info.h"

#include <QMetaType>

Q_DECLARE_METATYPE(tarnova::ConnectionInfo)

namespace tarnova {

// Registers the key as the queued-signal type "ProxyConn"; repeating it does no harm.
void registerConnectionInfoMetaType();

} // namespace tarnova
