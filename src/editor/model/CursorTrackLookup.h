#pragma once

#include "library/CursorTelemetry.h"
#include "model/Clip.h"

#include <QList>
#include <QPointF>

#include <optional>

// Look-ups between the edited timeline and a take's pointer track. Timeline time is
// the sequence of screen clips (gaps from head offsets included); source time is
// the recording's own clock, which the pointer samples use. All functions are pure
// and read only their arguments, so the renderer may call them on any thread.
namespace ombrix::editor {

// The recording instant shown at a timeline time: the time itself when there are
// no clips, else the clip mapping's source time; nothing inside a gap between clips
// or outside them.
std::optional<double> sourceTime(const QList<model::Clip> &clips, double timelineTime);

// The pointer at a source time (seconds), interpolated between the two samples
// around it in whole milliseconds (the time truncated toward zero). Before the first
// sample or after the last, that sample's position. Nothing without samples or for a
// time that is not a finite number.
std::optional<QPointF> cursorPosition(const QList<library::CursorTelemetryPoint> &points, double sourceTime);

// The width (sigma, milliseconds) of the pointer smoothing for a camera smoothing of
// 0...1: 80 ms at 0 (or below, or NaN) up to 700 ms at 1 (or above).
double cursorSmoothingSigmaMs(double cameraSmoothing);

// The Gaussian-weighted mean pointer position over the samples within 3.5 sigma of a
// source time. Nothing when no sample lies in that window, without samples, or for a
// time that is not a finite number.
std::optional<QPointF> smoothedCursorPosition(
    const QList<library::CursorTelemetryPoint> &points, double sourceTime, double cameraSmoothing);

} // namespace ombrix::editor
