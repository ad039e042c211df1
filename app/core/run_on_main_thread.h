#pragma once

#include <QObject>

#include <functional>

namespace tarnova {

// Runs `function` later on the application's thread, and never when `context` has been destroyed by then.
// Returns at once; a null context posts nothing. Any thread.
void runOnMainThread(QObject* context, std::function<void()> function);

} // namespace tarnova
