#pragma once

// The item the user interface shows web pages with (the reCAPTCHA page in its modal). This system has no
// embedded browser: the item hands its page to the user's default browser once it is shown in a visible window,
// and reports the hand-over through the same loading signals an embedded view would give.

#include <QQuickItem>
#include <QUrl>
#include <QVariant>

#include <memory>

class QTemporaryDir;

namespace tarnova {

class TNWebView : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString userDataFolder READ userDataFolder WRITE setUserDataFolder NOTIFY userDataFolderChanged)

public:
    enum LoadStatus { LoadStartedStatus = 0, LoadSucceededStatus = 1, LoadFailedStatus = 2 };
    Q_ENUM(LoadStatus)

    // Navigations to this host are refused, as a view refuses the addresses it keeps for itself.
    static constexpr const char* virtualHost = "tarnova.invalid";

    explicit TNWebView(QQuickItem* parent = nullptr);
    ~TNWebView() override;

    QUrl url() const { return url_; }
    void setUrl(const QUrl& value);
    QString userDataFolder() const { return userDataFolder_; }
    void setUserDataFolder(const QString& value);

    Q_INVOKABLE void loadHtml(const QString& html, const QString& baseUrl);
    Q_INVOKABLE void loadHtml(const QString& html) { loadHtml(html, QString()); }
    Q_INVOKABLE void reload();
    Q_INVOKABLE void updateLayout();

    // The document of the last loadHtml as it was handed on (with its base element).
    QString lastDocument() const { return lastDocument_; }

signals:
    void urlChanged();
    void userDataFolderChanged();
    void loadingChanged(QVariant loadRequest);
    void navigationCompleted(bool success, QUrl url);

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    bool isShown() const;
    void navigatePending();
    void navigate(const QUrl& target);
    void emitLoadingChanged(LoadStatus status, const QUrl& url);

    QUrl url_;
    QString userDataFolder_;
    QString pendingHtml_;
    bool urlPending_ = false;
    QString lastDocument_;
    std::unique_ptr<QTemporaryDir> documents_;
    QMetaObject::Connection windowVisible_;
};

} // namespace tarnova
