#include "core/crash_handler_start.h"

#include "core/app_frame.h"
#include "core/constants.h"
#include "core/disk_storage.h"
#include "core/version.h"

#include "platform/crash/crash_reporter.h"
#include "platform/system/system_info.h"

#include <memory>

namespace tarnova {

namespace {
std::unique_ptr<platform::CrashHandlerProcess> handlerProcess;
constexpr int kHandlerStartTimeoutMs = 2500;
} // namespace

QString crashHandlerPath() {
    return QString::fromStdString(platform::executableDirectory()) + QLatin1Char('/') +
           QString::fromLatin1(kCrashHandlerProgram);
}

std::map<std::string, std::string> crashAnnotations(DiskStorage* storage, const std::string& coreLibraryVersion) {
    std::map<std::string, std::string> annotations{
        {"product", "Tarnova"},       {"platform", "linux-x86_64"},         {"build", buildType()},
        {"version", kProgramVersion}, {"core_version", coreLibraryVersion},
    };
    if (storage != nullptr) {
        try {
            std::string email = storage->user.email.read().toString().toStdString();
            if (!email.empty()) {
                annotations.emplace("email", email);
            }
        } catch (...) {
            // Without the e-mail the report is still worth having.
        }
    }
    return annotations;
}

bool startCrashHandler(const QDir& dataFolder, DiskStorage* storage) {
    std::string coreVersion = AppFrame::instance() != nullptr ? AppFrame::instance()->coreLibraryVersion() : "";
    auto annotations = crashAnnotations(storage, coreVersion);

    QDir folder(dataFolder);
    folder.mkdir(QStringLiteral("crashpad"));
    if (!folder.cd(QStringLiteral("crashpad"))) {
        return false;
    }
    std::string database = QDir::toNativeSeparators(folder.absolutePath()).toStdString();

    handlerProcess.reset();
    if (!platform::installFatalSignalHandlers(database, annotations).empty()) {
        return false;
    }
    handlerProcess = std::make_unique<platform::CrashHandlerProcess>();
    std::string error =
        handlerProcess->start(crashHandlerPath().toStdString(), database, {"--no-rate-limit"}, kHandlerStartTimeoutMs);
    if (!error.empty()) {
        handlerProcess.reset();
        return false;
    }
    return true;
}

} // namespace tarnova
