#pragma once

// Where the pages of sign-in (the identity provider's sign-in page, the portal) open: the user's default
// browser through Qt's desktop services. Tests install an opener of their own, so no browser is ever started.

#include <QUrl>

#include <functional>

namespace tarnova {

using BrowserOpener = std::function<bool(const QUrl&)>;

// Opens the address with the installed opener; false when it could not be handed on.
bool openInBrowser(const QUrl& url);
// Installs an opener; an empty one restores the default.
void setBrowserOpener(BrowserOpener opener);

} // namespace tarnova
