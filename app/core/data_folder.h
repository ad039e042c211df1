#pragma once

#include <QDir>
#include <QString>

namespace tarnova {

// Qt's generic configuration location followed by "/Tarnova"; creates nothing.
QDir dataFolder();

// Creates the data folder when missing and makes it private to its owner (0700). False when either fails.
bool makePrivateDataFolder(const QDir& data);

// Where the program's named mutexes and its activation socket live: a folder only the user can write,
// $XDG_RUNTIME_DIR/tarnova or else the folder "locks" of the data folder (the pending-restart marker finds the
// same one). Empty, with the reason in `error`, when no private folder can be made.
QString lockFolder(QString* error = nullptr);

} // namespace tarnova
