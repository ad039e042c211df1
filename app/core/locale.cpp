#include "core/locale.h"

namespace tarnova {

const std::vector<LocaleEntry>& supportedLocales() {
    static const std::vector<LocaleEntry> table{
        {QLocale::English, QStringLiteral("en_US"), QStringLiteral("en")},
        {QLocale::Portuguese, QStringLiteral("pt_BR"), QStringLiteral("pt")},
        {QLocale::Spanish, QStringLiteral("es_ES"), QStringLiteral("es")},
        {QLocale::Vietnamese, QStringLiteral("vi_VN"), QStringLiteral("vi")},
        {QLocale::Russian, QStringLiteral("ru_RU"), QStringLiteral("ru")},
        {QLocale::Chinese, QStringLiteral("zh_CN"), QStringLiteral("zh_Hans")},
        {QLocale::Chinese, QStringLiteral("zh_TW"), QStringLiteral("zh_Hant")},
        {QLocale::Arabic, QStringLiteral("ar_SA"), QStringLiteral("ar")},
    };
    return table;
}

const LocaleEntry& localeForLanguage(QLocale::Language language) {
    for (const auto& entry : supportedLocales()) {
        if (entry.language == language) {
            return entry;
        }
    }
    return supportedLocales().front();
}

const LocaleEntry& systemLocaleName() {
    static const LocaleEntry& entry = localeForLanguage(QLocale::system().language());
    return entry;
}

const LocaleEntry& supportedLocale(const QString& name) {
    if (!name.isEmpty()) {
        for (const auto& entry : supportedLocales()) {
            if (entry.name == name) {
                return entry;
            }
        }
    }
    return systemLocaleName();
}

} // namespace tarnova
