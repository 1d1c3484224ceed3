#include "view/stage.hpp"

#include <fmt/format.h>

namespace launcher_ui {

std::string_view stage_chip_text(const LauncherStage& stage, bool has_release) {
    switch (stage.index()) {
    case 0:
    case 1: return "Đang cập nhật trình khởi chạy";
    case 2: return "Chưa kiểm tra";  // nothing is being checked until Start is pressed
    case 3: return "Đang kiểm tra";
    case 4: return "Không cần cập nhật";
    case 5: return "Chưa cài đặt";
    case 6: return "Cần cập nhật";
    case 7: return "Đang cập nhật";
    case 8: return "Đã tạm dừng";
    default: return has_release ? "Chưa cập nhật được" : "Chưa kiểm tra được bản mới";
    }
}

std::optional<std::string> stage_status_text(const LauncherStage& stage) {
    switch (stage.index()) {
    case 2: return "Sẵn sàng kiểm tra bản cập nhật.";
    case 4: return "Sẵn sàng vào game.";
    case 5: return "Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.";
    case 6:
        return fmt::format("Có bản cập nhật mới ({}). Bấm Bắt đầu để cập nhật.",
                           std::get<launcher_stage::UpdateAvailable>(stage).display_version);
    case 8: return "Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp.";
    case 9: return std::get<launcher_stage::Failed>(stage).message;
    default: return std::nullopt;  // a self-update, a check or an update reports as it goes
    }
}

}  // namespace launcher_ui
