#pragma once

#include <QPointF>
#include <QWidget>

#include <optional>

namespace ombrix::app {

// The base of the application's floating panels (recording control bar,
// teleprompter, face-camera bubble): a frameless tool window above ordinary windows,
// without a shadow, that shows without activating the application and never takes
// the keyboard focus. The subclass adds what its window needs (translucency, title,
// size) and calls registerPanel() before the first show: from then on no capture
// sees the panel, until the window goes away.
//
// Moving by the pointer: startDrag() on a left press hands the move to the window
// manager; where it cannot move windows, followDrag() keeps the window under the
// pointer until endDrag(). GUI thread.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget *parent = nullptr);
    ~FloatingPanel() override;

    // Creates the native window and registers it with the capture panel registry.
    void registerPanel();

protected:
    // True when the window manager moves the window; otherwise the panel follows the
    // pointer from `globalPosition` on.
    bool startDrag(const QPointF &globalPosition);
    // Moves the window with the pointer while the panel follows it; false when no
    // such drag runs.
    bool followDrag(const QPointF &globalPosition);
    void endDrag();
    bool isFollowingDrag() const { return m_dragOffset.has_value(); }

private:
    std::optional<QPointF> m_dragOffset;
};

} // namespace ombrix::app
