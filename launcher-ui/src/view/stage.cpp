/*
 * Turns each launcher stage into its chip text, its status line and its log name, using three
 * visitors with one overload per alternative that the three public functions apply with
 * std::visit. ChipText carries has_release, the one outside fact the chip needs, and reads it only
 * to choose between the two failure texts. A Failed stage with a non-empty kept_chip shows that
 * view instead. StatusText gives no line for the stages whose running work reports its own status.
 */
#include "view/stage.hpp"

#include <fmt/format.h>

namespace launcher_ui {

namespace {

using namespace launcher_stage;

// One case per stage: a new stage does not compile until it has its chip text, status text and
// name.
struct ChipText {
    // Filled from stage_chip_text's argument; only the Failed overload reads it.
    bool has_release = false;
    // Both self-update stages share one chip text; only Name tells them apart.
    std::string_view operator()(const FinishingSelfUpdate&) const { return "Đang cập nhật trình khởi chạy"; }
    std::string_view operator()(const UpdatingLauncher&) const { return "Đang cập nhật trình khởi chạy"; }
    // Nothing is being checked until Start is pressed.
    std::string_view operator()(const ReadyToCheck&) const { return "Chưa kiểm tra"; }
    std::string_view operator()(const CheckingUpdates&) const { return "Đang kiểm tra"; }
    std::string_view operator()(const ReadyToPlay&) const { return "Không cần cập nhật"; }
    std::string_view operator()(const NotInstalled&) const { return "Chưa cài đặt"; }
    std::string_view operator()(const UpdateAvailable&) const { return "Cần cập nhật"; }
    std::string_view operator()(const Updating&) const { return "Đang cập nhật"; }
    std::string_view operator()(const Paused&) const { return "Đã tạm dừng"; }
    // Example: a game client that would not start in ReadyToPlay keeps "Không cần cập nhật"; with
    // kept_chip empty and has_release false, meaning no check has succeeded yet, the chip says
    // "Chưa kiểm tra được bản mới".
    std::string_view operator()(const Failed& s) const {
        if (!s.kept_chip.empty()) return s.kept_chip;
        return has_release ? "Chưa cập nhật được" : "Chưa kiểm tra được bản mới";
    }
};

// A self-update, a check or an update reports its status as it goes: none here.
struct StatusText {
    std::optional<std::string> operator()(const FinishingSelfUpdate&) const { return std::nullopt; }
    std::optional<std::string> operator()(const UpdatingLauncher&) const { return std::nullopt; }
    // This is the same text as kStatusReadyToCheck in start_up.hpp but a separate literal, so
    // changing only one makes the two disagree.
    std::optional<std::string> operator()(const ReadyToCheck&) const { return "Sẵn sàng kiểm tra bản cập nhật."; }
    std::optional<std::string> operator()(const CheckingUpdates&) const { return std::nullopt; }
    std::optional<std::string> operator()(const ReadyToPlay&) const { return "Sẵn sàng vào game."; }
    std::optional<std::string> operator()(const NotInstalled&) const {
        return "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.";
    }
    // display_version goes inside the parentheses as it is; download_bytes is not part of the
    // text.
    std::optional<std::string> operator()(const UpdateAvailable& s) const {
        return fmt::format("Có bản cập nhật mới ({}). Bấm Bắt đầu để cập nhật.", s.display_version);
    }
    std::optional<std::string> operator()(const Updating&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Paused&) const { return "Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp."; }
    // A Failed stage yields its message even when it is empty, never nullopt.
    std::optional<std::string> operator()(const Failed& s) const { return s.message; }
};

// Each name is spelled exactly like its alternative type, so log and test output can be matched to
// the type.
struct Name {
    std::string_view operator()(const FinishingSelfUpdate&) const { return "FinishingSelfUpdate"; }
    std::string_view operator()(const UpdatingLauncher&) const { return "UpdatingLauncher"; }
    std::string_view operator()(const ReadyToCheck&) const { return "ReadyToCheck"; }
    std::string_view operator()(const CheckingUpdates&) const { return "CheckingUpdates"; }
    std::string_view operator()(const ReadyToPlay&) const { return "ReadyToPlay"; }
    std::string_view operator()(const NotInstalled&) const { return "NotInstalled"; }
    std::string_view operator()(const UpdateAvailable&) const { return "UpdateAvailable"; }
    std::string_view operator()(const Updating&) const { return "Updating"; }
    std::string_view operator()(const Paused&) const { return "Paused"; }
    std::string_view operator()(const Failed&) const { return "Failed"; }
};

}  // namespace

// has_release changes the result only for a Failed stage whose kept_chip is empty.
std::string_view stage_chip_text(const LauncherStage& stage, bool has_release) {
    return std::visit(ChipText{has_release}, stage);
}

std::optional<std::string> stage_status_text(const LauncherStage& stage) { return std::visit(StatusText{}, stage); }

std::string_view stage_name(const LauncherStage& stage) { return std::visit(Name{}, stage); }

}  // namespace launcher_ui
