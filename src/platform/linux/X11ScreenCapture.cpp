#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11FrameGrabbers.h"
#include "platform/ScreenCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace ombrix::platform {

namespace {

class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::shared_ptr<x11::X11Desktop> desktop)
        : m_desktop(std::move(desktop))
    {
        const int depth = m_desktop->connection().screen()->root_depth;
        if (m_desktop->connection().bitsPerPixel(depth) != 32)
            throw CaptureError(CaptureError::Kind::Unsupported,
                QStringLiteral("Ombrix can only record X displays with 32-bit pixels."));
    }

    ShareableContent shareableContent(const QList<ScreenScale> &scales) override
    {
        return m_desktop->shareableContent(scales);
    }
    bool hasComposite() const override { return m_desktop->hasComposite(); }

    std::unique_ptr<FrameGrabber> createDisplayGrabber(
        const CaptureDisplay &display, const GrabOptions &options) override
    {
        return std::make_unique<x11::X11DisplayGrabber>(m_desktop, display, options);
    }
    std::unique_ptr<FrameGrabber> createWindowGrabber(const CaptureWindow &window, const GrabOptions &options) override
    {
        return std::make_unique<x11::X11WindowGrabber>(m_desktop, window, options);
    }
    std::unique_ptr<FrameGrabber> createApplicationGrabber(
        const CaptureApplication &application, const CaptureDisplay &display, const GrabOptions &options) override
    {
        return std::make_unique<x11::X11ApplicationGrabber>(m_desktop, application, display, options);
    }

private:
    std::shared_ptr<x11::X11Desktop> m_desktop;
};

} // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::createX11(const char *displayName)
{
    return std::make_unique<X11ScreenCapture>(x11::X11Desktop::open(displayName));
}

ScreenCapture &ScreenCapture::system()
{
    static QMutex mutex;
    // Kept for the life of the process: its connection holds the redirection that
    // gives windows their off-screen content.
    static ScreenCapture *instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = createX11().release();
    return *instance;
}

} // namespace ombrix::platform
