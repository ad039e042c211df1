#include "core/constants.h"
#include "core/locale.h"
#include "core/memory_format.h"

#include <gtest/gtest.h>

using namespace tarnova;

namespace {

TEST(Locale, OnlyTheLanguageDecides) {
    const std::pair<QLocale::Language, const char*> rows[] = {
        {QLocale::English, "en_US"},    {QLocale::Portuguese, "pt_BR"}, {QLocale::Spanish, "es_ES"},
        {QLocale::Vietnamese, "vi_VN"}, {QLocale::Russian, "ru_RU"},    {QLocale::Chinese, "zh_CN"},
        {QLocale::Arabic, "ar_SA"},     {QLocale::French, "en_US"},     {QLocale::German, "en_US"},
    };
    for (const auto& [language, name] : rows) {
        EXPECT_EQ(localeForLanguage(language).name, name);
    }
}

TEST(Locale, StoredNameWinsOverTheSystem) {
    EXPECT_EQ(supportedLocale(QStringLiteral("ru_RU")).code, "ru");
    EXPECT_EQ(supportedLocale(QStringLiteral("zh_TW")).code, "zh_Hant");
    EXPECT_EQ(supportedLocale(QString()).name, systemLocaleName().name);
    EXPECT_EQ(supportedLocale(QStringLiteral("ru_ru")).name, systemLocaleName().name);
    EXPECT_EQ(supportedLocales().size(), 8u);
}

TEST(ConstantTables, OrderOfTheNetworkResetAndTheUninstallRoots) {
    EXPECT_EQ(kNetworkResetCommands.front().program, "ipconfig");
    EXPECT_EQ(kNetworkResetCommands.front().arguments, QStringList{"/release"});
    EXPECT_EQ(kNetworkResetCommands.back().arguments, (QStringList{"int", "teredo", "reset"}));
    const std::pair<int, bool> roots[] = {{0, false}, {0, true}, {1, false}, {1, true}};
    for (std::size_t i = 0; i < kUninstallRegistryRoots.size(); ++i) {
        EXPECT_EQ(kUninstallRegistryRoots[i].hive, roots[i].first);
        EXPECT_EQ(kUninstallRegistryRoots[i].keyPath.contains("WOW6432Node"), roots[i].second);
    }
    EXPECT_EQ(remote_keys::rcm_survey_dismiss_submitted, "rcm.survey.dismiss_submitted");
    EXPECT_EQ(remote_keys::content_type_json, QByteArray("application/json"));
}

TEST(MemoryFormat, SizesAndChanges) {
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0.000 KB"}, {1023, "0.999 KB"}, {1024, "1.00 KB"}, {1048576, "1.00 MB"}, {2147483648ULL, "2.00 GB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatByteSize(bytes), text);
    }
    EXPECT_EQ(formatByteSizeDelta(5, 5), "");
    EXPECT_EQ(formatByteSizeDelta(3145728, 1048576), " (-2.00 MB)");
    EXPECT_EQ(formatByteSizeDelta(0, 512), " (+0.500 KB)");
    EXPECT_EQ(formatByteSizeDelta(0, 2048), " (+2.00 KB)");
    EXPECT_EQ(formatCountDelta(3, 10), " (+7)");
    EXPECT_EQ(formatCountDelta(10, 3), " (-7)");
    EXPECT_EQ(formatCountDelta(4, 4), "");
}

} // namespace
