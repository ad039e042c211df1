#include "apps/recent_apps.h"

#include "apps/apps_registry.h"
#include "core/disk_storage.h"
#include "core/log.h"

#include <QJsonObject>
#include <QStringList>

namespace tarnova {

RecentApps::RecentApps(DiskStorage* storage, QObject* parent) : QObject(parent), storage_(storage) {}

std::list<QPointer<App>>& RecentApps::listOf(const App& app) {
    return app.is_enabled() ? enabled_apps_ : disabled_apps_;
}

void RecentApps::erase(std::list<QPointer<App>>& list, int32_t id) {
    list.remove_if([id](const QPointer<App>& app) { return !app || app->id().value == id; });
}

void RecentApps::add(App& app, bool front) {
    auto& list = listOf(app);
    if (front) {
        list.emplace_front(&app);
    } else {
        list.emplace_back(&app);
    }
    listed_.insert(app.id().value);
}

void RecentApps::touch(App& app) {
    if (!listed_.contains(app.id().value)) {
        add(app, true);
    } else {
        auto& list = listOf(app);
        if (list.empty() || list.front() == &app) {
            return;
        }
        auto found = std::find(list.begin(), list.end(), QPointer<App>(&app));
        if (found == list.end()) {
            return update_app_state(app);
        }
        list.splice(list.begin(), list, found);
    }
    emit changed();
    save();
}

void RecentApps::update_app_state(App& app) {
    const int32_t id = app.id().value;
    if (!listed_.contains(id)) {
        return;
    }
    auto& list = listOf(app);
    auto found = std::find(list.begin(), list.end(), QPointer<App>(&app));
    if (found != list.end()) {
        if (found == list.begin()) {
            return;
        }
        list.splice(list.begin(), list, found);
    } else {
        erase(&list == &enabled_apps_ ? disabled_apps_ : enabled_apps_, id);
        list.emplace_front(&app);
    }
    emit changed();
    save();
}

bool RecentApps::remove(App& app) {
    const int32_t id = app.id().value;
    if (!listed_.contains(id)) {
        return false;
    }
    erase(listOf(app), id);
    listed_.erase(id);
    emit changed();
    save();
    logDebug("Remove recent app " + std::to_string(id));
    return true;
}

void RecentApps::clear() {
    if (listed_.empty()) {
        return;
    }
    enabled_apps_.clear();
    disabled_apps_.clear();
    listed_.clear();
    emit changed();
}

void RecentApps::for_each(const std::function<bool(App&)>& visitor) const {
    for (const auto* list : {&enabled_apps_, &disabled_apps_}) {
        for (const auto& app : *list) {
            if (app && !visitor(*app)) {
                return;
            }
        }
    }
}

void RecentApps::load(const AppsRegistry& registry) {
    clear();
    const QString text = storage_->state.recent_apps.read().toString();
    logDebug("[RecentApps] load: " + text.toStdString());
    if (!text.isEmpty()) {
        for (const QString& part : text.split(QLatin1Char(','))) {
            bool ok = false;
            const int id = part.toInt(&ok);
            if (!ok) {
                continue;
            }
            App* app = registry.get_app(libtarnova::AppID(id));
            if (app && !listed_.contains(app->id().value)) {
                add(*app, false);
            }
        }
    }
    for (const auto& [key, app] : registry.apps()) {
        if (app->is_enabled() && !listed_.contains(app->id().value)) {
            add(*app, false);
        }
    }
    emit changed();
}

void RecentApps::save() {
    QStringList ids;
    for_each([&ids](App& app) {
        ids.append(QString::number(app.id().value));
        return true;
    });
    const QString text = ids.join(QLatin1Char(','));
    logDebug("[RecentApps] save: " + text.toStdString());
    storage_->state.recent_apps.write(text);
}

RecentAppsController::RecentAppsController(RecentApps* recentApps, RecentAppsContext context, QObject* parent)
    : QObject(parent), recent_(recentApps), context_(std::move(context)) {
    refreshRecentApps();
    connect(recent_, &RecentApps::changed, this, &RecentAppsController::refreshRecentApps);
}

void RecentAppsController::refreshRecentApps() {
    // The connections follow the current list. They are cut here rather than with a context object deleted
    // later, since a refresh may run from one of them and the old ones must not fire again meanwhile.
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
    recentApps_ = QJsonArray();
    recent_->for_each([this](App& app) {
        QString routeSelection;
        switch (app.route_selection_method()) {
        case RouteSelectionMethod::AutomaticFs:
            routeSelection = QStringLiteral("auto");
            break;
        case RouteSelectionMethod::StaticFs:
            routeSelection = QStringLiteral("manual");
            break;
        case RouteSelectionMethod::CommunityServer:
            routeSelection = QStringLiteral("community_server");
            break;
        case RouteSelectionMethod::Undefined:
            break;
        }
        QJsonObject item;
        item[QStringLiteral("id")] = app.id().value;
        item[QStringLiteral("name")] = app.name();
        item[QStringLiteral("category")] = app.category();
        item[QStringLiteral("routeSelection")] = routeSelection;
        item[QStringLiteral("serverUnavailable")] = app.static_fs_has_no_routes();
        item[QStringLiteral("icon")] = QStringLiteral("image://appicon/%1").arg(app.id().value);
        item[QStringLiteral("enabled")] = app.is_enabled();
        connections_.push_back(connect(&app, &App::route_selection_method_changed, this, [this] {
            if (context_.isRunning && context_.isRunning()) {
                refreshRecentApps();
            }
        }));
        recentApps_.append(item);
        return true;
    });
    emit recentAppsChanged(recentApps_);
}

App* RecentAppsController::findListed(int appId) const {
    App* found = nullptr;
    recent_->for_each([&](App& app) {
        if (app.id().value == appId) {
            found = &app;
            return false;
        }
        return true;
    });
    return found;
}

bool RecentAppsController::getAppEnabled(int appId) const {
    App* app = findListed(appId);
    return app && app->is_enabled();
}

bool RecentAppsController::setAppEnabled(int appId, bool enabled) {
    logDebug("Recent app " + std::to_string(appId) + ": enabled=" + (enabled ? "true" : "false"));
    App* app = findListed(appId);
    if (!app) {
        logError("Recent app " + std::to_string(appId) + " not found");
        return false;
    }
    if (app->is_enabled() == enabled) {
        return true;
    }
    if (enabled) {
        if (!app->has_fs_choice()) {
            return false;
        }
        const bool ready = context_.networkMapCompleted && context_.networkMapCompleted();
        const bool smart = context_.smartOptimization && context_.smartOptimization();
        if ((ready && !smart) || !context_.pingForApp) {
            app->enable();
        } else {
            QPointer<App> guarded(app);
            context_.pingForApp(*app, app, [guarded](bool result) {
                logInfo(std::string("Recent app, network map completed: result=") + (result ? "true" : "false"));
                if (guarded) {
                    guarded->enable();
                }
            });
        }
    } else {
        app->disable();
    }
    refreshRecentApps();
    return true;
}

void RecentAppsController::addApp(int appId) {
    AppsRegistry* registry = context_.registry ? context_.registry() : nullptr;
    if (App* app = registry ? registry->get_app(libtarnova::AppID(appId)) : nullptr) {
        recent_->touch(*app);
    }
}

bool RecentAppsController::removeApp(int appId) {
    AppsRegistry* registry = context_.registry ? context_.registry() : nullptr;
    App* app = registry ? registry->get_app(libtarnova::AppID(appId)) : nullptr;
    return app && recent_->remove(*app);
}

} // namespace tarnova
