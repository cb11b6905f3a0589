#pragma once

#include "editor/canvas/ClipFrameCache.h"
#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"
#include "editor/canvas/TimelineLaneLayers.h"
#include "editor/canvas/TimelineSpanIndex.h"
#include "editor/canvas/WaveformView.h"
#include "editor/state/EditorSnapshot.h"

#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace ombrix::model {
struct AudioClip;
struct Clip;
struct VideoOverlayClip;
} // namespace ombrix::model

namespace ombrix::editor {

class WaveformCache;

// The timeline's rows under the zoom lane: one row per overlay lane (the highest lane
// number on top), the screen-clip lane and, when the take has voice clips, the audio
// lane. Drawn as one item of the timeline's lane layer inside its frame, on the
// timeline's time axis: screen clips with a filmstrip of their file, video overlays
// with theirs, images and logos as plain purple bars, voice clips with the waveform
// of the part of the file they play. A click on a row selects its clip and moves the
// playhead to the clicked point of it.
//
// A trim or move in progress is shown through the previews (the take changes only
// when the gesture ends): the rows draw the previewed geometry, and a screen clip
// being trimmed or moved shifts every later screen clip.
class ClipStripView final : public TimelineLaneItem {
public:
    static constexpr double overlayMinWidth = 20;
    static constexpr double screenMinWidth = 8;
    static constexpr double audioMinWidth = 20;
    static constexpr double trimHandleWidth = 12;
    static constexpr double clickSlop = 3;
    static constexpr double cornerRadius = 4;

    enum class TrimEdge { start, end };
    enum class ClipLane { screen, overlay, audio };
    struct TrimTarget {
        ClipLane lane = ClipLane::screen;
        QUuid clipID;
        TrimEdge edge = TrimEdge::start;
        friend bool operator==(const TrimTarget &, const TrimTarget &) = default;
    };
    // What a clip being trimmed shows until the trim ends.
    struct LiveTrimPreview {
        TrimTarget target;
        double startTime = 0;
        double sourceStart = 0;
        double sourceEnd = 0;
        double duration = 0;
        double headOffset = 0;
        friend bool operator==(const LiveTrimPreview &, const LiveTrimPreview &) = default;
    };
    // A clip being moved by its body: where it started and where it is shown now.
    struct BodyDragPreview {
        enum class Kind { overlay, voice, screen };
        QUuid clipID;
        Kind kind = Kind::overlay;
        double originalStartTime = 0;
        double originalCursorX = 0;
        double startTime = 0;
        friend bool operator==(const BodyDragPreview &, const BodyDragPreview &) = default;
    };

    // A clip's values when its trim began.
    struct ClipTrimAnchor {
        TrimTarget target;
        double originalStartTime = 0;
        double originalSourceStart = 0;
        double originalSourceEnd = 0;
        double originalDuration = 0;
        double originalCompositionStart = 0;
        double sourceMediaDuration = 0;
        bool isStaticImage = false;
        double originalHeadOffset = 0;
        friend bool operator==(const ClipTrimAnchor &, const ClipTrimAnchor &) = default;
    };
    // Where a press on a row grabs it.
    enum class Grip { body, startHandle, endHandle };

    // A timed clip (overlay, voice) as drawn.
    struct TimedGeometry {
        double start = 0;
        double sourceStart = 0;
        double duration = 0;
    };
    // A screen clip as drawn.
    struct ScreenGeometry {
        double sourceStart = 0;
        double sourceEnd = 0;
        double length = 0;
        double headOffset = 0;
    };

    // Rows and their tops inside the strip's frame.
    struct Rows {
        int overlayRows = 0;
        double overlayBand = 0; // height of all overlay rows
        double screenTop = 0;
        double audioTop = 0;
        double height = 0;
    };
    static Rows rows(const TimelineLaneContext &context);

    // One clip row under a point.
    struct RowHit {
        ClipLane lane = ClipLane::screen;
        int index = -1; // into the lane's list of the take
        QUuid clipID;
        QRectF rect; // lane coordinates
    };

    ClipStripView();
    ~ClipStripView() override;
    ClipStripView(const ClipStripView &) = delete;
    ClipStripView &operator=(const ClipStripView &) = delete;

    // Asks the host to repaint a rectangle of lane coordinates (a null one: everything).
    void setRepaintRequest(std::function<void(const QRectF &)> request) { m_repaint = std::move(request); }
    // The caches the rows draw from (the application's unless a test gives others).
    void setFrameCache(ClipFrameCache *cache);
    void setWaveformCache(WaveformCache *cache);

