#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarnova_test_service {

// A certificate and its private key, both in PEM.
struct IssuedCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// A certificate authority made fresh in memory (EC P-256 keys, SHA-256 signatures), with its certificate
// written to a file that OpenSSL's standard trust setting SSL_CERT_FILE can name. Nothing is installed on
// the machine; the file lives in a temporary folder removed with the object.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // A server certificate for the given names; entries that parse as IP addresses become IP entries,
    // the others DNS entries.
    IssuedCertificate issue(const std::vector<std::string>& names) const;

    const std::string& certificate_pem() const noexcept { return certificate_pem_; }
    const std::filesystem::path& certificate_file() const noexcept { return certificate_file_; }

    // Makes this CA the one OpenSSL's default verify paths trust in this process (SSL_CERT_FILE).
    void trust_in_this_process() const;

    // One CA for the whole test process, trusted on first use.
    static const TestCertificateAuthority& shared();

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificate_pem_;
    std::filesystem::path folder_;
    std::filesystem::path certificate_file_;
};

} // namespace tarnova_test_service
