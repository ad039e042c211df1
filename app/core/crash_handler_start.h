#pragma once

#include <QDir>
#include <QString>

#include <map>
#include <string>

namespace tarnova {

class DiskStorage;

// The crash handler: the folder "crashpad" of the data folder receives the reports. Fatal signals of this
// process are caught and dumped there, and the handler program next to our executable is started and waited
// for (2500 ms). Returns false when the handler program did not start and report ready in time; a second call
// replaces the handler and the annotations.
bool startCrashHandler(const QDir& dataFolder, DiskStorage* storage);

// The handler program's path: beside the running executable, never in the working directory.
QString crashHandlerPath();

// The annotations sent with every report: five build constants and versions, plus the stored e-mail when
// a storage is given and the e-mail is not empty.
std::map<std::string, std::string> crashAnnotations(DiskStorage* storage, const std::string& coreLibraryVersion);

} // namespace tarnova
