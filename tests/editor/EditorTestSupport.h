/*
 * Shared builders for the editor tests: each returns a ready-made model value, a list of cursor
 * samples or an editor state from a few numbers. The clip, zoom, mark and gesture builders give
 * each value a fresh random id, so two calls with equal arguments still yield distinguishable
 * items, and a test that looks an item up later has to keep the returned value. Times are in
 * seconds for the model values and in milliseconds for the cursor samples.
 */
#pragma once

#include "editor/model/ZoomRegion.h"
#include "editor/state/EditorState.h"
#include "library/CursorTelemetry.h"
#include "model/AudioClip.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorInteraction.h"
#include "model/VideoOverlayClip.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace ombrix::editor::test {

// `headOffset` is the empty stretch before the content on the timeline: after a 10 s clip,
// `clip(30, 40, 2)` occupies 10 to 22 and its content starts at 12.
inline model::Clip clip(double sourceStart, double sourceEnd, double headOffset = 0)
{
    return { QUuid::createUuid(), QStringLiteral("screen.mp4"), sourceStart, sourceEnd, headOffset };
}

inline ZoomRegion zoom(double start, double end, double scale = 2, double focusX = 0.5, double focusY = 0.5,
    bool followCursor = false, double easeSpeed = 0)
{
    return { QUuid::createUuid(), start, end, scale, focusX, focusY, followCursor, easeSpeed };
}

// A clip of the voice lane playing `file` of the take from `sourceStart`.
inline model::AudioClip voiceClip(
    double start, double duration, double sourceStart = 0, const QString &file = QStringLiteral("mic.m4a"))
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/") + file);
    clip.label = QStringLiteral("Mic");
    return clip;
}

// The face camera's overlay, or a picture of another kind, on `lane`.
inline model::VideoOverlayClip overlayClip(double start, double duration, double sourceStart = 0,
    model::VideoOverlayClip::MediaKind kind = model::VideoOverlayClip::MediaKind::video, int lane = 0)
{
    model::VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/webcam.mp4"));
    clip.normalizedFrame = QRectF(0.7, 0.7, 0.25, 0.25);
    clip.mediaKind = kind;
    clip.lane = lane;
    return clip;
}

inline model::ClickAnnotation click(double time, double cx = 0.5, double cy = 0.5)
{
    model::ClickAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.time = time;
    annotation.cx = cx;
    annotation.cy = cy;
    return annotation;
}

inline model::CursorInteraction interaction(model::CursorInteraction::Kind kind, double start, double end)
{
    model::CursorInteraction gesture;
    gesture.id = QUuid::createUuid();
    gesture.kind = kind;
    gesture.startTime = start;
    gesture.endTime = end;
    return gesture;
}

// Samples {t ms, x, y, pressed}.
struct Sample {
    qint64 t;
    double x;
    double y;
    bool pressed = false;
};

// Converts in list order without sorting, so callers write the samples in ascending time.
// `pressed` can be left out for a released sample.
inline QList<library::CursorTelemetryPoint> samples(std::initializer_list<Sample> list)
{
    QList<library::CursorTelemetryPoint> points;
    for (const Sample &s : list)
        points.append({ s.t, s.x, s.y, s.pressed });
    return points;
}

// Samples every `stepMs` from `fromMs` to `toMs` (inclusive), at rest at (x, y).
inline QList<library::CursorTelemetryPoint> restingSamples(
    qint64 fromMs, qint64 toMs, qint64 stepMs, double x, double y, bool pressed = false)
{
    QList<library::CursorTelemetryPoint> points;
    // `stepMs` must be positive or the loop never ends. `toMs` is only reached when it lies on a
    // step: 0 to 100 by 30 stops at 90.
    for (qint64 t = fromMs; t <= toMs; t += stepMs)
        points.append({ t, x, y, pressed });
    return points;
}

// `QUrl::fromLocalFile` only builds a URL, so the paths need not exist on disk.
inline std::unique_ptr<EditorState> makeState()
{
    return std::make_unique<EditorState>(QUuid::createUuid(),
        QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/take/cursor.json")));
}

} // namespace ombrix::editor::test
