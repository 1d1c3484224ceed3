#include "view/stage.hpp"

namespace launcher_ui {

std::string_view stage_chip_text(const LauncherStage& stage, bool has_release) {
    switch (stage.index()) {
    case 0:
    case 1: return "Đang cập nhật trình khởi chạy";
    case 2:
    case 3: return "Đang kiểm tra";
    case 4: return "Không cần cập nhật";
    case 5: return "Chưa cài đặt";
    case 6: return "Cần cập nhật";
    case 7: return "Đang cập nhật";
    case 8: return "Đã tạm dừng";
    default: return has_release ? "Chưa cập nhật được" : "Chưa kiểm tra được bản mới";
    }
}

}  // namespace launcher_ui
