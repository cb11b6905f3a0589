/*
 * Plays a screen-capture backend: listings come from content a test sets or from a desktop
 * chooser, and grabbers produce solid frames without touching a display. Each grabber creation is
 * recorded with its options, and the frame colour is worked out from the target's id, so a test
 * can tell which target a frame came from. One mutex guards the fake's state, while a grabber
 * keeps its own and needs no lock of the fake.
 */
#include "platform/fake/FakeScreenCapture.h"

#include <QMutexLocker>

namespace ombrix::platform {

namespace {

class FakeGrabber final : public FrameGrabber {
public:
    // The size is raised to at least 1 × 1, so grab() has a first row to write even when the
    // requested area is empty.
    FakeGrabber(QSize size, QRgb colour)
        : m_size(size.expandedTo(QSize(1, 1)))
        , m_colour(colour)
    {
    }
    QSize frameSize() const override { return m_size; }
    bool readsOwnContent() const override { return true; }
    GrabResult grab() override
    {
        auto image = std::make_shared<QImage>(m_size, QImage::Format_ARGB32);
        image->fill(m_colour);
        // The counter, one byte per pixel of the first row, in the blue channel.
        const quint64 counter = m_counter++;
        // The lowest byte goes first: frame 258 (0x0102) puts 2 in the blue of pixel 0 and 1 in
        // that of pixel 1. A frame narrower than 8 pixels carries only the low bytes.
        auto *row = reinterpret_cast<QRgb *>(image->scanLine(0));
        for (int i = 0; i < 8 && i < m_size.width(); ++i)
            row[i] = qRgb(qRed(m_colour), qGreen(m_colour), int((counter >> (8 * i)) & 0xff));
        GrabResult result;
        result.status = GrabResult::Status::Frame;
        result.frame.data = image->constBits();
        result.frame.stride = image->bytesPerLine();
        result.frame.size = m_size;
        result.frame.timestampNs = monotonicNowNs();
        // The data pointer leads into the image, so the frame shares ownership of it and the
        // pixels live as long as a holder does.
        result.frame.buffer = image;
        return result;
    }

private:
    QSize m_size;
    QRgb m_colour;
    quint64 m_counter = 0;
};

// An area over the edge is cut: 200 × 200 at (700, 500) of an 800 × 600 target gives 100 × 100.
QSize grabbedSize(QSize whole, const GrabOptions &options)
{
    if (options.sourceRect.isEmpty())
        return whole;
    return options.sourceRect.intersected(QRect(QPoint(0, 0), whole)).size();
}

} // namespace

void FakeScreenCapture::setContent(ShareableContent content)
{
    QMutexLocker lock(&m_mutex);
    m_content = std::move(content);
}

void FakeScreenCapture::setFailure(std::optional<CaptureError> error)
{
    QMutexLocker lock(&m_mutex);
    m_failure = std::move(error);
}

QList<FakeScreenCapture::GrabberRequest> FakeScreenCapture::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeScreenCapture::listings() const
{
    QMutexLocker lock(&m_mutex);
    return m_listings;
}

ShareableContent FakeScreenCapture::shareableContent(const QList<ScreenScale> &)
{
    QMutexLocker lock(&m_mutex);
    // Counted before the failure is thrown, so listings() includes failed attempts.
    ++m_listings;
    if (m_failure)
        throw *m_failure;
    if (!m_chooser)
        return m_content;
    ShareableContent content;
    content.sharedByUser = true;
    // Asked with m_mutex held, which is not recursive, so the chooser must not call back into this
    // object. With nothing shared the lists stay empty.
    if (const std::optional<DesktopChoice> shared = m_chooser->current()) {
        const QRect native(QPoint(0, 0), shared->size);
        if (shared->kind == DesktopSourceKind::screen) {
            CaptureDisplay display;
            display.id = shared->id;
            display.nativeGeometry = native;
            content.displays.append(display);
        } else {
            CaptureWindow window;
            window.id = shared->id;
            window.title = shared->name;
            window.nativeGeometry = native;
            window.logicalGeometry = QRectF(native);
            window.onScreen = true;
            content.windows.append(window);
        }
    }
    return content;
}

// The pointer is borrowed: it must stay valid while set, and null brings back the content from
// setContent().
void FakeScreenCapture::setDesktopChooser(DesktopSourceChooser *chooser)
{
    QMutexLocker lock(&m_mutex);
    m_chooser = chooser;
}

DesktopSourceChooser *FakeScreenCapture::desktopChooser()
{
    QMutexLocker lock(&m_mutex);
    return m_chooser;
}

std::unique_ptr<FrameGrabber> FakeScreenCapture::createDisplayGrabber(
    const CaptureDisplay &display, const GrabOptions &options)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append({ GrabberRequest::Kind::Display, display.id, options });
    return std::make_unique<FakeGrabber>(grabbedSize(display.nativeGeometry.size(), options), colourFor(display.id));
}

std::unique_ptr<FrameGrabber> FakeScreenCapture::createWindowGrabber(
    const CaptureWindow &window, const GrabOptions &options)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append({ GrabberRequest::Kind::Window, window.id, options });
    return std::make_unique<FakeGrabber>(grabbedSize(window.nativeGeometry.size(), options), colourFor(window.id));
}

std::unique_ptr<FrameGrabber> FakeScreenCapture::createApplicationGrabber(
    const CaptureApplication &application, const CaptureDisplay &display, const GrabOptions &options)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append({ GrabberRequest::Kind::Application, quint32(application.processID), options });
    return std::make_unique<FakeGrabber>(
        grabbedSize(display.nativeGeometry.size(), options), colourFor(quint32(application.processID)));
}

QRgb FakeScreenCapture::colourFor(quint32 targetID)
{
    // The product wraps at 32 bits and its top two bytes become red and green: id 1 gives
    // 0x9E3779B1, so red 158 and green 55. Blue stays 0x80, the channel grab() overwrites in the
    // first row.
    const quint32 mixed = targetID * 2654435761u;
    return qRgb(int(mixed >> 24), int((mixed >> 16) & 0xff), 0x80);
}

QImage FakeScreenCapture::windowIcon(quint32 window, int)
{
    QMutexLocker lock(&m_mutex);
    return m_icons.value(window);
}

void FakeScreenCapture::setWindowIcon(quint32 window, QImage icon)
{
    QMutexLocker lock(&m_mutex);
    m_icons.insert(window, std::move(icon));
}

} // namespace ombrix::platform
