#include "render/compose/CursorRendering.h"

#include "editor/model/CursorLookTimeline.h"
#include "model/CropPointMapping.h"
#include "model/InteractionOverlayGeometry.h"
#include "render/compose/CursorHighlightPainter.h"
#include "render/compose/OverlayMarkPainter.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

namespace {

// Lets the shared plan rules read an export snapshot. It holds a reference, so the snapshot must
// outlive it; cursorHighlightPlan creates one just for the length of a single call.
class SnapshotSource final : public editor::CursorHighlightSource {
public:
    explicit SnapshotSource(const SceneRenderSnapshot &snapshot)
        : m_snapshot(snapshot)
    {
    }
    bool showCursorRing() const override { return m_snapshot.showCursorRing; }
    bool drawsSyntheticCursor() const override { return m_snapshot.drawsSyntheticCursor; }
    std::optional<QPointF> point(double t) const override
    {
        const std::optional<QPointF> position = sampleCursorPosition(m_snapshot.cursorSamples, t);
        if (!position)
            return std::nullopt;
        // The plan is painted over contentRect, which holds just the cropped recording, so the
        // point has to be relative to the crop.
        return model::mapPointIntoCrop(*position, m_snapshot.cropRect);
    }
    model::CursorLook look(double t) const override
    {
        return editor::effectiveCursorLook(m_snapshot.cursorStyleOverrides, t, m_snapshot.baseCursorLook());
    }
    std::optional<QString> interactionSymbol(double t) const override { return m_snapshot.cursorInteractionSymbol(t); }
    double motionBlurAmount(double t) const override { return m_snapshot.cursorMotionBlurAmount(t); }

private:
    const SceneRenderSnapshot &m_snapshot;
};

double lookScale(double zoomScale)
{
    return std::isfinite(zoomScale) ? std::max(zoomScale, 1.0) : 1.0;
}

// Rejects a rectangle that cannot be painted into: a NaN side fails the comparison with 0, and the
// finite checks catch infinite sides and corners.
bool drawable(const QRectF &contentRect)
{
    return std::isfinite(contentRect.x()) && std::isfinite(contentRect.y()) && contentRect.width() > 0
        && contentRect.height() > 0 && std::isfinite(contentRect.width()) && std::isfinite(contentRect.height());
}

// Shared path of both pointer layers; the callers have already checked the gate of their layer.
// The plan is worked out anew on each call, so the two layers match as long as they get the same
// snapshot and t.
void drawPlan(QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect,
    double zoomScale, CursorHighlightLayers layers)
{
    if (!drawable(contentRect))
        return;
    const std::optional<editor::CursorHighlightPlan> plan = cursorHighlightPlan(snapshot, t);
    if (!plan)
        return;
    painter.save();
    // paintCursorHighlight draws from (0, 0), so the recording's corner becomes the origin.
    painter.translate(contentRect.topLeft());
    paintCursorHighlight(painter, *plan, contentRect.size(), lookScale(zoomScale), layers);
    painter.restore();
}

} // namespace

std::optional<editor::CursorHighlightPlan> cursorHighlightPlan(const SceneRenderSnapshot &snapshot, double t)
{
    return editor::cursorHighlightPlan(SnapshotSource(snapshot), t);
}

void drawSyntheticPointer(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale)
{
    if (!snapshot.drawsSyntheticCursor)
        return;
    drawPlan(painter, snapshot, t, contentRect, zoomScale, CursorHighlightLayers::pointerMarkUnderRing);
}

void drawCursor(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale)
{
    if (!snapshot.showCursorRing)
        return;
    drawPlan(painter, snapshot, t, contentRect, zoomScale, CursorHighlightLayers::look);
}

void drawClickAnnotations(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale)
{
    if (!snapshot.showAnnotations || snapshot.annotations.isEmpty() || !drawable(contentRect))
        return;
    const QList<model::ClickMark> marks = model::clickMarks(snapshot.timelineAnnotations(), t,
        model::kClickAnnotationsVisibleWindow, snapshot.cursorClickAnimationStyle, snapshot.cropRect);
    if (marks.isEmpty())
        return;
    painter.save();
    // Set between save and restore, so the hints do not leak into what the caller paints next.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const model::ClickMark &mark : marks)
        paintClickMark(painter, mark, contentRect, lookScale(zoomScale));
    painter.restore();
}

void drawCursorInteractions(
    QPainter &painter, const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale)
{
    if (!snapshot.showAnnotations || snapshot.cursorInteractions.isEmpty() || !drawable(contentRect))
        return;
    const QList<model::InteractionMark> marks = model::interactionMarks(snapshot.timelineCursorInteractions(), t,
        snapshot.cursorClickAnimationStyle, model::kCursorInteractionsVisibleWindow, snapshot.cropRect);
    if (marks.isEmpty())
        return;
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const model::InteractionMark &mark : marks)
        paintInteractionMark(painter, mark, contentRect, lookScale(zoomScale));
    painter.restore();
}

// Repeats the gates and mark lists of the four drawing functions, so both sides have to change
// together: a gate that is looser there would let paint land outside these bounds.
QRectF pointerLayerBounds(const SceneRenderSnapshot &snapshot, double t, const QRectF &contentRect, double zoomScale)
{
    if (!drawable(contentRect))
        return {};
    QRectF bounds;
    if (snapshot.drawsSyntheticCursor || snapshot.showCursorRing) {
        if (const std::optional<editor::CursorHighlightPlan> plan = cursorHighlightPlan(snapshot, t)) {
            // The plan's bounds start at (0, 0) like its painting, so they are moved to the
            // recording's corner before joining. bounds begins as a null rectangle, which adds
            // nothing to a union.
            const auto add = [&](CursorHighlightLayers layers) {
                bounds |= cursorHighlightBounds(*plan, contentRect.size(), 1, lookScale(zoomScale), layers)
                              .translated(contentRect.topLeft());
            };
            if (snapshot.drawsSyntheticCursor)
                add(CursorHighlightLayers::pointerMarkUnderRing);
            if (snapshot.showCursorRing)
                add(CursorHighlightLayers::look);
        }
    }
    if (snapshot.showAnnotations && !snapshot.annotations.isEmpty()) {
        for (const model::ClickMark &mark : model::clickMarks(snapshot.timelineAnnotations(), t,
                 model::kClickAnnotationsVisibleWindow, snapshot.cursorClickAnimationStyle, snapshot.cropRect))
            bounds |= clickMarkBounds(mark, contentRect, lookScale(zoomScale));
    }
    if (snapshot.showAnnotations && !snapshot.cursorInteractions.isEmpty()) {
        for (const model::InteractionMark &mark : model::interactionMarks(snapshot.timelineCursorInteractions(), t,
                 snapshot.cursorClickAnimationStyle, model::kCursorInteractionsVisibleWindow, snapshot.cropRect))
            bounds |= interactionMarkBounds(mark, contentRect, lookScale(zoomScale));
    }
    // The pictures are smoothed at fractional places and trail copies are not snapped:
    // a pixel more on every side.
    return bounds.isEmpty() ? QRectF() : bounds.adjusted(-1, -1, 1, 1);
}

} // namespace ombrix::render
