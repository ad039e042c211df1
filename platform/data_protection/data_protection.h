#pragma once

// Protection of small secrets stored on disk (a saved password's encryption, a saved sign-in token): AES-256-GCM
// under a key that is bound to this user on this machine. The key is derived from a random secret in a key file
// that only its owner may read, the user's id and the machine's id; a protected value copied to another user or
// another machine therefore does not unprotect, and a changed byte makes unprotecting fail instead of giving
// something else.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnova::platform {

class DataProtection {
public:
    // Whom the protection is bound to besides the key file.
    struct Binding {
        uint32_t userId = 0;
        std::string machineId;
    };

    // The current user and this machine's id (/etc/machine-id, else /var/lib/dbus/machine-id).
    static Binding currentBinding();

    // `keyFile` is created, readable only by its owner, on the first protect.
    explicit DataProtection(std::string keyFile);
    DataProtection(std::string keyFile, Binding binding);

    // False with the reason in `error` when the key cannot be made or read; `out` is then untouched.
    bool protect(std::string_view plain, std::string& out, std::string& error) const;
    // False with the reason when the value is not ours, was changed, or the key is missing or not ours.
    bool unprotect(std::string_view data, std::string& out, std::string& error) const;

    const std::string& keyFile() const { return keyFile_; }

private:
    bool loadKey(bool create, unsigned char key[32], std::string& error) const;

    std::string keyFile_;
    Binding binding_;
};

} // namespace tarnova::platform
