/*
 * Puts an X11 desktop connection behind the general capture interface and picks window icons out
 * of raw property data. One shared desktop object serves the content listing, the icon lookup and
 * the grabbers, which are created with that same pointer. The process-wide instance is chosen on
 * first use, by whether the session runs on Wayland, and is kept from then on.
 */
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11FrameGrabbers.h"
#include "platform/ScreenCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace ombrix::platform {

namespace {

// _NET_WM_ICON holds width, height and width × height ARGB values per size, one after
// the other; a size that claims more values than are left ends the list.
QImage pickWindowIcon(const std::vector<quint32> &values, int preferredSize)
{
    struct Entry {
        size_t offset;
        int width;
        int height;
    };
    std::vector<Entry> entries;
    size_t at = 0;
    // Each round needs the two size values, which also keeps the subtraction below from wrapping.
    // A 16 × 16 icon at index 0 has its pixels at offset 2, and the next size starts at 2 + 256 =
    // 258. The 4096 limit keeps width * height within an int for the comparisons further down.
    while (at + 2 <= values.size()) {
        const quint64 width = values[at];
        const quint64 height = values[at + 1];
        if (width == 0 || height == 0 || width > 4096 || height > 4096 || width * height > values.size() - at - 2)
            break;
        entries.push_back({ at + 2, int(width), int(height) });
        at += 2 + width * height;
    }
    if (entries.empty())
        return {};
    // The smallest size that is large enough, else the largest there is.
    const Entry *best = nullptr;
    // With sizes 16, 32 and 48, a preferred size of 24 gives 32. A preferred size of 64 finds
    // nothing here, and the second loop gives 48.
    for (const Entry &entry : entries) {
        if (entry.width >= preferredSize && entry.height >= preferredSize
            && (!best || entry.width * entry.height < best->width * best->height))
            best = &entry;
    }
    if (!best) {
        for (const Entry &entry : entries) {
            if (!best || entry.width * entry.height > best->width * best->height)
                best = &entry;
        }
    }
    QImage image(best->width, best->height, QImage::Format_ARGB32);
    for (int y = 0; y < best->height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < best->width; ++x)
            line[x] = values[best->offset + size_t(y) * size_t(best->width) + size_t(x)];
    }
    return image;
}

class X11ScreenCapture final : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::shared_ptr<x11::X11Desktop> desktop)
        : m_desktop(std::move(desktop))
    {
        // The check is on storage size, not depth: a root of depth 24 passes when its pixels are
        // stored in 32 bits. Throwing here means that no capture object exists for an unsupported
        // display.
        const int depth = m_desktop->connection().screen()->root_depth;
        if (m_desktop->connection().bitsPerPixel(depth) != 32)
            throw CaptureError(CaptureError::Kind::Unsupported,
                QStringLiteral("Ombrix can only record X displays with 32-bit pixels."));
        m_iconAtom = m_desktop->connection().atom("_NET_WM_ICON");
    }

    ShareableContent shareableContent(const QList<ScreenScale> &scales) override
    {
        return m_desktop->shareableContent(scales);
    }
    bool hasComposite() const override { return m_desktop->hasComposite(); }

    QImage windowIcon(quint32 window, int preferredSize) override
    {
        const xcb::Connection &c = m_desktop->connection();
        // Up to 16 MiB of icon data: large enough for 1024-pixel icons.
        const auto cookie = xcb::requestProperty(c, window, m_iconAtom, XCB_ATOM_CARDINAL, 4u << 20);
        // Icon values are read as 32-bit units, so a property of another format is treated as no
        // icon. The null image also stands for a missing property or one without a complete size.
        const auto property = xcb::takeProperty(c, cookie);
        if (!property || property->format != 32)
            return {};
        return pickWindowIcon(property->values<quint32>(), preferredSize);
    }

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
    xcb_atom_t m_iconAtom = XCB_ATOM_NONE;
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
    // The lock covers the test and the creation, so two threads asking first cannot build two
    // instances. If creation throws, the pointer stays null and the next call tries again.
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = sessionIsWayland() ? createPortal().release() : createX11().release();
    return *instance;
}

} // namespace ombrix::platform
