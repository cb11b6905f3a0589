/*
 * Opens a V4L2 capture node through libavdevice and delivers its pictures as RGB32 images from a
 * reading thread. The node is first examined with plain ioctls, which sorts out unsuitable nodes
 * and tells whether Motion-JPEG is offered; then demuxer and decoder are set up and handed over to
 * the input object. Its thread reads, decodes, stamps and converts until it is told to stop or the
 * camera fails. Errors while opening are thrown as CameraError, later ones go to the end handler.
 * An input runs once: after stop() it cannot be started again.
 */
#include "media/V4L2Camera.h"

#include "media/Libav_p.h"
#include "media/Scaler.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ombrix::media {

namespace {

// stamp() compares driver times with this value, so it has to be the monotonic clock, which does
// not jump when the time of day is set.
qint64 monotonicNowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A file descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two copies would close the same descriptor number twice, the second time perhaps one that
    // has been given out again.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A signal may interrupt the call before it has done anything, so EINTR means try again. Any other
// failure is returned with errno intact.
int xioctl(int fd, unsigned long request, void *arg)
{
    int r = 0;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The format list is read for single-planar capture nodes only, so offersMjpeg stays false for all
// others.
struct NodeFacts {
    bool capture = false;
    bool multiPlanar = false;
    bool offersMjpeg = false;
};

// What a node is, from its capability and format lists. errno tells why not.
std::optional<NodeFacts> inspectNode(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // stat() succeeds on ordinary files and directories too. No call has failed at this point, so
    // errno is set by hand for open() to turn into NotFound.
    if (!S_ISCHR(st.st_mode)) {
        errno = ENODEV;
        return std::nullopt;
    }
    // This descriptor serves the queries only and is closed on return, before libavdevice opens
    // the node for itself.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    v4l2_capability cap {};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
        return std::nullopt;
    // `capabilities` describes the whole device, which may have several nodes; `device_caps`
    // describes this one. Without the distinction, the metadata node of a webcam would pass for a
    // capture node.
    const quint32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    NodeFacts facts;
    facts.capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    facts.multiPlanar = (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    if (facts.capture) {
        // The driver ends the list by failing on the first index it does not have. The limit of 64
        // ends the loop even if a driver never does.
        for (quint32 i = 0; i < 64; ++i) {
            v4l2_fmtdesc desc {};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) != 0)
                break;
            if (desc.pixelformat == V4L2_PIX_FMT_MJPEG || desc.pixelformat == V4L2_PIX_FMT_JPEG)
                facts.offersMjpeg = true;
        }
    }
    return facts;
}

// Serves both the errno left by inspectNode() and the codes libavformat returns. ENOTTY comes from
// a character device that does not know the V4L2 request, so it counts as no camera found.
CameraError::Kind kindOfErrno(int error)
{
    switch (error) {
    case EBUSY:
        return CameraError::Kind::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
        return CameraError::Kind::NotFound;
    case EACCES:
    case EPERM:
        return CameraError::Kind::AccessDenied;
    default:
        return CameraError::Kind::Failed;
    }
}

QString avErrorText(int errnum)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errnum, text, sizeof text);
    return QString::fromUtf8(text);
}

// av_packet_free wants the address of a pointer and clears it; here that is the parameter, a copy,
// which is enough for unique_ptr.
struct PacketDeleter {
    void operator()(AVPacket *p) const noexcept { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const noexcept { av_frame_free(&f); }
};

// Both handlers run on the reading thread. They must not call stop(), which would make that thread
// wait for itself. While the thread runs, it alone uses the context, the decoder and m_lastStamp,
// so these need no lock.
class V4L2CameraInput final : public CameraInput {
public:
    V4L2CameraInput(av::FormatInputPtr context, av::CodecContextPtr decoder, int stream)
        : m_context(std::move(context))
        , m_decoder(std::move(decoder))
        , m_stream(stream)
    {
        const AVStream *st = m_context->streams[m_stream];
        m_size = QSize(st->codecpar->width, st->codecpar->height);
        // The average rate is 0 when unknown; then the stream's base rate is tried, and 30 per
        // second stands in if that is unusable too.
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        m_rate = rate.num > 0 && rate.den > 0 ? Rational { rate.num, rate.den } : Rational { 30, 1 };
        m_timeBase = st->time_base;
    }
    // The thread works on the members, and destroying a std::thread that is still joinable ends
    // the program, so it is joined first.
    ~V4L2CameraInput() override { stop(); }

    QSize frameSize() const override { return m_size; }
    Rational frameRate() const override { return m_rate; }
    // Stays false after a plain stop(), because finishWith() does not count a requested stop as an
    // end.
    bool hasEnded() const override { return m_ended.load(); }

