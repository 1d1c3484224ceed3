/*
 * Lays out the launcher's account card as render elements. A title with a rule comes first, then
 * one content block chosen from the card's state, then an optional notice, all stacked in a
 * ColumnCursor. Each block builds an array of Item values (texts, buttons, links, field cells, the
 * terms checkbox, spacers) and hands it to row() or wrapping_row(). These measure the items
 * through the Panel's text cache and call place(), which adds Elements to the tree with their
 * styles and click actions. Every size is multiplied by the scale s.
 */
#include "qt/account_panel_render.hpp"

#include "account/summary.hpp"
#include "error.hpp"
#include "qt/layout.hpp"
#include "qt/render_pass.hpp"
#include "qt/text_field_element.hpp"
#include "view/account_operations.hpp"
#include "view/account_panel_content.hpp"
#include "view/main_window_content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>

namespace launcher_ui {
namespace {

constexpr std::string_view kGoogleHint =
    "Đã có tài khoản tên và mật khẩu? Liên kết Google trong Tài khoản trên web để tránh tạo tài khoản mới.";
constexpr std::string_view kStaffNote =
    "Chế độ đăng nhập nhân sự (--staff-signin): máy chủ vẫn kiểm tra danh sách tài khoản nhân sự.";
constexpr std::string_view kCheckMark = "\u2713";

// A RenderPass with a shortcut to the view's account card. render_account_panel initialises it
// from the view, scale, text cache, tree and clip.
struct Panel : RenderPass {
    const AccountCard& card() const { return view.account; }
};

// One child of a row: a text, a button, a link, a field cell, the terms checkbox or a spacer.
enum class ItemKind : std::uint8_t { Text, PrimaryButton, SecondaryButton, Link, Field, Checkbox, Spacer };

// The helpers below fill in only what describes an item. width, height and laid stay zero or null
// until measure() or the row sets them.
struct Item {
    ItemKind kind = ItemKind::Spacer;
    std::string_view id;
    std::string_view text;  // the label, or the text of a Text item
    std::uint32_t colour = palette::kText;
    int font = 0;
    bool grow = false;        // shares the free width (a grow cell or a spacer)
    bool shrink = false;      // a Text item that wraps when the row is too narrow
    AccountClick click = AccountClick::SignIn;
    std::string_view url_path;  // a link that opens the website at this path
    // The address of the card's own shared_ptr rather than a copy, so a null pointer inside means
    // the card has no such field.
    const std::shared_ptr<TextField>* field = nullptr;
    // Worked out by the row.
    double width = 0.0;
    double height = 0.0;
    // Points into the Panel's text cache; place() gives this same pointer to the element.
    const LaidOutText* laid = nullptr;
};

// Texts default to body size 13 and to the colour passed in; the font is whatever p.font returns
// for that face and size.
Item text_item(Panel& p, std::string_view id, std::string_view text, std::uint32_t colour, double size = 13) {
    Item item;
    item.kind = ItemKind::Text;
    item.id = id;
    item.text = text;
    item.colour = colour;
    item.font = p.font(FontFace::Body, size);
    return item;
}

Item grow_text(Panel& p, std::string_view id, std::string_view text, std::uint32_t colour) {
    Item item = text_item(p, id, text, colour);
    item.grow = true;
    return item;
}

// Buttons and links use body size 12 and keep the default colour; place() chooses their colours
// from the kind.
Item button_item(Panel& p, ItemKind kind, std::string_view id, std::string_view label, AccountClick click) {
    Item item;
    item.kind = kind;
    item.id = id;
    item.text = label;
    item.font = p.font(FontFace::Body, 12);
    item.click = click;
    return item;
}

Item link_item(Panel& p, std::string_view id, std::string_view label, AccountClick click) {
    return button_item(p, ItemKind::Link, id, label, click);
}

// The SignIn click set here goes unused: place_click sees the non-empty url_path and opens that
// path on the site instead.
Item url_link(Panel& p, std::string_view id, std::string_view label, std::string_view path) {
    Item item = button_item(p, ItemKind::Link, id, label, AccountClick::SignIn);
    item.url_path = path;
    return item;
}

// Keeps the address of the card's field, so the Item must not outlive the card. A field cell
// always grows to take a share of the row's free width.
Item field_cell(std::string_view id, const std::shared_ptr<TextField>& field) {
    Item item;
    item.kind = ItemKind::Field;
    item.id = id;
    item.field = &field;
    item.grow = true;
    return item;
}

// A Spacer that grows: it takes a share of the free width and places nothing.
Item spacer() {
    Item item;
    item.grow = true;
    return item;
}

// A field box: one line of the card's 13-pixel text.
double field_height(Panel& p) { return text_field_height(p.texts, p.font(FontFace::Body, 13), p.s); }

// The checkbox: the 14-pixel box, 6 apart from its label, at text size 12.
double checkbox_label_gap(Panel& p) { return 6 * p.s; }

// The natural size of an item that does not grow.
void measure(Panel& p, Item& item) {
    // Buttons add 10 px (scaled) of padding on each side and 3 px top and bottom, plus 2 for the
    // border. At s = 1 a label 60 wide makes a button 82 wide. Fields get only a height, because
    // their width comes from the row's share; spacers stay 0 by 0.
    switch (item.kind) {
    case ItemKind::Text:
        item.laid = &p.texts.line(item.font, item.text);
        item.width = item.laid->size().width();
        item.height = item.laid->size().height();
        break;
    case ItemKind::PrimaryButton:
    case ItemKind::SecondaryButton:
        item.laid = &p.texts.line(item.font, item.text);
        item.width = item.laid->size().width() + 20 * p.s + 2;
        item.height = item.laid->size().height() + 6 * p.s + 2;
        break;
    case ItemKind::Link:
        item.laid = &p.texts.line(item.font, item.text);
        item.width = item.laid->size().width();
        item.height = item.laid->size().height();
        break;
    case ItemKind::Field: item.height = field_height(p); break;
    case ItemKind::Checkbox:
        // The checkbox measures only its own label; the terms and privacy links that follow are
        // separate items of the wrapping row.
        item.laid = &p.texts.line(p.font(FontFace::Body, 12), "Tôi đồng ý với");
        item.width = 14 * p.s + checkbox_label_gap(p) + item.laid->size().width();
        // The height is the taller of the 14-pixel box and the label.
        item.height = std::max(14 * p.s, item.laid->size().height());
        break;
    case ItemKind::Spacer: break;
    }
}

// Every clickable element gets the hand cursor. Its click is either a URL on the site or an
// account operation, never both.
void place_click(Panel& p, Element& element, const Item& item) {
    element.cursor = PointerCursor::PointingHand;
    element.takes_clicks = true;
    if (!item.url_path.empty()) {
        assign_url(element.click, p.view.site_url, item.url_path);
    } else {
        element.click = click_op::Account{item.click};
    }
}

// Turns a measured item into elements at rect. Text and Link draw from the rect's top-left corner,
// so a wrapped text fills its rect from the top.
void place(Panel& p, const Item& item, const QRectF& rect) {
    switch (item.kind) {
    case ItemKind::Text: {
        Element& element = p.add(item.id, rect);
        element.text = item.laid;
        element.text_at = rect.topLeft();
        element.style.text_colour = item.colour;
        break;
    }
    case ItemKind::PrimaryButton:
    case ItemKind::SecondaryButton: {
        Element& element = p.add(item.id, rect);
        element.text = item.laid;
        // The text inset matches the padding measure() added: 10 px and 3 px scaled, plus 1 for
        // the border on each side.
        element.text_at = QPointF(rect.x() + 10 * p.s + 1, rect.y() + 3 * p.s + 1);
        if (item.kind == ItemKind::PrimaryButton) {
            element.style = {palette::kAccent, 0, palette::kAccent, 3 * p.s, palette::kOnAccent};
            element.hover_style = BoxStyle{palette::kAccentHover, 0, palette::kAccentHover, 3 * p.s, palette::kOnAccent};
        } else {
            element.style = {palette::kSecondaryButton, 0, palette::kSecondaryButtonBorder, 3 * p.s, palette::kText};
            element.hover_style =
                BoxStyle{palette::kSecondaryButtonHover, 0, palette::kAccent, 3 * p.s, palette::kText};
        }
        place_click(p, element, item);
        break;
    }
    case ItemKind::Link: {
        Element& element = p.add(item.id, rect);
        element.text = item.laid;
        element.text_at = rect.topLeft();
        element.style.text_colour = palette::kAccent;
        element.hover_style = BoxStyle{0, 0, 0, 0, palette::kAccentHover};
        place_click(p, element, item);
        break;
    }
    case ItemKind::Field:
        // A card without fields (no window made them) keeps the cell empty.
        if (*item.field) {
            add_text_field(p.tree, p.texts, item.id, *item.field, rect, p.font(FontFace::Body, 13), p.s, p.clip);
        } else {
            p.add(item.id, rect);
        }
        break;
    case ItemKind::Checkbox: {
        const bool agreed = p.card().terms_agreed;
        // The whole row rect takes the click, so clicking the label toggles the terms as the box
        // does. Its ids are fixed rather than taken from item.id.
        Element& row = p.add("chk-agree-terms", rect);
        place_click(p, row, item);
        // The box is centred vertically: in a row 20 tall at s = 1, the 14-pixel box sits 3 from
        // the top.
        const QRectF box(rect.x(), rect.y() + (rect.height() - 14 * p.s) / 2, 14 * p.s, 14 * p.s);
        Element& square = p.add("chk-agree-terms-box", box);
        square.style = {0, 0, agreed ? palette::kAccent : palette::kSecondaryText, 2 * p.s, 0};
        if (agreed) {
            // The mark exists only while the terms are agreed, and it is centred in the box by its
            // own measured size.
            const LaidOutText& mark = p.texts.line(p.font(FontFace::Body, 11), kCheckMark);
            Element& shown = p.add("chk-agree-terms-mark", box);
            shown.text = &mark;
            shown.text_at = QPointF(box.x() + (box.width() - mark.size().width()) / 2,
                                    box.y() + (box.height() - mark.size().height()) / 2);
            shown.style.text_colour = palette::kAccent;
        }
        // The label starts one checkbox_label_gap right of the box, the same width that measure()
        // counted.
        const double label_x = box.right() + checkbox_label_gap(p);
        Element& label = p.add("chk-agree-terms-label", QRectF(QPointF(label_x, rect.y() + (rect.height() - item.laid->size().height()) / 2),
                                                               item.laid->size()));
        label.text = item.laid;
        label.text_at = label.rect.topLeft();
        label.style.text_colour = palette::kText;
        break;
    }
    case ItemKind::Spacer: break;
    }
}

// The width `items` take side by side, `gap` apart, without the ones that grow; each of the
// others measured.
double fixed_width(Panel& p, std::span<Item> items, double gap) {
    // Assumes a non-empty span. With n items there are n − 1 gaps, growing items included, so 4
    // items 10 apart start from 30.
    double fixed = gap * static_cast<double>(items.size() - 1);
    for (Item& item : items) {
        if (item.grow) continue;
        measure(p, item);
        fixed += item.width;
    }
    return fixed;
}

// A row: children centred vertically, `gap` apart; grow cells and spacers share the free width,
// and a shrinking text wraps when the fixed children leave it too little. Returns its height.
double row(Panel& p, std::span<Item> items, double gap, const QRectF& area) {
    if (items.empty()) return 0.0;
    // Measures the fixed items as a side effect; growing items are sized only once the free width
    // is known.
    double fixed = fixed_width(p, items, gap);
    const auto growing = static_cast<std::size_t>(std::ranges::count_if(items, [](const Item& item) { return item.grow; }));
    for (Item& item : items) {
        // Shrinking texts absorb the overflow in order, each giving up at most its own width. For
        // example, fixed 320 in a 300 area cuts a text 120 wide to 100 and rewraps it at that
        // width.
        if (item.shrink && fixed > area.width()) {
            const double cut = std::min(item.width, fixed - area.width());
            fixed -= cut;
            item.width -= cut;
            // max(1.0, …) keeps the wrap width positive when a text is cut to nothing.
            item.laid = &p.texts.wrapped(item.font, item.text, std::max(1.0, item.width));
            item.height = item.laid->size().height();
        }
    }
    // Free width is split evenly among the growing items and never goes below 0. With 300
    // available, 200 fixed and two grow cells, each cell gets 50; when the fixed width exceeds the
    // area, grow cells get 0.
    const double share = growing > 0 ? std::max(0.0, area.width() - fixed) / static_cast<double>(growing) : 0.0;
    double height = 0.0;
    for (Item& item : items) {
        if (item.grow) {
            item.width = share;
            // A growing text is rewrapped at its share, so it may take several lines. A growing
            // field keeps one line's height, and a spacer keeps 0.
            if (item.kind == ItemKind::Text) {
                item.laid = &p.texts.wrapped(item.font, item.text, std::max(1.0, share));
                item.height = item.laid->size().height();
            } else if (item.kind == ItemKind::Field) {
                item.height = field_height(p);
            }
        }
        // The row is as tall as its tallest child; each child is then centred vertically within
        // that height.
        height = std::max(height, item.height);
    }
    double x = area.x();
    for (const Item& item : items) {
        place(p, item, QRectF(x, area.y() + (height - item.height) / 2, item.width, item.height));
        x += item.width + gap;
    }
    return height;
}

// A row that wraps onto further lines when its children do not fit side by side.
double wrapping_row(Panel& p, std::span<Item> items, double gap, const QRectF& area) {
    // Every item is measured here and the grow flags are ignored, so a spacer would take no width.
    for (Item& item : items) measure(p, item);
    double y = area.y();
    std::size_t first = 0;
    while (first < items.size()) {
        // Each line takes at least its first item, even one wider than the area, so the loop
        // always advances.
        std::size_t last = first + 1;
        double width = items[first].width;
        // Fills lines greedily: with widths 100, 80 and 90, gap 4 and an area 200 wide, 100 and 80
        // fill the first line (184) and 90 goes on the second.
        while (last < items.size() && width + gap + items[last].width <= area.width()) {
            width += gap + items[last].width;
            ++last;
        }
        double height = 0.0;
        for (std::size_t i = first; i < last; ++i) height = std::max(height, items[i].height);
        double x = area.x();
        for (std::size_t i = first; i < last; ++i) {
            place(p, items[i], QRectF(x, y + (height - items[i].height) / 2, items[i].width, items[i].height));
            x += items[i].width + gap;
        }
        // The gap goes only between lines, so the returned height has no trailing gap.
        y += height + (last < items.size() ? gap : 0.0);
        first = last;
    }
    return y - area.y();
}

// A text of the card's column, wrapped at its width.
double column_text(Panel& p, std::string_view id, std::string_view text, std::uint32_t colour, double size,
                   const QRectF& area) {
    // The element's rect takes the size of the laid text, not the full column width.
    const LaidOutText& laid = p.texts.wrapped(p.font(FontFace::Body, size), text, area.width());
    Element& element = p.add(id, QRectF(area.topLeft(), laid.size()));
    element.text = &laid;
    element.text_at = area.topLeft();
    element.style.text_colour = colour;
    return laid.size().height();
}

// Children of a column, `gap` apart; each block is placed below the previous one.
struct ColumnCursor {
    QRectF area;
    double gap;
    double y;
    // Set by the first next(), so no gap precedes the first block.
    bool any = false;

