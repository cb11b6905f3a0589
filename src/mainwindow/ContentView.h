#pragma once

#include <QWidget>

namespace ombrix::app {
struct AppStores;
class ToastOverlay;
} // namespace ombrix::app

namespace ombrix::mainwindow {

class MainWindowRecording;

// The main window's root view: what the window shows inside its gates, with the toast
// overlay on top. It reads the application's stores; `stores` may be null for a
// window without an application (tests of the view alone).
class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(app::AppStores *stores = nullptr, QWidget *parent = nullptr);

    app::AppStores *stores() const { return m_stores; }
    app::ToastOverlay *toastOverlay() const { return m_toasts; }
    // The start and stop of takes (null without stores).
    MainWindowRecording *recording() const { return m_recording; }

private:
    app::AppStores *m_stores;
    app::ToastOverlay *m_toasts = nullptr;
    MainWindowRecording *m_recording = nullptr;
};

} // namespace ombrix::mainwindow
