#pragma once

#include "model/ClickAnnotation.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/InteractionOverlayGeometry.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

class EditorState;

// Draws the take's click marks over the editor preview as short animations after
// each click: rings, pulses or bounces in the mark's colour, by each mark's own click
// effect or the take's. The widget stands for the captured frame, or for the part of
// it the crop rectangle names, so it must cover exactly the (cropped) picture.
//
// Every mark is a pure function of the moment and the mark (clickMarks()); the
// overlay holds no animation and repaints only when what it draws changes (a new
// moment, new marks or settings), and only where marks were or will be. It never
// takes mouse or keyboard input. GUI thread only.
class ClickAnnotationsOverlay : public QWidget {
    Q_OBJECT

public:
    explicit ClickAnnotationsOverlay(QWidget *parent = nullptr);
    ~ClickAnnotationsOverlay() override;

    // The marks, in any order, with times in the same base as currentTime.
    void setAnnotations(const QList<model::ClickAnnotation> &annotations);
    const QList<model::ClickAnnotation> &annotations() const { return m_annotations; }
    void setCurrentTime(double time);
    double currentTime() const { return m_currentTime; }
    // How long after its click a mark stays drawn, seconds; 0 or less draws nothing.
    void setVisibleWindow(double seconds);
    double visibleWindow() const { return m_visibleWindow; }
    // The take's click effect, for marks without one of their own.
    void setAnimationStyle(model::CursorClickAnimationStyle style);
    model::CursorClickAnimationStyle animationStyle() const { return m_animationStyle; }
    // The part of the captured frame the widget shows (fractions); absent = all of it.
    void setCropRect(const std::optional<QRectF> &cropRect);

    // Keeps the overlay in step with an editor state as the preview shows clicks:
    // the marks on the timeline (none while showAnnotations is off), the playhead,
    // the take's click effect and the crop. nullptr stops following.
    void followState(EditorState *state);

    // The marks drawn now.
    const QList<model::ClickMark> &marks() const { return m_marks; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void pullFromState();
    QRect paintedArea(const QList<model::ClickMark> &marks) const;

    QList<model::ClickAnnotation> m_annotations;
    double m_currentTime = 0;
    double m_visibleWindow = model::kClickAnnotationsVisibleWindow;
    model::CursorClickAnimationStyle m_animationStyle = model::CursorClickAnimationStyle::pulse;
    std::optional<QRectF> m_cropRect;
    QPointer<EditorState> m_state;
    QList<model::ClickMark> m_marks;
    QRect m_paintedArea;
};

} // namespace ombrix::editor
