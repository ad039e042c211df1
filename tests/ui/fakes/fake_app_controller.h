#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tarnova::uitest {

// Stands for AppController: what the interface reads and calls, with every call recorded for the tests.
// Opening addresses and analytics only record; nothing leaves the machine.
class FakeAppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString applicationLanguage MEMBER applicationLanguage_ NOTIFY applicationLanguageChanged)
    Q_PROPERTY(int applicationWindowSize MEMBER applicationWindowSize_ NOTIFY applicationWindowSizeChanged)
    Q_PROPERTY(bool proxyRunning MEMBER proxyRunning_ NOTIFY proxyRunningChanged)
    Q_PROPERTY(bool debugBanners MEMBER debugBanners_ NOTIFY debugBannersChanged)
    Q_PROPERTY(int numCommunityServers MEMBER numCommunityServers_ NOTIFY numCommunityServersChanged)
    // What getPortalApiBaseUrl and isPortalApiViaWscdn answer; tests set them.
    Q_PROPERTY(QString portalApiBaseUrl MEMBER portalApiBaseUrl_ NOTIFY portalApiBaseUrlChanged)
    Q_PROPERTY(bool portalApiViaWscdn MEMBER portalApiViaWscdn_ NOTIFY portalApiViaWscdnChanged)
    Q_PROPERTY(bool shortcutsEnabled MEMBER shortcutsEnabled_ NOTIFY shortcutsEnabledChanged)
    // Records: {event, properties}, addresses, {title, message}, profile property maps, proxy calls.
    Q_PROPERTY(QVariantList trackedEvents READ trackedEvents NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList openedUrls READ openedUrls NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList notifications READ notifications NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList profileProperties READ profileProperties NOTIFY recordsChanged)
    Q_PROPERTY(int startProxyCalls READ startProxyCalls NOTIFY recordsChanged)
    Q_PROPERTY(int stopProxyCalls READ stopProxyCalls NOTIFY recordsChanged)

public:
    Q_INVOKABLE void track(const QString& event, const QVariantMap& properties = {});
    Q_INVOKABLE void profileSet(const QVariantMap& properties);
    Q_INVOKABLE void openUrl(const QString& url);
    Q_INVOKABLE void showNotification(const QString& title, const QString& message);
    Q_INVOKABLE QString getPortalApiBaseUrl() const { return portalApiBaseUrl_; }
    Q_INVOKABLE bool isPortalApiViaWscdn() const { return portalApiViaWscdn_; }
    Q_INVOKABLE bool isShortcutsEnabled() const { return shortcutsEnabled_; }
    Q_INVOKABLE void startProxy();
    Q_INVOKABLE void stopProxy();
    // Forgets every record.
    Q_INVOKABLE void reset();

    QVariantList trackedEvents() const { return trackedEvents_; }
    QVariantList openedUrls() const { return openedUrls_; }
    QVariantList notifications() const { return notifications_; }
    QVariantList profileProperties() const { return profileProperties_; }
    int startProxyCalls() const { return startProxyCalls_; }
    int stopProxyCalls() const { return stopProxyCalls_; }

signals:
    void applicationLanguageChanged();
    void applicationWindowSizeChanged();
    void proxyRunningChanged();
    void debugBannersChanged();
    void numCommunityServersChanged();
    void portalApiBaseUrlChanged();
    void portalApiViaWscdnChanged();
    void shortcutsEnabledChanged();
    void recordsChanged();

private:
    QString applicationLanguage_ = QStringLiteral("en_US");
    int applicationWindowSize_ = 0;
    bool proxyRunning_ = false;
    bool debugBanners_ = false;
    int numCommunityServers_ = 0;
    QString portalApiBaseUrl_ = QStringLiteral("http://127.0.0.1:9");
    bool portalApiViaWscdn_ = false;
    bool shortcutsEnabled_ = false;
    QVariantList trackedEvents_;
    QVariantList openedUrls_;
    QVariantList notifications_;
    QVariantList profileProperties_;
    int startProxyCalls_ = 0;
    int stopProxyCalls_ = 0;
};

// Stands for ProfileController.
class FakeProfileController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString authToken MEMBER authToken_ NOTIFY authTokenChanged)
    Q_PROPERTY(QString ispContractName MEMBER ispContractName_ NOTIFY ispContractNameChanged)

signals:
    void authTokenChanged();
    void ispContractNameChanged();

private:
    QString authToken_;
    QString ispContractName_;
};

// Stands for GamePageController.
class FakeGamePageController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant autoFsRegion MEMBER autoFsRegion_ NOTIFY autoFsRegionChanged)
    Q_PROPERTY(bool continentSet MEMBER continentSet_ NOTIFY continentSetChanged)
    Q_PROPERTY(int appId MEMBER appId_ NOTIFY appIdChanged)

public:
    // Apps 1 to 3 exist ("Game 1" ...); any other id is unknown and gives an empty object.
    Q_INVOKABLE QVariantMap getAppInfoById(int appId) const;

signals:
    void autoFsRegionChanged();
    void continentSetChanged();
    void appIdChanged();

private:
    QVariant autoFsRegion_;
    bool continentSet_ = false;
    int appId_ = 0;
};

} // namespace tarnova::uitest
