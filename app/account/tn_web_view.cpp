#include "account/tn_web_view.h"

#include "account/browser_opener.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

namespace tarnova {

TNWebView::TNWebView(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, false);
}

TNWebView::~TNWebView() = default;

bool TNWebView::isShown() const {
    return isVisible() && window() != nullptr && window()->isVisible() && width() > 0 && height() > 0;
}

void TNWebView::setUrl(const QUrl& value) {
    if (value == url_) {
        return;
    }
    url_ = value;
    emit urlChanged();
    urlPending_ = !url_.isEmpty();
    navigatePending();
}

void TNWebView::setUserDataFolder(const QString& value) {
    if (value == userDataFolder_) {
        return;
    }
    userDataFolder_ = value;
    emit userDataFolderChanged();
}

void TNWebView::loadHtml(const QString& html, const QString& baseUrl) {
    QString document = html;
    if (!baseUrl.isEmpty()) {
        const qsizetype head = document.indexOf(QLatin1String("</head>"), 0, Qt::CaseInsensitive);
        if (head >= 0) {
            document.insert(head, QStringLiteral("<base href=\"%1\">").arg(baseUrl));
        }
    }
    pendingHtml_ = document;
    navigatePending();
}

void TNWebView::reload() {
    if (!url_.isEmpty()) {
        urlPending_ = true;
        navigatePending();
    }
}

void TNWebView::updateLayout() {
    // The outside browser has its own window: what remains of a layout pass is to show what waits.
    navigatePending();
}

void TNWebView::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        QObject::disconnect(windowVisible_);
        if (data.window != nullptr) {
            windowVisible_ = connect(data.window, &QWindow::visibleChanged, this, [this]() { navigatePending(); });
        }
        QMetaObject::invokeMethod(this, &TNWebView::navigatePending, Qt::QueuedConnection);
    } else if (change == ItemVisibleHasChanged) {
        navigatePending();
    }
}

void TNWebView::navigatePending() {
    if (!isShown()) {
        return;
    }
    if (!pendingHtml_.isEmpty()) {
        // A document goes to the browser as a file only this user can read; a pending document wins over url.
        lastDocument_ = pendingHtml_;
        pendingHtml_.clear();
        urlPending_ = false;
        if (!documents_) {
            QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
            if (base.isEmpty()) {
                base = QDir::tempPath();
            }
            documents_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tarnova-page-XXXXXX"));
        }
        QFile file(documents_->filePath(QStringLiteral("page.html")));
        if (!documents_->isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(lastDocument_.toUtf8()) < 0) {
            emitLoadingChanged(LoadFailedStatus, QUrl());
            return;
        }
        file.close();
        navigate(QUrl::fromLocalFile(file.fileName()));
        return;
    }
    if (urlPending_) {
        urlPending_ = false;
        navigate(url_);
    }
}

void TNWebView::navigate(const QUrl& target) {
    emitLoadingChanged(LoadStartedStatus, target);
    const bool refused = target.host(QUrl::FullyDecoded) == QLatin1String(virtualHost);
    const bool opened = !refused && openInBrowser(target);
    emitLoadingChanged(opened ? LoadSucceededStatus : LoadFailedStatus, target);
    emit navigationCompleted(opened, target);
}

void TNWebView::emitLoadingChanged(LoadStatus status, const QUrl& url) {
    emit loadingChanged(
        QVariantMap{{QStringLiteral("status"), static_cast<int>(status)}, {QStringLiteral("url"), url}});
}

} // namespace tarnova
