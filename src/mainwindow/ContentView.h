#pragma once

#include <QWidget>

#include <optional>

namespace ombrix::app {
class ToastOverlay;
} // namespace ombrix::app

namespace ombrix::capture {
class AccessibilityPermission;
class ScreenCapturePermission;
class ScreenRecorder;
} // namespace ombrix::capture

namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library

namespace ombrix::recording {
class RecordingCommandRouter;
class TeleprompterController;
} // namespace ombrix::recording

namespace ombrix::mainwindow {

class MainWindowRecording;

// The main window's root view: what the window shows inside its gates, with the toast
// overlay on top. It reads the application's stores, handed in by the application
// that owns them; without them (a window without an application, tests of the view
// alone) it shows the view only.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    // The stores the view reads; the application keeps them alive longer than the view.
    struct Stores {
        library::RecordingLibrary *library = nullptr;
        capture::ScreenRecorder *recorder = nullptr;
        recording::RecordingCommandRouter *commandRouter = nullptr;
        library::RecordingSelectionStore *selectionStore = nullptr;
        capture::ScreenCapturePermission *permission = nullptr;
        capture::AccessibilityPermission *accessibility = nullptr;
        recording::TeleprompterController *teleprompter = nullptr;
    };

    explicit ContentView(std::optional<Stores> stores = std::nullopt, QWidget *parent = nullptr);

    const std::optional<Stores> &stores() const { return m_stores; }
    app::ToastOverlay *toastOverlay() const { return m_toasts; }
    // The start and stop of takes (null without stores).
    MainWindowRecording *recording() const { return m_recording; }

private:
    std::optional<Stores> m_stores;
    app::ToastOverlay *m_toasts = nullptr;
    MainWindowRecording *m_recording = nullptr;
};

} // namespace ombrix::mainwindow
