#include "core/app_frame.h"

#include "core/client_base.h"
#include "core/log.h"

#include "platform/system/system_info.h"

#include <libtarnova/plain.h>

namespace tarnova {

namespace {
AppFrame* appPointer = nullptr;
} // namespace

AppFrame::AppFrame(int& argc, char** argv, CommandLineInterface* commandLine)
    : QApplication(argc, argv), commandLine_(commandLine) {}

AppFrame::~AppFrame() {
    // A client base still running here (a start-up that ended early) is joined by its own destructor.
    clientBase_.reset();
    if (appPointer == this) {
        appPointer = nullptr;
    }
}

AppFrame* AppFrame::instance() {
    return appPointer;
}

void AppFrame::setInstance(AppFrame* app) {
    appPointer = app;
}

const std::string& AppFrame::coreLibraryVersion() {
    if (coreLibraryVersionKnown_) {
        return coreLibraryVersion_;
    }
    coreLibraryVersionKnown_ = true;
    std::string version = platform::sharedObjectVersion(reinterpret_cast<const void*>(&tarnova_error_to_string));
    if (version.size() >= 4 && version.compare(version.size() - 2, 2, ".0") == 0) {
        version.resize(version.size() - 2);
    }
    coreLibraryVersion_ = version;
    return coreLibraryVersion_;
}

bool AppFrame::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        onEventHandlerException(e.what());
    } catch (...) {
        onEventHandlerException("unknown exception");
    }
    return false;
}

} // namespace tarnova
