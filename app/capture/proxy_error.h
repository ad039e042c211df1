#pragma once

#include <QMetaType>

namespace tarnova {

// Failures the application turns into specific messages.
enum class ProxyErrorCode : int { DriverNotLoaded = 0, FirewallBlocked = 1, BadDriverVersion = 2 };

} // namespace tarnova

Q_DECLARE_METATYPE(tarnova::ProxyErrorCode)
