/*
 * Turns the panel's measured size, the lanes present and the extents of a take into one
 * TimelineGeometry, which then maps between time and content x. make() settles the height first,
 * because the lanes are fitted to what the ruler and bottom padding leave, and then derives the
 * widths from the viewport and zoom. The free functions read the extents from EditorState, and
 * TimelineExtentMemory carries the largest one between calls.
 */
#include "editor/canvas/TimelineGeometry.h"

#include "editor/state/EditorState.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

double TimelineGeometry::panelHeight(std::optional<double> viewportHeight, double naturalLaneHeight)
{
    if (viewportHeight)
        return *viewportHeight;
    return std::min(defaultVisibleHeight, rulerHeight + naturalLaneHeight + bottomPadding);
}

TimelineGeometry TimelineGeometry::make(const TimelineGeometryInput &input)
{
    TimelineGeometry g;
    double h = input.measured.height();
    // The negated test also catches NaN, not just an unmeasured 0.
    if (!(h > 0)) {
        const double natural
            = TimelineLaneStackLayout::compute(input.overlayLanes, input.hasAudio, input.hasZoom, 0).totalHeight;
        h = panelHeight(input.viewportHeight, natural);
    }
    // The floor of 64 leaves at least 32 points for the lanes, so compute() isn't given 0 here,
    // which would select natural heights.
    g.visibleHeight = std::max(h, minVisibleHeight);
    g.lanesViewportHeight = std::max(g.visibleHeight - rulerHeight, 1.0);
    g.availableLaneHeight = std::max(g.lanesViewportHeight - bottomPadding, 0.0);
    g.lanes
        = TimelineLaneStackLayout::compute(input.overlayLanes, input.hasAudio, input.hasZoom, g.availableLaneHeight);
    g.lanesContentHeight = g.lanes.totalHeight + bottomPadding;
    // Half a point of tolerance keeps rounding in a fitted stack from turning scrolling on.
    g.scrollsVertically = g.lanesViewportHeight + 0.5 < g.lanesContentHeight;
    g.shownLength = std::max({ input.contentExtent, input.rememberedExtent, 0.001 });
    g.zoomScale = input.zoomScale;
    g.viewportWidth = std::max(input.measured.width(), 1.0);
    g.contentWidth = g.viewportWidth * input.zoomScale;
    // A 1000-point viewport at zoom 2 gives 2000 points of content and a 1984-point track.
    g.trackWidth = std::max(g.contentWidth - 2 * edgeInset, 1.0);
    g.frameWidth = std::max(g.viewportWidth, g.contentWidth);
    return g;
}

double TimelineGeometry::timeAt(double position) const
{
    const double w = std::max(trackWidth, 0.001);
    const double d = std::clamp(position - edgeInset, 0.0, w);
    return d / w * shownLength;
}

namespace {

template <typename List> double latestEnd(const List &items)
{
    double end = 0;
    for (const auto &item : items)
        end = std::max(end, item.startTime + item.duration);
    return end;
}

} // namespace

double timelineMediaEnd(const EditorState &state)
{
    return std::max({ state.timelineDuration(), state.duration(), latestEnd(state.videoOverlays()),
        latestEnd(state.voiceClips()) });
}

double timelineContentExtent(const EditorState &state)
{
    return std::max(timelineMediaEnd(state), state.trimEnd());
}

double timelineScrubTime(double x, const TimelineGeometry &geometry, double trimStart, double trimEnd)
{
    const double t = geometry.timeAt(x);
    return std::max(trimStart, std::min(t, trimEnd));
}

double alignToDevicePixels(double position, double devicePixelRatio)
{
    // At ratio 2, 10.3 becomes 20.6 device pixels, rounds to 21 and returns 10.5.
    const double s = std::max(1.0, devicePixelRatio);
    return std::round(position * s) / s; // std::round takes halves away from zero
}

double TimelineExtentMemory::update(const QUuid &recording, double extent)
{
    if (m_recording && *m_recording != recording)
        m_remembered = extent;
    else
        m_remembered = std::max(m_remembered, extent);
    m_recording = recording;
    return m_remembered;
}

} // namespace ombrix::editor
