#include "qt/main_window_render.hpp"

#include "qt/account_panel_render.hpp"
#include "qt/layout.hpp"
#include "qt/render_pass.hpp"
#include "qt/skin_button.hpp"
#include "qt/skin_images.hpp"
#include "view/format_bytes.hpp"
#include "view/main_window_content.hpp"
#include "view/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace launcher_ui {
namespace {

using palette::opaque;

using Render = RenderPass;

// Button geometry shared by the primary and secondary buttons: padding 3 by 10, a one-pixel
// border, the label at 12.
QSizeF button_size(Render& r, std::string_view label) {
    const LaidOutText& laid = r.texts.line(r.font(FontFace::Body, 12), label);
    return {laid.size().width() + 20 * r.s + 2, laid.size().height() + 6 * r.s + 2};
}

void button(Render& r, std::string_view id, std::string_view label, const QRectF& rect, bool primary) {
    const LaidOutText& laid = r.texts.line(r.font(FontFace::Body, 12), label);
    Element& element = r.add(id, rect);
    element.text = &laid;
    element.text_at = QPointF(rect.x() + 10 * r.s + 1, rect.y() + 3 * r.s + 1);
    element.cursor = PointerCursor::PointingHand;
    element.takes_clicks = true;
    element.click = std::monostate{};
    if (primary) {
        element.style = {palette::kAccent, 0, palette::kAccent, 3 * r.s, palette::kOnAccent};
        element.hover_style = BoxStyle{palette::kAccentHover, 0, palette::kAccentHover, 3 * r.s, palette::kOnAccent};
    } else {
        element.style = {palette::kSecondaryButton, 0, palette::kSecondaryButtonBorder, 3 * r.s, palette::kText};
        element.hover_style = BoxStyle{palette::kSecondaryButtonHover, 0, palette::kAccent, 3 * r.s, palette::kText};
    }
}

double card_title_height(Render& r) { return r.line_height(FontFace::BodyBold, 14); }

void card_title(Render& r, std::string_view text, const QRectF& row) {
    const LaidOutText& laid = r.texts.line(r.font(FontFace::BodyBold, 14), text);
    r.text({}, laid, QPointF(row.x(), row.y() + (row.height() - laid.size().height()) / 2), palette::kAccent);
    const double left = row.x() + laid.size().width() + 8 * r.s;
    const double width = std::max(0.0, row.right() - left);
    r.box({}, centred_in_row(row, left, width, 1.0), {palette::kTitleRule});
}

struct Column {
    std::array<AxisItem, 16> items{};
    std::array<double, 16> offsets{};
    std::array<double, 16> sizes{};
    std::size_t count = 0;

