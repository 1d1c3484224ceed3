// A real static mirror for integration tests: nginx on 127.0.0.1 serving one folder over TLS
// (HTTP/2 on), with a certificate issued by a `TestCa` made for the fixture.
//
//   launcher_test::NginxMirror mirror(release_dir);
//   options.extra_ca_pem = mirror.ca_pem();
//   Downloader::create({mirror.base_url()}, 1, options);
//
// The server runs from the constructor (which throws when nginx cannot start) until the
// destructor, which stops nginx and removes its configuration, certificates and logs.
#pragma once

#include "platform/process.hpp"
#include "support/loopback_browser.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher_test {

class NginxMirror {
public:
    explicit NginxMirror(const std::filesystem::path& folder);
    ~NginxMirror();
    NginxMirror(const NginxMirror&) = delete;
    NginxMirror& operator=(const NginxMirror&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;  // "https://127.0.0.1:{port}"
    const std::string& ca_pem() const { return ca_.cert_pem(); }

private:
    bool try_start(std::uint16_t port, const std::filesystem::path& folder);
    void stop();

    TestCa ca_{"nginx mirror CA"};
    TempDir work_;
    std::uint16_t port_ = 0;
    std::optional<launcher_core::platform::ChildProcess> child_;
};

}  // namespace launcher_test
