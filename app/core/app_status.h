#pragma once

#include <QMetaType>

#include <cstdint>

namespace tarnova {

// The application status as the user interface and the log see it. 0 is named but never entered.
enum class AppStatus : int32_t {
    initialized = 0,
    started = 1,
    login = 2,
    loading_apps = 3,
    discover_network_interfaces = 4,
    network_map = 5,
    waiting_remote_config = 6,
    running = 7,
    do_logout = 8,
    logout = 9,
};

// The status's name as logged ("App status: %1%"); "unknown" for a value outside the table.
const char* appStatusName(AppStatus status);

} // namespace tarnova

Q_DECLARE_METATYPE(tarnova::AppStatus)