    std::size_t add(double size, bool stretch = false) {
        items[count] = {size, stretch};
        return count++;
    }
    void lay_out(const QRectF& area, double gap) {
        lay_out_axis(area.y(), area.height(), gap, Justify::Start, std::span(items.data(), count),
                     std::span(offsets.data(), count), std::span(sizes.data(), count));
    }
    QRectF row(const QRectF& area, std::size_t i) const { return {area.x(), offsets[i], area.width(), sizes[i]}; }
};

void broken_settings_card(Render& r, const QRectF& area) {
    const int body = r.font(FontFace::Body, 13);
    const LaidOutText& first = r.texts.wrapped(
        body, "Tệp cài đặt của trình khởi chạy bị hỏng nên chưa thể kiểm tra trò chơi.", area.width());
    const LaidOutText& second = r.texts.wrapped(body,
                                                "Trình khởi chạy không tự chuyển sang thư mục mặc định, để không tải lại "
                                                "trò chơi vào sai ổ đĩa. Hãy đặt lại mặc định, hoặc mở thư mục để sửa tệp.",
                                                area.width());
    const QSizeF open = button_size(r, "Mở thư mục");
    const QSizeF reset = button_size(r, "Đặt lại mặc định");

    Column column;
    const auto title = column.add(card_title_height(r));
    const auto text1 = column.add(first.size().height());
    const auto text2 = column.add(second.size().height());
    column.add(0, true);
    const auto buttons = column.add(std::max(open.height(), reset.height()));
    column.lay_out(area, 8 * r.s);

    card_title(r, "Cài đặt bị hỏng", column.row(area, title));
    r.text({}, first, column.row(area, text1).topLeft(), palette::kAccent);
    r.text({}, second, column.row(area, text2).topLeft(), palette::kSecondaryText);
    const QRectF row = column.row(area, buttons);
    button(r, "btn-open-config-folder", "Mở thư mục", QRectF(row.topLeft(), open), false);
    r.tree.elements().back().click = click_op::ShowSettingsFile{};
    button(r, "btn-reset-config", "Đặt lại mặc định",
           QRectF(QPointF(row.x() + open.width() + 8 * r.s, row.y()), reset), true);
    r.tree.elements().back().click = click_op::ResetSettings{};
}

// One settings row: the label above the value on the left, the button on the right.
struct SettingsRow {
    std::string_view label;
    std::string_view value;
    std::string_view button_id;
    std::string_view button_label;
};

double settings_row_height(Render& r, const SettingsRow& row) {
    const double left = r.line_height(FontFace::Body, 13) + r.line_height(FontFace::Body, 12);
    return std::max(left, button_size(r, row.button_label).height());
}

void settings_row(Render& r, const SettingsRow& row, const QRectF& rect) {
    const QSizeF trailing = button_size(r, row.button_label);
    const double left_width = std::max(0.0, rect.width() - trailing.width() - 10 * r.s);
    const double label_height = r.line_height(FontFace::Body, 13);
    const double left_height = label_height + r.line_height(FontFace::Body, 12);
    const double top = rect.y() + (rect.height() - left_height) / 2;
    const QRectF saved_clip = r.clip;
    // The left column never pushes the button out: its texts are cut at its width.
    const QRectF left(rect.x(), rect.y(), left_width, rect.height());
    r.clip = saved_clip.isEmpty() ? left : saved_clip.intersected(left);
    r.text({}, r.texts.line(r.font(FontFace::Body, 13), row.label), QPointF(rect.x(), top), palette::kText);
    r.text({}, r.texts.elided(r.font(FontFace::Body, 12), row.value, left_width), QPointF(rect.x(), top + label_height),
           palette::kNotice);
    r.clip = saved_clip;
    button(r, row.button_id, row.button_label,
           centred_in_row(rect, rect.right() - trailing.width(), trailing.width(), trailing.height()), false);
}

void settings_panel(Render& r, const QRectF& area) {
    const auto& settings = r.view.settings;
    const std::string root = settings.install_root.string();
    std::string speed = "Không giới hạn";
    if (settings.max_download_bytes_per_sec) speed = fmt::format("{}/s", format_bytes(*settings.max_download_bytes_per_sec));
    const std::array<SettingsRow, 3> rows{{
        {"Thư mục trò chơi", root, "btn-open-install", "Mở thư mục"},
        {"Giới hạn tốc độ tải", speed, "btn-cycle-speed", "Đổi"},
        {"Vào game khi không cập nhật được", settings.allow_offline_play ? "Bật" : "Tắt", "btn-toggle-offline",
         "Bật / Tắt"},
    }};
    const QSizeF close = button_size(r, "Đóng");
    const QSizeF save = button_size(r, "Lưu");

    Column column;
    const auto title = column.add(card_title_height(r));
    std::array<std::size_t, 3> row_index{};
    for (std::size_t i = 0; i < rows.size(); ++i) row_index[i] = column.add(settings_row_height(r, rows[i]));
    column.add(0, true);
    const auto buttons = column.add(std::max(close.height(), save.height()));
    column.lay_out(area, 8 * r.s);

    card_title(r, "Thiết lập", column.row(area, title));
    const std::array<ClickOp, 3> row_clicks{click_op::OpenInstallFolder{}, click_op::CycleSpeedLimit{},
                                            click_op::ToggleOfflinePlay{}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        settings_row(r, rows[i], column.row(area, row_index[i]));
        r.tree.elements().back().click = row_clicks[i];  // the row's button comes last
    }
    const QRectF row = column.row(area, buttons);
    const double save_x = row.right() - save.width();
    button(r, "btn-close-settings", "Đóng", QRectF(QPointF(save_x - 8 * r.s - close.width(), row.y()), close), false);
    r.tree.elements().back().click = click_op::CloseSettings{};
    button(r, "btn-save-settings", "Lưu", QRectF(QPointF(save_x, row.y()), save), true);
    r.tree.elements().back().click = click_op::SaveSettings{};
}

// The smallest design size the notice lines are set at to make the column fit.
constexpr double kSmallestNotice = 9;

// The event card's description, one sentence to a line: the same two lines at every scale and
// in every state, never cut short and never a lone word on a line of its own.
constexpr std::string_view kEventText =
    "Hình ảnh đẹp hơn, chuyển động mượt hơn.\u2028Đang được hoàn thiện, chưa mở tải về.";

// The notice column's pieces below the account card, laid out for one way of fitting them.
struct NoticeFit {
    double notice_size = 13;   // the notice lines' design size
    bool repair_hint = true;   // the last notice line, the standing advice to repair
    bool events = true;        // the "Sự kiện" title and the event card
};

struct NoticeColumnParts {
    std::array<const LaidOutText*, 7> laid{};
    std::size_t lines = 0;  // notice lines shown
    const LaidOutText* event_title = nullptr;
    const LaidOutText* badge = nullptr;
    const LaidOutText* event_text = nullptr;
    QSizeF badge_size;
    double event_row = 0.0;
    double event_height = 0.0;
    QSizeF copy;
    double title_row = 0.0;  // the "Thông báo" row (a failure's copy button reaches into its gaps)
    double upper = 0.0;      // the account card, the title row and the notice lines, without gaps
    double lower = 0.0;      // the events block, without gaps
    std::size_t gaps = 0;    // between all of these
    double gap = 0.0;        // the gap that makes them fit (6 when there is room, at least 3)

