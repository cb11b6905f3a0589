#pragma once

#include <QWidget>

#include <optional>

namespace ombrix::editor {

class EditorScreenState;

// The handle above the timeline: a 44 × 3 capsule; dragging it up makes the timeline
// taller (88...360). The up-down resize cursor is the handle's own, so nothing stays
// pushed when it goes; hovering is kept in the screen state. Drags read the global y,
// so the handle moving with the layout does not feed back into the drag.
class TimelineResizeHandle final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineResizeHandle(EditorScreenState &screen, QWidget *parent = nullptr);
    ~TimelineResizeHandle() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    EditorScreenState &m_screen;
    std::optional<double> m_pressY;
};

} // namespace ombrix::editor
