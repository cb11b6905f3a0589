/*
 * Works out, for one moment on the timeline, what is drawn at the cursor: nothing, or a plan with
 * the look, the place inside the crop and a trail of earlier positions. The overload that takes an
 * EditorState wraps it in an adapter and passes it to the overload that reads only a
 * CursorHighlightSource, so both follow the same rules. The checks run in order, and the first
 * that fails ends without a plan.
 */
#include "editor/state/CursorHighlightPlan.h"

#include "editor/state/EditorState.h"
#include "model/CropPointMapping.h"
#include "model/CursorHighlightGeometry.h"
#include "model/CursorIconSymbol.h"

namespace ombrix::editor {

using model::CursorVisualStyle;

std::optional<QPointF> cursorHighlightPoint(const EditorState &state, double timelineTime)
{
    // Positions are looked up by source time, so the timeline time is converted first; a time
    // without a source has no point.
    const std::optional<double> source = state.sourceTime(timelineTime);
    if (!source)
        return std::nullopt;
    const std::optional<QPointF> position = state.cursorPosition(*source);
    if (!position)
        return std::nullopt;
    return model::mapPointIntoCrop(*position, state.cropRect());
}

namespace {

class EditorStateSource final : public CursorHighlightSource {
public:
    explicit EditorStateSource(const EditorState &state)
        : m_state(state)
    {
    }
    bool showCursorRing() const override { return m_state.showCursorRing(); }
    bool drawsSyntheticCursor() const override { return m_state.drawsSyntheticCursor(); }
    std::optional<QPointF> point(double t) const override { return cursorHighlightPoint(m_state, t); }
    model::CursorLook look(double t) const override { return m_state.effectiveCursorLook(t); }
    std::optional<QString> interactionSymbol(double t) const override { return m_state.cursorInteractionSymbol(t); }
    double motionBlurAmount(double t) const override { return m_state.cursorMotionBlurAmount(t); }

private:
    // Held by reference, so the adapter must not outlive the state. The temporary in
    // cursorHighlightPlan lives until the call it is passed to returns.
    const EditorState &m_state;
};

} // namespace

std::optional<CursorHighlightPlan> cursorHighlightPlan(const EditorState &state, double timelineTime)
{
    return cursorHighlightPlan(EditorStateSource(state), timelineTime);
}

std::optional<CursorHighlightPlan> cursorHighlightPlan(const CursorHighlightSource &source, double timelineTime)
{
    const bool highlight = source.showCursorRing();
    if (!highlight && !source.drawsSyntheticCursor())
        return std::nullopt;
    const std::optional<QPointF> point = source.point(timelineTime);
    if (!point)
        return std::nullopt;
    const model::CursorLook look = source.look(timelineTime);
    if (look.visualStyle == CursorVisualStyle::touch)
        return std::nullopt;
    // With the highlight off only the ring look goes on, and then just for the pointer mark of a
    // synthetic cursor: drawsLook is false, drawsPointerMark true.
    if (!highlight && look.visualStyle != CursorVisualStyle::ring)
        return std::nullopt;

    CursorHighlightPlan plan;
    // Both pointer sizes become one look here, so the comparisons with pointer below cover
    // largePointer too.
    plan.look = look.visualStyle == CursorVisualStyle::largePointer ? CursorVisualStyle::pointer : look.visualStyle;
    plan.drawsLook = highlight;
    plan.iconSymbol = model::sanitizedCursorIconSymbol(look.iconSymbol);
    plan.ring = look.ringStyle;
    plan.point = *point;
    plan.drawsPointerMark = plan.look == CursorVisualStyle::pointer
        || (plan.look == CursorVisualStyle::ring && source.drawsSyntheticCursor());
    if (plan.drawsPointerMark)
        plan.interactionSymbol = source.interactionSymbol(timelineTime);

    if (plan.drawsRing() || plan.drawsIconDisc()) {
        for (const model::CursorTrailCopy &copy : model::cursorTrailCopies(source.motionBlurAmount(timelineTime))) {
            // At time 5.0 an offset of 0.02 asks for the point at 4.98. A copy without a point is
            // left out and the others stay.
            const std::optional<QPointF> earlier = source.point(timelineTime - copy.timeOffset);
            if (earlier)
                plan.trail.append({ *earlier, copy.scale, copy.opacity });
        }
    }
    return plan;
}

} // namespace ombrix::editor
