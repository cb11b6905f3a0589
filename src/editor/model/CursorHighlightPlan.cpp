/*
 * Builds the overlay's plan by asking the source for its switches, then the position, then the
 * look, and gives up at the first answer that rules drawing out. Only a plan that passes gets a
 * symbol and a trail.
 */
#include "editor/model/CursorHighlightPlan.h"

#include "model/CursorHighlightGeometry.h"
#include "model/CursorIconSymbol.h"

namespace ombrix::editor {

using model::CursorVisualStyle;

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
    // With the highlight off, the first check has already proved that the take draws its own
    // pointer, which stays only under a ring.
    if (!highlight && look.visualStyle != CursorVisualStyle::ring)
        return std::nullopt;

    CursorHighlightPlan plan;
    plan.look = look.visualStyle == CursorVisualStyle::largePointer ? CursorVisualStyle::pointer : look.visualStyle;
    plan.drawsLook = highlight;
    plan.iconSymbol = model::sanitizedCursorIconSymbol(look.iconSymbol);
    plan.ring = look.ringStyle;
    plan.point = *point;
    plan.drawsPointerMark = plan.look == CursorVisualStyle::pointer
        || (plan.look == CursorVisualStyle::ring && source.drawsSyntheticCursor());
    if (plan.drawsPointerMark)
        plan.interactionSymbol = source.interactionSymbol(timelineTime);

    // Both tests read drawsLook and look, so those are set first; with the highlight off there is
    // no trail.
    if (plan.drawsRing() || plan.drawsIconDisc()) {
        for (const model::CursorTrailCopy &copy : model::cursorTrailCopies(source.motionBlurAmount(timelineTime))) {
            // An earlier time without a position drops just that copy.
            const std::optional<QPointF> earlier = source.point(timelineTime - copy.timeOffset);
            if (earlier)
                plan.trail.append({ *earlier, copy.scale, copy.opacity });
        }
    }
    return plan;
}

} // namespace ombrix::editor
