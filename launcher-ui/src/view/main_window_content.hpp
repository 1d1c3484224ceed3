// What the main window shows, decided from the view without drawing anything: the palette, the
// version line, which content the main card holds, the notice lines, the footer links, the two
// progress fractions and their captions. The Qt render places and paints what these return.
#pragma once

#include "update_progress.hpp"
#include "view/launcher_view.hpp"
#include "view/stage.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_ui {

// Colours as 0xRRGGBBAA; the opaque ones have alpha 0xFF.
namespace palette {
inline constexpr std::uint32_t opaque(std::uint32_t rgb) { return (rgb << 8) | 0xFFu; }
inline constexpr std::uint32_t kText = opaque(0x142030);
inline constexpr std::uint32_t kSecondaryText = opaque(0x455B73);
inline constexpr std::uint32_t kNotice = opaque(0x265178);
inline constexpr std::uint32_t kAccent = opaque(0xA9221E);
inline constexpr std::uint32_t kAccentHover = opaque(0xC12B26);
inline constexpr std::uint32_t kOnAccent = opaque(0xFFF9F8);
inline constexpr std::uint32_t kSecondaryButton = opaque(0xDCE6F0);  // also the progress track
inline constexpr std::uint32_t kSecondaryButtonHover = opaque(0xCCD6E1);
inline constexpr std::uint32_t kFillStart = opaque(0x2B3E54);
inline constexpr std::uint32_t kTitleShadow = 0xF8FAFCD8;
inline constexpr std::uint32_t kMainCard = 0xF8FAFCEC;
inline constexpr std::uint32_t kBottomBar = 0xF8FAFCE4;
inline constexpr std::uint32_t kSideBackdrop = 0xEDF2F7D8;
inline constexpr std::uint32_t kEventCard = 0xDCE6F0CC;
inline constexpr std::uint32_t kCardBorder = 0x14203033;
inline constexpr std::uint32_t kSecondaryButtonBorder = 0x14203052;
inline constexpr std::uint32_t kTitleRule = 0x14203026;
inline constexpr std::uint32_t kEventCardBorder = 0x26517866;
}  // namespace palette

// "Phiên bản: I / R - L", "Phiên bản: I - L", "Phiên bản mới nhất: R - L" or L alone, with I
// the installed client's version, R the verified release's and L the stage label.
std::string version_line_text(std::optional<std::string_view> installed, std::optional<std::string_view> release,
                              std::string_view stage_label);
// The version line of the view (I only when the installed state has the classic client).
std::string version_line(const LauncherView& view);

// What the main card holds; broken settings win over an open settings panel.
enum class MainCardCase : std::uint8_t { BrokenSettings, SettingsPanel, Notices };
MainCardCase main_card_case(const LauncherView& view);

// The notice lines of the notice column, in order. Filled in place: `text` may point into
// `formatted` (the one line that needs a number), so the value is neither copied nor moved.
struct NoticeLine {
    std::string_view text;
    std::uint32_t colour = palette::kText;
};
struct NoticeLines {
    std::array<NoticeLine, 7> lines{};
    std::size_t count = 0;
    std::string formatted;

    NoticeLines() = default;
    NoticeLines(const NoticeLines&) = delete;
    NoticeLines& operator=(const NoticeLines&) = delete;
};
// `view` must outlive the lines' use (the stage message and the notices are viewed, not copied).
void fill_notice_lines(const LauncherView& view, NoticeLines& out);

// What a footer link does when clicked.
enum class LinkAction : std::uint8_t { Pause, Resume, PlayInstalled, OpenUrl };
struct FooterLink {
    std::string_view id;
    std::string_view label;
    LinkAction action;
    std::string_view path;  // appended to the website's address (OpenUrl only)
};
struct FooterLinks {
    std::array<FooterLink, 5> links{};
    std::size_t count = 0;
    // The row begins with the place of the pause and resume links, left empty: a failure may
    // come while the player reaches for "Tạm dừng", and that click must not land on another link.
    bool empty_stage_place = false;
};
// The pause or resume link where the stage offers it (in the place they share, kept empty after
// a failure), then the three web links, always, then the play-installed link where offered.
FooterLinks footer_links(const LauncherView& view);
// The labels the row's first place holds; it is as wide as the wider of the two.
inline constexpr std::array<std::string_view, 2> kStagePlaceLabels{"Tạm dừng", "Tải tiếp"};

// The fraction that bars and captions show: `fraction` clamped to 0..1 (NaN gives 0).
double clamped_fraction(double fraction);
// The overall bar: the phase's share of the whole update in the stages that report progress,
// 1 when ready to play, 0 otherwise.
double overall_fraction(const LauncherStage& stage, launcher_core::UpdatePhase phase, double progress);
// round(100·fraction), halves away from zero, of the clamped fraction.
unsigned percent_of(double fraction);
// The dot at the end of a fill shows from just above 2 %.
bool shows_progress_dot(double fraction);

}  // namespace launcher_ui
