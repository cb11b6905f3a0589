#pragma once

#include "editor/canvas/TimelineLaneStackLayout.h"

#include <QSizeF>
#include <QUuid>

#include <optional>

namespace ombrix::editor {

class EditorState;

// What the timeline panel's size and mapping are worked out from.
struct TimelineGeometryInput {
    QSizeF measured; // the viewport the panel was given (0 = not measured yet)
    std::optional<double> viewportHeight; // the height the editor screen gives the panel
    int overlayLanes = 0;
    bool hasAudio = false;
    bool hasZoom = false;
    double contentExtent = 0; // timelineContentExtent() of the take
    double rememberedExtent = 0; // the largest extent seen for the open take
    double zoomScale = 1;
};

// The timeline panel's sizes and its mapping between time and position. Positions
// are in the timeline's content coordinates: x from the left end of the (zoomed)
// content, y from the top of the lane layer. A time t maps to
// x = edgeInset + t / shownLength * trackWidth.
struct TimelineGeometry {
    static constexpr double bottomPadding = 12;
    static constexpr double rulerHeight = 20;
    static constexpr double edgeHandleWidth = 20;
    static constexpr double minZoomVisualWidth = 14;
    static constexpr double edgeInset = 8;
    static constexpr double defaultVisibleHeight = 150;
    static constexpr double minZoom = 0.35;
    static constexpr double maxZoom = 8;
    static constexpr double minVisibleHeight = 64;

    double visibleHeight = minVisibleHeight;
    double lanesViewportHeight = 1; // the lanes' part of the panel, under the ruler
    double availableLaneHeight = 0; // what the lanes are fitted to
    TimelineLaneStackLayout lanes; // fitted to availableLaneHeight
    double lanesContentHeight = bottomPadding; // lanes.totalHeight + bottomPadding
    bool scrollsVertically = false;
    double shownLength = 0.001; // seconds mapped onto the track
    double zoomScale = 1;
    double viewportWidth = 1;
    double contentWidth = 1; // viewportWidth * zoomScale
    double trackWidth = 1; // contentWidth less the insets at both ends
    double frameWidth = 1; // what scrolls sideways: at least the viewport

    static TimelineGeometry make(const TimelineGeometryInput &input);
    // The height the panel asks for: the screen's height when given, else its natural
    // height capped at defaultVisibleHeight.
    static double panelHeight(std::optional<double> viewportHeight, double naturalLaneHeight);

    double laneHeight() const { return lanes.totalHeight; }
    double x(double time) const { return edgeInset + time / shownLength * trackWidth; }
    // The time at content position x, the track's ends holding beyond them.
    double timeAt(double x) const;
    // Seconds per point of the track.
    double secondsPerPoint() const { return shownLength / trackWidth; }
};

// The latest time the take reaches: its edited timeline, its media, its kept range's
// end and the ends of its overlays and voice clips.
double timelineContentExtent(const EditorState &state);
// The same without the kept range's end: where the media stop.
double timelineMediaEnd(const EditorState &state);

// The time a scrub at content position x reports: on the track, then inside the kept
// range (the start wins when the range is inverted).
double timelineScrubTime(double x, const TimelineGeometry &geometry, double trimStart, double trimEnd);

// A position snapped to the device pixel grid of a screen with that ratio (at least 1);
// halves go away from zero.
double alignToDevicePixels(double position, double devicePixelRatio);

// The shown length's memory: it grows with the take and is forgotten when another take
// opens, so that deleting the last clip does not rescale the timeline.
class TimelineExtentMemory {
public:
    // The remembered extent after seeing `extent` for the take `recording`.
    double update(const QUuid &recording, double extent);
    double value() const { return m_remembered; }

private:
    double m_remembered = 0;
    std::optional<QUuid> m_recording;
};

} // namespace ombrix::editor
