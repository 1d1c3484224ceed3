// A view over a real install root whose releases come from the publisher and are served by
// nginx over TLS: the set-up the view's integration tests share. A test writes its source
// folder, publishes, and builds its view from `view_init()` as the window bootstrap would.
#pragma once

#include "view/event_pump.hpp"
#include "view/launcher_view.hpp"

#include "publisher/key_set.hpp"
#include "records/file_entry.hpp"
#include "runtime/runtime.hpp"
#include "support/nginx_mirror.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace launcher_test {

class ViewMirrorFixture : public ::testing::Test {
protected:
    // Makes the signing keys and the first root (also the embedded one) and starts nginx.
    void SetUp() override;

    std::filesystem::path mirror_dir() const { return temp / "mirror"; }
    std::filesystem::path source() const { return temp / "source"; }
    std::filesystem::path root() const { return temp / "install"; }

    // Publishes the source folder as this version of the "live" channel, with the publisher's
    // default chunk sizes unless `chunk_params` says otherwise.
    void publish(std::uint64_t version, std::optional<launcher_core::ChunkParams> chunk_params = std::nullopt);

    // The view's inputs as the window bootstrap fills them, with the install root locked and
    // the real task spawner; only the mirror client learns to trust the test CA.
    launcher_ui::LauncherViewInit view_init();

    // Ticks the pump as the window's timer would until `done` holds; `after_tick` sees the
    // view after each tick. Fails the test when `limit` passes first or the pump asks to quit.
    void tick_until(launcher_ui::LauncherView& view, const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::minutes(2),
                    const std::function<void()>& after_tick = {});

    TempDir temp;
    launcher_publisher::KeySet keys;
    launcher_core::SignedEnvelope embedded_root;
    std::unique_ptr<NginxMirror> mirror;
    std::shared_ptr<launcher_core::runtime::Runtime> runtime = std::make_shared<launcher_core::runtime::Runtime>();
};

}  // namespace launcher_test
