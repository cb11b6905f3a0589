#pragma once

#include "agent/SyntheticCursorPath.h"
#include "capture/RecordingSource.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The geometry of the live agent pointer overlay, apart from its window: which requests
// get it, where it lies, where the pointer is at a moment and the arrow's outline.
namespace ombrix::agent {

// A request under virtual control: its own control mode is "virtual" after trimming and
// lower-casing (a plan's control mode does not count).
bool isVirtualControl(const std::optional<QString> &controlMode);

// The source's frame in global logical pixels: a display's bounds, a window's client
// area, an application's display.
QRectF overlaySourceFrame(const recording::RecordingSource &source);
// Frames of 10 points or less in either direction get no overlay.
bool overlayFrameIsLargeEnough(const QRectF &frame);

// A unit point (clamped) through the crop onto a view of `frame` size.
QPointF overlayViewPoint(double x, double y, const std::optional<QRectF> &crop, QSizeF frame);

struct CursorState {
    double x = 0;
    double y = 0;
    bool pressed = false;
    bool operator==(const CursorState &) const = default;
};
// The pointer at recording time `t` on a path; nothing when the path has no keyframes.
std::optional<CursorState> cursorStateAt(const SyntheticCursorPath &path, double t);

// The pointer arrow whose tip lies on `tip`, pointing up and to the left, 34 px tall.
QPainterPath agentCursorArrow(QPointF tip);
// The press ring around `point`: 22 px across.
QRectF agentCursorRing(QPointF point);

} // namespace ombrix::agent
