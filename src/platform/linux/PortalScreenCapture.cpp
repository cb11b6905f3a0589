// The capture of a Wayland session: what the user shared through the desktop portal,
// listed as one display or one window and recorded from its PipeWire stream.
#include "platform/linux/PortalScreenCapture.h"

#include "foundation/Async.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/linux/PortalScreenCast.h"
#include "platform/linux/ScreenCastLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace ombrix::platform {

namespace portal {

namespace {

// Guards the stream and its origin together, so a reader never pairs one take's stream with
// another's origin.
QMutex s_recordingMutex;
// Weak, so that publishing a stream does not prolong it: once its last owner lets go,
// recordingStream() returns a null stream.
std::weak_ptr<pipewire::ScreenStream> s_recordingStream;
QPoint s_recordingOrigin;

// How long a granted share may take to agree on its picture's format.
constexpr int kFormatLimitMs = 5000;
// Spent after the format wait, so the two waits together last at most 6 seconds.
constexpr int kFirstPictureLimitMs = 1000;

} // namespace

RecordingStream recordingStream()
{
    QMutexLocker lock(&s_recordingMutex);
    return { s_recordingStream.lock(), s_recordingOrigin };
}

} // namespace portal

namespace {

// Holds at most one share. choose() asks the portal, opens the stream and stores the share;
// shareableContent() lists it under its node ID; a grabber made with that ID takes it out. After
// that the list is empty until the next choose().
class PortalScreenCapture final : public ScreenCapture, public DesktopSourceChooser {
public:
    explicit PortalScreenCapture(portal::PortalCalls calls)
        : m_calls(std::move(calls))
    {
    }

    // --- ScreenCapture -----------------------------------------------------------------
    ShareableContent shareableContent(const QList<ScreenScale> &) override
    {
        ShareableContent content;
        // Set even when nothing is shared, so an empty list still says that the user does the
        // choosing.
        content.sharedByUser = true;
        QMutexLocker lock(&m_mutex);
        if (!m_share)
            return content;
        const Share &share = *m_share;
        const QRect native(share.info.position.value_or(QPoint(0, 0)), share.pixelSize);
        // The portal gives the logical size; the stream has the pixels.
        qreal scale = 1.0;
        // A stream 2880 pixels wide with a logical width of 1920 gives 2880 / 1920 = 1.5. Without
        // a usable logical width the scale stays 1.
        if (share.info.size && share.info.size->width() > 0)
            scale = qreal(share.pixelSize.width()) / qreal(share.info.size->width());
        if (share.choice.kind == DesktopSourceKind::screen) {
            CaptureDisplay display;
            // The node ID doubles as the source's ID; takeShare() compares it to find the share
            // again.
            display.id = share.info.nodeID;
            display.monitorName = share.info.id;
            display.nativeGeometry = native;
            display.devicePixelRatio = scale > 0 ? scale : 1.0;
            display.primary = true;
            content.displays.append(display);
        } else {
            CaptureWindow window;
            window.id = share.info.nodeID;
            window.title = share.choice.name;
            window.nativeGeometry = native;
            window.devicePixelRatio = scale > 0 ? scale : 1.0;
            // Only the size is divided by the scale, the corner stays as it is: 2880 × 1800 at 1.5
            // becomes 1920 × 1200.
            window.logicalGeometry = QRectF(native.topLeft(), QSizeF(native.size()) / window.devicePixelRatio);
            window.onScreen = true;
            content.windows.append(window);
        }
        return content;
    }
    bool hasComposite() const override { return false; }
    DesktopSourceChooser *desktopChooser() override { return this; }

    std::unique_ptr<FrameGrabber> createDisplayGrabber(
        const CaptureDisplay &display, const GrabOptions &options) override
    {
        return takeShare(display.id, display.nativeGeometry.topLeft(), options);
    }
    std::unique_ptr<FrameGrabber> createWindowGrabber(const CaptureWindow &window, const GrabOptions &options) override
    {
        return takeShare(window.id, window.nativeGeometry.topLeft(), options);
    }
    std::unique_ptr<FrameGrabber> createApplicationGrabber(
        const CaptureApplication &, const CaptureDisplay &, const GrabOptions &) override
    {
        throw CaptureError(CaptureError::Kind::Unsupported,
            QStringLiteral("On Wayland an application cannot be recorded on its own: share its window or the screen."));
    }

