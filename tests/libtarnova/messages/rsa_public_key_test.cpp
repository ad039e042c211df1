#include <libtarnova/rsa_public_key.h>

#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

using libtarnova::RsaPublicKey;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

template <typename Write> std::string pem_text(Write write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    EXPECT_EQ(write(bio.get()), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string public_pem(EVP_PKEY* key) {
    return pem_text([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

RsaPublicKey key_from(const std::string& pem) {
    return RsaPublicKey(pem.data(), pem.size());
}

// The service's side: one key pair for the whole suite, since generating RSA keys is slow.
class RsaPublicKeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pair_ = EVP_RSA_gen(2048); }
    static void TearDownTestSuite() {
        EVP_PKEY_free(pair_);
        pair_ = nullptr;
    }

    // Decrypts as the service does, with every OAEP parameter spelt out so that a mismatch on our side fails.
    static std::string decrypt(const std::string& cipher) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pair_, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 0);
        const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
        std::size_t size = 0;
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, cipher.size()) <= 0) {
            return "<size query failed>";
        }
        std::string plain(size, '\0');
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in, cipher.size()) <=
            0) {
            return "<decryption failed>";
        }
        plain.resize(size);
        return plain;
    }

    static inline EVP_PKEY* pair_ = nullptr;
};

} // namespace

TEST_F(RsaPublicKeyTest, EncryptsForTheServicePrivateKey) {
    RsaPublicKey key = key_from(public_pem(pair_));
    for (const std::string& plain : {std::string("correct horse battery staple"), std::string(),
                                     std::string(190, '\xff'), std::string("\0pass\0word", 10)}) {
        std::string cipher = "previous content";
        const libtarnova::Error error = key.encrypt(plain, cipher);
        ASSERT_TRUE(error.ok()) << error.what();
        EXPECT_EQ(cipher.size(), 256u);
        EXPECT_EQ(decrypt(cipher), plain);
    }

    std::string first;
    std::string second;
    ASSERT_TRUE(key.encrypt("same text", first).ok());
    ASSERT_TRUE(key.encrypt("same text", second).ok());
    EXPECT_NE(first, second) << "OAEP is randomised";
}

TEST_F(RsaPublicKeyTest, TextAboveTheOaepCapacityFails) {
    RsaPublicKey key = key_from(public_pem(pair_));
    std::string cipher;
    const libtarnova::Error error = key.encrypt(std::string(191, 'p'), cipher);
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error.view().substr(0, 22), "Cannot encrypt: error ");
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The key stays usable after a failure.
    ASSERT_TRUE(key.encrypt("short", cipher).ok());
    EXPECT_EQ(decrypt(cipher), "short");
}

TEST_F(RsaPublicKeyTest, MovedKeyStillEncryptsAndNothingIsReleasedTwice) {
    auto source = std::make_unique<RsaPublicKey>(key_from(public_pem(pair_)));
    RsaPublicKey moved(std::move(*source));
    source.reset();
    std::string cipher;
    ASSERT_TRUE(moved.encrypt("after move", cipher).ok());
    EXPECT_EQ(decrypt(cipher), "after move");

    Pkey other(EVP_RSA_gen(1024), EVP_PKEY_free);
    RsaPublicKey assigned = key_from(public_pem(other.get()));
    assigned = std::move(moved);
    ASSERT_TRUE(assigned.encrypt("after assignment", cipher).ok());
    EXPECT_EQ(cipher.size(), 256u) << "the 2048-bit key replaced the 1024-bit one";
    EXPECT_EQ(decrypt(cipher), "after assignment");
}

TEST_F(RsaPublicKeyTest, BadPemTextsThrowTheirReason) {
    Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    ASSERT_NE(ec, nullptr);

    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), pair_);
    ASSERT_GT(X509_sign(certificate.get(), pair_, EVP_sha256()), 0);

    const std::string good = public_pem(pair_);
    std::string broken_body = good;
    broken_body[40] = '!';

    struct Case {
        const char* name;
        std::string pem;
        const char* reason;
    };
    const Case cases[] = {
        {"EC key", public_pem(ec.get()), "The operation is not supported by the public key algorithm."},
        {"private key",
         pem_text([](BIO* bio) { return PEM_write_bio_PrivateKey(bio, pair_, nullptr, nullptr, 0, nullptr, nullptr); }),
         "Bad public key."},
        {"certificate", pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
         "Bad public key."},
        {"garbage", "not a key at all", "Bad public key."},
        {"empty", "", "Bad public key."},
        {"cut short", good.substr(0, good.size() / 2), "Bad public key."},
        {"corrupt base64", broken_body, "Bad public key."},
    };
    for (const Case& c : cases) {
        try {
            key_from(c.pem);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.reason) << c.name;
        }
        // The I/O thread's TLS reads OpenSSL's error queue; a failed key must not leave entries there.
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }
}

TEST_F(RsaPublicKeyTest, SizeAboveIntMaxIsRefusedBeforeReading) {
    const char byte = '-';
    EXPECT_THROW(RsaPublicKey(&byte, std::size_t{INT_MAX} + 1), boost::numeric::positive_overflow);
}
