/*
 * Answers the cursor highlight's questions from the open edit. The plan overload wraps the state
 * in an adapter that forwards each question to it, and positions go through cursorHighlightPoint,
 * so both public functions place the pointer alike. That function turns timeline time into source
 * time, looks the pointer up there and maps it into the crop, stopping with nothing once a time or
 * position is missing.
 */
#include "editor/state/EditorCursorHighlight.h"

#include "editor/state/EditorState.h"
#include "model/CropPointMapping.h"

namespace ombrix::editor {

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
    // Not owned: the adapter is a temporary inside cursorHighlightPlan, so the state outlives it.
    const EditorState &m_state;
};

} // namespace

std::optional<CursorHighlightPlan> cursorHighlightPlan(const EditorState &state, double timelineTime)
{
    return cursorHighlightPlan(EditorStateSource(state), timelineTime);
}

} // namespace ombrix::editor
