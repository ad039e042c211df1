#pragma once

// The user-interface languages the program is translated into, and the choice among them.

#include <QLocale>
#include <QString>

#include <vector>

namespace tarnova {

struct LocaleEntry {
    QLocale::Language language;
    QString name; // locale name, e.g. "en_US"; used by the user interface and the remote content
    QString code; // language code sent to the service, e.g. "en"
};

// The supported locales in table order.
const std::vector<LocaleEntry>& supportedLocales();

// The entry of `name` when it is not empty and supported, otherwise systemLocaleName().
const LocaleEntry& supportedLocale(const QString& name);

// The entry for the system's language, computed once per process: the first entry with that language, or
// "en_US". Only the language counts, never the country.
const LocaleEntry& systemLocaleName();

// The rule of systemLocaleName() for a given language.
const LocaleEntry& localeForLanguage(QLocale::Language language);

} // namespace tarnova
