#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace ombrix::capture::ui {

class ScreenshotCropperView;

// The one cropper window: an ordinary titled, resizable top-level window that shows a
// screenshot file in a fresh ScreenshotCropperView. Closing it (or a successful save)
// only hides it, so the next show() brings it back at its size and place with the new
// file; a recording start ("app.ombrix.kova.recordingDidStart" on AppEvents) closes
// and releases it, so the next show() makes a new centred window. GUI thread only.
class ScreenshotCropperWindow : public QObject {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Ombrix — Crop screenshot");
    static constexpr QSize kInitialSize { 900, 620 };

    // The process-wide instance, created on first use.
    static ScreenshotCropperWindow &shared();
    explicit ScreenshotCropperWindow(QObject *parent = nullptr);
    ~ScreenshotCropperWindow() override;

    // Opens `path` in a new cropper view (the view shown before goes away and saves
    // what it has), raises and activates the window.
    void show(const QString &path);
    // Closes the window for good (its view saves first); nothing without a window.
    void closeForRecording();

    QWidget *window() const { return m_window; }
    ScreenshotCropperView *view() const;

private:
    QPointer<QWidget> m_window;
};

} // namespace ombrix::capture::ui
