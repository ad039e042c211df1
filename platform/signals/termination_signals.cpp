#include "platform/signals/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
    int saved = errno;
    auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

int terminationSignalDescriptor() {
    if (pipeFds[0] >= 0) {
        return pipeFds[0];
    }
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
    return pipeFds[0];
}

void restoreDefaultTerminationSignals() {
    for (int number : kSignals) {
        ::signal(number, SIG_DFL);
    }
}

} // namespace tarnova::platform
