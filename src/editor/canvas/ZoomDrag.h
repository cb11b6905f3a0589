#pragma once

#include "editor/model/ZoomRegion.h"
#include "editor/state/EditorSnapshot.h"

#include <QPointF>
#include <QUuid>

#include <optional>

namespace ombrix::editor {

class EditorState;

// A zoom segment's times while it is dragged, before they reach the take.
struct TimelineLiveZoom {
    QUuid id;
    double start = 0;
    double end = 0;
    friend bool operator==(const TimelineLiveZoom &, const TimelineLiveZoom &) = default;
};

// A zoom segment's on-screen frame while it is dragged (content x and width).
struct TimelineLiveZoomFrame {
    QUuid id;
    double x = 0;
    double width = 0;
    friend bool operator==(const TimelineLiveZoomFrame &, const TimelineLiveZoomFrame &) = default;
};

// The zoom lane's mapping: time t lies at x = inset + t / shownLength * trackWidth, and
// lane positions are snapped to the device pixel grid of `devicePixelRatio`.
struct ZoomDragGeometry {
    double inset = 8;
    double trackWidth = 1;
    double shownLength = 1;
    double devicePixelRatio = 1;

    double align(double value) const;
    double x(double time) const { return inset + time / shownLength * trackWidth; }
    double laneRight() const { return inset + trackWidth; }
    // The drawn width of a zoom of `seconds`: at least 14 points, on the grid.
    double visualWidth(double seconds) const;
};

enum class ZoomDragMode { move, resizeStart, resizeEnd };

// What a drag keeps from its beginning.
struct ZoomDragAnchor {
    QUuid id;
    ZoomDragMode mode = ZoomDragMode::move;
    double originalStart = 0;
    double originalEnd = 0;
    double originalX = 0; // the segment's leading x when the drag began
    double originalWidth = 0;
    double grabX = 0; // where the pointer went down
    friend bool operator==(const ZoomDragAnchor &, const ZoomDragAnchor &) = default;
};

// One step of a drag: the frame the lane draws and the times it stands for.
struct ZoomDragStep {
    double x = 0;
    double width = 0;
    double start = 0;
    double end = 0;
};

// Editing a zoom segment on the timeline: moving its bar, dragging its start or end
// handle, and the click that selects it and seeks. While the pointer moves only the
// live frame and times change; the take is touched when the drag begins (one undo
// step and the zoom's selection) and when it ends (its new times, once).
//
// The static functions are the drag's arithmetic; the rest follows one press from
// press() to release() or cancel().
class ZoomDrag {
public:
    // The shortest zoom a drag leaves, in seconds.
    static constexpr double minimumLength = 0.2;
    // A bar press becomes a move after this much travel; handles follow at once.
    static constexpr double moveThreshold = 2;
    // A release within this much travel (each way) is also a click.
    static constexpr double clickSlop = 3;

    static ZoomDragAnchor anchor(const ZoomRegion &region, ZoomDragMode mode, double grabX, const ZoomDragGeometry &g);
    // The edge follows the pointer at its grab offset, the end edge stays; at least
    // 0.2 s drawn wide (and 14 points), never before the lane's origin.
    static ZoomDragStep resizeStart(const ZoomDragAnchor &a, double pointerX, const ZoomDragGeometry &g);
    // The end edge follows the pointer, up to the lane's end and at least 0.2 s wide.
    static ZoomDragStep resizeEnd(const ZoomDragAnchor &a, double pointerX, const ZoomDragGeometry &g);
    // The bar follows the pointer at its grab offset, keeping its length exactly. Its
    // start stays within 0...max(0, extent - length), `extent` being the longer of the
    // edited timeline and the media.
    static ZoomDragStep move(const ZoomDragAnchor &a, double pointerX, double extent, const ZoomDragGeometry &g);
    // The times of a live frame: the start within 0...shownLength, the end at least
    // 0.2 s after it.
    static ZoomDragStep liveTimes(double x, double width, const ZoomDragGeometry &g);
    // The time a click at `pointerX` seeks to: under the pointer on the track, kept
    // within the segment's shown times.
    static double clickTime(double pointerX, double shownStart, double shownEnd, const ZoomDragGeometry &g);

    // A press on the segment of the zoom `id`, in its bar or a handle. A handle's drag
    // begins at once.
    void press(EditorState &state, const QUuid &id, ZoomDragMode mode, QPointF point, const ZoomDragGeometry &g);
    void moveTo(EditorState &state, QPointF point, const ZoomDragGeometry &g);
    // Ends the press: writes the live times into the zoom (its own times when the
    // pointer never moved, so that a click on a zoom drawn wider than it lasts leaves
    // its length alone), and when the pointer stayed within clickSlop selects the zoom
    // and seeks to the release point.
    void release(EditorState &state, QPointF point, const ZoomDragGeometry &g);
    // The press was taken away: nothing more is written.
    void cancel();

    bool isPressed() const { return m_pressedID.has_value(); }
    const std::optional<ZoomDragAnchor> &dragAnchor() const { return m_anchor; }
    const std::optional<TimelineLiveZoom> &liveZoom() const { return m_liveZoom; }
    const std::optional<TimelineLiveZoomFrame> &liveZoomFrame() const { return m_liveZoomFrame; }

private:
    void change(EditorState &state, double pointerX, const ZoomDragGeometry &g);
    void clear();

    std::optional<QUuid> m_pressedID;
    ZoomDragMode m_mode = ZoomDragMode::move;
    QPointF m_pressPoint;
    bool m_travelled = false;
    // The take when the drag began: the drag's undo step, recorded when it changed it.
    std::optional<EditorSnapshot> m_undoBefore;
    std::optional<ZoomDragAnchor> m_anchor;
    std::optional<TimelineLiveZoom> m_liveZoom;
    std::optional<TimelineLiveZoomFrame> m_liveZoomFrame;
};

// The zoom menu's changes of one region (none records an undo step; the take's
// updateZoom marks automatic zooms as suppressed). Each does nothing when the zoom is
// gone.
namespace ZoomMenuAction {
// The zoom levels the menu offers.
inline constexpr double levels[] = { 1.2, 1.5, 1.8, 2.0, 2.5, 3.0 };
void setFollowCursor(EditorState &state, const QUuid &id, bool follow);
void setScale(EditorState &state, const QUuid &id, double scale);
// Keeps the length: the start at the playhead (not before trimStart), the end cut at
// trimEnd; at least 0.2 s is kept before trimEnd.
void moveStartToPlayhead(EditorState &state, const QUuid &id);
// Keeps the length: the end at the playhead but at least 0.2 s after the old start and
// not past trimEnd; the start not below 0.
void moveEndToPlayhead(EditorState &state, const QUuid &id);
// Selects the zoom and deletes the selection (an undo step).
void remove(EditorState &state, const QUuid &id);
} // namespace ZoomMenuAction

} // namespace ombrix::editor
