/*
 * Sets up a mirror folder with the real publisher. The constructor generates keys, writes the
 * first root, expiring 30 days from now, and starts nginx on the folder. `publish` releases a
 * source folder into the "live" channel with those keys. `settings` and `client_options` point a
 * launcher at that nginx and trust its CA.
 */
#include "support/published_mirror.hpp"

#include "download/downloader.hpp"
#include "publisher/root_writer.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace launcher_test {

using namespace launcher_core;

PublishedMirror::PublishedMirror(std::filesystem::path folder) : folder_(std::move(folder)) {
    auto generated = launcher_publisher::KeySet::generate(1, 1);
    // EXPECT records the failure and lets construction go on, with the default keys.
    EXPECT_TRUE(generated);
    if (generated) keys_ = *generated;
    auto root = launcher_publisher::write_first_root(folder_, keys_,
                                                     UtcTime::from_unix(UtcTime::now().unix_seconds() + 30 * 86400, 0));
    EXPECT_TRUE(root);
    if (root) embedded_root_ = *root;
    nginx_ = std::make_unique<NginxMirror>(folder_);
}

void PublishedMirror::publish(const std::filesystem::path& source, std::uint64_t version,
                              std::optional<launcher_publisher::LauncherInput> launcher,
                              std::optional<UtcTime> timestamp_expires) const {
    launcher_publisher::ReleaseOptions options;
    options.mirror = folder_;
    options.source = source;
    options.channel = "live";
    options.version = version;
    options.now = UtcTime::now();
    options.timestamp_expires = timestamp_expires;
    options.launcher = std::move(launcher);
    options.jobs = 2;
    auto published = launcher_publisher::publish_release(options, keys_);
    // On failure the test stops this helper here, with the publisher's message.
    ASSERT_TRUE(published) << core_error_to_string(published.error());
}

LauncherSettings PublishedMirror::settings(const std::filesystem::path& install_root) const {
    auto settings = LauncherSettings::defaults();
    settings.install_root = install_root;
    settings.channel = "live";
    // The nginx base URL is the only mirror.
    settings.mirror_urls = {nginx_->base_url()};
    settings.reserve_free_bytes = 0;
    settings.max_chunk_retries = 1;
    return settings;
}

http::ClientOptions PublishedMirror::client_options() const {
    auto options = mirror_client_options();
    // Without the fixture's CA, the client cannot verify nginx's certificate.
    options.extra_ca_pem = nginx_->ca_pem();
    return options;
}

}  // namespace launcher_test
