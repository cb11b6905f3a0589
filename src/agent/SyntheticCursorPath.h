#pragma once

#include "agent/AgentActionPlan.h"
#include "library/CursorTelemetry.h"

#include <QList>
#include <QPointF>

#include <optional>

// The synthetic pointer of a virtually controlled agent recording: keyframes (time,
// point) with smooth moves between them and the intervals the button is held. The live
// overlay and the exported pointer track build the same path from the plan. Pure
// functions over lists the caller owns; times are seconds of the recording clock, points
// unit coordinates of the video frame.
namespace ombrix::agent {

struct SyntheticCursorKeyframe {
    double time = 0; // never negative
    double x = 0; // 0...1
    double y = 0; // 0...1
    bool operator==(const SyntheticCursorKeyframe &) const = default;
};

struct SyntheticCursorPressInterval {
    double start = 0;
    double end = 0;
    bool operator==(const SyntheticCursorPressInterval &) const = default;
};

using SyntheticCursorKeyframes = QList<SyntheticCursorKeyframe>;
using SyntheticCursorPresses = QList<SyntheticCursorPressInterval>;

// Appends (max(time, 0), x and y clamped to 0...1).
void appendCursorKeyframe(SyntheticCursorKeyframes &keyframes, double time, double x, double y);
// The travel time of a move: `moveSeconds` within 0.18...0.65, else 0.18 s plus 0.52 s
// per unit of distance, within 0.22...0.56.
double syntheticCursorMoveDuration(std::optional<double> moveSeconds, QPointF from, QPointF to);
// Appends the keyframes that bring the pointer to (x, y) at `time`: it rests at the last
// point until it has to leave; the first move comes in from an offset start point.
void appendMove(
    SyntheticCursorKeyframes &keyframes, double x, double y, double time, std::optional<double> moveSeconds);
// Orders keyframes by time, equal times by x + y; stable.
void sortCursorKeyframes(SyntheticCursorKeyframes &keyframes);
// Where the pointer is at `time` on keyframes ordered by time: smoothstep between the
// first bracketing pair; (0.5, 0.5) without keyframes.
QPointF cursorKeyframePosition(const SyntheticCursorKeyframes &keyframes, double time);
// Whether some interval holds `time` (ends included).
bool isCursorPressed(const SyntheticCursorPresses &presses, double time);
// Samples i = from...to (both included) at t = i / rate.
QList<library::CursorTelemetryPoint> sampleSyntheticCursorTrack(
    int from, int to, int rate, const SyntheticCursorKeyframes &keyframes, const SyntheticCursorPresses &presses);

// Walks keyframes ordered by time for times that only grow, keeping its place: each
// position() costs O(1) amortised instead of a search from the start.
class CursorKeyframeWalker {
public:
    explicit CursorKeyframeWalker(const SyntheticCursorKeyframes &keyframes)
        : m_keyframes(keyframes)
    {
    }
    // As cursorKeyframePosition(); a time before the last one asked starts over.
    QPointF position(double time);

private:
    const SyntheticCursorKeyframes &m_keyframes;
    qsizetype m_index = 0;
    double m_lastTime = -1;
};

// The live overlay's path of a plan: each step with a point, at its moment, moves the
// pointer there; a drag-like step with an end point then drags to it over its drag
// duration, held; a click-like step holds for 0.14 s (0.28 s for "double_click").
// Keyframes come back ordered.
struct SyntheticCursorPath {
    SyntheticCursorKeyframes keyframes;
    SyntheticCursorPresses presses;
};
SyntheticCursorPath overlayCursorPath(const AgentActionPlan &plan);

} // namespace ombrix::agent
