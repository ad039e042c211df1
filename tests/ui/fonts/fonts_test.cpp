// The module's font files: every private-use code point that the interface addresses has a glyph in the font
// that the interface draws it with, and the text faces cover the text they are used for.
#include <QFile>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <gtest/gtest.h>
#include <vector>

namespace {

QRawFont load(const char* file) {
    QFile f(QStringLiteral(":/qt/qml/tarnova/content/fonts/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QRawFont(f.readAll(), 16);
}

struct FontCase {
    const char* file;
    const char* family;
    std::vector<char32_t> codePoints;
};

const std::vector<FontCase>& cases() {
    static const std::vector<FontCase> all = {
        {"TarnovaIcons-Solid.ttf",
         "Tarnova Icons Solid",
         {0xE012, 0xE025, 0xE027, 0xE099, 0xE0FE, 0xE12E, 0xE17C, 0xE18B, 0xE196, 0xE1E9, 0xE250, 0xE36A, 0xE3D6,
          0xE479, 0xE494, 0xE59B, 0xE59E, 0xE5B9, 0xE5DF, 0xE5E3, 0xE609, 0xE630, 0xE685, 0xE7ED, 0xF002, 0xF004,
          0xF005, 0xF007, 0xF00C, 0xF00D, 0xF011, 0xF013, 0xF015, 0xF021, 0xF03A, 0xF04B, 0xF04D, 0xF053, 0xF054,
          0xF056, 0xF057, 0xF058, 0xF059, 0xF05A, 0xF05B, 0xF05E, 0xF060, 0xF061, 0xF062, 0xF063, 0xF067, 0xF068,
          0xF06A, 0xF06E, 0xF070, 0xF071, 0xF077, 0xF078, 0xF085, 0xF08B, 0xF08D, 0xF08E, 0xF090, 0xF0AC, 0xF0C5,
          0xF0DC, 0xF0E7, 0xF104, 0xF105, 0xF111, 0xF11B, 0xF11C, 0xF129, 0xF12A, 0xF142, 0xF177, 0xF178, 0xF1AB,
          0xF1C0, 0xF1F8, 0xF201, 0xF21E, 0xF233, 0xF245, 0xF28D, 0xF2A8, 0xF2D1, 0xF2DB, 0xF2EC, 0xF33D, 0xF35D,
          0xF376, 0xF447, 0xF475, 0xF476, 0xF4B6, 0xF538, 0xF58C, 0xF59C, 0xF626, 0xF690, 0xF6AC, 0xF6FF, 0xF854,
          0xF883, 0xF884, 0xF8DA, 0xF8DD, 0xF8F6}},
        {"TarnovaIcons-Regular.ttf", "Tarnova Icons Regular", {0xF004}},
        {"TarnovaIcons-Brands.ttf", "Tarnova Icons Brands", {0xF392}},
        {"TarnovaIcons-Custom.ttf", "Tarnova Icons Custom", {0xE007, 0xE00E, 0xE012}},
    };
    return all;
}

TEST(ModuleFonts, IconFontsHaveEveryCodePointTheInterfaceUses) {
    for (const auto& c : cases()) {
        const QRawFont font = load(c.file);
        ASSERT_TRUE(font.isValid()) << c.file;
        EXPECT_EQ(font.familyName(), QLatin1String(c.family)) << c.file;
        for (char32_t cp : c.codePoints)
            EXPECT_TRUE(font.supportsCharacter(cp)) << c.file << " lacks U+" << std::hex << uint32_t(cp);
    }
}

TEST(ModuleFonts, IconGlyphsAreNotEmpty) {
    // A mapped code point whose glyph has no outline would draw nothing: check the drawn and aliased ones.
    const QRawFont solid = load("TarnovaIcons-Solid.ttf");
    const QRawFont custom = load("TarnovaIcons-Custom.ttf");
    for (auto [font, cp] : std::vector<std::pair<const QRawFont*, char32_t>>{{&solid, 0xE025},
                                                                             {&solid, 0xF2EC},
                                                                             {&solid, 0xF6AC},
                                                                             {&solid, 0xF8DA},
                                                                             {&solid, 0xF8F6},
                                                                             {&solid, 0xE36A},
                                                                             {&custom, 0xE007},
                                                                             {&custom, 0xE00E},
                                                                             {&custom, 0xE012}}) {
        const QString text = QString::fromUcs4(&cp, 1);
        const auto glyphs = font->glyphIndexesForString(text);
        ASSERT_EQ(glyphs.size(), 1);
        EXPECT_FALSE(font->pathForGlyph(glyphs.at(0)).isEmpty()) << "U+" << std::hex << uint32_t(cp);
    }
}

TEST(ModuleFonts, TextFacesCoverTheirText) {
    const QString latin = QStringLiteral("ABCXYZabcxyz0123456789%.,:;!?-");
    for (const char* file :
         {"Ubuntu-Regular.ttf", "Ubuntu-Light.ttf", "Ubuntu-Medium.ttf", "Ubuntu-Bold.ttf", "TarnovaDisplay-Light.ttf",
          "TarnovaDisplay-Regular.ttf", "TarnovaDisplay-Bold.ttf", "TarnovaDisplay-UltraBold.ttf"}) {
        const QRawFont font = load(file);
        ASSERT_TRUE(font.isValid()) << file;
        for (QChar ch : latin)
            EXPECT_TRUE(font.supportsCharacter(ch)) << file << " lacks " << ch.toLatin1();
    }
    // The languages of the interface beyond Latin that "Ubuntu" draws itself (Vietnamese and Chinese come
    // from the system's fallback fonts).
    const QRawFont ubuntu = load("Ubuntu-Regular.ttf");
    for (QChar ch : QStringLiteral("ãçéõñРусский"))
        EXPECT_TRUE(ubuntu.supportsCharacter(ch)) << int(ch.unicode());
    EXPECT_EQ(load("Ubuntu-Medium.ttf").familyName(), QLatin1String("Ubuntu"));
    // "Inter" is bundled from Debian's fonts-inter at build time.
    const QRawFont inter = load("Inter-Regular.otf");
    ASSERT_TRUE(inter.isValid());
    EXPECT_EQ(inter.familyName(), QLatin1String("Inter"));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
