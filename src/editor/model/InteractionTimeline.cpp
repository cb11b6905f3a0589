/*
 * Derives click marks and gestures from the button state of pointer samples, builds a pointer
 * track from click marks, and moves marks and gestures onto the edited timeline. Both derivations
 * make a single pass in sample order and depend on ascending sample times. Derived times are in
 * seconds of the recording; timelineAnnotations and timelineCursorInteractions then shift them
 * through the clips. annotationNear searches in source time, so it expects marks that have not
 * been shifted.
 */
#include "editor/model/InteractionTimeline.h"

#include "model/ClipComposition.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using library::CursorTelemetryPoint;
using model::ClickAnnotation;
using model::CursorInteraction;

namespace {

double seconds(qint64 ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// Measured in fractions of the frame on both axes, the unit kSwipeMinimumDistance is given in.
double distance(const CursorTelemetryPoint &a, const CursorTelemetryPoint &b)
{
    return std::hypot(b.cx - a.cx, b.cy - a.cy);
}

// Measures travel to the farthest sample instead of the last one, so a press dragged out and back
// still counts as movement. `first` and `last` are both inclusive, and a run of one sample gives a
// tap of zero length.
CursorInteraction interactionOfRun(const QList<CursorTelemetryPoint> &points, qsizetype first, qsizetype last)
{
    const CursorTelemetryPoint &start = points.at(first);
    qsizetype farthest = first;
    double farthestDistance = 0;
    for (qsizetype i = first + 1; i <= last; ++i) {
        const double d = distance(start, points.at(i));
        if (d > farthestDistance) {
            farthestDistance = d;
            farthest = i;
        }
    }
    CursorInteraction interaction;
    interaction.id = QUuid::createUuid();
    interaction.startTime = seconds(start.t);
    interaction.endTime = std::max(interaction.startTime, seconds(points.at(last).t));
    interaction.startX = start.cx;
    interaction.startY = start.cy;
    interaction.endX = points.at(farthest).cx;
    interaction.endY = points.at(farthest).cy;
    const double duration = interaction.endTime - interaction.startTime;
    // Swipe is tested before long press: a press of 0.6 s that travels 0.1 is a swipe, the same
    // press travelling 0.01 is a long press, and one of 0.2 s travelling 0.01 is a tap.
    if (duration >= kSwipeMinimumSeconds && farthestDistance >= kSwipeMinimumDistance)
        interaction.kind = CursorInteraction::Kind::swipe;
    else if (duration >= kLongPressMinimumSeconds)
        interaction.kind = CursorInteraction::Kind::longPress;
    else
        interaction.kind = CursorInteraction::Kind::tap;
    return interaction;
}

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// Needs a non-empty list sorted by time. Before the first mark and after the last, the pointer
// rests on that mark.
QPointF syntheticPosition(const QList<ClickAnnotation> &sorted, double t)
{
    const ClickAnnotation &first = sorted.first();
    if (t <= first.time)
        return { first.cx, first.cy };
    for (qsizetype i = 0; i + 1 < sorted.size(); ++i) {
        const ClickAnnotation &a = sorted.at(i);
        const ClickAnnotation &b = sorted.at(i + 1);
        if (a.time <= t && t <= b.time) {
            // The lower bound on the divisor avoids dividing by zero when two marks share one
            // time.
            const double u = (t - a.time) / std::max(b.time - a.time, 0.001);
            // Smoothstep starts and stops gently: a quarter of the way in time (u = 0.25) is about
            // 0.16 of the way in distance, and half is exactly half.
            const double w = u * u * (3 - 2 * u);
            return { a.cx + (b.cx - a.cx) * w, a.cy + (b.cy - a.cy) * w };
        }
    }
    const ClickAnnotation &last = sorted.last();
    return { last.cx, last.cy };
}

} // namespace

QList<ClickAnnotation> annotationsFromClicks(const QList<CursorTelemetryPoint> &points, int /*sampleHz*/)
{
    QList<ClickAnnotation> kept;
    std::optional<double> lastKept;
    bool wasPressed = false;
    for (const CursorTelemetryPoint &point : points) {
        const bool pressStarts = point.pressed && !wasPressed;
        // Updated before any skip, so a press dropped as a bounce still counts as held and its
        // later samples do not start another press.
        wasPressed = point.pressed;
        if (!pressStarts)
            continue;
        const double time = seconds(point.t);
        if (lastKept && !(time - *lastKept >= kClickDebounceSeconds))
            continue;
        ClickAnnotation annotation;
        annotation.id = QUuid::createUuid();
        annotation.time = time;
        annotation.cx = point.cx;
        annotation.cy = point.cy;
        kept.append(annotation);
        // Moves only with kept presses. With presses at 0, 0.2 and 0.35 s, the second is dropped
        // and the third is kept, since it is measured from 0 and not from 0.2.
        lastKept = time;
    }
    return kept;
}

QList<CursorInteraction> interactionsFromTelemetry(const QList<CursorTelemetryPoint> &points, int /*sampleHz*/)
{
    QList<CursorInteraction> interactions;
    // Index of the first sample of the open run, or -1 while the button is up.
    qsizetype runStart = -1;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points.at(i).pressed) {
            if (runStart < 0)
                runStart = i;
        } else if (runStart >= 0) {
            interactions.append(interactionOfRun(points, runStart, i - 1));
            runStart = -1;
        }
    }
    if (runStart >= 0)
        interactions.append(interactionOfRun(points, runStart, points.size() - 1));
    return interactions;
}

