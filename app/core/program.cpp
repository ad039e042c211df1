#include "core/program.h"

#include "core/app_frame.h"
#include "core/command_line.h"
#include "core/crash_handler_start.h"
#include "core/data_folder.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "core/single_instance.h"
#include "core/version.h"

#include "platform/priority/priority.h"
#include "platform/signals/termination_signals.h"
#include "platform/system/system_info.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QSysInfo>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <unistd.h>

namespace tarnova {

namespace {

void attachLogWriters(AppFrame& app) {
    if (isOptionSet("debug-banners")) {
        auto console = std::make_shared<QmlConsoleLog>([&app](const QString& line) {
            QMetaObject::invokeMethod(
                &app, [&app, line]() { emit app.newLogLine(line); }, Qt::QueuedConnection);
        });
        console->addFilter(QStringLiteral("[ImagesCache]"));
        console->addFilter(QStringLiteral("BannerCarousel"));
        console->addFilter(QStringLiteral("[RemoteConfig]"));
        Log::create()->addWriter(console);
    }
    if (isOptionSet("logging")) {
        auto log = Log::instance() ? Log::instance() : Log::create();
        log->addWriter(std::make_shared<FileLog>("client.log", false));
        if (isOptionSet("log-to-console")) {
            log->addWriter(std::make_shared<ConsoleLog>());
        }
    }
}

void writeLogHeader(int argc, char** argv, const QString& systemDescription) {
    logInfo("Started: " + QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss dd/MM/yyyy")).toStdString());
    logInfo(std::string("Version: ") + kProgramVersion);
    logInfo(systemDescription.toStdString());
    logInfo("Hardware concurrency: " + std::to_string(platform::hardwareConcurrency()));
    std::string arguments = "Arguments: ";
    for (int i = 1; i < argc; ++i) {
        arguments += argv[i];
        arguments += ' ';
    }
    logInfo(arguments);
}

// SIGTERM, SIGINT and SIGHUP ask the application to quit from inside the running loop, so that the sign-out
// sequence can still wait for what it waits for, like a quit from the window.
void quitOnTerminationSignals(AppFrame& app) {
    int fd = platform::terminationSignalDescriptor();
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, &app]() {
        unsigned char signal = 0;
        while (::read(fd, &signal, 1) == 1) {
            logDebug("Signal " + std::to_string(signal) + " received, quitting");
        }
        app.requestQuit(true);
    });
}

// The `verify-proxy-rule` run: the result goes to the log, to standard output for scripts (each problem with
// its place on standard error), and to a message box for whoever started it from a desktop. The exit status
// tells a script whether the file is sound.
int verifyProxyRuleFile(const std::string& path, ProxyRuleFileCheck checkRuleFile) {
    const ProxyRuleCheck check =
        checkRuleFile ? checkRuleFile(path) : ProxyRuleCheck{"Error:\r\nRule checking is not available\r\n", {}};
    logInfo(check.result);
    std::fputs(check.result.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::fputs(check.located.c_str(), stderr);
    std::fflush(stderr);
    // Without a screen (offscreen or minimal platform) nobody could close the box.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("main", "Verify proxy rule file"),
                        QString::fromStdString(check.result), QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }
    return check.result.rfind("Success", 0) == 0 ? 0 : 1;
}

int run(int argc, char** argv, const AppFactory& createApp, ProxyRuleFileCheck checkRuleFile) {
    const std::string programVersion = kProgramVersion;

    CommandLineInterface commandLine;
    parseCommandLine(commandLine, argc, argv);

    QDir data = dataFolder();
    const bool dataFolderPrivate = makePrivateDataFolder(data);

    // The activation socket lives beside the lock in the user's private folder, so that each user's instances
    // find their own first instance and nobody else's.
    QString lockError;
    const QString locks = lockFolder(&lockError);
    NamedMutexHolder instanceMutex(locks, QString::fromLatin1(kInstanceMutexName));
    const QString serverName =
        locks.isEmpty() ? QString() : locks + QLatin1Char('/') + QString::fromLatin1(kInstanceServerName);
    if (!instanceMutex.owned()) {
        handOverToRunningInstance(serverName);
        instanceMutex.release();
        return 0;
    }

    // Without a display Qt would abort before anything is logged; such a start runs headless instead.
    const bool headless = platform::headlessFallbackNeeded();
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    // Failing to raise the priority leaves the program usable; it is reported once the log exists.
    const std::string priorityError = platform::raiseProcessPriority();

    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::unique_ptr<AppFrame> application = createApp(argc, argv, &commandLine);
    AppFrame& app = *application;
    AppFrame::setInstance(&app);
    quitOnTerminationSignals(app);

    const QString systemDescription =
        QStringLiteral("%1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());

    attachLogWriters(app);
    std::shared_ptr<Log> log = Log::instance();

    std::unique_ptr<QLocalServer> instanceServer;
    if (!serverName.isEmpty()) {
        instanceServer = startInstanceServer(serverName, &app, [&app]() { app.showMainWindow(); });
    }

    if (log) {
        connectCoreLibraryLog();
        writeLogHeader(argc, argv, systemDescription);
        if (!priorityError.empty()) {
            logWarning("Failed to increase process priority: " + priorityError);
        }
        if (headless) {
            logNotice("No display and no QT_QPA_PLATFORM: running headless");
        }
        if (!dataFolderPrivate) {
            logWarning("Cannot make the data folder private: " + data.absolutePath().toStdString());
        }
        if (serverName.isEmpty()) {
            logWarning("No private folder for the instance lock: " + lockError.toStdString());
        }
        if (!commandLine.unrecognized.empty()) {
            std::string names;
            for (const auto& argument : commandLine.unrecognized) {
                names += (names.empty() ? "" : " ") + argument;
            }
            logNotice("Options not in the table of allowed options: " + names);
        }
    }

    auto* storage = new DiskStorage(&app);
    QString storageError;
    if (!storage->open(data, storageError)) {
        delete storage;
        storage = nullptr;
    }

    if (!startCrashHandler(data, storage)) {
        QString handler = crashHandlerPath();
        if (!QFileInfo::exists(handler)) {
            logError("Could not set up crash handler: Missing " + QFileInfo(handler).absoluteFilePath().toStdString());
        } else {
            logError("Could not set up crash handler");
        }
    }

    if (storage == nullptr) {
        throw std::runtime_error("Cannot open disk storage: " + storageError.toStdString());
    }

    app.init(storage);

    QApplication::setApplicationVersion(QString::fromStdString(programVersion));
    QApplication::setApplicationName(QStringLiteral("tarnova"));
    // The icon comes with the user interface's resources; until they are built in there is none to set.
    const QString icon = QStringLiteral(":/qt/qml/tarnova/content/assets/images/icons/logo.svg");
    if (QFileInfo::exists(icon)) {
        QApplication::setWindowIcon(QIcon(icon));
    }

    installQtMessageHandler();

    logInfo("libtarnova version: " + app.coreLibraryVersion());

    qputenv("QML_DISABLE_DISK_CACHE", "0");
    qputenv("QT_QUICK_FLICKABLE_WHEEL_DECELERATION", "5000");

    if (isOptionSet("verify-proxy-rule")) {
        const int status = verifyProxyRuleFile(commandLine.verifyProxyRule, checkRuleFile);
        AppFrame::setInstance(nullptr);
        instanceServer.reset();
        log.reset();
        return status;
    }

    stopCollectingLoadWarnings();

    int result = QApplication::exec();

    logDebug("QApplication::exec returned");
    QCoreApplication::processEvents();
    AppFrame::setInstance(nullptr);
    instanceServer.reset();
    log.reset();
    return result;
}

} // namespace

int tarnovaMain(int argc, char** argv, const AppFactory& createApp, ProxyRuleFileCheck checkRuleFile) {
    try {
        return run(argc, argv, createApp, checkRuleFile);
    } catch (const std::exception& e) {
        // A fatal start-up error: no dialog; the text goes to the log when there is one and to standard error.
        logError(e.what(), true);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace tarnova
