#pragma once

// The program's log: one process-wide object that exists only when a log option is given; without it every
// log call returns at once. Each message goes to every writer, the writer added last first.

#include <QString>
#include <QtGlobal>

#include <boost/format.hpp>

#include <chrono>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova {

class Log {
public:
    enum Level { Error = 0, Warning = 1, Notice = 2, Info = 3, Debug = 4 };

    class Writer {
    public:
        virtual ~Writer() = default;
        virtual void write(Level level, std::string_view text) = 0;
        virtual void flush() {}
    };

    // Returns the log, creating it when none exists; a second creation logs "Log has been already created".
    static std::shared_ptr<Log> create();
    static std::shared_ptr<Log> instance();

    // Puts the writer at the front of the list. Only during start-up, before other threads log.
    void addWriter(std::shared_ptr<Writer> writer);

    // Hands the text to every writer when the level is at most Debug and the log exists; a writer's exception
    // is swallowed. Any thread.
    static void write(Level level, std::string_view text, bool flush = false);

    static const char* levelName(int level);

private:
    std::forward_list<std::shared_ptr<Writer>> writers_;
};

bool isLogEnabled();

void logError(std::string_view text, bool flush = false);
void logWarning(std::string_view text, bool flush = false);
void logNotice(std::string_view text, bool flush = false);
void logInfo(std::string_view text, bool flush = false);
void logDebug(std::string_view text, bool flush = false);

// Render a format object with "%1%" placeholders and log it; a rendering error logs nothing.
void logErrorFormat(const boost::format& format);
void logWarningFormat(const boost::format& format);
void logInfoFormat(const boost::format& format);
void logDebugFormat(const boost::format& format);

// Writes each message as one line "hh:mm:ss.mmm [Level] text" with the time since the file was opened.
class FileLog : public Log::Writer {
public:
    // Truncates the file unless `append`. Throws std::runtime_error "Cannot open <path> in write mode" when
    // the file cannot be opened, also when the path names a symbolic link, a non-regular file or a file with
    // further hard links: a link planted in the working directory must not make the program overwrite another
    // file.
    FileLog(const std::string& path, bool append);
    ~FileLog() override;
    void write(Log::Level level, std::string_view text) override;
    void flush() override;

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::chrono::system_clock::time_point opened_;
};

// Passes each message to Qt's message output (quoted, as Qt's debug stream shows texts).
class ConsoleLog : public Log::Writer {
public:
    void write(Log::Level level, std::string_view text) override;
};

// The user interface's log window: only messages matching one of the filters, as coloured rich text.
class QmlConsoleLog : public Log::Writer {
public:
    explicit QmlConsoleLog(std::function<void(const QString&)> sink);
    // Throws std::logic_error "Filters cannot be set after log starts" once a message has been received.
    void addFilter(const QString& filter);
    void write(Log::Level level, std::string_view text) override;

private:
    std::function<void(const QString&)> sink_;
    std::mutex mutex_;
    std::vector<QString> filters_;
    bool started_ = false;
};

// Qt's messages into the log: warnings as Warning, critical and fatal as Error, info as Info; debug never.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void installQtMessageHandler();

// Warnings collected while the user interface's root component loads; collecting stops with the call below.
std::vector<std::string> loadWarnings();
void stopCollectingLoadWarnings();

// The core library's log hooks: "[libtarnova] " and the text, at Debug, Warning and Error.
void coreLogDebug(const char* text);
void coreLogWarning(const char* text);
void coreLogError(const char* text);
void connectCoreLibraryLog();

} // namespace tarnova
