#include "core/version.h"

namespace tarnova {

std::string buildInfoText() {
    return std::string(__DATE__) + " " + __TIME__;
}

std::string buildType() {
    return "Release";
}

} // namespace tarnova
