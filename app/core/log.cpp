#include "core/log.h"

#include <algorithm>

#include <libtarnova/plain.h>

#include <QDebug>
#include <QUtf8StringView>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnova {

namespace {

// The writer list is complete before other threads start; readers only need to see the pointer.
std::shared_ptr<Log> theLog;
std::atomic<Log*> logPointer{nullptr};
constexpr int kMaxLevel = Log::Debug;

// Set while this thread is inside Log::write: a writer that reports through Qt's message output (the console
// writer, or Qt warning about a writer's work) must not feed its own message back into the log, which would
// recurse without end.
thread_local bool insideLogWrite = false;

std::mutex loadWarningsMutex;
std::vector<std::string> collectedLoadWarnings;
std::atomic<bool> collectingLoadWarnings{true};
QtMessageHandler previousHandler = nullptr;

void logFormat(Log::Level level, const boost::format& format) {
    if (!isLogEnabled()) {
        return;
    }
    std::string text;
    try {
        text = format.str();
    } catch (...) {
        return;
    }
    Log::write(level, text);
}

} // namespace

std::shared_ptr<Log> Log::create() {
    if (theLog) {
        logError("Log has been already created");
        return theLog;
    }
    theLog = std::make_shared<Log>();
    logPointer.store(theLog.get(), std::memory_order_release);
    return theLog;
}

std::shared_ptr<Log> Log::instance() {
    return theLog;
}

void Log::addWriter(std::shared_ptr<Writer> writer) {
    writers_.push_front(std::move(writer));
}

void Log::write(Level level, std::string_view text, bool flush) {
    Log* log = logPointer.load(std::memory_order_acquire);
    if (log == nullptr || level > kMaxLevel) {
        return;
    }
    bool outer = !insideLogWrite;
    insideLogWrite = true;
    try {
        for (const auto& writer : log->writers_) {
            writer->write(level, text);
            if (flush) {
                writer->flush();
            }
        }
    } catch (...) {
        // A failing writer must not take the caller down; the writers after it do not get this message.
    }
    if (outer) {
        insideLogWrite = false;
    }
}

const char* Log::levelName(int level) {
    switch (level) {
    case Error:
        return "Error";
    case Warning:
        return "Warning";
    case Notice:
        return "Notice";
    case Info:
        return "Info ";
    case Debug:
        return "Debug";
    default:
        return "???";
    }
}

bool isLogEnabled() {
    return logPointer.load(std::memory_order_acquire) != nullptr;
}

void logError(std::string_view text, bool flush) {
    Log::write(Log::Error, text, flush);
}
void logWarning(std::string_view text, bool flush) {
    Log::write(Log::Warning, text, flush);
}
void logNotice(std::string_view text, bool flush) {
    Log::write(Log::Notice, text, flush);
}
void logInfo(std::string_view text, bool flush) {
    Log::write(Log::Info, text, flush);
}
void logDebug(std::string_view text, bool flush) {
    Log::write(Log::Debug, text, flush);
}

void logErrorFormat(const boost::format& format) {
    logFormat(Log::Error, format);
}
void logWarningFormat(const boost::format& format) {
    logFormat(Log::Warning, format);
}
void logInfoFormat(const boost::format& format) {
    logFormat(Log::Info, format);
}
void logDebugFormat(const boost::format& format) {
    logFormat(Log::Debug, format);
}

FileLog::FileLog(const std::string& path, bool append) : opened_(std::chrono::system_clock::now()) {
    auto fail = [&path]() -> std::runtime_error {
        return std::runtime_error("Cannot open " + path + " in write mode");
    };
    // Opened without truncation first: the checks below must pass before anything of the file is changed.
    // O_NONBLOCK keeps a planted FIFO from blocking the start.
    fd_ =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0), 0644);
    if (fd_ < 0) {
        throw fail();
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
        ::fcntl(fd_, F_SETFL, append ? O_APPEND : 0) != 0 || (!append && ::ftruncate(fd_, 0) != 0)) {
        ::close(fd_);
        fd_ = -1;
        throw fail();
    }
}

