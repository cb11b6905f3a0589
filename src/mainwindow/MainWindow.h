#pragma once

#include <QMainWindow>

namespace ombrix::app {
class ToastOverlay;
}

namespace ombrix::mainwindow {

// The application's one main window ("main"), titled with the display name, at least
// 920 × 600. It keeps the window manager's title bar. Its content is the gated main
// view the application builds (a plain ContentView when none is given); closing the
// window destroys it and its content, and the application builds a new one to reopen.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *content = nullptr, QWidget *parent = nullptr);

    static constexpr QSize kMinimumSize { 920, 600 };

    // The content's toast overlay (null when the content has none).
    app::ToastOverlay *toastOverlay() const;

Q_SIGNALS:
    // The window is closing (before it and its content are destroyed).
    void closing();
    // The window painted for the first time.
    void firstFrame();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_painted = false;
};

} // namespace ombrix::mainwindow
