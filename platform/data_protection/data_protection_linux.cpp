#include "platform/data_protection/data_protection.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnova::platform {

namespace {

// "TNDP" and the format version; also the additional authenticated data, so a value of another format or
// version cannot pass for this one.
constexpr char kMagic[5] = {'T', 'N', 'D', 'P', 1};
constexpr std::size_t kMagicSize = sizeof(kMagic);
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSecretSize = 32;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Moves all `size` bytes through `io` (::read or ::write), going on after interruptions; false on an error or
// an early end of file.
template <typename Byte, typename Io> bool transferAll(int fd, Byte* buffer, std::size_t size, Io io) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = io(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, unsigned char* buffer, std::size_t size) {
    return transferAll(fd, buffer, size, ::read);
}

bool writeAll(int fd, const unsigned char* buffer, std::size_t size) {
    return transferAll(fd, buffer, size, ::write);
}

} // namespace

DataProtection::Binding DataProtection::currentBinding() {
    Binding binding;
    binding.userId = static_cast<uint32_t>(::getuid());
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !line.empty()) {
            binding.machineId = line;
            break;
        }
    }
    return binding;
}

DataProtection::DataProtection(std::string keyFile) : DataProtection(std::move(keyFile), currentBinding()) {}

DataProtection::DataProtection(std::string keyFile, Binding binding)
    : keyFile_(std::move(keyFile)), binding_(std::move(binding)) {}

bool DataProtection::loadKey(bool create, unsigned char key[32], std::string& error) const {
    unsigned char secret[kSecretSize];
    int fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            // Another process made it meanwhile: read theirs.
            fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        } else if (fd >= 0) {
            bool written =
                RAND_bytes(secret, sizeof(secret)) == 1 && writeAll(fd, secret, sizeof(secret)) && ::fsync(fd) == 0;
            ::close(fd);
            if (!written) {
                ::unlink(keyFile_.c_str());
                error = "Cannot write the protection key";
                return false;
            }
            fd = ::open(keyFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        error = errno == ENOENT ? std::string("No protection key") : systemError("Cannot open the protection key");
        return false;
    }
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!usable || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
        info.st_size != static_cast<off_t>(kSecretSize)) {
        ::close(fd);
        // A key others could read or replace would protect nothing.
        error = "The protection key is not a private file of this user";
        return false;
    }
    bool read = readAll(fd, secret, sizeof(secret));
    ::close(fd);
    if (!read) {
        error = "Cannot read the protection key";
        return false;
    }

    // The key file alone is not enough: the user's id and the machine's id enter the key.
    std::string info_text = "tarnova data protection\n" + std::to_string(binding_.userId) + "\n" + binding_.machineId;
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    std::size_t length = 32;
    bool derived = context && EVP_PKEY_derive_init(context.get()) > 0 &&
                   EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) > 0 &&
                   EVP_PKEY_CTX_set1_hkdf_key(context.get(), secret, sizeof(secret)) > 0 &&
                   EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const unsigned char*>(info_text.data()),
                                               static_cast<int>(info_text.size())) > 0 &&
                   EVP_PKEY_derive(context.get(), key, &length) > 0 && length == 32;
    OPENSSL_cleanse(secret, sizeof(secret));
    if (!derived) {
        error = "Cannot derive the protection key";
        return false;
    }
    return true;
}

bool DataProtection::protect(std::string_view plain, std::string& out, std::string& error) const {
    unsigned char key[32];
    if (!loadKey(true, key, error)) {
        return false;
    }
    std::string result(kMagic, kMagicSize);
    result.resize(kMagicSize + kNonceSize + plain.size() + kTagSize);
    auto* nonce = reinterpret_cast<unsigned char*>(result.data() + kMagicSize);
    auto* cipher = nonce + kNonceSize;
    auto* tag = cipher + plain.size();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    bool sealed =
        context && RAND_bytes(nonce, kNonceSize) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic),
                          static_cast<int>(kMagicSize)) == 1 &&
        EVP_EncryptUpdate(context.get(), cipher, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher + length, &final_length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    if (!sealed) {
        error = "Cannot encrypt";
        return false;
    }
    out = std::move(result);
    return true;
}

bool DataProtection::unprotect(std::string_view data, std::string& out, std::string& error) const {
    if (data.size() < kMagicSize + kNonceSize + kTagSize || data.compare(0, kMagicSize, {kMagic, kMagicSize}) != 0) {
        error = "Not a protected value";
        return false;
    }
    unsigned char key[32];
    if (!loadKey(false, key, error)) {
        return false;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + kMagicSize);
    const auto* cipher = nonce + kNonceSize;
    const std::size_t cipherSize = data.size() - kMagicSize - kNonceSize - kTagSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, cipher + cipherSize, kTagSize);
    std::string plain(cipherSize, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic),
                          static_cast<int>(kMagicSize)) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, cipher,
                          static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        error = "The protected value does not belong to this user on this machine, or was changed";
        return false;
    }
    out = std::move(plain);
    return true;
}

} // namespace tarnova::platform
