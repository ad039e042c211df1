#pragma once

// The ground floor of the program's application object: the one QApplication of the process, with what the
// frame and the lower subsystems may reach through it (the settings storage, the client base of the current
// epoch, the parsed command line, the core library's version) and the program's border for exceptions thrown
// by slots, timers and event handlers. The application object of the program derives from it and adds the
// session; nothing below the application object knows more of it than this.

#include "core/command_line.h"

#include <QApplication>
#include <QString>

#include <memory>
#include <string>

namespace tarnova {

class ClientBase;
class DiskStorage;

class AppFrame : public QApplication {
    Q_OBJECT

public:
    AppFrame(int& argc, char** argv, CommandLineInterface* commandLine);
    ~AppFrame() override;

    // The process-wide application pointer; set by the start-up after construction and cleared at tear-down.
    static AppFrame* instance();
    static void setInstance(AppFrame* app);

    // One-time initialisation with the opened storage, which the application object owns from here on.
    virtual void init(DiskStorage* storage) = 0;
    // Ends the program from inside the running event loop (signals, the user, a failed event handler).
    virtual void requestQuit(bool force) = 0;
    // Brings the main window to the front (a second instance asked for it).
    virtual void showMainWindow() = 0;

    DiskStorage* storage() const { return storage_; }
    std::shared_ptr<ClientBase> clientBase() const { return clientBase_; }
    CommandLineInterface* commandLine() const { return commandLine_; }

    // The core library's version as its file carries it (e.g. "5.21.3" for libtarnova.so.5.21.3.0), with a
    // trailing ".0" removed; empty when the file carries none. Computed once.
    const std::string& coreLibraryVersion();

signals:
    void newLogLine(QString msg);
    void dnsOptimizerInUseChanged(bool in_use);

protected:
    // Exceptions thrown by slots, timers and event handlers end here instead of in Qt's event loop.
    bool notify(QObject* receiver, QEvent* event) override;
    virtual void onEventHandlerException(const std::string& what) = 0;

    DiskStorage* storage_ = nullptr;
    std::shared_ptr<ClientBase> clientBase_;
    CommandLineInterface* commandLine_ = nullptr;

private:
    std::string coreLibraryVersion_;
    bool coreLibraryVersionKnown_ = false;
};

} // namespace tarnova
