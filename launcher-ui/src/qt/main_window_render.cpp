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

// The notice column's pieces below the account card, laid out for one way of fitting them.
struct NoticeFit {
    double notice_size = 13;      // the notice lines' design size
    bool event_one_line = false;  // the event description cut to one line with an ellipsis
    bool events = true;           // the "Sự kiện" title and the event card
};

struct NoticeColumnParts {
    std::array<const LaidOutText*, 7> laid{};
    const LaidOutText* event_title = nullptr;
    const LaidOutText* badge = nullptr;
    const LaidOutText* event_text = nullptr;
    QSizeF badge_size;
    double event_row = 0.0;
    double event_height = 0.0;
    QSizeF copy;
    Column column;
    std::size_t notice_title = 0, first_line = 0, copy_row = 0, event_title_row = 0, event_card = 0;
};

void lay_out_notice_parts(Render& r, const QRectF& area, double account_height, const NoticeLines& notices,
                          bool failed, const NoticeFit& fit, NoticeColumnParts& parts) {
    const int body = r.font(FontFace::Body, fit.notice_size);
    for (std::size_t i = 0; i < notices.count; ++i) {
        parts.laid[i] = &r.texts.wrapped(body, notices.lines[i].text, area.width());
    }
    parts.copy = button_size(r, "Chép chi tiết lỗi");

    // The event card: a row of the title and the badge above the description.
    const double event_inner = std::max(0.0, area.width() - 16 * r.s - 2);
    parts.event_title = &r.texts.line(r.font(FontFace::BodyBold, 13), "Lạc Vân — bản đồ họa mới");
    parts.badge = &r.texts.line(r.font(FontFace::BodyBold, 10), "SẮP RA MẮT");
    constexpr std::string_view kEventText =
        "Hình ảnh đẹp hơn, chuyển động mượt hơn. Đang được hoàn thiện, chưa mở tải về.";
    parts.event_text = fit.event_one_line ? &r.texts.elided(r.font(FontFace::Body, 12), kEventText, event_inner)
                                          : &r.texts.wrapped(r.font(FontFace::Body, 12), kEventText, event_inner);
    parts.badge_size = QSizeF(parts.badge->size().width() + 12 * r.s, parts.badge->size().height() + 2 * r.s);
    parts.event_row = std::max(parts.event_title->size().height(), parts.badge_size.height());
    parts.event_height = 2 + 16 * r.s + parts.event_row + 4 * r.s + parts.event_text->size().height();

    Column& column = parts.column;
    column = Column{};
    column.add(account_height);  // the account card, already placed at the top
    parts.notice_title = column.add(card_title_height(r));
    parts.first_line = column.count;
    for (std::size_t i = 0; i < notices.count; ++i) column.add(parts.laid[i]->size().height());
    parts.copy_row = failed ? column.add(parts.copy.height()) : 0;
    if (fit.events) {
        column.add(0, true);
        parts.event_title_row = column.add(card_title_height(r));
        parts.event_card = column.add(parts.event_height);
    }
}

// The column's height with its spacer at nothing.
double natural_height(const Column& column, double gap) {
    double height = gap * static_cast<double>(column.count > 0 ? column.count - 1 : 0);
    for (std::size_t i = 0; i < column.count; ++i) height += column.items[i].size;
    return height;
}

