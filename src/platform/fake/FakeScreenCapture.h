#pragma once

#include "platform/DesktopSourceChooser.h"
#include "platform/ScreenCapture.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>

#include <optional>

namespace ombrix::platform {

// A capture layer for tests: lists the content it was given and grabs solid frames
// whose first pixel row carries a frame counter. Thread-safe.
class FakeScreenCapture final : public ScreenCapture {
public:
    struct GrabberRequest {
        enum class Kind { Display, Window, Application } kind;
        quint32 targetID = 0;
        GrabOptions options;
    };

    void setContent(ShareableContent content);
    // The next listings throw this error (nothing: they succeed again).
    void setFailure(std::optional<CaptureError> error);
    QList<GrabberRequest> requests() const;
    int listings() const;
    // With a chooser, the capture is a desktop's that shows programs only what the
    // user shares (a Wayland session's): it lists just what `chooser` shares, a screen
    // as a display, a window as a window, in place of the content given.
    void setDesktopChooser(DesktopSourceChooser *chooser);
    DesktopSourceChooser *desktopChooser() override;

    ShareableContent shareableContent(const QList<ScreenScale> &scales) override;
    bool hasComposite() const override { return true; }
    QImage windowIcon(quint32 window, int preferredSize) override;
    void setWindowIcon(quint32 window, QImage icon);
    std::unique_ptr<FrameGrabber> createDisplayGrabber(
        const CaptureDisplay &display, const GrabOptions &options) override;
    std::unique_ptr<FrameGrabber> createWindowGrabber(const CaptureWindow &window, const GrabOptions &options) override;
    std::unique_ptr<FrameGrabber> createApplicationGrabber(
        const CaptureApplication &application, const CaptureDisplay &display, const GrabOptions &options) override;

    // The colour of frames of a target of this id.
    static QRgb colourFor(quint32 targetID);

private:
    mutable QMutex m_mutex;
    ShareableContent m_content;
    std::optional<CaptureError> m_failure;
    QList<GrabberRequest> m_requests;
    int m_listings = 0;
    QHash<quint32, QImage> m_icons;
    DesktopSourceChooser *m_chooser = nullptr;
};

} // namespace ombrix::platform
