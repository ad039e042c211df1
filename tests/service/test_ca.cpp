#include "service/test_ca.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarnova_test_service {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

PkeyPtr make_key() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot make a key");
    return key;
}

std::string to_pem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "cannot write a certificate");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write a key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "cannot make an extension");
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "cannot add an extension");
}

X509Ptr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
    X509Ptr certificate(X509_new());
    check(certificate != nullptr, "cannot make a certificate");
    X509_set_version(certificate.get(), 2);
    static std::mt19937_64 serials{std::random_device{}()};
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serials() >> 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    return certificate;
}

} // namespace

struct TestCertificateAuthority::Keys {
    PkeyPtr key;
    X509Ptr certificate;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->certificate = make_certificate(keys_->key.get(), "Tarnova test CA", nullptr);
    X509* ca = keys_->certificate.get();
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "cannot sign the CA");
    certificate_pem_ = to_pem(ca);

    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("tarnova-test-ca-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    certificate_file_ = folder_ / "ca.pem";
    std::ofstream(certificate_file_) << certificate_pem_;
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

IssuedCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
    check(!names.empty(), "a certificate needs a name");
    PkeyPtr key = make_key();
    X509Ptr certificate = make_certificate(key.get(), names.front(), keys_->certificate.get());
    std::string alternative_names;
    for (const auto& name : names) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(name, ec);
        alternative_names += (alternative_names.empty() ? "" : ",") + std::string(ec ? "DNS:" : "IP:") + name;
    }
    X509* ca = keys_->certificate.get();
    add_extension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate.get(), ca, NID_ext_key_usage, "serverAuth");
    add_extension(certificate.get(), ca, NID_subject_alt_name, alternative_names);
    check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "cannot sign a certificate");
    return {to_pem(certificate.get()), to_pem(key.get())};
}

void TestCertificateAuthority::trust_in_this_process() const {
    ::setenv("SSL_CERT_FILE", certificate_file_.c_str(), 1);
}

const TestCertificateAuthority& TestCertificateAuthority::shared() {
    static const TestCertificateAuthority authority;
    static const bool trusted = (authority.trust_in_this_process(), true);
    (void)trusted;
    return authority;
}

} // namespace tarnova_test_service