    // The row of an overlay lane number (0 = the top row).
    int overlayRow(int lane) const { return m_overlayRows.value(lane, 0); }
    // Where the take's screen clip `index` starts on the timeline as drawn (after the
    // clips before it and its own head offset, previews applied).
    double screenClipStart(int index) const
    {
        return index >= 0 && size_t(index) < m_screenStarts.size() ? m_screenStarts[size_t(index)] : 0;
    }
    // Where the slot of the screen clip `id` begins as drawn: the sum of head offsets
    // and lengths of the clips before it (all of them when it is not in the take).
    double screenClipSlotStart(const QUuid &id) const;

    TimedGeometry displayedOverlayTiming(const model::VideoOverlayClip &clip) const;
    ScreenGeometry displayedScreenGeometry(const model::Clip &clip) const;
    TimedGeometry displayedAudioTiming(const model::AudioClip &clip) const;

    QRectF overlayRowRect(const TimelineLaneContext &context, int index) const;
    QRectF screenRowRect(const TimelineLaneContext &context, int index) const;
    QRectF audioRowRect(const TimelineLaneContext &context, int index) const;
    // The topmost row at a lane point: audio, then screen, then the overlays (the
    // later overlay of a row above the earlier).
    std::optional<RowHit> rowAt(const TimelineLaneContext &context, QPointF point) const;

    // The file a screen clip plays: its name inside the take's folder; empty when it
    // would lead outside it.
    QString screenClipFile(const model::Clip &clip) const;

    // Tooltips from the stored values: "Video clip: Intro (3.5s)".
    static QString overlayToolTip(const model::VideoOverlayClip &clip);
    static QString screenToolTip(const model::Clip &clip);
    static QString audioToolTip(const model::AudioClip &clip);
    // "12.3s": one decimal in the C locale.
    static QString secondsText(double seconds);
    static QString screenLabel(int index);
    // A release within clickSlop of the press on both axes is a click.
    static bool isClick(QPointF translation);
    // The clicked fraction of a row of `width` at its own x.
    static double clickFraction(double x, double width);

    // The click actions: select the clip and move the playhead into it (stored values).
    static void selectAndSeekOverlay(EditorState &state, const model::VideoOverlayClip &clip, double fraction);
    static void selectAndSeekAudio(EditorState &state, const model::AudioClip &clip, double fraction);
    static void selectAndSeekScreenClip(EditorState &state, const QUuid &clipID, double fraction);

    // --- Editing ---------------------------------------------------------------------
    // Trims: the clip's values at the start (the media's duration read from the
    // duration cache without opening the file), the preview for the time t under the
    // edge on a timeline of D seconds, and the commit (one operation of the take;
    // the seek time, none for a screen clip that is gone).
    static std::optional<ClipTrimAnchor> trimAnchorFor(const EditorState &state, const TrimTarget &target,
        const std::function<std::optional<double>(const QString &)> &mediaDuration);
    static LiveTrimPreview trimPreview(const ClipTrimAnchor &anchor, double t, double timelineDuration);
    static std::optional<double> commitTrim(EditorState &state, const LiveTrimPreview &preview);
    // The time at content x on a track of W points (below 1 counts as 1) showing D
    // seconds, held at 0 and D beyond the track.
    static double pointerTime(double x, double trackWidth, double timelineDuration);
    // Moves: the previewed start for the pointer at x, kept within 0 and D − length.
    static double moveStart(
        const BodyDragPreview &preview, double x, double trackWidth, double timelineDuration, double length);
    // Reordering by carrying a screen clip onto another's row: the destination that
    // puts it at the target's place.
    static qsizetype reorderDestination(qsizetype from, qsizetype to);
    // The carried clip entered the row of `targetID`: the live reorder (one undo step
    // when it moves anything, none inside a carry whose step was recorded at its
    // pickup). False when nothing moved.
    enum class DropUndo { record, withinCarry };
    static bool dropEntered(EditorState &state, const std::optional<QUuid> &draggingID, const QUuid &targetID,
        DropUndo undo = DropUndo::record);
    // A drop ends the carrying; text dropped from elsewhere is never read as a clip.
    void performDrop() { setDraggingClipID(std::nullopt); }
    void beginGestureUndo(const EditorState &state);
    void endGestureUndo(EditorState &state);

    // Where a press on a row grabs it: the end handle, the start handle (12-point
    // strips inside the row's ends; the end wins where they overlap), else the body.
    static Grip gripAt(const QRectF &row, QPointF point);

