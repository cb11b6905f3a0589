#include "editor/state/CursorHighlightPlan.h"

#include "editor/state/EditorState.h"
#include "model/CropPointMapping.h"
#include "model/CursorHighlightGeometry.h"
#include "model/CursorIconSymbol.h"

namespace ombrix::editor {

using model::CursorVisualStyle;

std::optional<QPointF> cursorHighlightPoint(const EditorState &state, double timelineTime)
{
    const std::optional<double> source = state.sourceTime(timelineTime);
    if (!source)
        return std::nullopt;
    const std::optional<QPointF> position = state.cursorPosition(*source);
    if (!position)
        return std::nullopt;
    return model::mapPointIntoCrop(*position, state.cropRect());
}

std::optional<CursorHighlightPlan> cursorHighlightPlan(const EditorState &state, double timelineTime)
{
    if (!state.showCursorRing())
        return std::nullopt;
    const std::optional<QPointF> point = cursorHighlightPoint(state, timelineTime);
    if (!point)
        return std::nullopt;
    const model::CursorLook look = state.effectiveCursorLook(timelineTime);
    if (look.visualStyle == CursorVisualStyle::touch)
        return std::nullopt;

    CursorHighlightPlan plan;
    plan.look = look.visualStyle == CursorVisualStyle::largePointer ? CursorVisualStyle::pointer : look.visualStyle;
    plan.iconSymbol = model::sanitizedCursorIconSymbol(look.iconSymbol);
    plan.ring = look.ringStyle;
    plan.point = *point;
    plan.drawsPointerMark = plan.look == CursorVisualStyle::pointer
        || (plan.look == CursorVisualStyle::ring && state.drawsSyntheticCursor());
    if (plan.drawsPointerMark)
        plan.interactionSymbol = state.cursorInteractionSymbol(timelineTime);

    if (plan.drawsRing() || plan.drawsIconDisc()) {
        for (const model::CursorTrailCopy &copy :
            model::cursorTrailCopies(state.cursorMotionBlurAmount(timelineTime))) {
            const std::optional<QPointF> earlier = cursorHighlightPoint(state, timelineTime - copy.timeOffset);
            if (earlier)
                plan.trail.append({ *earlier, copy.scale, copy.opacity });
        }
    }
    return plan;
}

} // namespace ombrix::editor
