#include "account/browser_opener.h"

#include <QDesktopServices>

#include <mutex>

namespace tarnova {

namespace {
std::mutex openerMutex;
BrowserOpener installedOpener;
} // namespace

bool openInBrowser(const QUrl& url) {
    BrowserOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = installedOpener;
    }
    if (opener) {
        return opener(url);
    }
    return QDesktopServices::openUrl(url);
}

void setBrowserOpener(BrowserOpener opener) {
    std::lock_guard lock(openerMutex);
    installedOpener = std::move(opener);
}

} // namespace tarnova
