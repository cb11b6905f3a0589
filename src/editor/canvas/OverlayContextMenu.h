#pragma once

#include "model/VideoOverlayClip.h"

#include <QRectF>
#include <QSizeF>

#include <functional>

class QMenu;
class QWidget;

namespace ombrix::editor {

// The context menu of one overlay on the preview canvas: corner placements, corner
// radius, rotation, border, background blur and face auto-framing (videos only), size
// and mirroring. Each item hands one edit of the stored clip to `update`; "Custom
// color…" calls `customColor` instead. The toggles show the stored values. There is
// no delete item, and the menu records no undo step of its own.
struct OverlayMenuContext {
    model::VideoOverlayClip clip; // as stored
    QSizeF canvas; // reference units
    QRectF displayed; // the overlay's rectangle on the canvas, reference units
    std::function<void(const std::function<void(model::VideoOverlayClip &)> &)> update;
    std::function<void()> customColor;
};

// A new menu (parented to `parent`, deleted when it closes once shown).
QMenu *makeOverlayContextMenu(QWidget *parent, const OverlayMenuContext &context);

} // namespace ombrix::editor
