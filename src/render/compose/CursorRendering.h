#pragma once

#include "editor/model/CursorHighlightPlan.h"
#include "render/SceneRenderSnapshot.h"

#include <QPainter>
#include <QRectF>

#include <optional>

// The pointer and the click and gesture effects of exported frames, drawn by the
// preview's own painting so an export looks as the editor showed it. The compositor
// calls the four drawing functions in this order, after the recording and before the
// window chrome, with the same arguments:
// - `painter` in canvas coordinates (output pixels, y down);
// - `t` the frame's timeline time;
// - `contentRect` where the shown (cropped) recording lies on the canvas at this
//   frame's camera, which may reach past the canvas;
// - `zoomScale` the zoom camera's scale: every look, blurs and shadows included, is
//   max(zoomScale, 1) times its size.
// Each function restores the painter, never throws, and draws nothing when its gates
// say so. Thread safe: several export workers draw at once.
namespace ombrix::render {

// The pointer plan of a snapshot at t, from the same rules as the preview's.
std::optional<editor::CursorHighlightPlan> cursorHighlightPlan(const SceneRenderSnapshot &snapshot, double t);

// The take's stand-in arrow beneath a ring when the recording carries no pointer of
// its own (drawsSyntheticCursor), also with the highlight switched off.
void drawSyntheticPointer(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale);
// The restyled pointer: trail, ring, icon disc, arrow or gesture symbol (showCursorRing
// gates it; the touch look draws nothing).
void drawCursor(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale);
// Click effects visible at t (showAnnotations; an annotation's own style, else the
// take's; shown from the click for 1.2 s inclusive).
void drawClickAnnotations(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale);
// Gesture effects visible at t (showAnnotations; none while the take's click style is
// none): navigation taps up to 0.28 s after they end, long presses and swipes 0.75 s.
void drawCursorInteractions(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale);

// Where the four functions above, called with these arguments, can leave paint:
// before any clip of the painter's, empty where they draw nothing.
QRectF pointerLayerBounds(const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale);

} // namespace ombrix::render
