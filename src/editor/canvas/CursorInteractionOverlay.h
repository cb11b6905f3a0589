#pragma once

#include "editor/canvas/TimedMarksOverlay.h"
#include "model/CursorInteraction.h"
#include "model/InteractionOverlayGeometry.h"

#include <QList>

namespace ombrix::editor {

// Draws the take's gestures over the editor preview while they last and for a
// while after: a quick ring for a navigation tap, a growing ring for a long press
// and a brush stroke for a swipe, in the accent colour. Plain taps and typing are
// not drawn, and a click effect of `none` switches the whole overlay off. The widget
// stands for the captured frame, or for the part of it the crop rectangle names.
//
// Every mark is a pure function of the moment and the gesture (interactionMarks());
// the overlay repaints only when what it draws changes, and only where marks were
// or will be. It never takes mouse or keyboard input. GUI thread only.
class CursorInteractionOverlay : public TimedMarksOverlay {
    Q_OBJECT

public:
    explicit CursorInteractionOverlay(QWidget *parent = nullptr);
    ~CursorInteractionOverlay() override;

    // The gestures, in any order, with times in the same base as currentTime.
    // `none` as the animation style draws nothing; every other effect draws the
    // gestures the same way. The visible window is how long after its end a long press
    // or swipe stays drawn (a navigation tap at most 0.28 s).
    void setInteractions(const QList<model::CursorInteraction> &interactions);
    const QList<model::CursorInteraction> &interactions() const { return m_interactions; }

    // The marks drawn now.
    const QList<model::InteractionMark> &marks() const { return m_marks; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool updateMarks() override;
    QRect marksArea() const override;
    void takeEventsFrom(const EditorState &state) override;
    void clearEvents() override { m_interactions.clear(); }
    void connectEventsChanged(EditorState &state) override;

private:
    QList<model::CursorInteraction> m_interactions;
    QList<model::InteractionMark> m_marks;
};

} // namespace ombrix::editor
