/*
 * Turns a take's clicks into zoom windows. Clicks are moved to timeline time, sorted and grouped
 * by their pauses, and each group becomes a padded window aimed at the mean click position. Close
 * windows are merged, cut short where the pointer wanders off, then merged again with a wider gap.
 * The order matters: grouping and merging compare neighbours, so they need input sorted by time.
 */
#include "editor/state/AutoZoomPlanner.h"

#include "editor/model/CursorTrackLookup.h"
#include "editor/model/InteractionTimeline.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

constexpr double kClusterGap = 1.5; // a longer pause between clicks starts a new zoom
constexpr double kLeadIn = 0.5;
constexpr double kLeadOut = 0.6;
constexpr double kShortestWindow = 1.4; // shorter windows are lengthened to...
constexpr double kLengthenedWindow = 1.6;
constexpr double kLongestWindow = 4.0;
constexpr double kFirstMergeGap = 0.25;
constexpr double kSecondMergeGap = 1.2;
constexpr double kWanderBox = 0.3625; // half the side of the box around the focus
constexpr double kSampleStep = 1.0 / 30.0;
constexpr double kShortestEarlyEnd = 1.0;
constexpr double kZoomScale = 1.6;
constexpr double kZoomEaseSpeed = 0.5;

// A window in timeline seconds with its focus point, before it becomes a region.
struct Candidate {
    double start = 0;
    double end = 0;
    double fx = 0;
    double fy = 0;
};

// Expects candidates sorted by start, since each is compared with the last window kept. The focus
// is halved at each join, not weighted by clicks: x of 0.2, 0.4 and 0.8 give 0.3, then 0.55.
QList<Candidate> merged(const QList<Candidate> &candidates, double gap)
{
    QList<Candidate> out;
    out.reserve(candidates.size());
    for (const Candidate &c : candidates) {
        if (!out.isEmpty() && c.start <= out.last().end + gap) {
            Candidate &last = out.last();
            // The later window may end first, so the larger end is kept.
            last.end = std::max(last.end, c.end);
            last.fx = (last.fx + c.fx) / 2;
            last.fy = (last.fy + c.fy) / 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

bool unmeasuredWholeRecording(const QList<model::Clip> &clips)
{
    return clips.size() == 1 && clips.first().sourceEnd == 0;
}

} // namespace

QList<ZoomRegion> planAutomaticZooms(const AutoZoomPlanInputs &inputs)
{
    const double duration = inputs.duration;
    if (!std::isfinite(duration) || !(duration > 0))
        return {};
    // An unmeasured single clip shows the recording as it is.
    static const QList<model::Clip> kNoClips;
    // The empty list is static so that the reference stays valid and neither choice copies the
    // clips.
    const QList<model::Clip> &clips = unmeasuredWholeRecording(inputs.clips) ? kNoClips : inputs.clips;

    QList<model::ClickAnnotation> finite;
    finite.reserve(inputs.clicks.size());
    for (const model::ClickAnnotation &click : inputs.clicks) {
        // A NaN time would break the ordering that the sort below relies on.
        if (std::isfinite(click.time))
            finite.append(click);
    }
    QList<model::ClickAnnotation> clicks = timelineAnnotations(finite, clips);
    if (clicks.isEmpty())
        return {};
    std::stable_sort(clicks.begin(), clicks.end(),
        [](const model::ClickAnnotation &a, const model::ClickAnnotation &b) { return a.time < b.time; });

    // Clusters of clicks, one candidate window each.
    QList<Candidate> candidates;
    qsizetype first = 0;
    // Runs one past the last click so that the final group is closed too; the size test comes
    // first to keep at(i) in range.
    for (qsizetype i = 1; i <= clicks.size(); ++i) {
        if (i < clicks.size() && clicks.at(i).time - clicks.at(i - 1).time <= kClusterGap)
            continue;
        const double f = clicks.at(first).time;
        const double l = clicks.at(i - 1).time;
        Candidate c;
        c.start = std::max(f - kLeadIn, 0.0);
        c.end = std::min(l + kLeadOut, duration);
        // A lone click at 5.0 gives 4.5 to 5.6, which is 1.1 long, so it becomes 4.5 to 6.1, or
        // less at the take's end.
        if (c.end - c.start < kShortestWindow)
            c.end = std::min(c.start + kLengthenedWindow, duration);
        // The cap comes before merging, so a merged window can be longer than 4 seconds.
        if (c.end - c.start > kLongestWindow)
            c.end = c.start + kLongestWindow;
        double sumX = 0;
        double sumY = 0;
        for (qsizetype k = first; k < i; ++k) {
            sumX += clicks.at(k).cx;
            sumY += clicks.at(k).cy;
        }
        const auto count = static_cast<double>(i - first);
        c.fx = sumX / count;
        c.fy = sumY / count;
        candidates.append(c);
        first = i;
    }

    // Lengthening can close the gap between groups: clicks at 5.0 and 6.6 give 4.5 to 6.1 and 6.1
    // to 7.7, joined here as 4.5 to 7.7.
    candidates = merged(candidates, kFirstMergeGap);

    // A window ends early once the smoothed pointer leaves the box around its focus.
    if (!inputs.cursorPoints.isEmpty()) {
        for (Candidate &c : candidates) {
            if (!(c.start <= c.end))
                continue;
            for (double t = c.start; t <= c.end; t += kSampleStep) {
                // Pointer samples are looked up in source time, so each timeline step is mapped
                // back; a step without a source time is skipped.
                const std::optional<double> source = sourceTime(clips, t);
                if (!source)
                    continue;
                const std::optional<QPointF> p
                    = smoothedCursorPosition(inputs.cursorPoints, *source, inputs.cameraSmoothing);
                if (!p)
                    continue;
                if (p->x() < c.fx - kWanderBox || p->y() < c.fy - kWanderBox || p->x() > c.fx + kWanderBox
                    || p->y() > c.fy + kWanderBox) {
                    // For a window from 4.5 to 6.1, leaving the box at 4.9 ends it at 5.5, and
                    // leaving at 5.8 ends it at 5.8.
                    c.end = std::max(t, c.start + kShortestEarlyEnd);
                    break;
                }
            }
        }
    }

    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) { return a.start < b.start; });
    // Joins windows up to 1.2 seconds apart, including gaps that the early ends have just opened.
    candidates = merged(candidates, kSecondMergeGap);

    QList<ZoomRegion> regions;
    regions.reserve(candidates.size());
    for (const Candidate &c : candidates)
        regions.append({ QUuid::createUuid(), c.start, c.end, kZoomScale, c.fx, c.fy, false, kZoomEaseSpeed });
    std::stable_sort(
        regions.begin(), regions.end(), [](const ZoomRegion &a, const ZoomRegion &b) { return a.start < b.start; });
    return regions;
}

} // namespace ombrix::editor
