#include "account/account_host.h"

#include <atomic>

namespace tarnova {

namespace {
std::atomic<AccountHost*> currentHost{nullptr};
} // namespace

AccountHost* AccountHost::instance() {
    return currentHost.load();
}

void AccountHost::install(AccountHost* host) {
    currentHost.store(host);
}

} // namespace tarnova
