#pragma once

// One running instance per user: the first instance holds a named mutex for its whole life and listens on a
// local server; a later start finds the mutex taken, asks the first to show its window and exits.

#include "platform/instance_lock/named_mutex.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

namespace tarnova {

inline constexpr const char* kInstanceMutexName = "Global\\{40a0c09c-965f-4cc1-9c33-27055e8d75c4}";
inline constexpr const char* kInstanceServerName = "TarnovaInstanceServer";

// Holds a named mutex. Owned unless another process holds it; a mutex that cannot be made at all also counts
// as owned, so that such a start behaves as the first instance.
class NamedMutexHolder {
public:
    NamedMutexHolder(const QString& folder, const QString& name);
    bool owned() const noexcept { return owned_; }
    void release() noexcept;

private:
    std::unique_ptr<platform::NamedMutex> mutex_;
    bool owned_ = true;
};

// The second instance's part: sends "show" to the running instance's server (500 ms to connect, 500 ms to
// write), reporting nothing either way.
void handOverToRunningInstance(const QString& serverName);

// The first instance's part: removes a stale server of the name and listens. Returns null (after logging
// "Failed to start IPC server for single instance activation") when it cannot listen. Each connection's first
// chunk is read; exactly "show" posts `activate` to `context`, twice through its event queue.
std::unique_ptr<QLocalServer> startInstanceServer(const QString& serverName, QObject* context,
                                                  std::function<void()> activate);

} // namespace tarnova
