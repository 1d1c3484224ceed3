// What one render of the main window works with: the view it reads, the window scale `s`, the
// text cache, the tree it fills, and a clip that applies to every element added while it is set.
#pragma once

#include "qt/render_tree.hpp"
#include "qt/text_cache.hpp"
#include "view/launcher_view.hpp"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <string_view>

namespace launcher_ui {

struct RenderPass {
    const LauncherView& view;
    double s;
    TextCache& texts;
    RenderTree& tree;
    QRectF clip;

    Element& add(std::string_view id, const QRectF& rect) {
        Element& element = tree.add();
        element.id = id;
        element.rect = rect;
        element.clip = clip;
        return element;
    }

    Element& box(std::string_view id, const QRectF& rect, BoxStyle style) {
        Element& element = add(id, rect);
        element.style = style;
        return element;
    }

    Element& text(std::string_view id, const LaidOutText& laid, QPointF at, std::uint32_t colour) {
        Element& element = add(id, QRectF(at, laid.size()));
        element.text = &laid;
        element.text_at = at;
        element.style.text_colour = colour;
        return element;
    }

    // A design font size at this render's scale.
    int font(FontFace face, double design_px) { return texts.font(face, design_px * s); }
    double line_height(FontFace face, double design_px) { return texts.line_height(font(face, design_px)); }
};

}  // namespace launcher_ui
