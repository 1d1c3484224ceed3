/*
 * Gives the view's integration tests a signed release mirror served over TLS. SetUp generates the
 * keys, writes the first root into mirror_dir(), keeps that root as the embedded root and starts
 * the mirror on the same folder. publish() then adds releases to that folder. view_init() builds
 * view inputs that point at the mirror. tick_until() drives the view's pump. SetUp must run before
 * the other methods, because they all read keys, embedded_root or mirror.
 */
#include "view_mirror_fixture.hpp"

#include "lock.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "utc_time.hpp"
#include "view/operations.hpp"

#include <thread>
#include <utility>
#include <variant>

namespace launcher_test {

using namespace launcher_core;
using namespace launcher_ui;

void ViewMirrorFixture::SetUp() {
    auto generated = launcher_publisher::KeySet::generate(1, 1);
    ASSERT_TRUE(generated);
    keys = *generated;
    auto first = launcher_publisher::write_first_root(mirror_dir(), keys,
                                                      UtcTime::from_unix(UtcTime::now().unix_seconds() + 30 * 86400, 0));
    ASSERT_TRUE(first);
    embedded_root = *first;
    mirror = std::make_unique<NginxMirror>(mirror_dir());
}

void ViewMirrorFixture::publish(std::uint64_t version, std::optional<launcher_core::ChunkParams> chunk_params) {
    launcher_publisher::ReleaseOptions options;
    options.mirror = mirror_dir();
    options.source = source();
    options.channel = "live";
    options.version = version;
    options.now = UtcTime::now();
    options.jobs = 2;
    // The publisher's default chunk sizes, as the players' mirrors have them, unless a test needs
    // many requests to stop between.
    if (chunk_params) options.chunk_params = *chunk_params;
    auto published = launcher_publisher::publish_release(options, keys);
    ASSERT_TRUE(published) << core_error_to_string(published.error());
}

LauncherViewInit ViewMirrorFixture::view_init() {
    // If the lock cannot be taken, the test is marked failed, but the init is still returned, just
    // without an instance lock.
    auto lock = InstanceLock::try_acquire(root());
    EXPECT_TRUE(lock);
    LauncherViewInit in;
    in.settings = LauncherSettings::defaults();
    in.settings.install_root = root();
    in.settings.channel = "live";
    in.settings.mirror_urls = {mirror->base_url()};
    in.settings.reserve_free_bytes = 0;
    in.embedded_root = embedded_root;
    in.runtime = runtime;
    if (lock) in.instance_lock = std::make_shared<InstanceLock>(std::move(*lock));
    // The runtime pointer and the CA text are captured by value, so the spawner outlives this
    // call. Only UpdateCheck and UpdateGame tasks get the extra CA in their client options. Every
    // other task kind is spawned unchanged.
    in.seams.spawn_task = [runtime = runtime, ca = mirror->ca_pem()](ViewTask task) {
        auto trust = [&ca](UpdateTaskContext& context) { context.client_options.extra_ca_pem = ca; };
        if (auto* check = std::get_if<view_task::UpdateCheck>(&task)) trust(check->input.context);
        if (auto* update = std::get_if<view_task::UpdateGame>(&task)) trust(update->input.context);
        spawn_view_task(*runtime, std::move(task));
    };
    return in;
}

void ViewMirrorFixture::tick_until(LauncherView& view, const std::function<bool()>& done,
                                   std::chrono::seconds limit, const std::function<void()>& after_tick) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // ASSERT_LT returns from tick_until only, so the calling test body keeps running after a
        // timeout unless it checks for fatal failures.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "stuck at stage " << stage_name(view.stage) << ": " << view.status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The tick runs before after_tick, so the callback always sees the view after at least one
        // pump.
        ASSERT_FALSE(pump_tick(view).quit);
        if (after_tick) after_tick();
    }
}

}  // namespace launcher_test
