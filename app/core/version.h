#pragma once

#include <string>

namespace tarnova {

// The program version: also Qt's application version, the log header's and the crash reports'.
inline constexpr const char* kProgramVersion = "5.21.3";

// "<date> <time>" of the build as the compiler gives them, e.g. "Mar  7 2025 14:02:11".
std::string buildInfoText();

// "Release".
std::string buildType();

} // namespace tarnova
