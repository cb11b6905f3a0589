#pragma once

#include "library/CursorTelemetry.h"
#include "model/Clip.h"
#include "model/CursorInteraction.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"

#include <QList>
#include <QString>

#include <optional>

// The drawn cursor's look along the timeline: style, icon and ring in force at a
// time (the take's own look unless a style override covers the time, the latest
// covering override in the list winning), the strength of its motion blur, and the
// symbol shown during a long press, swipe or typing. Pure functions over plain
// values, safe on any thread.
namespace ombrix::editor {

// The base cursor styles a take offers: pointer, ring and touch when the recording
// carries no captured system pointer (a drawn one may replace it), else only ring.
QList<model::CursorVisualStyle> offeredCursorStyles(bool sourceCursorCanBeReplaced);

// Whether a style draws in the ring colour: ring and icon.
bool cursorStyleSupportsColor(model::CursorVisualStyle style);

// The look at a timeline time: the last override in `overrides` that covers it gives
// its style and icon symbol, and its named ring preset when the name is one (else
// the take's ring); with none covering, the take's own look.
model::CursorLook effectiveCursorLook(
    const QList<model::CursorStyleOverride> &overrides, double timelineTime, const model::CursorLook &takeLook);

// What the motion blur reads.
struct CursorMotionInputs {
    bool cursorMotionBlur = false;
    QList<model::CursorStyleOverride> overrides;
    model::CursorLook takeLook;
    QList<model::Clip> clips;
    QList<library::CursorTelemetryPoint> cursorPoints;
};

// The time steps the motion blur looks back over: four frames of 1/60 s.
inline constexpr int kMotionBlurLookBackSteps = 4;
// The distance (fractions of the frame) travelled over those steps for full blur.
inline constexpr double kFullMotionBlurDistance = 0.08;

// The blur strength at a timeline time, 0...1: 0 when blur is off, when the look at
// the time is neither ring nor icon, or when the time has no source time or pointer
// position; otherwise the path length of the pointer over the last 4/60 s (an
// earlier time without a source time or position counts as the present position)
// divided by 0.08 and capped at 1.
double cursorMotionBlurAmount(const CursorMotionInputs &inputs, double timelineTime);

// How far beyond its span a gesture's symbol shows, in seconds on both sides.
inline constexpr double kInteractionSymbolMargin = 0.12;

// The symbol of the gesture in progress at a timeline time: the first interaction
// (already mapped to timeline time) whose span, widened by 0.12 s on both sides,
// holds the time and which is a long press or swipe ("hand.draw.fill") or typing
// ("character.cursor.ibeam"). Taps are passed over. Nothing otherwise.
std::optional<QString> cursorInteractionSymbol(
    const QList<model::CursorInteraction> &timelineInteractions, double timelineTime);

} // namespace ombrix::editor
