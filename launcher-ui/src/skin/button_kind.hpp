// The eight image buttons of the skin: their element ids, images and design rectangles.
//
// Kinds 0 to 4 are the side buttons in their fixed order; Start, Minimize and Close follow.
// The value of a kind is its position (one byte), which the view stores as-is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher_ui {

enum class ButtonKind : std::uint8_t {
    TopUp = 0,
    Repair = 1,
    Register = 2,
    Settings = 3,
    Exit = 4,
    Start = 5,
    Minimize = 6,
    Close = 7,
};

inline constexpr std::size_t kButtonKindCount = 8;

// Visual state of an image button, in the order of the images of each button.
enum class ButtonVisualState : std::uint8_t { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

// A rectangle in design pixels of the 1024 x 768 skin.
struct DesignRect {
    int x, y, w, h;
    bool operator==(const DesignRect&) const = default;
};

struct ButtonKindInfo {
    ButtonKind kind;
    std::string_view element_id;
    std::uint8_t image_base;   // index of the normal image in `SkinImages`
    std::uint8_t image_count;  // 4, or 3 for the window controls (no disabled image)
    DesignRect rect;
};

inline constexpr std::array<ButtonKindInfo, kButtonKindCount> kButtonKinds{{
    {ButtonKind::TopUp, "btn-top-up", 11, 4, {764, 299, 112, 48}},
    {ButtonKind::Repair, "btn-repair", 15, 4, {764, 347, 112, 48}},
    {ButtonKind::Register, "btn-register", 19, 4, {764, 395, 112, 48}},
    {ButtonKind::Settings, "btn-settings", 23, 4, {764, 443, 112, 48}},
    {ButtonKind::Exit, "btn-exit", 27, 4, {764, 491, 112, 48}},
    {ButtonKind::Start, "btn-start", 1, 4, {729, 561, 132, 132}},
    {ButtonKind::Minimize, "btn-minimize", 5, 3, {809, 228, 42, 42}},
    {ButtonKind::Close, "btn-close", 8, 3, {850, 239, 42, 42}},
}};

constexpr const ButtonKindInfo& button_kind_info(ButtonKind kind) {
    return kButtonKinds[static_cast<std::size_t>(kind)];
}

// The `SkinImages` index for a button in a state. The window controls have no disabled image:
// their state 3 selects the pressed one (they are always enabled in practice).
constexpr std::uint8_t skin_image_index(ButtonKind kind, ButtonVisualState state) {
    const auto& info = button_kind_info(kind);
    auto offset = static_cast<std::uint8_t>(state);
    if (offset >= info.image_count) offset = static_cast<std::uint8_t>(info.image_count - 1);
    return static_cast<std::uint8_t>(info.image_base + offset);
}

// The kind stored in a view field as one byte; 255 (or any value past the last kind) is none.
constexpr std::optional<ButtonKind> button_kind_from_byte(std::uint8_t value) {
    if (value >= kButtonKindCount) return std::nullopt;
    return static_cast<ButtonKind>(value);
}

// Number of skin images and the index of the window background.
inline constexpr std::size_t kSkinImageCount = 31;
inline constexpr std::uint8_t kBackgroundImage = 0;

}  // namespace launcher_ui
