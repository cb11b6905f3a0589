#pragma once

#include "editor/canvas/ClipStripView.h"
#include "editor/canvas/TimelineGeometry.h"
#include "editor/canvas/TimelineLaneItem.h"
#include "editor/canvas/TimelineLaneLayers.h"
#include "editor/canvas/TimelineMuteMarkers.h"
#include "editor/canvas/TimelineRuler.h"
#include "editor/canvas/TimelineTrimHandles.h"
#include "editor/canvas/TimelineZoomLane.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace ombrix {
class Clock;
}

namespace ombrix::editor {

class EditorState;

// The timeline panel under the editor's preview: a time ruler over the take's lanes
// (zoom lane, overlay, screen and audio rows, mute markers, trim handles, playhead).
// It zooms sideways (a touchpad pinch or Ctrl+wheel, the time under the pointer held
// in place) and then scrolls sideways; lanes taller than the panel scroll vertically
// under the ruler. A drag on the ruler or on an empty part of the lanes scrubs: the
// panel's own playhead follows every pointer event, and the scrub is reported through
// scrubBegan(), scrubLive() (at most every 1/30 s, delivered through the event loop),
// scrubbed() (at most every 0.08 s, and once more at the end) and scrubEnded(). A drag
// of a trim handle reports scrubBegan(), its times through scrubbed() and scrubEnded().
//
// The viewport paints the ruler and the lane layer in one pass, only the exposed
// rectangles. Positions in content coordinates ("editorTimeline") are viewport
// positions plus the horizontal scroll offset; lane coordinates start at the top of
// the lane stack.
class EditorTimelineView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double scrubCallbackInterval = 0.08;
    static constexpr double liveScrubCallbackInterval = 1.0 / 30;
    static constexpr double wheelZoomStep = 1.25;

    explicit EditorTimelineView(QWidget *parent = nullptr);
    ~EditorTimelineView() override;

    // The open take (not owned); none shows an empty panel. A scrub in progress ends.
    void setState(EditorState *state);
    EditorState *state() const { return m_state; }
    // The height the editor screen gives the panel; none means its natural height.
    void setViewportHeight(std::optional<double> height);
    std::optional<double> viewportHeight() const { return m_viewportHeight; }
    // A media file is dragged over the editor: the drop zone turns blue (0.12 s).
    void setMediaDropTarget(bool target);
    bool isMediaDropTarget() const { return m_mediaDropTarget; }
    // The clock the scrub throttles read (the system's unless a test gives another).
    void setClock(Clock *clock);

    double zoomScale() const { return m_zoomScale; }
    // Sets the zoom (clamped to 0.35...8) as a finished pinch would, keeping the time
    // at the viewport's centre in place.
    void setZoomScale(double scale);
    const TimelineGeometry &geometry() const { return m_geometry; }
    double rememberedTimelineExtent() const { return m_extentMemory.value(); }
    bool isScrubbing() const { return m_isScrubbing; }
    std::optional<double> liveScrubTime() const { return m_playhead.liveTime(); }
    // The playhead's centre in content x.
    double playheadPosition() const;

    // Content ("editorTimeline") x of a viewport x, and lane y of a viewport y.
    double contentX(double viewportX) const;
    double laneY(double viewportY) const;
    // The viewport point of a lane point.
    QPointF viewportPoint(QPointF lanePoint) const;

    // The lane layer's items, for the lanes' own gestures and content.
    ClipStripView &clipStrip() { return m_clipStrip; }
    TimelineZoomLane &zoomLane() { return m_zoomLane; }
    TimelineTrimHandles &trimHandles() { return m_trimHandles; }
    // Stacks another item (not owned; it must outlive the view or be removed) above the
    // items of the same z, framed to the whole lane stack.
    void addLaneItem(TimelineLaneItem *item, int z);
    void removeLaneItem(TimelineLaneItem *item);
    // The context the items are drawn with, framed to the whole lane stack.
    TimelineLaneContext laneContext() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void scrubBegan();
    void scrubLive(double seconds);
    void scrubbed(double seconds);
    void scrubEnded();
    void zoomScaleChanged(double scale);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class LaneFrame { whole, zoomLane, clipStrip };
    struct Layer {
        TimelineLaneItem *item = nullptr;
        int z = 0;
        LaneFrame frame = LaneFrame::whole;
    };
    enum class Press { none, scrub, item };

    void connectState();
    void relayout();
    void listsChanged();
    void refreshPalette();
    void updatePlayhead();
    QRect playheadStrip(double position) const;
    TimelineLaneContext contextFor(const Layer &layer) const;
    // The topmost item taking a press at a lane point, or nullptr.
    const Layer *layerAt(QPointF lanePoint) const;
    bool inLanes(double viewportY) const;

    void scrubChanged(double contentX);
    void scrubFinished();
    void liveCallback(double time, bool forced);
    void setLiveScrubTime(std::optional<double> time);

    void applyZoom(double scale, double anchorViewportX);

    QPointer<EditorState> m_state;
    std::vector<QMetaObject::Connection> m_stateConnections;
    Clock *m_clock;
    std::optional<double> m_viewportHeight;
    bool m_mediaDropTarget = false;
    QVariantAnimation *m_dropAnimation;
    QWidget *m_rulerGap = nullptr;

    TimelineGeometry m_geometry;
    TimelineExtentMemory m_extentMemory;
    TimelinePalette m_palette;
    bool m_inRelayout = false;

    // Scrub state.
    bool m_isScrubbing = false;
    std::optional<double> m_pendingScrubTime;
    std::optional<qint64> m_lastScrubCallbackAt;
    std::optional<qint64> m_lastLiveScrubCallbackAt;
    quint64 m_scrubGeneration = 0;

    // Zoom state.
    double m_zoomScale = 1;
    double m_zoomAnchor = 1;
    std::optional<double> m_pinchMagnification;

    // Pointer.
    Press m_press = Press::none;
    TimelineLaneItem *m_pressedItem = nullptr;
    LaneFrame m_pressedFrame = LaneFrame::whole;

    // The lane layer, bottom to top.
    TimelineTrackLayer m_track;
    TimelineZoomLane m_zoomLane;
    ClipStripView m_clipStrip;
    TimelineMuteMarkers m_muteMarkers;
    TimelineDimmingLayer m_dimming;
    TimelineDropZoneLayer m_dropZone;
    TimelineTrimHandles m_trimHandles;
    TimelinePlayheadLayer m_playhead;
    std::vector<Layer> m_layers;

    TimelineRulerPainter m_ruler;
    double m_paintedPlayhead = -1;
};

} // namespace ombrix::editor
