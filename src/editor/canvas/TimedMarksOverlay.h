#pragma once

#include "model/CursorClickAnimationStyle.h"

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

class EditorState;

// What the click and gesture overlays share: a transparent, input-transparent widget
// that stands for the captured frame (or its crop), draws marks that are a pure
// function of the moment, and repaints only when what it draws changes, and only
// where marks were or will be. Subclasses hold the events and compute and paint the
// marks. GUI thread only.
class TimedMarksOverlay : public QWidget {
    Q_OBJECT

public:
    void setCurrentTime(double time);
    double currentTime() const { return m_currentTime; }
    // How long marks stay drawn, seconds; 0 or less draws nothing.
    void setVisibleWindow(double seconds);
    double visibleWindow() const { return m_visibleWindow; }
    void setAnimationStyle(model::CursorClickAnimationStyle style);
    model::CursorClickAnimationStyle animationStyle() const { return m_animationStyle; }
    // The part of the captured frame the widget shows (fractions); absent = all of it.
    void setCropRect(const std::optional<QRectF> &cropRect);
    const std::optional<QRectF> &cropRect() const { return m_cropRect; }

    // Keeps the overlay in step with an editor state as the preview shows marks: the
    // events on the timeline (none while showAnnotations is off), the playhead, the
    // take's click effect and the crop. nullptr stops following.
    void followState(EditorState *state);

protected:
    TimedMarksOverlay(double visibleWindow, QWidget *parent);

    // Recomputes the marks for the current settings; true when they changed.
    virtual bool updateMarks() = 0;
    // Where the current marks paint, in widget coordinates.
    virtual QRect marksArea() const = 0;
    // Takes the state's events (or none while annotations are hidden).
    virtual void takeEventsFrom(const EditorState &state) = 0;
    virtual void clearEvents() = 0;
    // The state's change signal of the subclass's event list.
    virtual void connectEventsChanged(EditorState &state) = 0;

    void refresh();
    void pullFromState();
    void resizeEvent(QResizeEvent *event) override;

    static QPointF placed(const QPointF &fraction, const QSizeF &size)
    {
        return QPointF(fraction.x() * size.width(), fraction.y() * size.height());
    }

private:
    double m_currentTime = 0;
    double m_visibleWindow;
    model::CursorClickAnimationStyle m_animationStyle = model::CursorClickAnimationStyle::pulse;
    std::optional<QRectF> m_cropRect;
    QPointer<EditorState> m_state;
    QRect m_paintedArea;
};

} // namespace ombrix::editor
