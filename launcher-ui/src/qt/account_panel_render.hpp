// Render of the account card at the top of the main card's notice column: built afresh from
// `AccountCard` at every render, keeping no state of its own. Its buttons and links carry the
// account card's click operations; the three text fields are placed as field elements.
#pragma once

#include "qt/render_tree.hpp"
#include "qt/text_cache.hpp"
#include "view/launcher_view.hpp"

#include <QRectF>

namespace launcher_ui {

// Places the card ("account-card" and its children) from the top-left corner of `area`, as wide
// as `area`, at window scale `s`; every element is clipped to `clip` (empty: not clipped).
// Stores `s` into the three fields' scale. Returns the card's height.
double render_account_panel(const LauncherView& view, double s, TextCache& texts, RenderTree& tree,
                            const QRectF& area, const QRectF& clip);

}  // namespace launcher_ui
