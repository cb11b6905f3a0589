/*
 * Builds ready-made editor states, clips, pointer tracks, style overrides, clicks and gestures for
 * the overlay tests, which hand the pieces to a state through its setters. Times are in seconds
 * except inside the tracks, whose samples carry whole milliseconds. Points are fractions of the
 * frame.
 */
#pragma once

#include "editor/state/EditorState.h"
#include "library/CursorTelemetry.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorInteraction.h"
#include "model/CursorStyleOverride.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace ombrix::overlays::test {

inline std::unique_ptr<editor::EditorState> makeState()
{
    return std::make_unique<editor::EditorState>(QUuid::createUuid(),
        QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/take/cursor.json")));
}

// `headOffset` is the gap in seconds before the clip on the timeline: clip(5, 7, 1) placed after
// clip(0, 2) plays from 3 to 5 s.
inline model::Clip clip(double sourceStart, double sourceEnd, double headOffset = 0)
{
    return { QUuid::createUuid(), QStringLiteral("screen.mp4"), sourceStart, sourceEnd, headOffset };
}

// A pointer resting at (x, y) from 0 to `untilMs`, sampled every 10 ms.
inline library::CursorTelemetry restingTrack(double x, double y, qint64 untilMs = 10000)
{
    library::CursorTelemetry track;
    for (qint64 t = 0; t <= untilMs; t += 10)
        track.points.append({ t, x, y, false });
    return track;
}

// A pointer moving right from x = 0 by `perFrame` every 1/60 s along y, sampled
// every millisecond.
inline library::CursorTelemetry movingTrack(double perFrame, double y, qint64 untilMs = 2000)
{
    // Speed is perFrame * 60 widths per second: 0.03 gives 1.8, so the pointer meets the cap at x
    // = 1 after about 0.556 s and rests there. A test that needs movement has to ask for earlier
    // times or use a slower track.
    library::CursorTelemetry track;
    for (qint64 t = 0; t <= untilMs; ++t)
        track.points.append({ t, std::min(perFrame * 60.0 * double(t) / 1000.0, 1.0), y, false });
    return track;
}

inline model::CursorStyleOverride styleOverride(double start, double end, model::CursorVisualStyle style,
    const QString &icon = QStringLiteral("sparkle"), std::optional<QString> ring = std::nullopt)
{
    return model::CursorStyleOverride::make(QUuid::createUuid(), start, end, style, icon, ring);
}

inline model::ClickAnnotation click(double time, double cx, double cy,
    std::optional<model::CursorClickAnimationStyle> style = std::nullopt,
    model::AnnotationColor color = model::AnnotationColor::accent)
{
    model::ClickAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.time = time;
    annotation.cx = cx;
    annotation.cy = cy;
    annotation.color = color;
    annotation.animationStyle = style;
    return annotation;
}

// A negative end coordinate means that no end was given and the start is used, each axis for
// itself. An end beyond the left or top edge can therefore not be made with this helper.
inline model::CursorInteraction gesture(model::CursorInteraction::Kind kind, double start, double end, double x,
    double y, double endX = -1, double endY = -1)
{
    model::CursorInteraction interaction;
    interaction.id = QUuid::createUuid();
    interaction.kind = kind;
    interaction.startTime = start;
    interaction.endTime = end;
    interaction.startX = x;
    interaction.startY = y;
    interaction.endX = endX < 0 ? x : endX;
    interaction.endY = endY < 0 ? y : endY;
    return interaction;
}

} // namespace ombrix::overlays::test
