#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWindow>

#include <cstdint>

namespace ombrix::platform {

// The application's own floating panels (control bar, face-camera bubble,
// teleprompter, agent cursor overlay) that every capture leaves out. A display grab
// shows what lies under a registered panel, recomposited from the windows below it;
// window and application grabs never contain it. Register the panel's native window
// (QWidget::winId() or QWindow::winId()); unregister when it goes away. Thread-safe:
// panels register on the GUI thread, grabbers read on their own.
class CapturePanelRegistry : public QObject {
    Q_OBJECT
public:
    static CapturePanelRegistry &shared();

    void add(quint32 nativeWindow);
    void remove(quint32 nativeWindow);
    // Registers the window's native window (creating it when needed) and removes it
    // again when the QWindow is destroyed.
    void add(QWindow *window);
    void remove(QWindow *window);

    QList<quint32> windows() const;
    // Grows on every change; grabbers use it to refresh what they cached.
    std::uint64_t revision() const;

private:
    mutable QMutex m_mutex;
    QList<quint32> m_windows;
    std::uint64_t m_revision = 0;
};

} // namespace ombrix::platform
