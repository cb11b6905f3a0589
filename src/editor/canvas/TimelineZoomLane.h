#pragma once

#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"
#include "editor/canvas/TimelineSpanIndex.h"
#include "editor/canvas/ZoomDrag.h"

#include <QFont>
#include <QPixmap>
#include <QUuid>

#include <optional>
#include <vector>

namespace ombrix::editor {

// The zoom lane at the top of the lane stack (present while the take has zooms): one
// segment per zoom region, placed on the device pixel grid at least
// minZoomVisualWidth wide, a segment being dragged at its live frame and above every
// other, a selected one above the rest.
//
// A segment is a rounded bar labelled with its zoom level ("2.0x", and a pointer
// symbol when it follows the cursor) with a grab handle at each end. Dragging the bar
// moves the zoom, dragging a handle moves its start or end (ZoomDrag); a click selects
// the zoom and seeks; its menu deletes it, toggles cursor following, sets the level and
// moves it to the playhead.
class TimelineZoomLane final : public TimelineLaneItem {
public:
    // Stacking of the segments among themselves.
    static constexpr int activeZ = 100;
    static constexpr int selectedZ = 10;
    static constexpr double barInset = 3; // above and below the bar, inside the lane
    static constexpr double barRadius = 6;

    // What a point of a segment grabs: its end handle lies above its start handle,
    // which lies above the bar.
    enum class Part { bar, startHandle, endHandle };
    struct Hit {
        int index = -1;
        Part part = Part::bar;
    };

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

    // The topmost segment at a lane point and what of it lies there.
    std::optional<Hit> hitAt(const TimelineLaneContext &context, QPointF point) const;
    static ZoomDragGeometry dragGeometry(const TimelineLaneContext &context);
    // The label's text for a zoom level: "%.1fx" in every locale.
    static QString levelLabel(double scale);
    // The menu's title of a level: "1.2×".
    static QString levelMenuTitle(double scale);
    const ZoomDrag &drag() const { return m_drag; }

    void stateChanged(const TimelineLaneContext &context) override;
    void paint(QPainter &painter, const TimelineLaneContext &context) override;
    bool hitTest(const TimelineLaneContext &context, QPointF point) const override;
    void pressed(const TimelineLaneContext &context, QPointF point) override;
    void moved(const TimelineLaneContext &context, QPointF point) override;
    void released(const TimelineLaneContext &context, QPointF point) override;
    void cancelled(const TimelineLaneContext &context) override;
    QString toolTip(const TimelineLaneContext &context, QPointF point) const override;
    bool contextMenu(
        const TimelineLaneContext &context, QPointF point, QPoint globalPosition, QWidget *parent) override;

private:
    struct Label {
        QString key;
        QRgb tint = 0;
        double ratio = 0;
        QPixmap pixmap;
    };
    struct Shadow {
        bool active = false;
        int heightPixels = 0;
        double ratio = 0;
        double capWidth = 0; // of each end, points
        double margin = 0; // how far the shadow reaches beyond the bar, points
        QPixmap left;
        QPixmap middle;
        QPixmap right;
    };
    void paintSegment(QPainter &painter, const TimelineLaneContext &context, const Placement &placement);
    const QPixmap &label(const TimelineLaneContext &context, const ZoomRegion &region, bool active);
    const Shadow &shadow(bool active, double height, double ratio);
    const QPixmap &gripPicture(double ratio);
    void syncLiveValues();

    ZoomDrag m_drag;
    std::vector<Label> m_labels;
    std::vector<Shadow> m_shadows;
    QPixmap m_grip;
    double m_gripRatio = 0;
    QFont m_levelFont;
    TimelineSpanIndex m_index;
    std::optional<TimelineLiveZoom> m_liveZoom;
    std::optional<TimelineLiveZoomFrame> m_liveZoomFrame;
    std::optional<QUuid> m_dragAnchorID;
    std::vector<Placement> m_scratch;
    TimelineBlockPainter m_blocks;
};

} // namespace ombrix::editor
