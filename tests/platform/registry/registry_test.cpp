#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarnova::platform;
namespace fs = std::filesystem;

namespace {

fs::path tempFolder(const std::string& name) {
    const auto folder = fs::temp_directory_path() / ("tarnova_registry_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

} // namespace

TEST(RegistryStore, WindowsKeySemantics) {
    auto store = std::make_shared<RegistryStore>();
    store->writeString(RegistryRoot::LocalMachine, L"SOFTWARE\\Vendor\\App", L"Zeta", L"1");
    store->writeString(RegistryRoot::LocalMachine, L"software\\VENDOR\\app", L"alpha", L"2");
    store->writeString(RegistryRoot::LocalMachine, L"Software\\Vendor\\App", L"ZETA", L"3");
    store->writeString(RegistryRoot::LocalMachine, L"SOFTWARE\\WOW6432Node\\Vendor\\App", L"Zeta", L"32-bit");

    RegistryKey key(store);
    ASSERT_TRUE(key.open(0, L"software\\vendor\\APP", false, 0));
    EXPECT_EQ(key.valueNames(), (std::vector<std::wstring>{L"Zeta", L"alpha"})); // insertion order
    std::wstring value;
    ASSERT_TRUE(key.readString(L"zeta", value));
    EXPECT_EQ(value, L"3");
    EXPECT_FALSE(key.readString(L"missing", value));
    EXPECT_TRUE(value.empty());

    RegistryKey wow(store);
    ASSERT_TRUE(wow.open(0, L"SOFTWARE\\Vendor\\App", false, 1));
    ASSERT_TRUE(wow.readString(L"Zeta", value));
    EXPECT_EQ(value, L"32-bit");

    RegistryKey parent(store);
    ASSERT_TRUE(parent.open(0, L"SOFTWARE", false, 2));
    EXPECT_EQ(parent.queryInfo(), std::make_pair(2u, 11u));
    EXPECT_EQ(parent.subKeyName(1, 11), L"WOW6432Node");
    EXPECT_FALSE(parent.subKeyName(1, 10));
    EXPECT_FALSE(parent.subKeyName(2, 100));

    EXPECT_FALSE(RegistryKey(store).open(1, L"SOFTWARE\\Vendor\\App", false, 0)); // the other root
    EXPECT_FALSE(RegistryKey(store).open(7, L"SOFTWARE", false, 0));
    RegistryKey writable(store);
    ASSERT_TRUE(writable.open(1, L"Software\\New", true, 0));
    EXPECT_TRUE(writable.writeString(L"v", L"w"));
    EXPECT_FALSE(key.writeString(L"v", L"w")); // opened for reading
}

TEST(RegistryStore, FileRoundTripAndErrors) {
    auto store = std::make_shared<RegistryStore>();
    store->writeString(RegistryRoot::CurrentUser, L"Software\\Valve\\Steam", L"SteamPath", L"/home/ü \"q\" \\x");
    store->createKey(RegistryRoot::LocalMachine, L"SOFTWARE\\Empty");
    const auto file = tempFolder("file") / "registry.reg";
    store->saveFile(file);
    const auto loaded = RegistryStore::loadFile(file);
    EXPECT_EQ(loaded->serialize(), store->serialize());
    RegistryKey key(loaded);
    std::wstring value;
    ASSERT_TRUE(key.open(1, L"software\\valve\\steam", false, 0) && key.readString(L"SteamPath", value));
    EXPECT_EQ(value, L"/home/ü \"q\" \\x");
    EXPECT_TRUE(RegistryKey(loaded).open(0, L"SOFTWARE\\Empty", false, 0));

    const std::pair<const char*, const char*> bad[] = {
        {"\"a\"=\"b\"\n", "registry:1: value outside a key"},
        {"[HKEY_USERS\\x]\n", "registry:1: unknown root key"},
        {"[HKEY_CURRENT_USER\\x\n", "registry:1: key line without ']'"},
        {"[HKCU\\x]\n\"a\"=\"b\n", "registry:2: quote not closed"},
        {"[HKCU\\x]\n\"a\"=\"b\\n\"\n", "registry:2: unknown escape"},
        {"[HKCU\\x]\n\"a\" \"b\"\n", "registry:2: expected '=' after the value name"},
        {"[HKCU\\x]\n\"a\"=\"b\" junk\n", "registry:2: text after the value"},
    };
    for (const auto& [text, message] : bad) {
        try {
            RegistryStore::parse(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_THROW(RegistryStore::loadFile(file.parent_path() / "absent.reg"), std::runtime_error);
}

TEST(LinuxRegistry, SteamRootAndDesktopEntries) {
    const auto home = tempFolder("home");
    const auto system = tempFolder("system");
    fs::create_directories(home / ".local/share/Steam/steamapps");
    fs::create_directories(home / ".local/share/applications");
    fs::create_directories(system / "applications");
    const auto bin = home / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "mygame") << "#!/bin/sh\n";
    chmod((bin / "mygame").c_str(), 0755);
    std::ofstream(home / ".local/share/applications/mygame.desktop")
        << "[Desktop Entry]\nType=Application\nName=My Game\nName[de]=Mein Spiel\nExec=env A=1 mygame %U\n"
           "Path=/opt/mygame\n[Desktop Action x]\nName=Other\n";
    std::ofstream(system / "applications/tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"/opt/my tool/run\" --x\n";
    std::ofstream(system / "applications/hidden.desktop") << "[Desktop Entry]\nType=Application\nName=H\nHidden=true\n";

    LinuxRegistry::Environment env{home.string(), "", system.string(), bin.string()};
    auto machine = std::make_shared<LinuxRegistry>(env);
    RegistryKey steam(machine);
    std::wstring value;
    ASSERT_TRUE(steam.open(1, L"Software\\Valve\\Steam", false, 2));
    ASSERT_TRUE(steam.readString(L"SteamPath", value));
    EXPECT_EQ(value, fs::canonical(home / ".local/share/Steam").wstring());
    EXPECT_FALSE(RegistryKey(machine).open(1, L"Software\\Epic Games\\EOS", false, 2));

    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    RegistryKey user(machine);
    ASSERT_TRUE(user.open(1, uninstall, false, 3));
    ASSERT_EQ(user.queryInfo()->first, 1u);
    RegistryKey entry(machine);
    ASSERT_TRUE(entry.open(1, uninstall + L"\\" + *user.subKeyName(0, 100), false, 3));
    ASSERT_TRUE(entry.readString(L"DisplayName", value));
    EXPECT_EQ(value, L"My Game");
    ASSERT_TRUE(entry.readString(L"DisplayIcon", value));
    EXPECT_EQ(value, (bin / "mygame").wstring());
    ASSERT_TRUE(entry.readString(L"InstallLocation", value));
    EXPECT_EQ(value, L"/opt/mygame");

    RegistryKey wide(machine);
    ASSERT_TRUE(wide.open(0, uninstall, false, 3));
    EXPECT_EQ(wide.queryInfo()->first, 2u);
    RegistryKey tool(machine);
    ASSERT_TRUE(tool.open(0, uninstall + L"\\tool.desktop", false, 3));
    ASSERT_TRUE(tool.readString(L"DisplayIcon", value));
    EXPECT_EQ(value, L"/opt/my tool/run");
    RegistryKey hidden(machine);
    ASSERT_TRUE(hidden.open(0, uninstall + L"\\hidden.desktop", false, 3));
    EXPECT_FALSE(hidden.readString(L"DisplayName", value));
    EXPECT_FALSE(RegistryKey(machine).open(0, uninstall + L"\\..\\..\\etc\\passwd", false, 3));
    EXPECT_FALSE(RegistryKey(machine).open(0, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                           false, 3));
    fs::remove_all(home);
    fs::remove_all(system);
}
