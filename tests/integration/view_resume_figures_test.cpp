// A launcher started again after its download stopped: what the check says is left to download
// and what the download then counts must be one set of figures. The view runs the real tasks
// against a release served by nginx, over a chunk store that an earlier run left half filled.
#include "view/event_pump.hpp"
#include "view/format_bytes.hpp"
#include "view/launcher_view.hpp"
#include "view/operations.hpp"

#include "support/chunk_fixture.hpp"
#include "update/layout.hpp"
#include "view_mirror_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_ui;
namespace st = launcher_ui::launcher_stage;
using launcher_test::read_file;
using launcher_test::write_file;

class ViewResumeFigures : public launcher_test::ViewMirrorFixture {};

TEST_F(ViewResumeFigures, TheCheckSaysWhatTheDownloadHasLeftToCount) {
    write_file(source() / "client" / "game.bin", launcher_test::pseudo_random_bytes(1, 40'000));
    write_file(source() / "client.component.json",
               R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": []}})");
    write_file(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(2, 1'500'000));
    publish(1, ChunkParams{16384, 65536, 262144});

    // What the stopped run left: one chunk whole in the store, half of another in its partial file.
    std::vector<fs::path> chunks;
    for (const auto& entry : fs::recursive_directory_iterator(mirror_dir())) {
        if (entry.is_regular_file() && entry.path().extension() == ".chk") chunks.push_back(entry.path());
    }
    ASSERT_GE(chunks.size(), 3u);
    std::ranges::sort(chunks, std::greater<>(), [](const fs::path& p) { return fs::file_size(p); });
    const fs::path store = chunk_store_dir(root());
    fs::create_directories(store);
    fs::copy_file(chunks[0], store / chunks[0].filename());
    const std::string half = read_file(chunks[1]).substr(0, fs::file_size(chunks[1]) / 2);
    write_file(store / (chunks[1].stem().string() + ".part"), half);
    const std::uint64_t already_there = fs::file_size(chunks[0]) + half.size();

    LauncherViewInit in = view_init();
    in.account.slot = client_slot::Failed{"offline"};
    LauncherView view(std::move(in));
    start_update_check(view);
    tick_until(view, [&] { return !is_busy(view.stage) && !view.recovering; });
    const auto* offered = std::get_if<st::NotInstalled>(&view.stage);
    ASSERT_TRUE(offered) << view.status;
    const std::uint64_t left = offered->download_bytes;
    EXPECT_EQ(view.progress_detail, "Cần tải: " + format_bytes(left));

    // Slowed down, so that its figures are seen before it ends.
    view.settings.max_download_bytes_per_sec = 64 * 1024;
    start_update(view, false);
    tick_until(view, [&] { return view.download.has_value() || (!is_busy(view.stage) && !view.recovering); });
    ASSERT_TRUE(view.download) << view.status;
    EXPECT_GE(view.download->done, already_there);
    EXPECT_EQ(view.download->total, already_there + left) << "counted from " << view.download->done;

    view.pause_flag->store(true);
    tick_until(view, [&] { return !is_busy(view.stage) && !view.recovering; });
    EXPECT_EQ(view.stage, LauncherStage(st::Paused{})) << view.status;
}

}  // namespace
