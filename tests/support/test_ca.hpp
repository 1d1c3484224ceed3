// A certificate authority made for one test run: an EC P-256 key and a self-signed CA
// certificate, and server certificates it issues for 127.0.0.1 and localhost. Nothing is read
// from or written to the system's trust store; `write_cert_pem` puts the CA where a tool (curl,
// nginx) can read it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace launcher_test {

// A key and certificate in PEM form.
struct PemPair {
    std::string cert_pem;
    std::string key_pem;
};

class TestCa {
public:
    // `common_name` only tells two authorities apart in error messages.
    explicit TestCa(std::string common_name = "zoka test CA");
    // An authority kept from an earlier run (the demo's, in the build folder); throws when the
    // pair does not load or the key does not belong to the certificate.
    explicit TestCa(const PemPair& existing);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_pem() const;
    // A fresh key and a certificate for "127.0.0.1" and "localhost", valid for a day.
    PemPair issue_server_cert() const;
    void write_cert_pem(const std::filesystem::path& path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace launcher_test