    // The row menus, built from the stored clip when asked.
    static void fillScreenClipMenu(QMenu &menu, EditorState &state, const model::Clip &clip);
    static void fillOverlayClipMenu(QMenu &menu, EditorState &state, const model::VideoOverlayClip &clip);
    static void fillAudioClipMenu(QMenu &menu, EditorState &state, const model::AudioClip &clip);
    // The menu of the selected clip, for the Menu key and Shift+F10.
    bool contextMenuForSelection(const TimelineLaneContext &context, QPoint globalPosition, QWidget *parent);

    const std::optional<ClipTrimAnchor> &trimAnchor() const { return m_trimAnchor; }

    // The previews the rows draw (the clip editing gestures set them).
    const std::optional<LiveTrimPreview> &livePreview() const { return m_livePreview; }
    const std::optional<BodyDragPreview> &bodyDragPreview() const { return m_bodyDragPreview; }
    const std::optional<QUuid> &draggingClipID() const { return m_draggingClipID; }
    void setLivePreview(const std::optional<LiveTrimPreview> &preview);
    void setBodyDragPreview(const std::optional<BodyDragPreview> &preview);
    void setDraggingClipID(const std::optional<QUuid> &id);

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

    // The waveform drawn in voice clip `id`'s row, for tests.
    const WaveformView *waveform(const QUuid &id) const;

private:
    struct Waveform {
        std::unique_ptr<QObject> receiver; // dies with the view its completions reach
        std::unique_ptr<WaveformView> view;
    };

    void requestRepaint(const QRectF &rect = {});
    void rebuildScreenStarts();
    void warmDurations(const EditorState &state);
    void durationsWarmed();
    void paintOverlayRow(QPainter &painter, const TimelineLaneContext &context, int index);
    void paintScreenRow(QPainter &painter, const TimelineLaneContext &context, int index);
    void paintAudioRow(QPainter &painter, const TimelineLaneContext &context, int index);
    void paintFrames(QPainter &painter, const TimelineLaneContext &context, const QRectF &row, const QString &path,
        double sourceStart, double sourceEnd, double aspect, const QColor &placeholder, const QUuid &clipID);
    void paintLabel(QPainter &painter, const QRectF &row, const QPixmap *symbol, const QString &name,
        const QFont &nameFont, const QString &detail, const QColor &color, double detailOpacity, bool shadow);
    int indexOfOverlay(const QUuid &id) const;
    int indexOfVoice(const QUuid &id) const;

    std::function<void(const QRectF &)> m_repaint;
    ClipFrameCache *m_frames;
    WaveformCache *m_waveformCache;
    std::unique_ptr<QObject> m_receiver; // the thumbnails' completions reach the strip through it
    QPointer<EditorState> m_state;

    QHash<int, int> m_overlayRows;
    std::vector<double> m_screenStarts;
    std::vector<double> m_screenEnds;
    QHash<QString, QString> m_screenFiles; // sourceFile -> the file in the take folder
    TimelineSpanIndex m_overlays;
    TimelineSpanIndex m_voiceClips;
    std::map<QUuid, Waveform> m_waveforms;
    QHash<QPair<QUuid, int>, QPixmap> m_lastTiles; // what a tile showed before its reload
    std::vector<ClipFrameKey> m_askedKeys; // by the paint in progress

    std::optional<LiveTrimPreview> m_livePreview;
    std::optional<BodyDragPreview> m_bodyDragPreview;
    std::optional<QUuid> m_draggingClipID;

    void trimMoved(const TimelineLaneContext &context, QPointF point);
    void bodyMoved(const TimelineLaneContext &context, QPointF point);
    void clickRow(EditorState &state, const RowHit &row, QPointF point);
    void repaintFrom(double contentX);
    void openMenu(QMenu &menu, QPoint globalPosition);

    std::optional<ClipTrimAnchor> m_trimAnchor;
    // The take when the press's trim, move or carry first changed something: its undo
    // step, recorded when the gesture ends having changed the take.
    std::optional<EditorSnapshot> m_undoBefore;
    std::optional<RowHit> m_pressedRow;
    Grip m_pressedGrip = Grip::body;
    QPointF m_pressPoint;
    double m_pressedEdgeX = 0; // the grabbed edge's content x at the press
    bool m_moved = false; // the pointer left the press point
    QRectF m_frame; // the strip's frame when last laid out

    TimelineBlockPainter m_blocks;
    TimelineSymbol m_micSymbol;
    TimelineSymbol m_videoSymbol;
    TimelineSymbol m_photoSymbol;
    TimelineSymbol m_sealSymbol;
    QFont m_boldFont;
    QFont m_semiboldFont;
    QFont m_digitsFont;
};

} // namespace ombrix::editor
