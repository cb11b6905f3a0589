/*
 * Answers questions about the drawn cursor at a timeline time from plain values, keeping no state
 * between calls. The blur strength first needs the look in force, then maps timeline times through
 * the clips to source times and positions in the pointer track. The gesture symbol depends on the
 * interaction list alone.
 */
#include "editor/model/CursorLookTimeline.h"

#include "editor/model/CursorTrackLookup.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using model::CursorInteraction;
using model::CursorVisualStyle;

QList<CursorVisualStyle> offeredCursorStyles(bool sourceCursorCanBeReplaced)
{
    if (sourceCursorCanBeReplaced)
        return { CursorVisualStyle::pointer, CursorVisualStyle::ring, CursorVisualStyle::touch };
    return { CursorVisualStyle::ring };
}

bool cursorStyleSupportsColor(CursorVisualStyle style)
{
    return style == CursorVisualStyle::ring || style == CursorVisualStyle::icon;
}

model::CursorLook effectiveCursorLook(
    const QList<model::CursorStyleOverride> &overrides, double timelineTime, const model::CursorLook &takeLook)
{
    return model::cursorLookAt(overrides, timelineTime, takeLook);
}

double cursorMotionBlurAmount(const CursorMotionInputs &inputs, double t)
{
    if (!inputs.cursorMotionBlur)
        return 0;
    const CursorVisualStyle style = effectiveCursorLook(inputs.overrides, t, inputs.takeLook).visualStyle;
    if (style != CursorVisualStyle::ring && style != CursorVisualStyle::icon)
        return 0;
    const auto positionAt = [&inputs](double time) -> std::optional<QPointF> {
        const std::optional<double> source = sourceTime(inputs.clips, time);
        if (!source)
            return std::nullopt;
        return cursorPosition(inputs.cursorPoints, *source);
    };
    const std::optional<QPointF> present = positionAt(t);
    if (!present)
        return 0;
    double total = 0;
    QPointF previous = *present;
    // Walks back from the present, adding each leg, so shaking counts as well as distance. Steps
    // of 0.01 each total 0.04, and 0.04 / 0.08 gives 0.5. A gap after movement adds a leg back to
    // the present position.
    for (int k = 1; k <= kMotionBlurLookBackSteps; ++k) {
        const QPointF earlier = positionAt(t - k / 60.0).value_or(*present);
        total += std::hypot(earlier.x() - previous.x(), earlier.y() - previous.y());
        previous = earlier;
    }
    return std::min(total / kFullMotionBlurDistance, 1.0);
}

std::optional<QString> cursorInteractionSymbol(const QList<CursorInteraction> &timelineInteractions, double t)
{
    for (const CursorInteraction &interaction : timelineInteractions) {
        // Both ends are inclusive: a swipe from 2.0 to 3.0 s shows its symbol from 1.88 to 3.12 s.
        if (!(interaction.startTime - kInteractionSymbolMargin <= t
                && t <= interaction.endTime + kInteractionSymbolMargin))
            continue;
        switch (interaction.kind) {
        case CursorInteraction::Kind::longPress:
        case CursorInteraction::Kind::swipe:
            return QStringLiteral("hand.draw.fill");
        case CursorInteraction::Kind::typing:
            return QStringLiteral("character.cursor.ibeam");
        case CursorInteraction::Kind::tap:
        case CursorInteraction::Kind::navigationTap:
            // Leaves only the switch, so the loop goes on and a tap cannot hide a later entry that
            // overlaps it.
            break;
        }
    }
    return std::nullopt;
}

} // namespace ombrix::editor
