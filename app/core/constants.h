#pragma once

// Fixed tables and texts of the program, built once before main runs and never changed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <string>

namespace tarnova {

// One command of the network reset, run one process at a time in table order.
struct ResetCommand {
    QString program;
    QStringList arguments;
};
extern const std::array<ResetCommand, 13> kNetworkResetCommands;

// The crash-handler program, looked for next to the program's own executable (never the working directory).
inline constexpr const char* kCrashHandlerProgram = "tarnova_crash_handler";

// The installed-software roots that the generic game scanner walks, in order. Hive 0 is the machine-wide
// hive, 1 the current user's.
struct UninstallRegistryRoot {
    int hive;
    QString keyPath;
};
extern const std::array<UninstallRegistryRoot, 4> kUninstallRegistryRoots;

// Member names of one games-mapping entry.
namespace games_mapping_keys {
inline const QString app_id = QStringLiteral("app_id");
inline const QString epic_path = QStringLiteral("epic_path");
inline const QString other_paths = QStringLiteral("other_paths");
inline const QString steam_id = QStringLiteral("steam_id");
} // namespace games_mapping_keys

// Name of the program's copy of the Ultimate Performance power plan.
inline const QString kPowerPlanName = QStringLiteral("Ultimate Performance (Tarnova)");

// JSON member names, header names and fixed values of the remote-content requests and replies.
namespace remote_keys {
inline const QString answers = QStringLiteral("answers");
inline const QString app_id = QStringLiteral("app_id");
inline const QByteArray header_authorization = QByteArrayLiteral("Authorization");
inline const QString authenticated_path = QStringLiteral("authenticated_path");
inline const QString available_locales = QStringLiteral("available_locales");
inline const QByteArray banners = QByteArrayLiteral("banners");
inline const QString body_image_url = QStringLiteral("body_image_url");
inline const QString client_id = QStringLiteral("client_id");
inline const QString client_version = QStringLiteral("client_version");
inline const QString comment_placeholder = QStringLiteral("comment_placeholder");
inline const QString cooldown_hours = QStringLiteral("cooldown_hours");
inline const QString country = QStringLiteral("country");
inline const QString cycle_h = QStringLiteral("cycle_h");
inline const QString data = QStringLiteral("data");
inline const QString default_locale = QStringLiteral("default_locale");
inline const QString device_type = QStringLiteral("device_type");
inline const QString value_desktop = QStringLiteral("Desktop");
inline const QString dismiss_action = QStringLiteral("dismiss_action");
inline const QString dont_show_again = QStringLiteral("dont_show_again");
inline const QString emitter = QStringLiteral("emitter");
inline const QString value_desktop_client = QStringLiteral("desktop_client");
inline const QString enabled = QStringLiteral("enabled");
inline const QString event = QStringLiteral("event");
inline const QString event_name = QStringLiteral("event_name");
inline const QString event_params = QStringLiteral("event_params");
inline const QString expires_at = QStringLiteral("expires_at");
inline const QString fallback_url = QStringLiteral("fallback_url");
inline const QString feedback = QStringLiteral("feedback");
inline const QString first_published_at = QStringLiteral("first_published_at");
inline const QString form_id = QStringLiteral("form_id");
inline const QString group_name = QStringLiteral("group_name");
inline const QString user_behaviors = QStringLiteral("user_behaviors");
inline const QString id = QStringLiteral("id");
inline const QString rcm_survey_dismiss_submitted = QStringLiteral("rcm.survey.dismiss_submitted");
inline const QString rcm_survey_skip_submitted = QStringLiteral("rcm.survey.skip_submitted");
inline const QString rcm_survey_response_submitted = QStringLiteral("rcm.survey.response_submitted");
inline const QString is_required = QStringLiteral("is_required");
inline const QByteArray content_type_json = QByteArrayLiteral("application/json");
inline const QString key_schema_fill = QStringLiteral("key_schema_fill");
inline const QString locale = QStringLiteral("locale");
inline const QString metadata = QStringLiteral("metadata");
inline const QString name = QStringLiteral("name");
inline const QString form = QStringLiteral("form");
inline const QByteArray nps_surveys = QByteArrayLiteral("nps_surveys");
inline const QString onboarding_done = QStringLiteral("onboarding_done");
inline const QString open_url = QStringLiteral("open_url");
inline const QString order = QStringLiteral("order");
inline const QString os_name = QStringLiteral("os_name");
inline const QString value_windows = QStringLiteral("Windows");
inline const QString page = QStringLiteral("page");
inline const QString page_size = QStringLiteral("page_size");
inline const QString plan = QStringLiteral("plan");
inline const QString primary_action = QStringLiteral("primary_action");
inline const QString primary_action_text = QStringLiteral("primary_action_text");
inline const QString primary_button_action = QStringLiteral("primary_button_action");
inline const QString props = QStringLiteral("props");
inline const QString props_ver = QStringLiteral("props_ver");
inline const QString value_v1 = QStringLiteral("v1");
inline const QString question_id = QStringLiteral("question_id");
inline const QString question_title = QStringLiteral("question_title");
inline const QString questions = QStringLiteral("questions");
inline const QString results = QStringLiteral("results");
inline const QString row_count = QStringLiteral("row_count");
inline const QString score = QStringLiteral("score");
inline const QString session_id = QStringLiteral("session_id");
inline const QString slug = QStringLiteral("slug");
inline const QString start_tutorial = QStringLiteral("start_tutorial");
inline const QString starts_at = QStringLiteral("starts_at");
inline const QString submit_button = QStringLiteral("submit_button");
inline const QString subscription_state = QStringLiteral("subscription_state");
inline const QString survey_id = QStringLiteral("survey_id");
inline const QString survey_slug = QStringLiteral("survey_slug");
inline const QString target = QStringLiteral("target");
inline const QString target_params = QStringLiteral("target_params");
inline const QString timestamp = QStringLiteral("timestamp");
inline const QString tutorial = QStringLiteral("tutorial");
inline const QString type = QStringLiteral("type");
inline const QString url = QStringLiteral("url");
inline const QString user_city = QStringLiteral("user_city");
inline const QString user_country = QStringLiteral("user_country");
inline const QString user_country_name = QStringLiteral("user_country_name");
inline const QString user_ip = QStringLiteral("user_ip");
inline const QString user_isp_asn = QStringLiteral("user_isp_asn");
inline const QString user_isp_name = QStringLiteral("user_isp_name");
inline const QString user_state = QStringLiteral("user_state");
} // namespace remote_keys

// Number of remote-content key constants above.
inline constexpr int kRemoteKeyCount = 85;

} // namespace tarnova
