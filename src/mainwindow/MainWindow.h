#pragma once

#include <QMainWindow>

namespace ombrix::app {
class ToastOverlay;
}

namespace ombrix::mainwindow {

// The application's main window ("main"): hosts the content and the toast overlay.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    app::ToastOverlay *toastOverlay() const { return m_toasts; }

private:
    app::ToastOverlay *m_toasts = nullptr;
};

} // namespace ombrix::mainwindow
