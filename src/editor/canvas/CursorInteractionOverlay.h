#pragma once

#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/InteractionOverlayGeometry.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

class EditorState;

// Draws the take's gestures over the editor preview while they last and for a
// while after: a quick ring for a navigation tap, a growing ring for a long press
// and a brush stroke for a swipe, in the accent colour. Plain taps and typing are
// not drawn, and a click effect of `none` switches the whole overlay off. The widget
// stands for the captured frame, or for the part of it the crop rectangle names.
//
// Every mark is a pure function of the moment and the gesture (interactionMarks());
// the overlay repaints only when what it draws changes, and only where marks were
// or will be. It never takes mouse or keyboard input. GUI thread only.
class CursorInteractionOverlay : public QWidget {
    Q_OBJECT

public:
    explicit CursorInteractionOverlay(QWidget *parent = nullptr);
    ~CursorInteractionOverlay() override;

    // The gestures, in any order, with times in the same base as currentTime.
    void setInteractions(const QList<model::CursorInteraction> &interactions);
    const QList<model::CursorInteraction> &interactions() const { return m_interactions; }
    void setCurrentTime(double time);
    double currentTime() const { return m_currentTime; }
    // `none` draws nothing; every other effect draws the gestures the same way.
    void setAnimationStyle(model::CursorClickAnimationStyle style);
    model::CursorClickAnimationStyle animationStyle() const { return m_animationStyle; }
    // How long after its end a long press or swipe stays drawn (a navigation tap at
    // most 0.28 s), seconds; 0 or less draws nothing.
    void setVisibleWindow(double seconds);
    double visibleWindow() const { return m_visibleWindow; }
    void setCropRect(const std::optional<QRectF> &cropRect);

    // Keeps the overlay in step with an editor state as the preview shows gestures:
    // the gestures on the timeline (none while showAnnotations is off), the playhead,
    // the take's click effect and the crop. nullptr stops following.
    void followState(EditorState *state);

    // The marks drawn now.
    const QList<model::InteractionMark> &marks() const { return m_marks; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void pullFromState();
    QRect paintedArea(const QList<model::InteractionMark> &marks) const;

    QList<model::CursorInteraction> m_interactions;
    double m_currentTime = 0;
    model::CursorClickAnimationStyle m_animationStyle = model::CursorClickAnimationStyle::pulse;
    double m_visibleWindow = model::kCursorInteractionsVisibleWindow;
    std::optional<QRectF> m_cropRect;
    QPointer<EditorState> m_state;
    QList<model::InteractionMark> m_marks;
    QRect m_paintedArea;
};

} // namespace ombrix::editor