    // Returns a zero-height rect at the current y, adding the gap before every block except the
    // first; the caller then passes the block's real height to took(). Blocks 20 and 30 tall with
    // gap 6 give height() 56.
    QRectF next() {
        if (any) y += gap;
        any = true;
        return {area.x(), y, area.width(), 0.0};
    }
    void took(double height) { y += height; }
    double height() const { return y - area.y(); }
};

double google_hint(Panel& p, const QRectF& area) {
    return column_text(p, "account-google-hint", kGoogleHint, palette::kSecondaryText, 11, area);
}

// The title takes one bold 14-pixel line height, whatever the laid text's own height. The rule
// starts 8 px (scaled) after the title and runs to the area's right edge, placed within that line
// by centred_in_row.
double card_title(Panel& p, std::string_view text, const QRectF& area) {
    const LaidOutText& laid = p.texts.line(p.font(FontFace::BodyBold, 14), text);
    const double height = p.texts.line_height(p.font(FontFace::BodyBold, 14));
    Element& title = p.add("account-title", QRectF(area.topLeft(), laid.size()));
    title.text = &laid;
    title.text_at = area.topLeft();
    title.style.text_colour = palette::kAccent;
    const double left = area.x() + laid.size().width() + 8 * p.s;
    const QRectF line(area.x(), area.y(), area.width(), height);
    // The rule has an empty id and only a style; its width drops to 0 when the title reaches the
    // right edge.
    p.add({}, centred_in_row(line, left, std::max(0.0, area.right() - left), 1.0)).style = {palette::kTitleRule};
    return height;
}

// The signed-in line beside the account's links: on one line where it fits; otherwise "Đã đăng
// nhập:" stays beside the links and the name takes a line of its own below them, as wide as the
// card, so that a long name (an e-mail address) is never broken into or pushed under the links.
double signed_in_row(Panel& p, const QRectF& area) {
    constexpr std::string_view kSignedIn = "Đã đăng nhập:";
    // Kept between renders so that a steady label costs no allocation.
    static thread_local std::string label;
    // Cleared and refilled on each render. The first Item and the name view point into it, so they
    // stay valid only until the next call on the same thread.
    label.clear();
    fmt::format_to(std::back_inserter(label), "{} {}", kSignedIn,
                   launcher_core::account_display_label(*p.card().session));
    // The name is the part after kSignedIn and its following space, viewed in the same buffer as
    // label.
    const std::string_view name = std::string_view(label).substr(kSignedIn.size() + 1);
    std::array<Item, 4> items{text_item(p, "account-signed-in", label, palette::kText), spacer(),
                              url_link(p, "link-account-web", "Quản lý tài khoản", "/tai-khoan"),
                              button_item(p, ItemKind::SecondaryButton, "btn-sign-out", "Đăng xuất", AccountClick::SignOut)};
    // When card().slot_busy() is true, the fourth item, the sign-out button, is left out of the
    // span.
    const std::size_t count = p.card().slot_busy() ? 3 : 4;
    const double gap = 10 * p.s;
    // First try: the whole label on one line. fixed_width measures every item except the spacer,
    // which grows into any free width.
    if (fixed_width(p, std::span(items.data(), count), gap) <= area.width()) {
        return row(p, std::span(items.data(), count), gap, area);
    }

    // Fallback: only kSignedIn stays in the row, marked shrink so that even it wraps when the
    // links leave too little room. The name then follows below at the full card width.
    items[0] = text_item(p, "account-signed-in", kSignedIn, palette::kText);
    items[0].shrink = true;
    const double height = row(p, std::span(items.data(), count), gap, area);
    const QRectF below(area.x(), area.y() + height, area.width(), 0.0);
    return height + column_text(p, "account-signed-in-name", name, palette::kText, 13, below);
}

// sign_in_form_rows decides which parts appear. The submit button, the last item of the fields
// array, is dropped by passing a span of 2; the Google button of the links row is dropped the same
// way.
double sign_in_form(Panel& p, const SignInOffer& offer, const QRectF& area) {
    const AccountCard& card = p.card();
    const SignInFormRows rows = sign_in_form_rows(offer, card.slot_busy());
    ColumnCursor column{area, 6 * p.s, area.y()};

    std::array<Item, 3> fields{field_cell("field-account", card.account_field),
                               field_cell("field-password", card.password_field),
                               button_item(p, ItemKind::PrimaryButton, "btn-sign-in", "Đăng nhập", AccountClick::SignIn)};
    column.took(row(p, std::span(fields.data(), rows.submit ? 3 : 2), 8 * p.s, column.next()));

    if (rows.links_row) {
        std::array<Item, 3> links{link_item(p, "btn-to-register", "Chưa có tài khoản? Đăng ký", AccountClick::ToRegister),
                                  spacer(),
                                  button_item(p, ItemKind::SecondaryButton, "btn-google-signin", "Đăng nhập bằng Google",
                                              AccountClick::GoogleSignIn)};
        column.took(row(p, std::span(links.data(), rows.google_button ? 3 : 2), 10 * p.s, column.next()));
    }
    if (rows.google_hint) column.took(google_hint(p, column.next()));
    if (rows.staff_note) {
        column.took(column_text(p, "account-staff-note", kStaffNote, palette::kSecondaryText, 11, column.next()));
    }
    return column.height();
}

// register_form_rows decides which parts appear, except the terms row, which is always shown and
// wraps. The actions array is filled in order, so absent buttons leave no holes in the row.
double register_form(Panel& p, const SignInOffer& offer, const QRectF& area) {
    const AccountCard& card = p.card();
    const RegisterFormRows rows = register_form_rows(offer, card.slot_busy());
    ColumnCursor column{area, 6 * p.s, area.y()};

    if (rows.fields) {
        std::array<Item, 3> fields{field_cell("field-account", card.account_field),
                                   field_cell("field-password", card.password_field),
                                   field_cell("field-confirm", card.confirm_field)};
        column.took(row(p, fields, 6 * p.s, column.next()));
    }

    Item checkbox;
    checkbox.kind = ItemKind::Checkbox;
    checkbox.click = AccountClick::ToggleTerms;
    std::array<Item, 4> terms{checkbox, url_link(p, "link-reg-terms", "Điều khoản sử dụng", "/terms"),
                              text_item(p, "account-terms-and", "và", palette::kSecondaryText, 12),
                              url_link(p, "link-reg-privacy", "Chính sách bảo mật", "/privacy")};
    column.took(wrapping_row(p, terms, 4 * p.s, column.next()));

    if (rows.actions) {
        // Four slots are enough: at most two buttons, then the spacer and the sign-in link, which
        // are always added.
        std::array<Item, 4> actions{};
        std::size_t count = 0;
        if (rows.password_submit) {
            actions[count++] = button_item(p, ItemKind::PrimaryButton, "btn-register-submit", "Tạo tài khoản",
                                           AccountClick::RegisterSubmit);
        }
        if (rows.google_button) {
            // google_primary gives the Google button the primary style; otherwise it takes the
            // secondary style.
            actions[count++] = button_item(p, rows.google_primary ? ItemKind::PrimaryButton : ItemKind::SecondaryButton,
                                           "btn-google-register", "Đăng ký bằng Google", AccountClick::GoogleSignIn);
        }
        actions[count++] = spacer();
        actions[count++] = link_item(p, "btn-to-signin", "Đã có tài khoản? Đăng nhập", AccountClick::ToSignIn);
        column.took(row(p, std::span(actions.data(), count), 8 * p.s, column.next()));
    }
    if (rows.google_hint) column.took(google_hint(p, column.next()));
    return column.height();
}

double google_only(Panel& p, const QRectF& area) {
    if (p.card().slot_busy()) return 0.0;  // an empty column
    ColumnCursor column{area, 6 * p.s, area.y()};
    std::array<Item, 3> items{button_item(p, ItemKind::PrimaryButton, "btn-google-signin", "Đăng nhập bằng Google",
                                          AccountClick::GoogleSignIn),
                              spacer(),
                              link_item(p, "btn-to-register", "Chưa có tài khoản? Đăng ký", AccountClick::ToRegister)};
    column.took(row(p, items, 10 * p.s, column.next()));
    column.took(google_hint(p, column.next()));
    return column.height();
}

// account_content picks one case from the card and the sign-in offer, and each case returns the
// height it used. The final return 0.0 is reached only for a value outside the enum.
double content(Panel& p, const QRectF& area) {
    const AccountCard& card = p.card();
    const SignInOffer offer = sign_in_offer(card);
    switch (account_content(card, offer)) {
    case AccountContent::SlotFailed:
        // The slot must hold client_slot::Failed in this case; otherwise std::get throws
        // std::bad_variant_access.
        return column_text(p, "account-message", std::get<client_slot::Failed>(card.slot).message, palette::kAccent, 13,
                           area);
    case AccountContent::SignedIn: return signed_in_row(p, area);
    case AccountContent::GoogleWait: {
        std::array<Item, 2> items{
            grow_text(p, "account-message", "Hoàn tất đăng nhập Google trên trình duyệt vừa mở.", palette::kSecondaryText),
            button_item(p, ItemKind::SecondaryButton, "btn-cancel-google", "Huỷ", AccountClick::CancelGoogle)};
        return row(p, items, 8 * p.s, area);
    }
    case AccountContent::Loading:
        return column_text(p, "account-message", "Đang kiểm tra phương thức đăng nhập...", palette::kSecondaryText, 13,
                           area);
    case AccountContent::Unreachable: {
        std::array<Item, 2> items{
            grow_text(p, "account-message", "Không kết nối được tới máy chủ đăng nhập.", palette::kSecondaryText),
            button_item(p, ItemKind::SecondaryButton, "btn-retry-site-config", "Thử lại", AccountClick::RetrySiteConfig)};
        return row(p, items, 8 * p.s, area);
    }
    case AccountContent::Unavailable: {
        // A function-local static: the message is built on first use only and reused by later
        // renders.
        static const std::string closed =
            launcher_core::AccountError(launcher_core::AccountError::Closed{}).user_message();
        return column_text(p, "account-message", closed, palette::kSecondaryText, 13, area);
    }
    case AccountContent::GoogleOnly: return google_only(p, area);
    case AccountContent::RegisterForm: return register_form(p, offer, area);
    case AccountContent::SignInForm: return sign_in_form(p, offer, area);
    }
    return 0.0;
}

}  // namespace

// Pushes the scale into each field that exists before layout begins; null fields are skipped.
double render_account_panel(const LauncherView& view, double s, TextCache& texts, RenderTree& tree,
                            const QRectF& area, const QRectF& clip) {
    const AccountCard& card = view.account;
    for (const auto* field : {&card.account_field, &card.password_field, &card.confirm_field}) {
        if (*field) (*field)->scale = static_cast<float>(s);
    }
    Panel p{{view, s, texts, tree, clip}};
    // The container's index, recorded before it is added, so that its height can be set once all
    // the children are laid out.
    const std::size_t container = tree.elements().size();
    // Added with zero height so that it comes before its children in the tree.
    p.add("account-card", QRectF(area.topLeft(), QSizeF(area.width(), 0.0)));

    ColumnCursor column{area, 6 * s, area.y()};
    column.took(card_title(p, account_card_title(card), column.next()));
    // An empty content (a busy Google-only card) still takes its place in the column.
    column.took(content(p, column.next()));
    if (const auto notice = shown_account_notice(card)) {
        column.took(column_text(p, "account-notice", *notice,
                                card.notice_is_error ? palette::kAccent : palette::kSecondaryText, 13, column.next()));
    }
    // The card's height is the column's total: title, content, optional notice and the gaps
    // between them.
    tree.elements()[container].rect.setHeight(column.height());
    return column.height();
}

}  // namespace launcher_ui
