#pragma once

#include <QDir>
#include <QString>

namespace tarnova {

// Qt's generic configuration location followed by "/Tarnova"; creates nothing.
QDir dataFolder();

// Where the program's named mutexes live: a folder only the user can write. Qt's runtime location (from
// XDG_RUNTIME_DIR, or a private folder Qt makes) when it is usable, else the folder "locks" of the data folder.
QString lockFolder(const QDir& data);

} // namespace tarnova
