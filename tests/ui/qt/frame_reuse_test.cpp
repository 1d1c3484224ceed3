// The kept frame: a widget that draws only what changed since its last paint shows the same
// pixels as one that draws every element of every frame, through progress, hover, stage and
// scale changes; and a progress report asks Qt to repaint its own rectangles only.
#include "qt/launcher_view_widget.hpp"
#include "qt/main_window_render.hpp"
#include "qt/render_pass.hpp"
#include "qt/text_field_element.hpp"
#include "text_field/field_host.hpp"
#include "text_field/text_field.hpp"
#include "view/account_fields.hpp"

#include "../view_fixture.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>

#include <cmath>
#include <string>

namespace launcher_view_test {
namespace {

class FrameReuse : public ViewFixture {
public:
    void SetUp() override {
        ViewFixture::SetUp();
        auto in = init();
        in.account = ready_card(true);
        view = std::shared_ptr<LauncherView>(make_view(std::move(in)));
        view->stage = st::Updating{};
        view->progress_phase = launcher_core::UpdatePhase::Downloading;
        view->progress = 0.1f;
        kept = make_widget(true);
        whole = make_widget(false);
    }
    void TearDown() override {
        kept.reset();
        whole.reset();
        ViewFixture::TearDown();
    }

    std::unique_ptr<LauncherViewWidget> make_widget(bool reuse) {
        auto widget = std::make_unique<LauncherViewWidget>(view);
        widget->hooks.apply_shape = [](float) {};
        widget->set_frame_reuse(reuse);
        widget->resize(1024, 768);
        widget->show();
        return widget;
    }

    void render_both() {
        kept->render_view();
        whole->render_view();
    }

    // Both widgets painted now: the frames must match pixel for pixel.
    void expect_same_frame(const std::string& step) {
        QCoreApplication::processEvents();
        const QImage a = kept->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage b = whole->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(a.size(), b.size()) << step;
        int differing = 0;
        QPoint first;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) != b.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
            }
        }
        EXPECT_EQ(differing, 0) << step << ": first difference at " << first.x() << "," << first.y();
    }

    void mouse_both(QEvent::Type type, QPointF at) {
        for (LauncherViewWidget* widget : {kept.get(), whole.get()}) {
            QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(widget, &event);
        }
        render_both();
    }

    QPointF centre(std::string_view id) {
        const Element* element = kept->find(id);
        EXPECT_TRUE(element) << id;
        return element != nullptr ? element->rect.center() : QPointF();
    }

    std::shared_ptr<LauncherView> view;
    std::unique_ptr<LauncherViewWidget> kept;
    std::unique_ptr<LauncherViewWidget> whole;
};

TEST_F(FrameReuse, KeptFrameMatchesAWholeFrameThroughChanges) {
    render_both();
    expect_same_frame("first frame");

    view->progress = 0.37f;
    view->status = "Đang tải dữ liệu trò chơi... (37/100)";
    view->progress_detail = "1.10 GB / 3.00 GB — 5.0 MB/s";
    render_both();
    expect_same_frame("progress");

    // A link with a hover colour, then an image button that changes through the view, then away.
    mouse_both(QEvent::MouseMove, centre("btn-pause"));
    expect_same_frame("link hovered");
    mouse_both(QEvent::MouseMove, centre("btn-repair"));
    expect_same_frame("button hovered");
    mouse_both(QEvent::MouseMove, QPointF(100, 400));
    expect_same_frame("nothing hovered");

    // Shorter texts than before: what the longer ones covered must be gone.
    view->progress = 0.9f;
    view->status = "Đang tải";
    view->progress_detail = "1 B";
    render_both();
    expect_same_frame("shorter texts");

    view->stage = st::Failed{"Không kết nối được máy chủ cập nhật.", "details", ErrorCategory::DiskSpace};
    render_both();
    expect_same_frame("failed");

    view->stage = st::Updating{};
    view->progress = 0.5f;
    render_both();
    expect_same_frame("updating again");

    for (LauncherViewWidget* widget : {kept.get(), whole.get()}) widget->resize(768, 576);
    expect_same_frame("smaller scale");
    view->progress = 0.75f;
    render_both();
    expect_same_frame("progress at the smaller scale");
    for (LauncherViewWidget* widget : {kept.get(), whole.get()}) widget->resize(1024, 768);
    expect_same_frame("back to scale 1");
}

