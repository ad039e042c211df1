#pragma once

// The games the user has used lately: two lists, the apps switched on and those switched off, most recent
// first, stored in the setting `recent_apps` so that the order survives restarts; and the QML singleton that
// shows them and lets the user switch one on or off, add or remove one.

#include <QJsonArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <list>
#include <unordered_set>

namespace tarnova {

class App;
class AppsRegistry;
class DiskStorage;

class RecentApps : public QObject {
    Q_OBJECT

public:
    explicit RecentApps(DiskStorage* storage, QObject* parent = nullptr);

    void load(const AppsRegistry& registry);
    void save();
    void touch(App& app);
    void update_app_state(App& app);
    bool remove(App& app);
    void add(App& app, bool front);
    void clear();
    // Visits the switched-on apps, then the switched-off ones, until the visitor returns false. Apps destroyed
    // since they were listed (the registry goes at sign-out) are passed over.
    void for_each(const std::function<bool(App&)>& visitor) const;

signals:
    void changed();

private:
    std::list<QPointer<App>>& listOf(const App& app);
    static void erase(std::list<QPointer<App>>& list, int32_t id);

    DiskStorage* storage_;
    std::unordered_set<int32_t> listed_;
    std::list<QPointer<App>> enabled_apps_;
    std::list<QPointer<App>> disabled_apps_;
};

// What the controller needs of the application object and the network-map controller.
struct RecentAppsContext {
    std::function<AppsRegistry*()> registry;
    std::function<bool()> isRunning;           // the application's status is "running"
    std::function<bool()> networkMapCompleted; // the network map has completed its start-up
    std::function<bool()> smartOptimization;   // the setting smart_optimization2
    // Calls the handler once, with the result, when the next network-map ping task completes (while the
    // context object lives), and asks for an optimisation ping for the app.
    std::function<void(App&, QObject* context, std::function<void(bool)> handler)> pingForApp;
};

class RecentAppsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray recentApps READ recentApps NOTIFY recentAppsChanged)

public:
    RecentAppsController(RecentApps* recentApps, RecentAppsContext context, QObject* parent = nullptr);

    QJsonArray recentApps() const { return recentApps_; }
    Q_INVOKABLE bool getAppEnabled(int appId) const;
    Q_INVOKABLE bool setAppEnabled(int appId, bool enabled);
    Q_INVOKABLE void addApp(int appId);
    Q_INVOKABLE bool removeApp(int appId);

signals:
    void recentAppsChanged(const QJsonArray& connectionBar);

private:
    void refreshRecentApps();
    App* findListed(int appId) const;

    RecentApps* recent_;
    RecentAppsContext context_;
    QJsonArray recentApps_;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace tarnova