    // Does nothing if the thread was already started, or after stop(), when context and decoder
    // are gone.
    void start(FrameHandler onFrame, EndHandler onEnd) override
    {
        std::lock_guard lock(m_lifecycle);
        if (m_thread.joinable() || m_stopped)
            return;
        m_thread = std::thread([this, onFrame = std::move(onFrame), onEnd = std::move(onEnd)] {
            // An exception that leaves a thread function ends the program, so it is turned into an
            // end reason here.
            try {
                run(onFrame, onEnd);
            } catch (const std::exception &e) {
                finishWith(onEnd, QString::fromUtf8(e.what()));
            } catch (...) {
                finishWith(onEnd, QStringLiteral("camera reader failed"));
            }
        });
    }

    // The order matters: the flag makes the loop finish, the join waits for it, and only then may
    // the decoder and context it was using be freed. A second call finds no thread and empty
    // pointers, and does nothing more.
    void stop() override
    {
        std::lock_guard lock(m_lifecycle);
        m_stopped = true;
        m_stopRequested.store(true);
        if (m_thread.joinable())
            m_thread.join();
        m_decoder.reset();
        m_context.reset();
    }

private:
    void finishWith(const EndHandler &onEnd, const QString &reason)
    {
        if (m_stopRequested.load())
            return;
        // Set before the handler is called, so hasEnded() is already true inside it.
        m_ended.store(true);
        if (onEnd)
            onEnd(reason);
    }

