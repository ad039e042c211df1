// The service's public key arrives as PEM text over the network: any text must give a ready key or an
// exception, never a crash or a half-made key.
// Only our thin wrapper is instrumented: Debian has no sanitizer build of OpenSSL, so coverage stops at the
// PEM and key calls and a fault inside OpenSSL itself would go unseen here.
#include <libtarnova/rsa_public_key.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        libtarnova::RsaPublicKey key(reinterpret_cast<const char*>(data), size);
        std::string cipher;
        const libtarnova::Error error = key.encrypt("fuzz password", cipher);
        // A tiny modulus cannot hold OAEP padding: a failure is fine, a success must fill the output.
        if (error.ok() && cipher.empty()) {
            std::abort();
        }
        libtarnova::RsaPublicKey moved(std::move(key));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
