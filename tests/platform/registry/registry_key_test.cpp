#include "platform/registry/registry_key.h"

#include <gtest/gtest.h>

using namespace tarnova::platform;

namespace {

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override { RegistryKey::clearStore(); }
    void TearDown() override { RegistryKey::clearStore(); }
};

TEST_F(RegistryKeyTest, OpenFindsOnlyWhatExistsAndNamesAreCaseInsensitive) {
    RegistryKey missing;
    EXPECT_FALSE(missing.open(registry_current_user, L"Software\\Tarnova", false));
    EXPECT_FALSE(missing.isOpen());
    RegistryKey noRoot;
    EXPECT_FALSE(noRoot.create(2, L"Software\\Tarnova"));
    EXPECT_FALSE(noRoot.open(2, L"Software", false));

    RegistryKey created;
    ASSERT_TRUE(created.create(registry_current_user, L"Software\\Tarnova\\Tweaks"));
    ASSERT_TRUE(created.writeDword(L"GameDVR", 1));
    RegistryKey again;
    ASSERT_TRUE(again.open(registry_current_user, L"SOFTWARE\\tarnova\\tweaks", false));
    uint32_t value = 0;
    ASSERT_TRUE(again.readDword(L"gamedvr", value));
    EXPECT_EQ(value, 1u);
    RegistryKey otherRoot;
    EXPECT_FALSE(otherRoot.open(registry_local_machine, L"Software\\Tarnova\\Tweaks", false)) << "roots are apart";
}

TEST_F(RegistryKeyTest, ReadsRespectTheirSizesAndStringsCarryTheirTerminator) {
    RegistryKey key;
    ASSERT_TRUE(key.create(registry_local_machine, L"System\\Values"));
    key.setQword(L"Wide", 0x1122334455667788ULL);
    uint32_t dword = 7;
    EXPECT_FALSE(key.readDword(L"Wide", dword)) << "an 8-byte value does not fit";
    uint64_t qword = 0;
    ASSERT_TRUE(key.readQword(L"Wide", qword));
    EXPECT_EQ(qword, 0x1122334455667788ULL);

    ASSERT_TRUE(key.writeString(L"Empty", L""));
    EXPECT_EQ(key.valueSize(L"Empty"), 2u) << "the NUL alone";
    const std::wstring longText(3000, L'x');
    ASSERT_TRUE(key.writeString(L"Long", longText + L"\U0001F3AE"));
    std::wstring read;
    ASSERT_TRUE(key.readString(L"Long", read));
    EXPECT_EQ(read, longText + L"\U0001F3AE") << "longer than the first buffer, and outside the basic plane";
    EXPECT_FALSE(key.readString(L"Missing", read));
    EXPECT_TRUE(read.empty());

    const std::vector<std::wstring> names = {L"Wide", L"Empty", L"Long"};
    EXPECT_EQ(key.valueNames(), names);
    EXPECT_TRUE(key.deleteValue(L"empty"));
    EXPECT_FALSE(key.hasValue(L"Empty"));
    RegistryKey bare;
    ASSERT_TRUE(bare.create(registry_local_machine, L"System\\Bare"));
    EXPECT_TRUE(bare.valueNames().empty());
}

TEST_F(RegistryKeyTest, ReadOnlyKeysRefuseWritesAndTheSettersThrow) {
    RegistryKey writer;
    ASSERT_TRUE(writer.create(registry_current_user, L"Software\\Tarnova"));
    RegistryKey reader;
    ASSERT_TRUE(reader.open(registry_current_user, L"Software\\Tarnova", false));
    EXPECT_FALSE(reader.writeDword(L"Value", 1));
    try {
        reader.setDword(L"Value", 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot set DWORD 'Value' (error 5)");
    }
    RegistryKey closed;
    EXPECT_THROW(closed.setQword(L"Value", 1), std::logic_error);
    EXPECT_FALSE(closed.writeString(L"Value", L"x"));
}

TEST_F(RegistryKeyTest, SubKeysAreWalkedByIndexWithTheLongestNameFromTheQuery) {
    RegistryKey key;
    for (const wchar_t* name : {L"Uninstall\\Steam App 730", L"Uninstall\\Battle.net", L"Uninstall\\A\\Deeper"}) {
        RegistryKey child;
        ASSERT_TRUE(child.create(registry_local_machine, std::wstring(L"Software\\") + name));
    }
    ASSERT_TRUE(key.open(registry_local_machine, L"Software\\Uninstall", false));
    const auto info = key.queryInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->subKeyCount, 3u) << "direct sub-keys only";
    EXPECT_EQ(info->longestSubKeyName, 13u);
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < info->subKeyCount; ++i) {
        if (auto name = key.subKeyName(i, info->longestSubKeyName + 1)) {
            names.push_back(*name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"Battle.net", L"Steam App 730"}));
    EXPECT_FALSE(key.subKeyName(3, 100));
    EXPECT_FALSE(key.subKeyName(2, 5)) << "name longer than the buffer";
    EXPECT_FALSE(key.subKeyName(0, UINT32_MAX));
}

} // namespace
