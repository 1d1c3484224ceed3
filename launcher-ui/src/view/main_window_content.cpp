/*
 * Turns the launcher view into the texts, lists and fractions the main window draws, without
 * changing the view. The notice and footer builders fill fixed arrays through a small add lambda
 * and a count. Every fraction helper passes through clamped_fraction, so bars, captions and the
 * dot agree on one 0..1 value.
 */
#include "view/main_window_content.hpp"

#include "view/format_bytes.hpp"
#include "view/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace launcher_ui {

using launcher_core::UpdatePhase;

std::string version_line_text(std::optional<std::string_view> installed, std::optional<std::string_view> release,
                              std::string_view stage_label) {
    // Example: installed 1.2, release 1.3 and label L give "Phiên bản: 1.2 / 1.3 - L"; with
    // neither version, only L is returned.
    if (installed && release) return fmt::format("Phiên bản: {} / {} - {}", *installed, *release, stage_label);
    if (installed) return fmt::format("Phiên bản: {} - {}", *installed, stage_label);
    if (release) return fmt::format("Phiên bản mới nhất: {} - {}", *release, stage_label);
    return std::string(stage_label);
}

std::string version_line(const LauncherView& view) {
    std::optional<std::string_view> installed;
    // An installed state without the "client" component shows no installed version, so the line
    // falls back to the release form or to the label alone.
    if (has_client_component(view)) installed = view.installed->display_version;
    std::optional<std::string_view> release;
    if (view.release) release = view.release->manifest.display_version;
    // Broken settings hold the launcher before any stage can move: that is what the line says.
    const std::string_view label =
        view.settings_error_text ? "Cài đặt bị hỏng" : stage_chip_text(view.stage, view.release.has_value());
    return version_line_text(installed, release, label);
}

MainCardCase main_card_case(const LauncherView& view) {
    if (view.settings_error_text) return MainCardCase::BrokenSettings;
    if (view.settings_open) return MainCardCase::SettingsPanel;
    return MainCardCase::Notices;
}

void fill_notice_lines(const LauncherView& view, NoticeLines& out) {
    // Resetting the count lets one NoticeLines be filled again on each render. At most five lines
    // are added (welcome, one stage line, two notices, the repair hint), within the seven slots.
    out.count = 0;
    auto add = [&out](std::string_view text, std::uint32_t colour) { out.lines[out.count++] = {text, colour}; };

    add("Chào mừng đại hiệp đến với Lạc Vân!", palette::kText);
    // The stage branches are exclusive, so formatted is written at most once per fill. It is
    // assigned before add takes a view of it, so the view sees the new text.
    if (const auto* not_installed = std::get_if<launcher_stage::NotInstalled>(&view.stage)) {
        out.formatted = fmt::format("Trò chơi chưa được cài, cần tải {}. Bấm Bắt đầu để tải và vào game.",
                                    format_bytes(not_installed->download_bytes));
        add(out.formatted, palette::kText);
    } else if (const auto* available = std::get_if<launcher_stage::UpdateAvailable>(&view.stage)) {
        out.formatted = fmt::format("Có bản cập nhật mới {}, cần tải {}. Bấm Bắt đầu để cập nhật và vào game.",
                                    available->display_version, format_bytes(available->download_bytes));
        add(out.formatted, palette::kText);
    } else if (const auto* failed = std::get_if<launcher_stage::Failed>(&view.stage)) {
        add(failed->message, palette::kAccent);
    } else if (std::holds_alternative<launcher_stage::ReadyToCheck>(view.stage) && can_start(view) &&
               checks_possible(view)) {
        // Nothing is checked until Start is pressed (after a reset, for one).
        add("Bấm Bắt đầu để kiểm tra bản cập nhật.", palette::kText);
    }
    if (view.game_notice) add(*view.game_notice, palette::kNotice);
    if (view.launcher_notice) add(*view.launcher_notice, palette::kNotice);
    add("Nếu vào game bị lỗi, hãy bấm Khôi phục để kiểm tra và sửa tệp trò chơi.", palette::kSecondaryText);
}

FooterLinks footer_links(const LauncherView& view) {
    FooterLinks out;
    // At most five links: one stage link, three web links and play-installed, which fill the five
    // slots exactly; after a failure no stage link is added.
    auto add = [&out](FooterLink link) { out.links[out.count++] = link; };
    const bool failed = std::holds_alternative<launcher_stage::Failed>(view.stage);
    if (std::holds_alternative<launcher_stage::Updating>(view.stage)) {
        add({"btn-pause", kStagePlaceLabels[0], LinkAction::Pause, {}});
    } else if (std::holds_alternative<launcher_stage::Paused>(view.stage)) {
        add({"btn-resume", kStagePlaceLabels[1], LinkAction::Resume, {}});
    } else if (failed) {
        // Only the flag is set and no link is added; the render keeps the place empty itself.
        out.empty_stage_place = true;
    }
    add({"link-web-play", "Chơi trên trình duyệt", LinkAction::OpenUrl, "/play"});
    add({"link-terms", "Điều khoản", LinkAction::OpenUrl, "/terms"});
    add({"link-privacy", "Bảo mật", LinkAction::OpenUrl, "/privacy"});
    // Offered only after a failure, and only with the instance lock held, offline play allowed and
    // the classic client installed.
    if (failed && view.instance_lock && view.settings.allow_offline_play && has_client_component(view)) {
        add({"btn-play-installed", "Chơi bản đã cài", LinkAction::PlayInstalled, {}});
    }
    return out;
}

double clamped_fraction(double fraction) {
    // std::clamp returns NaN for a NaN input, since every comparison with it is false, so NaN is
    // mapped to 0 first.
    if (std::isnan(fraction)) return 0.0;
    return std::clamp(fraction, 0.0, 1.0);
}

double overall_fraction(const LauncherStage& stage, UpdatePhase phase, double progress) {
    struct Share {
        double weight, base;
    };
    // Indexed by UpdatePhase: the part of a whole update each phase stands for.
    constexpr std::array<Share, 5> kShares{{{0.05, 0.00}, {0.10, 0.05}, {0.70, 0.15}, {0.08, 0.85}, {0.07, 0.93}}};
    const bool reports_progress = std::holds_alternative<launcher_stage::UpdatingLauncher>(stage) ||
                                  std::holds_alternative<launcher_stage::CheckingUpdates>(stage) ||
                                  std::holds_alternative<launcher_stage::Updating>(stage) ||
                                  std::holds_alternative<launcher_stage::Paused>(stage);
    if (reports_progress) {
        // A phase index past the table uses the last share. Example: index 2 at progress 0.5 gives
        // 0.70 × 0.5 + 0.15 = 0.50. Each base is the sum of the earlier weights, and the weights
        // add up to 1, so the bar climbs from 0 to 1 without jumps between phases.
        const auto index = std::min<std::size_t>(static_cast<std::size_t>(phase), kShares.size() - 1);
        const Share share = kShares[index];
        return clamped_fraction(share.weight * clamped_fraction(progress) + share.base);
    }
    if (std::holds_alternative<launcher_stage::ReadyToPlay>(stage)) return 1.0;
    return 0.0;
}

unsigned percent_of(double fraction) {
    // Example: 0.126 gives round(12.6) = 13; NaN or a negative fraction gives 0.
    const double rounded = std::round(100.0 * clamped_fraction(fraction));
    return rounded > 0.0 ? static_cast<unsigned>(rounded) : 0u;
}

// 0.02 itself shows no dot; 0.03 does.
bool shows_progress_dot(double fraction) { return clamped_fraction(fraction) > 0.02; }

}  // namespace launcher_ui
