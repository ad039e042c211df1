#include "core/data_folder.h"

#include "platform/instance_lock/reboot_marker.h"

#include <QFile>
#include <QStandardPaths>

namespace tarnova {

QDir dataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tarnova"));
}

bool makePrivateDataFolder(const QDir& data) {
    if (!data.mkpath(QStringLiteral("."))) {
        return false;
    }
    // The folder holds the user's protected credentials: only its owner may read or enter it, also when an
    // older run made it with the default mode.
    return QFile::setPermissions(data.absolutePath(),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                     QFile::WriteUser | QFile::ExeUser);
}

QString lockFolder(QString* error) {
    std::string reason;
    std::string folder = platform::userLockDirectory(reason);
    if (error != nullptr) {
        *error = QString::fromStdString(reason);
    }
    return QString::fromStdString(folder);
}

} // namespace tarnova
