#include "core/data_folder.h"

#include "platform/instance_lock/named_mutex.h"

#include <QStandardPaths>

namespace tarnova {

QDir dataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tarnova"));
}

QString lockFolder(const QDir& data) {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        QString folder = runtime + QStringLiteral("/tarnova");
        if (platform::ensurePrivateDirectory(folder.toStdString()).empty()) {
            return folder;
        }
    }
    QString folder = data.filePath(QStringLiteral("locks"));
    platform::ensurePrivateDirectory(folder.toStdString());
    return folder;
}

} // namespace tarnova
