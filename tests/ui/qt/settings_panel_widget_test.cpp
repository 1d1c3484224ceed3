// The settings panel and the broken-settings card in the window on the offscreen platform: a
// mouse click on each button, found by its id, runs that button's operation.
#include "qt/launcher_view_widget.hpp"

#include "../view_fixture.hpp"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cstdlib>

namespace launcher_view_test {
namespace {

class SettingsPanelWidget : public ViewFixture {
public:
    void SetUp() override {
        ViewFixture::SetUp();
        ::setenv("LOCALAPPDATA", (temp / "appdata").c_str(), 1);
    }
    void TearDown() override {
        widget.reset();
        ::unsetenv("LOCALAPPDATA");
        ViewFixture::TearDown();
    }

    void open(const std::function<void(LauncherViewInit&)>& change = {}) {
        auto in = init();
        in.seams.shell.open_folder = [this](const std::optional<fs::path>& folder) {
            explorer.push_back("open " + (folder ? folder->string() : std::string()));
        };
        in.seams.shell.show_file = [this](const fs::path& file) { explorer.push_back("show " + file.string()); };
        if (change) change(in);
        view = std::shared_ptr<LauncherView>(make_view(std::move(in)));
        widget = std::make_unique<LauncherViewWidget>(view);
        view->seams.notify = LauncherViewWidget::notifier(widget.get());
        widget->resize(1024, 768);
        widget->show();
        QCoreApplication::processEvents();
    }

    void click(std::string_view id) {
        const Element* found = widget->find(id);
        ASSERT_TRUE(found) << id;
        const QPointF at = found->rect.center();
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
            QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(widget.get(), &event);
            QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<LauncherView> view;
    std::unique_ptr<LauncherViewWidget> widget;
    std::vector<std::string> explorer;
};

TEST_F(SettingsPanelWidget, PanelButtonsRunTheirOperations) {
    open();
    const auto limit = view->settings.max_download_bytes_per_sec;
    const bool offline = view->settings.allow_offline_play;

    click("btn-settings");
    ASSERT_TRUE(view->settings_open);
    click("btn-cycle-speed");
    EXPECT_NE(view->settings.max_download_bytes_per_sec, limit);
    click("btn-toggle-offline");
    EXPECT_NE(view->settings.allow_offline_play, offline);
    click("btn-open-install");
    EXPECT_EQ(explorer, (std::vector<std::string>{"open " + root().string()}));
    click("btn-close-settings");
    EXPECT_FALSE(view->settings_open);
    EXPECT_EQ(view->settings.max_download_bytes_per_sec, limit);
    EXPECT_EQ(view->settings.allow_offline_play, offline);

    click("btn-settings");
    click("btn-toggle-offline");
    click("btn-save-settings");
    EXPECT_FALSE(view->settings_open);
    EXPECT_EQ(view->status, "Đã lưu cài đặt.");
    EXPECT_EQ(LauncherSettings::load(view->settings_path).value().allow_offline_play, !offline);
}

TEST_F(SettingsPanelWidget, BrokenSettingsCardButtonsRunTheirOperations) {
    open([](LauncherViewInit& in) {
        in.instance_lock.reset();
        in.settings_error_text = "TOML parse error";
    });
    click("btn-open-config-folder");
    EXPECT_EQ(explorer, (std::vector<std::string>{"open " + temp.path().string()}));
    click("btn-reset-config");
    EXPECT_FALSE(view->settings_error_text);
    EXPECT_TRUE(view->instance_lock);
    EXPECT_FALSE(widget->find("btn-reset-config")) << "the card is gone after the redraw";
}

}  // namespace
}  // namespace launcher_view_test