    double height(double with_gap) const { return upper + lower + static_cast<double>(gaps) * with_gap; }
};

void lay_out_notice_parts(Render& r, const QRectF& area, double account_height, const NoticeLines& notices,
                          const NoticeFit& fit, NoticeColumnParts& parts) {
    const int body = r.font(FontFace::Body, fit.notice_size);
    // The repair advice is always the last line.
    parts.lines = fit.repair_hint ? notices.count : notices.count - 1;
    for (std::size_t i = 0; i < parts.lines; ++i) {
        parts.laid[i] = &r.texts.wrapped(body, notices.lines[i].text, area.width());
    }
    parts.copy = button_size(r, "Chép chi tiết lỗi");
    parts.title_row = card_title_height(r);
    parts.upper = account_height + parts.title_row;
    for (std::size_t i = 0; i < parts.lines; ++i) parts.upper += parts.laid[i]->size().height();
    parts.gaps = 1 + parts.lines;

    // The event card: a row of the title and the badge above the description.
    const double event_inner = std::max(0.0, area.width() - 16 * r.s - 2);
    parts.event_title = &r.texts.line(r.font(FontFace::BodyBold, 13), "Lạc Vân — bản đồ họa mới");
    parts.badge = &r.texts.line(r.font(FontFace::BodyBold, 10), "SẮP RA MẮT");
    parts.event_text = &r.texts.wrapped(r.font(FontFace::Body, 12), kEventText, event_inner);
    parts.badge_size = QSizeF(parts.badge->size().width() + 12 * r.s, parts.badge->size().height() + 2 * r.s);
    parts.event_row = std::max(parts.event_title->size().height(), parts.badge_size.height());
    parts.event_height = 2 + 16 * r.s + parts.event_row + 4 * r.s + parts.event_text->size().height();
    parts.lower = fit.events ? card_title_height(r) + parts.event_height : 0.0;
    if (fit.events) parts.gaps += 2;
    // The gaps close up to half before anything gives way: they are no content. A failure's copy
    // button, centred on the title row, is taller than the row by less than that half.
    const double room = (area.height() - parts.upper - parts.lower) / static_cast<double>(parts.gaps);
    parts.gap = std::max(3 * r.s, std::min(6 * r.s, room));
}

void notice_column(Render& r, const QRectF& area) {
    static thread_local NoticeLines notices;
    fill_notice_lines(r.view, notices);
    const auto* failed = std::get_if<launcher_stage::Failed>(&r.view.stage);
    // The account card comes first and keeps its size: its forms are what the player works with.
    const double account_height = render_account_panel(r.view, r.s, r.texts, r.tree, area, r.clip);

    // The main card has a fixed height, and with a sign-in or register form the column can be
    // taller than the card. Only then does something give way, the least important first: the
    // events block is left out, then the standing repair advice, and only then are the notice
    // lines set smaller until they fit, never below a readable size (past that, with many
    // notices at once, the card's clip has the last word). Before any of that, the gaps close up
    // to half. The same content is always laid out the same way: nothing is cut to a single line,
    // and the space between the notices and the events stretches but holds no gap of its own.
    static thread_local NoticeColumnParts parts;
    NoticeFit fit;
    auto fits = [&] {
        lay_out_notice_parts(r, area, account_height, notices, fit, parts);
        return parts.height(parts.gap) <= area.height() + 0.01;
    };
    if (!fits()) {
        fit.events = false;
        if (!fits()) {
            fit.repair_hint = false;
            for (int step = 0; step < 8 && !fits() && fit.notice_size > kSmallestNotice; ++step) {
                const double over = parts.height(parts.gap) - area.height();
                double lines = 0.0;
                for (std::size_t i = 0; i < parts.lines; ++i) lines += parts.laid[i]->size().height();
                // Text heights do not scale exactly with the size (hinting, wrapping): measure again.
                const double factor = lines > over ? (lines - over) / lines : 0.5;
                fit.notice_size = std::max(kSmallestNotice, fit.notice_size * std::max(0.5, factor) * 0.995);
            }
            fits();
        }
    }

    const double gap = parts.gap;
    // The "Thông báo" row, with a failure's copy button at its end.
    double y = area.y() + account_height + gap;
    QRectF title_row(area.x(), y, area.width(), parts.title_row);
    if (failed != nullptr) {
        const QRectF copy(area.right() - parts.copy.width(), y + (parts.title_row - parts.copy.height()) / 2,
                          parts.copy.width(), parts.copy.height());
        title_row.setRight(copy.left() - 8 * r.s);
        button(r, "btn-copy-detail", "Chép chi tiết lỗi", copy, false);
        assign_click(r.tree.elements().back().click, click_op::CopyDetails{failed->details});
    }
    card_title(r, "Thông báo", title_row);
    y += parts.title_row;
    for (std::size_t i = 0; i < parts.lines; ++i) {
        y += gap;
        r.text("notice-line", *parts.laid[i], QPointF(area.x(), y), notices.lines[i].colour);
        y += parts.laid[i]->size().height();
    }
    if (!fit.events) return;

    // The events block sits at the foot of the column.
    const QRectF card(area.x(), area.bottom() - parts.event_height, area.width(), parts.event_height);
    const double events_title = card_title_height(r);
    card_title(r, "Sự kiện", QRectF(area.x(), card.y() - gap - events_title, area.width(), events_title));
    r.box("event-card", card, {palette::kEventCard, 0, palette::kEventCardBorder, 3 * r.s});
    const QRectF inner = padded(card, 8 * r.s + 1);
    const double event_row = parts.event_row;
    const QRectF row(inner.x(), inner.y(), inner.width(), event_row);
    r.text({}, *parts.event_title, QPointF(row.x(), row.y() + (event_row - parts.event_title->size().height()) / 2),
           palette::kText);
    const QRectF badge_box = centred_in_row(row, row.x() + parts.event_title->size().width() + 8 * r.s,
                                            parts.badge_size.width(), parts.badge_size.height());
    r.box("badge", badge_box, {palette::kAccent, 0, 0, 2 * r.s});
    r.text({}, *parts.badge, QPointF(badge_box.x() + 6 * r.s, badge_box.y() + 1 * r.s), palette::kOnAccent);
    r.text("event-text", *parts.event_text, QPointF(inner.x(), row.bottom() + 4 * r.s), palette::kSecondaryText);
}

struct BarIds {
    std::string_view track, fill, dot, caption;
};

void progress_bar(Render& r, const QRectF& row, double fraction, std::string_view caption, const BarIds& ids) {
    const double p = clamped_fraction(fraction);
    const double caption_width = 64 * r.s;
    const double track_width = std::max(0.0, row.width() - 8 * r.s - caption_width);
    const QRectF track = centred_in_row(row, row.x(), track_width, 10 * r.s);
    r.box(ids.track, track, {palette::kSecondaryButton, 0, palette::kCardBorder, 5 * r.s});

    const QRectF saved_clip = r.clip;
    r.clip = saved_clip.isEmpty() ? track : saved_clip.intersected(track);
    const QRectF fill(track.x(), track.y(), track.width() * p, track.height());
    if (p > 0.0) r.box(ids.fill, fill, {palette::kFillStart, palette::kText, 0, 5 * r.s});
    if (shows_progress_dot(p)) {
        const double size = 5.5 * r.s;
        r.box(ids.dot, QRectF(fill.right() - 1.5 * r.s - size, fill.y() + 1.5 * r.s, size, size),
              {palette::kAccent, 0, 0, 3 * r.s});
    }
    r.clip = saved_clip;

    const LaidOutText& laid = r.texts.line(r.font(FontFace::Body, 11), caption);
    r.text(ids.caption, laid,
           QPointF(row.right() - laid.size().width(), row.y() + (row.height() - laid.size().height()) / 2),
           palette::kText);
}

// The status at the left of the detail, whole, at the size of the bar's other texts: on one line
// when it fits, else on two. A text that two lines cannot hold is cut at the end of one line.
const LaidOutText& status_text(Render& r, double width) {
    const int font = r.font(FontFace::Body, 12);
    const LaidOutText& wrapped = r.texts.wrapped(font, r.view.status, width);
    return wrapped.lines() <= 2 ? wrapped : r.texts.elided(font, r.view.status, width);
}

void bottom_bar(Render& r, double phase_fraction, double overall) {
    const QRectF bar = placed_box(240, 566, 458, 96, r.s);
    r.box("bottom-bar", bar, {palette::kBottomBar, 0, palette::kCardBorder, 4 * r.s});
    const QRectF content = padded(bar, 6 * r.s + 1, 10 * r.s + 1, 6 * r.s + 1, 10 * r.s + 1);
    r.clip = bar;

    // The status row holds two lines in every stage, so the bars below it never move when a
    // long status wraps.
    const double line12 = r.line_height(FontFace::Body, 12);
    const double bar_row = std::max(10 * r.s, r.line_height(FontFace::Body, 11));
    const FooterLinks links = footer_links(r.view);
    const std::array<AxisItem, 4> rows{{{2 * line12}, {bar_row}, {bar_row}, {std::max(line12, r.line_height(FontFace::Body, 11))}}};
    // In a small window the fonts' line heights leave the rows no room for their gaps: the gaps
    // close up to half, so that the links stay inside the bar.
    double rows_height = 0.0;
    for (const AxisItem& row : rows) rows_height += row.size;
    const double row_gap = std::clamp((content.height() - rows_height) / 3, 2 * r.s, 4 * r.s);
    std::array<double, 4> top{};
    std::array<double, 4> height{};
    lay_out_axis(content.y(), content.height(), row_gap, Justify::Centre, rows, top, height);
    auto row_rect = [&](std::size_t i) { return QRectF(content.x(), top[i], content.width(), height[i]); };

    // The status, whole, and the progress detail at the right of its first line.
    const QRectF first = row_rect(0);
    const LaidOutText& detail = r.texts.line(r.font(FontFace::Body, 12), r.view.progress_detail);
    const double detail_x = first.right() - detail.size().width();
    const double status_width =
        std::max(0.0, first.width() - (detail.size().width() > 0 ? detail.size().width() + 8 * r.s : 0.0));
    const LaidOutText& status = status_text(r, status_width);
    // One line sits level with the detail, centred in the row; two fill it.
    const double status_y = status.lines() == 1 ? first.y() + (first.height() - line12) / 2
                                                : first.y() + (first.height() - status.size().height()) / 2;
    r.text("status", status, QPointF(first.x(), status_y), palette::kText);
    r.text("progress-detail", detail, QPointF(detail_x, first.y() + (first.height() - line12) / 2), palette::kSecondaryText);

    static thread_local std::string caption;
    caption.clear();
    fmt::format_to(std::back_inserter(caption), "{}%", percent_of(phase_fraction));
    progress_bar(r, row_rect(1), phase_fraction, caption,
                 {"progress-phase", "progress-phase-fill", "progress-phase-dot", "progress-phase-caption"});
    caption.clear();
    fmt::format_to(std::back_inserter(caption), "Tổng: {}%", percent_of(overall));
    progress_bar(r, row_rect(2), overall, caption,
                 {"progress-overall", "progress-overall-fill", "progress-overall-dot", "progress-overall-caption"});

    // The links at 12 with their gaps of 12, then a spacer and the launcher's version at 11. The
    // links never crowd: when an update's pause link or a failure's play link leaves no room
    // for the version, the version is left out rather than the row squeezed.
    const QRectF last = row_rect(3);
    const int link_font = r.font(FontFace::Body, 12);
    const LaidOutText& version = r.texts.line(r.font(FontFace::Body, 11), "Trình khởi chạy 0.1.0");
    const double gap = 12 * r.s;
    // The pause and resume links take the same width, and a failure leaves that place empty (its
    // gap given to the row, which is full then): no link moves to where pause was.
    double stage_place = 0.0;
    for (std::string_view label : kStagePlaceLabels) {
        stage_place = std::max(stage_place, r.texts.line(link_font, label).size().width());
    }
    auto in_stage_place = [](const FooterLink& link) {
        return link.action == LinkAction::Pause || link.action == LinkAction::Resume;
    };
    double links_width = links.empty_stage_place ? stage_place : 0.0;
    for (std::size_t i = 0; i < links.count; ++i) {
        const double width = in_stage_place(links.links[i]) ? stage_place
                                                            : r.texts.line(link_font, links.links[i].label).size().width();
        links_width += width + (i > 0 ? gap : 0.0);
    }
    const bool show_version = links_width + gap + version.size().width() <= last.width();
    double x = last.x() + (links.empty_stage_place ? stage_place : 0.0);
    for (std::size_t i = 0; i < links.count; ++i) {
        const FooterLink& link = links.links[i];
        const LaidOutText& label = r.texts.line(link_font, link.label);
        const QPointF at(x, last.y() + (last.height() - label.size().height()) / 2);
        x += (in_stage_place(link) ? stage_place : label.size().width()) + gap;
        Element& element = r.text(link.id, label, at, palette::kAccent);
        element.hover_style = BoxStyle{0, 0, 0, 0, palette::kAccentHover};
        element.cursor = PointerCursor::PointingHand;
        element.takes_clicks = true;
        switch (link.action) {
        case LinkAction::Pause: element.click = click_op::Pause{}; break;
        case LinkAction::Resume: element.click = click_op::Resume{}; break;
        case LinkAction::PlayInstalled: element.click = click_op::PlayInstalled{}; break;
        case LinkAction::OpenUrl: assign_url(element.click, r.view.site_url, link.path); break;
        }
    }
    if (show_version) {
        r.text("launcher-version", version,
               QPointF(last.right() - version.size().width(), last.y() + (last.height() - version.size().height()) / 2),
               palette::kSecondaryText);
    }
    r.clip = {};
}

}  // namespace

