#pragma once

#include "editor/state/EditorCursorHighlight.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace ombrix::editor {

class EditorState;

// The take's pointer over the editor preview: an arrow, a highlight ring, a symbol
// icon or nothing, at the recorded pointer position of the time it draws, with a
// short fading trail behind the ring and icon looks while the pointer moves fast.
// The widget must cover exactly the picture area of the (cropped) frame, since
// positions are fractions of its own width and height.
//
// Everything it draws comes from the editor state (cursorHighlightPlan()) and is
// painted by render::paintCursorHighlight, as exports paint it; it keeps
// nothing of its own but the plan last painted (the pictures of the looks, which
// never change with time, are drawn once and reused). It repaints only when what it
// would draw changes, and only the area the old and new pointer cover: the state's
// playhead moving, or a published change of something it reads (highlight switch,
// crop, looks and overrides, motion blur, clips, gestures). Changes of the state's
// unpublished fields (the pointer track, drawsSyntheticCursor) show after refresh().
// It never takes mouse or keyboard input. GUI thread only.
class CursorHighlightOverlay : public QWidget {
    Q_OBJECT

public:
    using PlaybackTime = std::function<std::optional<double>()>;

    explicit CursorHighlightOverlay(EditorState &state, QWidget *parent = nullptr);
    ~CursorHighlightOverlay() override;

    // The timeline time to draw; absent = the state's currentTime.
    void setCurrentTime(std::optional<double> time);
    std::optional<double> currentTime() const { return m_currentTime; }
    // With the playback clock on, the time comes from `playbackTime` first (falling
    // back to currentTime, then to the state's time when it gives nothing). Repaints
    // still follow the playhead's announcements, never every display frame.
    void setUsePlaybackClock(bool use);
    bool usePlaybackClock() const { return m_usePlaybackClock; }
    void setPlaybackTime(PlaybackTime playbackTime);

    // The timeline time the overlay draws now.
    double drawnTime() const;
    // What it draws now; nothing when it draws nothing.
    const std::optional<CursorHighlightPlan> &plan() const { return m_plan; }

public Q_SLOTS:
    // Works out the plan again and repaints what changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect paintedArea(const std::optional<CursorHighlightPlan> &plan) const;

    QPointer<EditorState> m_state;
    std::optional<double> m_currentTime;
    bool m_usePlaybackClock = false;
    PlaybackTime m_playbackTime;
    std::optional<CursorHighlightPlan> m_plan;
    QRect m_paintedArea;
};

} // namespace ombrix::editor
