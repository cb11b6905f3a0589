#pragma once

namespace ombrix::editor {

class EditorState;

// The heights of the timeline's lanes, in points: the zoom lane (0 without zooms), one
// overlay lane (there are `overlayCount` of them), the screen-clip lane and the voice
// lane (0 without voice clips), and all of them together.
struct TimelineLaneStackLayout {
    double zoomHeight = 0;
    double overlayHeight = 0;
    int overlayCount = 0;
    double screenHeight = 0;
    double audioHeight = 0;
    double totalHeight = 0;

    // The natural heights when `availableHeight` is absent or not above 0; otherwise
    // heights fitted to it: a surplus is shared equally by the lanes there are, a
    // shortfall taken from each lane in proportion to what it can give above its
    // minimum, and when even the minimums do not fit every lane takes its minimum
    // (the total then exceeds the room).
    static TimelineLaneStackLayout compute(int overlayLaneCount, bool hasAudio, bool hasZoom, double availableHeight);
    // The rule applied to a take: one overlay lane per distinct overlay lane number,
    // audio when it has voice clips, a zoom lane when it has zooms.
    static TimelineLaneStackLayout resolve(const EditorState &state, double availableHeight = 0);
    // resolve(), or the natural heights whatever the room when `natural` is set.
    static TimelineLaneStackLayout forState(const EditorState &state, double availableHeight, bool natural);

    // The number of distinct lane numbers among the take's overlays.
    static int overlayLaneCount(const EditorState &state);

    friend bool operator==(const TimelineLaneStackLayout &, const TimelineLaneStackLayout &) = default;
};

} // namespace ombrix::editor