void render_main_window(const LauncherView& view, QSizeF window, double s, TextCache& texts, RenderTree& tree) {
    (void)skin_images();
    texts.begin_render();
    tree.begin();
    Render r{view, s, texts, tree, {}};

    Element& background = r.add("background", QRectF(QPointF(0, 0), window));
    background.image = kBackgroundImage;

    r.add("drag-area-1", placed_box(0, 0, 1024, 226, s)).area = WindowArea::Drag;
    r.add("drag-area-2", placed_box(0, 226, 805, 50, s)).area = WindowArea::Drag;
    r.add("drag-area-3", placed_box(896, 226, 128, 50, s)).area = WindowArea::Drag;

    // The title: a light shadow 1.5 below, then the title itself, centred in its box.
    const QRectF title_box = placed_box(262, 186, 500, 64, s);
    r.add("title-box", title_box);
    const LaidOutText& title = texts.line(r.font(FontFace::DisplayBold, 44), "Lạc Vân");
    const QPointF title_at(title_box.x() + (title_box.width() - title.size().width()) / 2,
                           title_box.y() + (title_box.height() - title.size().height()) / 2);
    r.text("title-shadow", title, title_at + QPointF(0, 1.5 * s), palette::kTitleShadow);
    r.text("title", title, title_at, palette::kText);

    static thread_local std::string version;
    version = version_line(view);
    const QRectF version_box = placed_box(281, 282, 447, 18, s);
    r.add("version-line", version_box);
    const LaidOutText& version_text = texts.line(r.font(FontFace::Body, 12), version);
    r.text("version-text", version_text,
           QPointF(version_box.x() + (version_box.width() - version_text.size().width()) / 2,
                   version_box.y() + (version_box.height() - version_text.size().height()) / 2),
           palette::kText);

    const QRectF card = placed_box(243, 307, 512, 257, s);
    r.box("main-card", card, {palette::kMainCard, 0, palette::kCardBorder, 4 * s});
    r.clip = card;
    const QRectF card_content = padded(card, 12 * s + 1);
    switch (main_card_case(view)) {
    case MainCardCase::BrokenSettings: broken_settings_card(r, card_content); break;
    case MainCardCase::SettingsPanel: settings_panel(r, card_content); break;
    case MainCardCase::Notices: notice_column(r, card_content); break;
    }
    r.clip = {};

    r.box("side-backdrop", placed_box(766, 297, 112, 241, s), {palette::kSideBackdrop, 0, palette::kCardBorder, 4 * s});
    for (ButtonKind kind : {ButtonKind::TopUp, ButtonKind::Repair, ButtonKind::Register, ButtonKind::Settings,
                            ButtonKind::Exit}) {
        const bool enabled = side_button_enabled(view, kind);
        const DesignRect rect = button_kind_info(kind).rect;
        Element& element = skin_button(tree, kind, enabled, placed_box(rect.x, rect.y, rect.w, rect.h, s));
        element.image = skin_image_index(kind, static_cast<ButtonVisualState>(button_visual_state(view, kind, enabled)));
        element.click = click_op::SideButton{kind};
    }

    // The phase bar stays where the work left it, also after a failure: beside the bytes a stopped
    // download shows, it reads their fraction.
    bottom_bar(r, clamped_fraction(view.progress), overall_fraction(view.stage, view.progress_phase, view.progress));

    const bool start_enabled = can_start(view);
    const DesignRect start = button_kind_info(ButtonKind::Start).rect;
    Element& start_button = skin_button(tree, ButtonKind::Start, start_enabled, placed_box(start.x, start.y, start.w, start.h, s));
    start_button.image = skin_image_index(
        ButtonKind::Start, static_cast<ButtonVisualState>(button_visual_state(view, ButtonKind::Start, start_enabled)));
    start_button.click = click_op::Start{static_cast<float>(s)};

    window_control_button(tree, ButtonKind::Minimize, s, view);
    window_control_button(tree, ButtonKind::Close, s, view);
}

}  // namespace launcher_ui