TEST_F(FrameReuse, ManyProgressFramesWhileTheTextCacheDropsOldTexts) {
    // More distinct texts than the cache keeps: dropped layouts make room for new ones, which
    // must never be taken for the texts the kept frame shows.
    render_both();
    expect_same_frame("first frame");
    for (int frame = 0; frame < 120; ++frame) {
        view->progress = static_cast<float>(frame % 7) / 7.0f;
        view->status = "Đang tải dữ liệu trò chơi... (" + std::to_string(frame % 3 == 0 ? 0 : frame) + ")";
        view->progress_detail = std::to_string(frame * 37 % 1000) + " MB";
        kept->render_view();
        (void)kept->grab();
    }
    whole->render_view();
    expect_same_frame("after 120 frames");
}

TEST_F(FrameReuse, FieldIsDrawnTheSameWhateverWasDrawnBeforeIt) {
    // A field placed right after a filled box without a border: the box's brush must not fill
    // the field's outline, in a whole frame, in the kept one, and when the field repaints alone.
    const auto host = std::make_shared<TextFieldHost>();
    create_account_fields(*view, host);
    for (LauncherViewWidget* widget : {kept.get(), whole.get()}) {
        widget->render = [](const LauncherView& v, QSizeF size, double s, TextCache& texts, RenderTree& tree) {
            render_main_window(v, size, s, texts, tree);
            RenderPass pass{v, s, texts, tree, {}};
            pass.box({}, QRectF(40, 40, 300, 60), {0x202020C0});
            const int font = texts.font(FontFace::Body, 13);
            add_text_field(tree, texts, "field-account", v.account.account_field,
                           QRectF(60, 50, 260, text_field_height(texts, font, 1.0)), font, 1.0);
        };
    }
    render_both();
    expect_same_frame("field placed");
    const Element* field = kept->find("field-account");
    ASSERT_TRUE(field);
    const QPoint inside(static_cast<int>(field->rect.right()) - 4, static_cast<int>(field->rect.center().y()));
    for (LauncherViewWidget* widget : {kept.get(), whole.get()}) {
        const QColor shown = widget->grab().toImage().pixelColor(inside);
        EXPECT_GE(shown.red(), 0xF0) << shown.name().toStdString();
        EXPECT_GE(shown.green(), 0xEC) << shown.name().toStdString();
    }

    // Typing repaints the field's box only.
    host->focus(view->account.account_field);
    view->account.account_field->replace_range_with_text(std::nullopt, "abc");
    for (LauncherViewWidget* widget : {kept.get(), whole.get()}) widget->update_field(*view->account.account_field);
    expect_same_frame("field edited");
}

// Records the region of every paint the widget receives.
class PaintRegions : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

TEST_F(FrameReuse, ProgressReportRepaintsItsOwnRectanglesOnly) {
    render_both();
    QCoreApplication::processEvents();
    PaintRegions paints;
    kept->installEventFilter(&paints);

    view->progress = 0.6f;
    view->progress_detail = "1.80 GB / 3.00 GB — 5.0 MB/s";
    kept->render_view();
    QCoreApplication::processEvents();
    kept->removeEventFilter(&paints);
    whole->render_view();

    ASSERT_FALSE(paints.regions.empty());
    QRegion painted;
    for (const QRegion& region : paints.regions) painted |= region;
    for (std::string_view id : {"progress-phase-fill", "progress-overall-fill", "progress-detail"}) {
        const Element* element = kept->find(id);
        ASSERT_TRUE(element) << id;
        EXPECT_TRUE(painted.contains(element->rect.toAlignedRect())) << id;
    }
    // The title, the card and the side buttons stay as they were.
    for (std::string_view id : {"title", "main-card", "btn-repair"}) {
        const Element* element = kept->find(id);
        ASSERT_TRUE(element) << id;
        EXPECT_FALSE(painted.intersects(element->rect.toAlignedRect())) << id;
    }
    expect_same_frame("after the partial repaint");
}

}  // namespace
}  // namespace launcher_view_test
