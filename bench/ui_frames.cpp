// Frames of the launcher window on the offscreen platform at scale 1: the view in `Updating` with
// the progress, its detail and the status changing every frame, rendered into the tree and the
// window's content repainted whole (all 1024 x 768 of it), 1,000 times. Prints the time and
// the heap allocations per frame (first frame apart), and whether any image was decoded or any
// font made after the first frame.
// Arguments: an optional frame count (fewer frames for a run under callgrind), and "--whole" to
// draw every element of every frame again instead of reusing the last frame where nothing
// changed (the comparison the frame reuse is measured against).
// Goals: <= 2 ms a frame; allocations per frame small and flat; nothing decoded or made after
// the first frame.
#include "qt/fonts.hpp"
#include "qt/launcher_window.hpp"
#include "qt/skin_images.hpp"
#include "view/format_bytes.hpp"
#include "view/launcher_view.hpp"

#include <QApplication>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int frames = 1000;
    bool whole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--whole") == 0) {
            whole = true;
        } else if (const int count = std::atoi(argv[i]); count >= 4) {
            frames = count;
        } else {
            std::fprintf(stderr, "usage: ui_frames [frames (4 or more)] [--whole]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    (void)launcher_ui::register_embedded_fonts();

    launcher_ui::LauncherViewInit init;
    init.settings = launcher_core::LauncherSettings::defaults();
    init.site_url = "https://lacvan.example";
    auto view = std::make_shared<launcher_ui::LauncherView>(std::move(init));
    view->stage = launcher_ui::launcher_stage::Updating{};
    view->progress_phase = launcher_core::UpdatePhase::Downloading;

    launcher_ui::LauncherWindow window(1.0f, std::chrono::steady_clock::now());
    launcher_ui::LauncherViewWidget& widget = *window.view_widget();
    widget.hooks.apply_shape = [](float) {};
    widget.set_frame_reuse(!whole);
    view->seams.notify = launcher_ui::LauncherViewWidget::notifier(&widget);
    window.set_root_view(view);
    window.show();
    QCoreApplication::processEvents();

    constexpr std::uint64_t kTotal = 3ull << 30;
    std::vector<double> millis;
    std::vector<std::uint64_t> allocations;
    std::vector<double> render_millis;  // the render into the tree alone
    std::vector<std::uint64_t> render_allocs;
    std::size_t decoded_after_first = 0;
    std::size_t fonts_after_first = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const std::uint64_t done = kTotal / static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(frame);
        // What the event pump writes for a download report.
        view->progress = static_cast<float>(frame) / static_cast<float>(frames);
        view->status = fmt::format("Đang tải dữ liệu trò chơi... ({}/{})", frame, frames);
        view->progress_detail = fmt::format("{} / {} — {}/s", launcher_ui::format_bytes(done),
                                            launcher_ui::format_bytes(kTotal), launcher_ui::format_bytes(5u << 20));

        const std::uint64_t before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        widget.render_view();
        const auto rendered = std::chrono::steady_clock::now();
        const std::uint64_t render_allocations = g_allocations.load() - before;
        // The whole content, not only what the render asked for: a repaint of the window itself
        // would paint only the content's own pending rectangles (the content is opaque).
        widget.repaint();
        const auto end = std::chrono::steady_clock::now();
        render_millis.push_back(std::chrono::duration<double, std::milli>(rendered - start).count());
        render_allocs.push_back(render_allocations);
        allocations.push_back(g_allocations.load() - before);
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (frame == 0) {
            decoded_after_first = launcher_ui::skin_images().decoded_count();
            fonts_after_first = widget.texts().fonts_made();
        }
    }

    const double first = millis.front();
    std::vector<double> rest(millis.begin() + 1, millis.end());
    std::sort(rest.begin(), rest.end());
    double sum = 0;
    for (double m : rest) sum += m;
    std::uint64_t alloc_sum = 0;
    std::uint64_t alloc_max = 0;
    for (std::size_t i = 1; i < allocations.size(); ++i) {
        alloc_sum += allocations[i];
        alloc_max = std::max(alloc_max, allocations[i]);
    }
    const auto half = allocations.size() / 2;
    std::uint64_t first_half = 0, second_half = 0;
    for (std::size_t i = 1; i < allocations.size(); ++i) (i < half ? first_half : second_half) += allocations[i];

    std::printf("frames: %d (offscreen, scale 1, Updating with changing progress, %s)\n", frames,
                whole ? "every element drawn every frame" : "last frame reused where nothing changed");
    std::printf("first frame: %.2f ms, %llu allocations\n", first,
                static_cast<unsigned long long>(allocations.front()));
    std::printf("later frames: mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                sum / static_cast<double>(rest.size()), rest[rest.size() / 2], rest[rest.size() * 99 / 100],
                rest.back());
    std::printf("allocations per later frame: mean %.1f, max %llu; first half mean %.1f, second half mean %.1f\n",
                static_cast<double>(alloc_sum) / static_cast<double>(frames - 1),
                static_cast<unsigned long long>(alloc_max),
                static_cast<double>(first_half) / static_cast<double>(half - 1),
                static_cast<double>(second_half) / static_cast<double>(frames - half));
    std::sort(render_millis.begin() + 1, render_millis.end());
    std::uint64_t render_alloc_sum = 0;
    for (std::size_t i = 1; i < render_allocs.size(); ++i) render_alloc_sum += render_allocs[i];
    std::printf("of which the render into the tree: median %.3f ms, p99 %.3f ms, allocations mean %.1f\n",
                render_millis[render_millis.size() / 2], render_millis[render_millis.size() * 99 / 100],
                static_cast<double>(render_alloc_sum) / static_cast<double>(frames - 1));
    std::printf("content paints: %llu\n", static_cast<unsigned long long>(window.paint_count()));
    std::printf("images decoded after the first frame: %zu; fonts made after the first frame: %zu\n",
                launcher_ui::skin_images().decoded_count() - decoded_after_first,
                widget.texts().fonts_made() - fonts_after_first);
    return 0;
}
