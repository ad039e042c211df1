#pragma once

#include <libtarnova/error.h>
#include <libtarnova/export.h>

#include <cstddef>
#include <memory>
#include <string>

struct bio_st;
struct evp_pkey_st;
struct evp_pkey_ctx_st;

namespace libtarnova {

// The service's RSA public key. Encrypts short secrets (the sign-in password) with RSA-OAEP, SHA-256 as both the
// OAEP digest and the MGF1 digest, no label, so that they never leave the machine in the clear.
// Not thread-safe: every encrypt() reuses one prepared OpenSSL context.
class TARNOVA_API RsaPublicKey {
public:
    // From PEM text of a SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----"). Throws std::runtime_error with the
    // reason, or boost::numeric::positive_overflow for a size above INT_MAX; a constructed key is always ready.
    RsaPublicKey(const char* pem, std::size_t size);
    RsaPublicKey(RsaPublicKey&& other) noexcept;
    RsaPublicKey& operator=(RsaPublicKey&& other) noexcept;
    RsaPublicKey(const RsaPublicKey&) = delete;
    RsaPublicKey& operator=(const RsaPublicKey&) = delete;
    ~RsaPublicKey();

    // Stores the raw ciphertext of all of plain in out (the modulus size: 256 bytes for a 2048-bit key).
    // OAEP is randomised, so equal texts give different ciphertexts. Plain may hold at most the modulus size
    // minus 66 bytes.
    Error encrypt(const std::string& plain, std::string& out);

private:
    // The BIO stays alive with the key: it wraps the PEM text the key was read from.
    std::unique_ptr<bio_st, int (*)(bio_st*)> bio_;
    std::unique_ptr<evp_pkey_st, void (*)(evp_pkey_st*)> key_;
    std::unique_ptr<evp_pkey_ctx_st, void (*)(evp_pkey_ctx_st*)> context_;
};

// A password encrypted with the service's key, as the main program receives it to store it.
struct EncryptedPassword {
    std::string bytes;
};

} // namespace libtarnova