std::optional<library::CursorTelemetry> syntheticCursorTrack(const QList<ClickAnnotation> &annotations, double duration)
{
    if (annotations.isEmpty())
        return std::nullopt;
    QList<ClickAnnotation> sorted = annotations;
    // The look-ups below need time order; the stable sort keeps marks of equal time in their given
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ClickAnnotation &a, const ClickAnnotation &b) { return a.time < b.time; });

    // Written so that a NaN duration or click time is passed over.
    double end = 1.0;
    if (sorted.last().time > end)
        end = sorted.last().time;
    if (duration > end)
        end = duration;
    const double scaled = std::ceil(end * kSyntheticCursorSampleHz);
    // Rounding up makes the last sample reach the end: 2.01 s gives 61, hence 62 samples, the last
    // at about 2.03 s. An infinite end falls back to 1, as it could not be cast to an index.
    const qsizetype sampleIndex = std::isfinite(scaled) && scaled > 1 ? static_cast<qsizetype>(scaled) : 1;

    library::CursorTelemetry track;
    track.sampleHz = kSyntheticCursorSampleHz;
    track.points.reserve(sampleIndex + 1);
    for (qsizetype i = 0; i <= sampleIndex; ++i) {
        // Computed from the index instead of summed up, so rounding errors do not accumulate over
        // a long track.
        const double t = static_cast<double>(i) / kSyntheticCursorSampleHz;
        const QPointF position = syntheticPosition(sorted, t);
        // The window reaches to both sides of a click: one at 1.0 s presses samples 28 to 32,
        // about 0.93 to 1.07 s. Clicks whose windows touch merge into one press.
        const bool pressed = std::any_of(sorted.cbegin(), sorted.cend(), [t](const ClickAnnotation &annotation) {
            return std::abs(annotation.time - t) <= kSyntheticPressWindowSeconds;
        });
        track.points.append(
            { static_cast<qint64>(std::round(t * 1000)), clamp01(position.x()), clamp01(position.y()), pressed });
    }
    return track;
}

QList<ClickAnnotation> timelineAnnotations(const QList<ClickAnnotation> &annotations, const QList<model::Clip> &clips)
{
    if (clips.isEmpty())
        return annotations;
    QList<ClickAnnotation> mapped;
    mapped.reserve(annotations.size());
    for (const ClickAnnotation &annotation : annotations) {
        // The result keeps the order of the input, which need not be ascending timeline time once
        // clips are rearranged.
        if (const std::optional<double> time = model::compositionTimeOfSource(clips, annotation.time)) {
            ClickAnnotation moved = annotation;
            moved.time = *time;
            mapped.append(moved);
        }
    }
    return mapped;
}

QList<CursorInteraction> timelineCursorInteractions(
    const QList<CursorInteraction> &interactions, const QList<model::Clip> &clips)
{
    if (clips.isEmpty())
        return interactions;
    QList<CursorInteraction> mapped;
    mapped.reserve(interactions.size());
    for (const CursorInteraction &interaction : interactions) {
        const std::optional<double> start = model::compositionTimeOfSource(clips, interaction.startTime);
        if (!start)
            continue;
        // If the end was cut away, the gesture keeps its own length: one from 2.0 to 2.5 s whose
        // start maps to 4.0 ends at 4.5.
        const double end = model::compositionTimeOfSource(clips, interaction.endTime)
                               .value_or(*start + std::max(interaction.endTime - interaction.startTime, 0.05));
        CursorInteraction moved = interaction;
        moved.startTime = *start;
        // The end can map to a clip placed before the one holding the start; this keeps the moved
        // gesture from running backwards or having no length.
        moved.endTime = std::max(end, *start + 0.01);
        mapped.append(moved);
    }
    return mapped;
}

std::optional<ClickAnnotation> annotationNear(
    const QList<ClickAnnotation> &annotations, double sourceTime, double tolerance)
{
    const ClickAnnotation *best = nullptr;
    double bestDistance = 0;
    for (const ClickAnnotation &annotation : annotations) {
        const double d = std::abs(annotation.time - sourceTime);
        // Written as a negation so that a mark with a NaN distance is skipped.
        if (!(d <= tolerance))
            continue;
        // The strict comparison leaves the first mark in list order in place on a tie.
        if (!best || d < bestDistance) {
            best = &annotation;
            bestDistance = d;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

} // namespace ombrix::editor
