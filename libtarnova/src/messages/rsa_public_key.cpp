#include <libtarnova/rsa_public_key.h>

#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace libtarnova {

namespace {

// Failures leave entries in OpenSSL's per-thread error queue; the I/O thread also runs TLS, whose error
// checks would mistake a stale entry for their own failure.
[[noreturn]] void fail(const char* text) {
    ERR_clear_error();
    throw std::runtime_error(text);
}

} // namespace

RsaPublicKey::RsaPublicKey(const char* pem, std::size_t size)
    : bio_(nullptr, BIO_free), key_(nullptr, EVP_PKEY_free), context_(nullptr, EVP_PKEY_CTX_free) {
    const int length = boost::numeric_cast<int>(size);
    bio_.reset(BIO_new_mem_buf(pem, length));
    if (!bio_) {
        fail("Cannot allocate BIO memory buffer.");
    }
    key_.reset(PEM_read_bio_PUBKEY(bio_.get(), nullptr, nullptr, nullptr));
    if (!key_) {
        fail("Bad public key.");
    }
    context_.reset(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!context_) {
        fail("Cannot create encryption context.");
    }
    const int init_result = EVP_PKEY_encrypt_init(context_.get());
    if (init_result == -2) {
        fail("The operation is not supported by the public key algorithm.");
    }
    if (init_result != 1) {
        fail("Cannot initialize encryption context due to unknown error.");
    }
    if (EVP_PKEY_CTX_set_rsa_padding(context_.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
        fail("Cannot set padding");
    }
    // MGF1 follows the OAEP digest when no separate one is set.
    if (EVP_PKEY_CTX_set_rsa_oaep_md(context_.get(), EVP_sha256()) <= 0) {
        fail("Cannot set digest algorithm.");
    }
}

RsaPublicKey::RsaPublicKey(RsaPublicKey&& other) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&& other) noexcept = default;
RsaPublicKey::~RsaPublicKey() = default;

Error RsaPublicKey::encrypt(const std::string& plain, std::string& out) {
    const auto* input = reinterpret_cast<const unsigned char*>(plain.data());
    std::size_t needed = 0;
    const int size_result = EVP_PKEY_encrypt(context_.get(), nullptr, &needed, input, plain.size());
    if (size_result <= 0) {
        ERR_clear_error();
        return Error("Cannot compute size of encrypted data: error {}", size_result);
    }
    out.assign(needed, '\0');
    const int result =
        EVP_PKEY_encrypt(context_.get(), reinterpret_cast<unsigned char*>(out.data()), &needed, input, plain.size());
    if (result <= 0) {
        ERR_clear_error();
        return Error("Cannot encrypt: error {}", result);
    }
    // The size query gives an upper bound; OAEP output is exactly the modulus size, but trust what was written.
    out.resize(needed);
    return Error::success();
}

} // namespace libtarnova
