#include "platform/data_protection/data_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tarnova::platform::DataProtection;
namespace fs = std::filesystem;

class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tn_dp_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        key = (dir / "protection.key").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    DataProtection::Binding binding(uint32_t uid = 1000, std::string machine = "machine-a") {
        return DataProtection::Binding{uid, std::move(machine)};
    }

    fs::path dir;
    std::string key;
};

TEST_F(DataProtectionTest, RoundTripCreatesAPrivateKeyAndHidesThePlainText) {
    DataProtection protection(key, binding());
    std::string sealed, opened, error;
    const std::string secret = "encrypted-password-bytes\x01\x02";
    ASSERT_TRUE(protection.protect(secret, sealed, error)) << error;
    EXPECT_EQ(sealed.find("encrypted-password"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(protection.unprotect(sealed, opened, error)) << error;
    EXPECT_EQ(opened, secret);

    // Equal texts seal differently (fresh nonce), and the empty text is a value like any other.
    std::string again;
    ASSERT_TRUE(protection.protect(secret, again, error));
    EXPECT_NE(again, sealed);
    std::string empty;
    ASSERT_TRUE(protection.protect("", empty, error));
    ASSERT_TRUE(protection.unprotect(empty, opened, error));
    EXPECT_EQ(opened, "");
}

TEST_F(DataProtectionTest, ValuesDoNotOpenForAnotherUserMachineKeyOrAfterTampering) {
    DataProtection protection(key, binding());
    std::string sealed, opened, error;
    ASSERT_TRUE(protection.protect("token", sealed, error));

    EXPECT_FALSE(DataProtection(key, binding(1001)).unprotect(sealed, opened, error));
    EXPECT_FALSE(DataProtection(key, binding(1000, "machine-b")).unprotect(sealed, opened, error));

    std::string other_key = (dir / "other.key").string();
    std::string unused;
    ASSERT_TRUE(DataProtection(other_key, binding()).protect("x", unused, error));
    EXPECT_FALSE(DataProtection(other_key, binding()).unprotect(sealed, opened, error));

    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string changed = sealed;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(protection.unprotect(changed, opened, error)) << "byte " << i;
    }
    for (std::string bad : {std::string(), std::string("token"), sealed.substr(0, sealed.size() - 1)}) {
        EXPECT_FALSE(protection.unprotect(bad, opened, error));
    }
    // Without its key file nothing opens, and unprotecting never creates one.
    fs::remove(key);
    EXPECT_FALSE(protection.unprotect(sealed, opened, error));
    EXPECT_FALSE(fs::exists(key));
}

TEST_F(DataProtectionTest, RefusesKeyFilesOthersCouldReadOrThatAreLinks) {
    DataProtection protection(key, binding());
    std::string sealed, opened, error;
    ASSERT_TRUE(protection.protect("token", sealed, error));

    ::chmod(key.c_str(), 0644);
    EXPECT_FALSE(protection.unprotect(sealed, opened, error));
    EXPECT_FALSE(protection.protect("x", opened, error));
    ::chmod(key.c_str(), 0600);
    EXPECT_TRUE(protection.unprotect(sealed, opened, error)) << error;

    std::string link = (dir / "link.key").string();
    fs::create_symlink(key, link);
    EXPECT_FALSE(DataProtection(link, binding()).unprotect(sealed, opened, error));
}

} // namespace