    // --- DesktopSourceChooser ------------------------------------------------------------
    QCoro::Task<DesktopChooserOffer> offer() override
    {
        // Only a positive answer is kept. An unavailable portal is asked again at the next call,
        // so one that appears later is found.
        if (!m_capabilities) {
            auto asking = m_calls.capabilities();
            const portal::CastCapabilities found = co_await std::move(asking);
            if (found.available)
                m_capabilities = found;
            else
                co_return DesktopChooserOffer {};
        }
        co_return offerOf(*m_capabilities);
    }

    QCoro::Task<DesktopChoice> choose(DesktopSourceKind kind, QString restoreToken) override
    {
        // The old share goes before the new request, so a choice that fails or is dismissed leaves
        // nothing shared.
        releaseUnused();
        auto asking = offer();
        const DesktopChooserOffer offered = co_await std::move(asking);
        // An unavailable portal yields a default offer, not an error, so the missing capabilities
        // are what tells it apart here.
        if (!m_capabilities)
            throw DesktopChooserError(DesktopChooserError::Kind::Unavailable,
                QStringLiteral("This desktop offers no screen sharing to programs (no ScreenCast portal)."));
        if (kind == DesktopSourceKind::window && !offered.windows)
            throw DesktopChooserError(DesktopChooserError::Kind::Unavailable,
                QStringLiteral("This desktop shares whole screens only, not single windows."));
        portal::CastRequest request;
        request.sourceTypes = kind == DesktopSourceKind::screen ? portal::kSourceMonitor : portal::kSourceWindow;
        // The pointer beside the picture where offered (a pointer track, and the
        // pointer drawn in or left out as the take asks); else drawn in by the desktop.
        request.cursorMode = offered.pointerPositions ? portal::kCursorMetadata : portal::kCursorEmbedded;
        request.restoreToken = restoreToken;
        // Remembering the choice is requested only where the portal's version can do it.
        request.persist = offered.keepsChoice;
        auto requesting = m_calls.requestShare(request);
        std::shared_ptr<portal::CastSession> session = co_await std::move(requesting);

        const portal::CastStream info = session->streams().first();
        // The stream takes over the descriptor it is given and closes it, hence a duplicate and
        // not the session's own.
        const int fd = session->duplicatePipeWireRemote();
        std::shared_ptr<pipewire::ScreenStream> stream;
        try {
            stream = pipewire::ScreenStream::open(fd, info.nodeID, kMaxFrameRate);
        } catch (const CaptureError &error) {
            // Callers of the chooser get its own error type, with the capture's message kept.
            throw DesktopChooserError(DesktopChooserError::Kind::Refused, error.userMessage());
        }
        // The picture's size is what a take records: wait for it off this thread.
        // The first picture too, briefly, for the sheet to show what is shared (a screen
        // that does not change may send none for a while).
        auto waiting = runOnWorker([stream] {
            // The lambda owns a reference to the stream, so it outlives the wait on the worker.
            // Only the format decides success; the result of the picture wait is dropped, as a
            // still screen may send none in time.
            const std::optional<QSize> agreed = stream->waitForFormat(portal::kFormatLimitMs);
            if (agreed)
                stream->waitForPicture(portal::kFirstPictureLimitMs);
            return agreed;
        });
        const std::optional<QSize> size = co_await std::move(waiting);
        if (!size || size->isEmpty()) {
            // If the stream ended, its own reason is reported; a plain timeout has none and gets
            // the general text.
            const QString why = stream->endReason().value_or(QStringLiteral("no picture arrived"));
            throw DesktopChooserError(DesktopChooserError::Kind::Refused,
                QStringLiteral("The desktop shared nothing to record: %1").arg(why));
        }
        // Idle until a take records it: the desktop copies no pictures meanwhile.
        stream->setActive(false);

        DesktopChoice choice;
        choice.kind = kind;
        choice.id = info.nodeID;
        // Read before the session is moved into the share below, after which the local pointer is
        // null.
        choice.restoreToken = session->restoreToken();
        choice.size = *size;
        Share share;
        share.session = std::move(session);
        share.stream = std::move(stream);
        share.info = info;
        share.pixelSize = *size;
        share.choice = choice;
        {
            // Held only for the assignment, with no co_await inside: the coroutine must not be
            // suspended with the mutex locked.
            QMutexLocker lock(&m_mutex);
            m_share = std::move(share);
        }
        qCInfo(lcScreenCast).noquote() << QStringLiteral("shared %1 %2: %3 × %4")
                                              .arg(kind == DesktopSourceKind::screen ? QStringLiteral("a screen")
                                                                                     : QStringLiteral("a window"))
                                              .arg(info.nodeID)
                                              .arg(size->width())
                                              .arg(size->height());
        co_return choice;
    }

