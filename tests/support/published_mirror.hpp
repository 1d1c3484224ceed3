// Releases made by the publisher from a source folder, signed with keys made for the test and
// served by nginx over TLS: what the update pipeline's end-to-end tests and the update tasks'
// integration tests fetch from. The first root is the updater's embedded one.
#pragma once

#include "publisher/key_set.hpp"
#include "publisher/release_publisher.hpp"
#include "records/signed_metadata.hpp"
#include "settings.hpp"
#include "http/client.hpp"
#include "support/nginx_mirror.hpp"
#include "utc_time.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace launcher_test {

class PublishedMirror {
public:
    // Makes the keys and the first root under `folder`, and starts nginx on it. Throws when
    // nginx cannot start; a failed key or root step fails the running test.
    explicit PublishedMirror(std::filesystem::path folder);

    // Publishes `source` as this version of the "live" channel, optionally with a launcher and
    // a timestamp expiring at the given time.
    void publish(const std::filesystem::path& source, std::uint64_t version,
                 std::optional<launcher_publisher::LauncherInput> launcher = std::nullopt,
                 std::optional<launcher_core::UtcTime> timestamp_expires = std::nullopt) const;

    // Settings that install into `install_root` from this mirror: no reserve, one retry.
    launcher_core::LauncherSettings settings(const std::filesystem::path& install_root) const;
    // The mirror client's options, trusting the test CA.
    launcher_core::http::ClientOptions client_options() const;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint16_t port() const { return nginx_->port(); }  // nginx's, on 127.0.0.1
    const launcher_core::SignedEnvelope& embedded_root() const { return embedded_root_; }

private:
    std::filesystem::path folder_;
    launcher_publisher::KeySet keys_;
    launcher_core::SignedEnvelope embedded_root_;
    std::unique_ptr<NginxMirror> nginx_;
};

}  // namespace launcher_test
