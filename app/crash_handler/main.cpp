#include "platform/crash/crash_reporter.h"

int main(int argc, char** argv) {
    return tarnova::platform::runCrashHandlerProgram(argc, argv);
}
