#pragma once

#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"
#include "editor/canvas/TimelineSpanIndex.h"

#include <QUuid>

#include <optional>
#include <vector>

namespace ombrix::editor {

// A zoom segment's times while it is dragged, before they reach the take.
struct TimelineLiveZoom {
    QUuid id;
    double start = 0;
    double end = 0;
};

// A zoom segment's on-screen frame while it is dragged (content x and width).
struct TimelineLiveZoomFrame {
    QUuid id;
    double x = 0;
    double width = 0;
};

// The zoom lane at the top of the lane stack (present while the take has zooms): one
// segment per zoom region, placed on the device pixel grid at least
// minZoomVisualWidth wide, a segment being dragged at its live frame and above every
// other, a selected one above the rest.
class TimelineZoomLane final : public TimelineLaneItem {
public:
    // Stacking of the segments among themselves.
    static constexpr int activeZ = 100;
    static constexpr int selectedZ = 10;

    struct Placement {
        int index = -1; // into the take's zoomRegions
        QRectF frame; // lane coordinates
        int z = 0;
        bool active = false;
        bool selected = false;
    };

    void setLiveZoom(const std::optional<TimelineLiveZoom> &live) { m_liveZoom = live; }
    void setLiveZoomFrame(const std::optional<TimelineLiveZoomFrame> &frame) { m_liveZoomFrame = frame; }
    void setDragAnchorID(const std::optional<QUuid> &id) { m_dragAnchorID = id; }
    const std::optional<TimelineLiveZoom> &liveZoom() const { return m_liveZoom; }
    const std::optional<TimelineLiveZoomFrame> &liveZoomFrame() const { return m_liveZoomFrame; }

    // The drawn width of a zoom of `seconds`: at least minZoomVisualWidth, on the grid.
    static double visualWidth(double seconds, const TimelineGeometry &geometry, double devicePixelRatio);
    Placement place(const TimelineLaneContext &context, int index) const;
    // The segments meeting content x from..to, bottom of the stack first, into `out`
    // (cleared first; its storage is reused).
    void placeMeeting(const TimelineLaneContext &context, double from, double to, std::vector<Placement> &out) const;

    void stateChanged(const TimelineLaneContext &context) override;
    void paint(QPainter &painter, const TimelineLaneContext &context) override;

private:
    void paintSegment(QPainter &painter, const TimelineLaneContext &context, const Placement &placement);

    TimelineSpanIndex m_index;
    std::optional<TimelineLiveZoom> m_liveZoom;
    std::optional<TimelineLiveZoomFrame> m_liveZoomFrame;
    std::optional<QUuid> m_dragAnchorID;
    std::vector<Placement> m_scratch;
    TimelineBlockPainter m_blocks;
};

} // namespace ombrix::editor