FileLog::~FileLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileLog::write(Log::Level level, std::string_view text) {
    // Wall-clock time since the file was opened; a clock set back before that shows as zero.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - opened_);
    auto ms = static_cast<unsigned long long>(std::max<long long>(elapsed.count(), 0));
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%02llu:%02u:%02u.%03u [", ms / 3600000ULL,
                  static_cast<unsigned>(ms / 60000ULL % 60), static_cast<unsigned>(ms / 1000ULL % 60),
                  static_cast<unsigned>(ms % 1000ULL));
    std::string line;
    line.reserve(text.size() + 32);
    line += stamp;
    line += Log::levelName(level);
    line += "] ";
    line += text;
    line += '\n';
    std::lock_guard lock(mutex_);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void FileLog::flush() {
    // Every line is handed to the kernel as it is written; there is no buffer of our own to empty.
}

void ConsoleLog::write(Log::Level level, std::string_view text) {
    QUtf8StringView view(text.data(), static_cast<qsizetype>(text.size()));
    switch (level) {
    case Log::Error:
        qCritical() << view;
        break;
    case Log::Warning:
        qWarning() << view;
        break;
    case Log::Notice:
    case Log::Info:
        qInfo() << view;
        break;
    case Log::Debug:
        qDebug() << view;
        break;
    }
}

QmlConsoleLog::QmlConsoleLog(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {}

void QmlConsoleLog::addFilter(const QString& filter) {
    std::lock_guard lock(mutex_);
    if (started_) {
        throw std::logic_error("Filters cannot be set after log starts");
    }
    filters_.push_back(filter);
}

void QmlConsoleLog::write(Log::Level level, std::string_view text) {
    QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        bool matches = filters_.empty();
        for (const auto& filter : filters_) {
            if (message.contains(filter)) {
                matches = true;
                break;
            }
        }
        if (!matches) {
            return;
        }
    }
    const char* colour = level == Log::Error ? "red" : level == Log::Warning ? "orange" : "";
    QString line = QStringLiteral("<font color='%1'>[%2] %3</font>")
                       .arg(QString::fromLatin1(colour), QString::fromLatin1(Log::levelName(level)), message);
    if (sink_) {
        sink_(line);
    }
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    int level = -1;
    switch (type) {
    case QtWarningMsg:
        level = Log::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = Log::Error;
        break;
    case QtInfoMsg:
        level = Log::Info;
        break;
    case QtDebugMsg:
        break;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
    if (level >= 0 && isLogEnabled() && !insideLogWrite) {
        QString line = QStringLiteral("%1:%2 %3: %4")
                           .arg(QString::fromUtf8(context.file ? context.file : ""))
                           .arg(context.line)
                           .arg(QString::fromUtf8(context.function ? context.function : ""), message);
        Log::write(static_cast<Log::Level>(level), line.toStdString());
    }
    if (type == QtWarningMsg && collectingLoadWarnings.load() &&
        message != QLatin1String("QQmlApplicationEngine failed to load component")) {
        std::lock_guard lock(loadWarningsMutex);
        collectedLoadWarnings.push_back(QStringLiteral("%1: %2")
                                            .arg(QString::fromUtf8(context.function ? context.function : ""), message)
                                            .toStdString());
    }
}

void installQtMessageHandler() {
    previousHandler = qInstallMessageHandler(qtMessageHandler);
}

std::vector<std::string> loadWarnings() {
    std::lock_guard lock(loadWarningsMutex);
    return collectedLoadWarnings;
}

void stopCollectingLoadWarnings() {
    collectingLoadWarnings.store(false);
}

namespace {
const std::string& corePrefix() {
    static const std::string prefix = "[libtarnova] ";
    return prefix;
}
} // namespace

void coreLogDebug(const char* text) {
    logDebug(corePrefix() + (text ? text : ""));
}
void coreLogWarning(const char* text) {
    logWarning(corePrefix() + (text ? text : ""));
}
void coreLogError(const char* text) {
    logError(corePrefix() + (text ? text : ""));
}

void connectCoreLibraryLog() {
    tarnova_log_set_debug_handler(coreLogDebug);
    tarnova_log_set_warning_handler(coreLogWarning);
    tarnova_log_set_error_handler(coreLogError);
}

} // namespace tarnova
