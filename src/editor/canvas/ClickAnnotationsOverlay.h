#pragma once

#include "model/ClickAnnotation.h"
#include "model/InteractionOverlayGeometry.h"

#include "editor/canvas/TimedMarksOverlay.h"

#include <QList>

namespace ombrix::editor {

// Draws the take's click marks over the editor preview as short animations after
// each click: rings, pulses or bounces in the mark's colour, by each mark's own click
// effect or the take's. The widget stands for the captured frame, or for the part of
// it the crop rectangle names, so it must cover exactly the (cropped) picture.
//
// Every mark is a pure function of the moment and the mark (clickMarks()); the
// overlay holds no animation and repaints only when what it draws changes (a new
// moment, new marks or settings), and only where marks were or will be. It never
// takes mouse or keyboard input. GUI thread only.
class ClickAnnotationsOverlay : public TimedMarksOverlay {
    Q_OBJECT

public:
    explicit ClickAnnotationsOverlay(QWidget *parent = nullptr);
    ~ClickAnnotationsOverlay() override;

    // The marks, in any order, with times in the same base as currentTime.
    void setAnnotations(const QList<model::ClickAnnotation> &annotations);
    const QList<model::ClickAnnotation> &annotations() const { return m_annotations; }

    // The marks drawn now.
    const QList<model::ClickMark> &marks() const { return m_marks; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool updateMarks() override;
    QRect marksArea() const override;
    void takeEventsFrom(const EditorState &state) override;
    void clearEvents() override { m_annotations.clear(); }
    void connectEventsChanged(EditorState &state) override;

private:
    QList<model::ClickAnnotation> m_annotations;
    QList<model::ClickMark> m_marks;
};

} // namespace ombrix::editor