    // Picks the driver's time if it lies between 10 s before and 1 s after the clock now, else the
    // clock itself. At 100 s on the clock, 90 s to 101 s is accepted.
    qint64 stamp(const AVFrame *frame)
    {
        const qint64 now = monotonicNowNs();
        qint64 ts = now;
        const qint64 pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (pts != AV_NOPTS_VALUE) {
            const qint64 driver = av_rescale_q(pts, m_timeBase, AVRational { 1, 1'000'000'000 });
            // Buffers of most drivers carry CLOCK_MONOTONIC times; anything far from
            // the clock now is some other clock.
            if (driver <= now + 1'000'000'000 && driver >= now - 10'000'000'000LL)
                ts = driver;
        }
        // Stamps must rise strictly, also where the source changes between driver and clock. A
        // repeated or earlier time becomes the last one plus 1 ns.
        if (ts <= m_lastStamp)
            ts = m_lastStamp + 1;
        m_lastStamp = ts;
        return ts;
    }

    void run(const FrameHandler &onFrame, const EndHandler &onEnd)
    {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av::checkAlloc(av_packet_alloc(), "av_packet_alloc"));
        std::unique_ptr<AVFrame, FrameDeleter> decoded(av::checkAlloc(av_frame_alloc(), "av_frame_alloc"));
        Scaler scaler(Scaler::Options { Scaler::Quality::Fast, 2 });
        qint64 sequence = 0;
        while (!m_stopRequested.load()) {
            const int r = av_read_frame(m_context.get(), packet.get());
            if (r == AVERROR(EAGAIN)) {
                // The context reads without blocking so that stop() is never held up
                // by a camera that went quiet.
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                continue;
            }
            if (r < 0) {
                finishWith(onEnd,
                    r == AVERROR_EOF
                        ? QStringLiteral("the camera stopped delivering pictures")
                        : QStringLiteral("the camera stopped delivering pictures (%1)").arg(avErrorText(r)));
                return;
            }
            // av_read_frame leaves the packet's data to the caller, so packets of other streams
            // must be released as well.
            if (packet->stream_index != m_stream) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(m_decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                continue; // a damaged picture; the next one decodes on its own
            // Takes out every finished picture before the next packet is read, so that the decoder
            // has room for it.
            while (avcodec_receive_frame(m_decoder.get(), decoded.get()) == 0) {
                CameraFrame frame;
                frame.timestampNs = stamp(decoded.get());
                // Counted for each decoded picture, even if its image cannot be allocated below;
                // such a picture leaves a gap in the numbers.
                frame.sequence = sequence++;
                const QSize size(decoded->width, decoded->height);
                frame.image = QImage(size, QImage::Format_RGB32);
                if (!frame.image.isNull()) {
                    Frame wrapped;
                    // Takes another reference to the decoded data, so the scaler reads it without
                    // a copy. Source and target have the same size; only the pixel layout changes.
                    av_frame_ref(wrapped.av(), decoded.get());
                    scaler.convert(
                        wrapped, frame.image.bits(), int(frame.image.bytesPerLine()), size, PixelFormat::Bgra);
                    // stop() may have been called during the conversion, so the flag is read again
                    // before the picture is handed out.
                    if (!m_stopRequested.load() && onFrame)
                        onFrame(frame);
                }
                av_frame_unref(decoded.get());
            }
        }
    }

    av::FormatInputPtr m_context;
    av::CodecContextPtr m_decoder;
    int m_stream = 0;
    QSize m_size;
    Rational m_rate;
    AVRational m_timeBase { 1, 1'000'000 };
    qint64 m_lastStamp = 0;
    std::mutex m_lifecycle;
    std::thread m_thread;
    // Guarded by m_lifecycle. The reading thread needs the separate atomic flag, since stop()
    // holds that mutex while joining and the thread would wait for it forever.
    bool m_stopped = false;
    std::atomic<bool> m_stopRequested { false };
    std::atomic<bool> m_ended { false };
};

} // namespace

std::unique_ptr<CameraInput> V4L2CameraBackend::open(const QString &path, const CameraRequest &request)
{
    // Cleared so that a value left by some earlier call cannot be taken for the reason of this
    // failure.
    errno = 0;
    const auto facts = inspectNode(path);
    if (!facts) {
        // Copied at once, because building the message may itself change errno.
        const int error = errno;
        throw CameraError(kindOfErrno(error),
            QStringLiteral("Cannot open camera %1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
    }
    // Tested before the general capture check, so that a multi-planar camera is reported as
    // unsupported and not as missing.
    if (!facts->capture && facts->multiPlanar)
        throw CameraError(CameraError::Kind::Unsupported,
            QStringLiteral("%1 delivers multi-planar pictures, which cannot be read here").arg(path));
    if (!facts->capture)
        throw CameraError(CameraError::Kind::NotFound, QStringLiteral("%1 is not a video capture device").arg(path));

    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    av::installLogging();
    const AVInputFormat *format = av_find_input_format("video4linux2");
    if (!format)
        throw CameraError(CameraError::Kind::Unsupported, QStringLiteral("libavdevice has no video4linux2 input"));

    av::Options options;
    if (request.preferredSize.isValid() && !request.preferredSize.isEmpty())
        options.set("video_size",
            QStringLiteral("%1x%2").arg(request.preferredSize.width()).arg(request.preferredSize.height()));
    if (request.preferredFrameRate > 0)
        options.set("framerate", qint64(request.preferredFrameRate));
    // 640 × 480 itself does not count as large, 1280 × 720 does. An invalid size of -1 × -1 gives
    // 1 and so keeps the raw format.
    const bool large = request.preferredSize.width() * request.preferredSize.height() > 640 * 480;
    if (facts->offersMjpeg && large)
        options.set("input_format", "mjpeg");

    // Allocated here and not by avformat_open_input, because the non-blocking flag has to be set
    // before the device is opened.
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw CameraError(CameraError::Kind::Failed, QStringLiteral("Out of memory opening %1").arg(path));
    raw->flags |= AVFMT_FLAG_NONBLOCK;
    const QByteArray url = QFile::encodeName(path);
    const int opened = avformat_open_input(&raw, url.constData(), format, options.ptr());
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        const int error = AVUNERROR(opened);
        // Codes of libav that are no errno values match no case in kindOfErrno() and become
        // Failed.
        throw CameraError(
            kindOfErrno(error), QStringLiteral("Cannot open camera %1: %2").arg(path, avErrorText(opened)));
    }
    // Owns the opened context from here on, so each throw below closes the device.
    av::FormatInputPtr context(raw);
    int stream = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream = int(i);
            break;
        }
    }
    if (stream < 0)
        throw CameraError(CameraError::Kind::Unsupported, QStringLiteral("%1 delivers no pictures").arg(path));
    const AVCodecParameters *par = context->streams[stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw CameraError(CameraError::Kind::Unsupported,
            QStringLiteral("No decoder for the pictures of %1 (%2)")
                .arg(path, QString::fromUtf8(avcodec_get_name(par->codec_id))));
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0)
        throw CameraError(CameraError::Kind::Failed, QStringLiteral("Cannot set up the decoder of %1").arg(path));
    decoder->thread_count = 2;
    if (const int r = avcodec_open2(decoder.get(), codec, nullptr); r < 0)
        throw CameraError(
            CameraError::Kind::Failed, QStringLiteral("Cannot open the decoder of %1: %2").arg(path, avErrorText(r)));
    if (par->width <= 0 || par->height <= 0)
        throw CameraError(CameraError::Kind::Unsupported, QStringLiteral("%1 reports no picture size").arg(path));
    return std::make_unique<V4L2CameraInput>(std::move(context), std::move(decoder), stream);
}

// Created at the first call, which C++ makes thread safe for a local static, and shared by all
// callers.
CameraBackend &CameraBackend::system()
{
    static V4L2CameraBackend backend;
    return backend;
}

} // namespace ombrix::media