void notice_column(Render& r, const QRectF& area) {
    static thread_local NoticeLines notices;
    fill_notice_lines(r.view, notices);
    const auto* failed = std::get_if<launcher_stage::Failed>(&r.view.stage);
    const double gap = 6 * r.s;
    // The account card comes first and keeps its size: its forms are what the player works with.
    const double account_height = render_account_panel(r.view, r.s, r.texts, r.tree, area, r.clip);

    // The main card has a fixed height, and with a sign-in or register form the column is taller
    // than the card. Rather than cut off whatever comes last, the least important part gives way
    // first: the event description keeps one line, then the events block is left out, and only
    // then the notice lines are set smaller until they fit, though never below a readable size
    // (past that, with many notices at once, the card's clip still has the last word).
    static thread_local NoticeColumnParts parts;
    NoticeFit fit;
    auto fits = [&] {
        lay_out_notice_parts(r, area, account_height, notices, failed != nullptr, fit, parts);
        return natural_height(parts.column, gap) <= area.height();
    };
    if (!fits()) {
        fit.event_one_line = true;
        if (!fits()) {
            fit.events = false;
            for (int step = 0; step < 8 && !fits() && fit.notice_size > kSmallestNotice; ++step) {
                const double over = natural_height(parts.column, gap) - area.height();
                double lines = 0.0;
                for (std::size_t i = 0; i < notices.count; ++i) lines += parts.laid[i]->size().height();
                // Text heights do not scale exactly with the size (hinting, wrapping): measure again.
                const double factor = lines > over ? (lines - over) / lines : 0.5;
                fit.notice_size = std::max(kSmallestNotice, fit.notice_size * std::max(0.5, factor) * 0.995);
            }
            fits();
        }
    }
    Column& column = parts.column;
    column.lay_out(area, gap);

    card_title(r, "Thông báo", column.row(area, parts.notice_title));
    for (std::size_t i = 0; i < notices.count; ++i) {
        r.text("notice-line", *parts.laid[i], column.row(area, parts.first_line + i).topLeft(), notices.lines[i].colour);
    }
    if (failed != nullptr) {
        button(r, "btn-copy-detail", "Chép chi tiết lỗi", QRectF(column.row(area, parts.copy_row).topLeft(), parts.copy),
               false);
        assign_click(r.tree.elements().back().click, click_op::CopyDetails{failed->details});
    }
    if (!fit.events) return;
    card_title(r, "Sự kiện", column.row(area, parts.event_title_row));

    const QRectF card = column.row(area, parts.event_card);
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
    r.text({}, *parts.event_text, QPointF(inner.x(), row.bottom() + 4 * r.s), palette::kSecondaryText);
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

void bottom_bar(Render& r, double phase_fraction, double overall) {
    const QRectF bar = placed_box(240, 566, 458, 96, r.s);
    r.box("bottom-bar", bar, {palette::kBottomBar, 0, palette::kCardBorder, 4 * r.s});
    const QRectF content = padded(bar, 6 * r.s + 1, 10 * r.s + 1, 6 * r.s + 1, 10 * r.s + 1);
    r.clip = bar;

    const double line12 = r.line_height(FontFace::Body, 12);
    const double bar_row = std::max(10 * r.s, r.line_height(FontFace::Body, 11));
    const FooterLinks links = footer_links(r.view);
    const std::array<AxisItem, 4> rows{{{line12}, {bar_row}, {bar_row}, {std::max(line12, r.line_height(FontFace::Body, 11))}}};
    std::array<double, 4> top{};
    std::array<double, 4> height{};
    lay_out_axis(content.y(), content.height(), 4 * r.s, Justify::Centre, rows, top, height);
    auto row_rect = [&](std::size_t i) { return QRectF(content.x(), top[i], content.width(), height[i]); };

    // Status (cut with an ellipsis) and the progress detail at the right.
    const QRectF first = row_rect(0);
    const LaidOutText& detail = r.texts.line(r.font(FontFace::Body, 12), r.view.progress_detail);
    const double detail_x = first.right() - detail.size().width();
    const double status_width = std::max(0.0, first.width() - detail.size().width() - 8 * r.s);
    r.text("status", r.texts.elided(r.font(FontFace::Body, 12), r.view.status, status_width), first.topLeft(),
           palette::kText);
    r.text("progress-detail", detail, QPointF(detail_x, first.y()), palette::kSecondaryText);

    static thread_local std::string caption;
    caption.clear();
    fmt::format_to(std::back_inserter(caption), "{}%", percent_of(phase_fraction));
    progress_bar(r, row_rect(1), phase_fraction, caption,
                 {"progress-phase", "progress-phase-fill", "progress-phase-dot", "progress-phase-caption"});
    caption.clear();
    fmt::format_to(std::back_inserter(caption), "Tổng: {}%", percent_of(overall));
    progress_bar(r, row_rect(2), overall, caption,
                 {"progress-overall", "progress-overall-fill", "progress-overall-dot", "progress-overall-caption"});

    // The links, a spacer, the launcher's version. With an update's pause link or a failure's
    // play link the row at 12 and 11 is wider than the bar: the gaps then close up (to 4 at
    // least) and, if that is not enough, the row's texts are set smaller until they fit, so no
    // link and not the version is ever cut off.
    const QRectF last = row_rect(3);
    const std::size_t gaps = links.count + 1;
    auto natural_width = [&](double size) {
        double sum = r.texts.line(r.font(FontFace::Body, 11 * size), "Trình khởi chạy 0.1.0").size().width();
        for (std::size_t i = 0; i < links.count; ++i) {
            sum += r.texts.line(r.font(FontFace::Body, 12 * size), links.links[i].label).size().width();
        }
        return sum;
    };
    double size = 1.0;
    double texts_width = natural_width(size);
    double gap = 12 * r.s;
    if (texts_width + static_cast<double>(gaps) * gap > last.width()) {
        gap = std::max(4 * r.s, (last.width() - texts_width) / static_cast<double>(gaps));
        for (int step = 0; step < 8 && texts_width + static_cast<double>(gaps) * gap > last.width(); ++step) {
            // Text widths do not scale exactly with the size (hinting): measure again each time.
            size *= std::max(0.5, (last.width() - static_cast<double>(gaps) * gap) / texts_width) * 0.995;
            texts_width = natural_width(size);
        }
    }
    const int link_font = r.font(FontFace::Body, 12 * size);
    const LaidOutText& version = r.texts.line(r.font(FontFace::Body, 11 * size), "Trình khởi chạy 0.1.0");
    std::array<AxisItem, 7> items{};
    std::array<double, 7> x{};
    std::array<double, 7> width{};
    for (std::size_t i = 0; i < links.count; ++i) items[i] = {r.texts.line(link_font, links.links[i].label).size().width()};
    items[links.count] = {0, true};
    items[links.count + 1] = {version.size().width()};
    const std::size_t n = links.count + 2;
    lay_out_axis(last.x(), last.width(), gap, Justify::Start, std::span(items.data(), n), std::span(x.data(), n),
                 std::span(width.data(), n));
    for (std::size_t i = 0; i < links.count; ++i) {
        const FooterLink& link = links.links[i];
        const LaidOutText& label = r.texts.line(link_font, link.label);
        const QPointF at(x[i], last.y() + (last.height() - label.size().height()) / 2);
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
    r.text("launcher-version", version, QPointF(x[links.count + 1], last.y() + (last.height() - version.size().height()) / 2),
           palette::kSecondaryText);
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

    const double phase = clamped_fraction(view.progress);
    bottom_bar(r, phase, overall_fraction(view.stage, view.progress_phase, view.progress));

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