    std::optional<DesktopChoice> current() const override
    {
        QMutexLocker lock(&m_mutex);
        // A share that has ended is reported as none but stays stored; releaseUnused() or
        // takeShare() removes it.
        if (!m_share || m_share->session->closedByDesktop() || m_share->stream->endReason())
            return std::nullopt;
        // The preview goes into this copy only, so the stored choice does not hold on to an old
        // picture.
        DesktopChoice choice = m_share->choice;
        if (auto picture = m_share->stream->preview())
            choice.preview = std::move(*picture);
        return choice;
    }

    void releaseUnused() override
    {
        // Declared before the lock, so it is destroyed after it. A share that a grabber has
        // already taken is no longer in m_share, so a running take is not affected.
        std::optional<Share> released;
        QMutexLocker lock(&m_mutex);
        released = std::exchange(m_share, std::nullopt);
        lock.unlock();
        // The stream and the session end here, outside the lock.
    }

private:
    static constexpr int kMaxFrameRate = 60;

    // Members are destroyed in reverse order, so the stream's reference is dropped before that of
    // the session it came from.
    struct Share {
        std::shared_ptr<portal::CastSession> session;
        std::shared_ptr<pipewire::ScreenStream> stream;
        portal::CastStream info;
        QSize pixelSize;
        DesktopChoice choice;
    };

    static DesktopChooserOffer offerOf(const portal::CastCapabilities &capabilities)
    {
        DesktopChooserOffer offer;
        offer.screens = capabilities.sourceTypes & portal::kSourceMonitor;
        offer.windows = capabilities.sourceTypes & portal::kSourceWindow;
        // Cursor modes came with version 2 of the ScreenCast portal and restore tokens with
        // version 4. Version 3 with the metadata bit set thus offers pointer positions but does
        // not keep the choice.
        offer.pointerPositions = capabilities.version >= 2 && (capabilities.cursorModes & portal::kCursorMetadata);
        offer.keepsChoice = capabilities.version >= 4;
        return offer;
    }

    // One share, one take: the grabber takes the share over and ends it when it goes.
    std::unique_ptr<FrameGrabber> takeShare(quint32 id, QPoint origin, const GrabOptions &options)
    {
        std::optional<Share> share;
        {
            QMutexLocker lock(&m_mutex);
            // Check and removal happen under one lock, so two callers cannot both get the share.
            // With another ID, such as one from an older listing, the current share stays where it
            // is.
            if (m_share && m_share->info.nodeID == id)
                share = std::exchange(m_share, std::nullopt);
        }
        if (!share)
            throw CaptureError(CaptureError::Kind::Unavailable,
                QStringLiteral("What was shared for this take is no longer shared: choose it again."));
        // The share has already left m_share, so an ended one is dropped with this exception and a
        // retry needs a new choice.
        if (const auto reason = share->stream->endReason())
            throw CaptureError(CaptureError::Kind::ConnectionLost, *reason);
        {
            // Publishes the stream and its origin for recordingStream(), through which the pointer
            // sampler finds the cursor. A later take replaces both.
            QMutexLocker lock(&portal::s_recordingMutex);
            portal::s_recordingStream = share->stream;
            portal::s_recordingOrigin = origin;
        }
        // The session goes along as the grabber's keep-alive, so the portal's share lasts as long
        // as the grabber; the local share ends with this call.
        return pipewire::createStreamGrabber(share->stream, share->session, options);
    }

    const portal::PortalCalls m_calls;
    mutable QMutex m_mutex;
    std::optional<Share> m_share;
    // Filled by the first offer() that finds the portal and then kept for the life of this object.
    std::optional<portal::CastCapabilities> m_capabilities;
};

} // namespace

// The portal is reached only through the calls passed in, so another implementation of them can
// drive the same capture.
std::unique_ptr<ScreenCapture> portal::createCapture(PortalCalls calls)
{
    return std::make_unique<PortalScreenCapture>(std::move(calls));
}

std::unique_ptr<ScreenCapture> ScreenCapture::createPortal()
{
    return portal::createCapture({ [] { return portal::capabilities(); },
        [](portal::CastRequest request) { return portal::requestShare(std::move(request)); } });
}

} // namespace ombrix::platform
