/*
 * Works out lane heights for a given room by starting from natural heights and then stretching,
 * shrinking or falling back to minimums. The EditorState entry points only reduce a take to an
 * overlay lane count and two flags, then go through compute(). Overlay lanes share one height, so
 * totals multiply it by their count.
 */
#include "editor/canvas/TimelineLaneStackLayout.h"

#include "editor/state/EditorState.h"

#include <QSet>

#include <algorithm>

namespace ombrix::editor {

namespace {

constexpr double kLaneZoomNatural = 28;
constexpr double kLaneZoomMinimum = 22;
constexpr double kLaneScreenNatural = 28;
constexpr double kLaneScreenMinimum = 22;
constexpr double kLaneAudioNatural = 30;
constexpr double kLaneAudioMinimum = 24;
constexpr double kLaneOverlayMinimum = 16;

// More overlay lanes get thinner ones: two take 48 points together, three take 60 and five take
// 90.
double naturalOverlayLaneHeight(int count)
{
    if (count <= 2)
        return 24;
    if (count <= 4)
        return 20;
    return 18;
}

} // namespace

TimelineLaneStackLayout TimelineLaneStackLayout::compute(
    int overlayLaneCount, bool hasAudio, bool hasZoom, double availableHeight)
{
    const int n = std::max(overlayLaneCount, 0);
    TimelineLaneStackLayout layout;
    layout.overlayCount = n;
    layout.zoomHeight = hasZoom ? kLaneZoomNatural : 0;
    layout.overlayHeight = naturalOverlayLaneHeight(n);
    layout.screenHeight = kLaneScreenNatural;
    layout.audioHeight = hasAudio ? kLaneAudioNatural : 0;
    const double natural = layout.zoomHeight + n * layout.overlayHeight + layout.screenHeight + layout.audioHeight;
    layout.totalHeight = natural;
    if (!(availableHeight > 0))
        return layout;

    if (natural <= availableHeight) {
        const int lanes = std::max(n + 1 + (hasAudio ? 1 : 0) + (hasZoom ? 1 : 0), 1);
        // With zoom, screen and voice lanes but no overlays, the natural total is 86; a room of
        // 116 adds 10 to each, giving 38, 38 and 40.
        const double share = (availableHeight - natural) / lanes;
        layout.overlayHeight += share;
        layout.screenHeight += share;
        if (hasZoom)
            layout.zoomHeight += share;
        if (hasAudio)
            layout.audioHeight += share;
        layout.totalHeight = availableHeight;
        return layout;
    }

    const double zoomMin = hasZoom ? kLaneZoomMinimum : 0;
    const double audioMin = hasAudio ? kLaneAudioMinimum : 0;
    const double minimum = zoomMin + n * kLaneOverlayMinimum + kLaneScreenMinimum + audioMin;
    if (minimum < availableHeight) {
        double slack = std::max(layout.overlayHeight - kLaneOverlayMinimum, 0.0) * n
            + std::max(layout.screenHeight - kLaneScreenMinimum, 0.0);
        if (hasZoom)
            slack += std::max(layout.zoomHeight - zoomMin, 0.0);
        if (hasAudio)
            slack += std::max(layout.audioHeight - audioMin, 0.0);
        // The same three lanes in a room of 77 must lose 9 of their 18 points of slack, so r is
        // 0.5 and the heights become 25, 25 and 27. Since the minimums fit with room to spare, r
        // stays below 1 and no lane reaches its minimum.
        const double r = std::min((natural - availableHeight) / std::max(slack, 0.001), 1.0);
        const auto shrink = [r](double h, double low) { return h - r * (h - low); };
        layout.overlayHeight = shrink(layout.overlayHeight, kLaneOverlayMinimum);
        layout.screenHeight = shrink(layout.screenHeight, kLaneScreenMinimum);
        if (hasZoom)
            layout.zoomHeight = shrink(layout.zoomHeight, zoomMin);
        if (hasAudio)
            layout.audioHeight = shrink(layout.audioHeight, audioMin);
        layout.totalHeight = availableHeight;
        return layout;
    }

    // A room exactly equal to the minimum total also ends here, and then the stack fits without
    // overflow.
    layout.zoomHeight = zoomMin;
    layout.overlayHeight = kLaneOverlayMinimum;
    layout.screenHeight = kLaneScreenMinimum;
    layout.audioHeight = audioMin;
    layout.totalHeight = minimum;
    return layout;
}

int TimelineLaneStackLayout::overlayLaneCount(const EditorState &state)
{
    // Gaps in the numbering don't add lanes: overlays on lanes 0 and 3 count as two.
    QSet<int> lanes;
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        lanes.insert(overlay.lane);
    return int(lanes.size());
}

TimelineLaneStackLayout TimelineLaneStackLayout::resolve(const EditorState &state, double availableHeight)
{
    return compute(
        overlayLaneCount(state), !state.voiceClips().isEmpty(), !state.zoomRegions().isEmpty(), availableHeight);
}

TimelineLaneStackLayout TimelineLaneStackLayout::forState(
    const EditorState &state, double availableHeight, bool natural)
{
    // A room of 0 makes compute() return before any fitting.
    return resolve(state, natural ? 0.0 : availableHeight);
}

} // namespace ombrix::editor
