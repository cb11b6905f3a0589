/*
 * Translates between the program's media types and libav's: pixel and sample formats, display
 * matrices, colour spaces and file names, with a none or unknown value for formats that have no
 * counterpart. The time and size helpers at the end do their arithmetic on plain values and keep
 * no state. Two parts do hold state: the log set-up, which runs once per process, and FramePool,
 * which works out its line and plane sizes when constructed and then hands out frames from
 * recycled buffers.
 */
#include "media/Libav_p.h"

#include "foundation/Logging.h"

#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <mutex>

namespace ombrix::media {

OMBRIX_LOG_AREA(lcMedia, "Ombrix.Media")

namespace av {

// libav takes the options it recognises out of the dictionary, so what remains after an open call
// was not used. Passing the previous entry back makes av_dict_get() carry on after it, until null
// ends the walk.
QString Options::unusedKeys() const
{
    QStringList keys;
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(m_dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
        keys << QString::fromUtf8(entry->key);
    return keys.join(QLatin1Char(','));
}

// Without a default case, compilers that check enum switches can point out a format added without
// a mapping.
AVPixelFormat toAv(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Bgra:
        return AV_PIX_FMT_BGRA;
    case PixelFormat::Rgba:
        return AV_PIX_FMT_RGBA;
    case PixelFormat::Rgb24:
        return AV_PIX_FMT_RGB24;
    case PixelFormat::Gray8:
        return AV_PIX_FMT_GRAY8;
    case PixelFormat::Yuv420p:
        return AV_PIX_FMT_YUV420P;
    case PixelFormat::Nv12:
        return AV_PIX_FMT_NV12;
    case PixelFormat::Yuv422p:
        return AV_PIX_FMT_YUV422P;
    case PixelFormat::Yuv444p:
        return AV_PIX_FMT_YUV444P;
    case PixelFormat::Pal8:
        return AV_PIX_FMT_PAL8;
    case PixelFormat::Unknown:
        break;
    }
    return AV_PIX_FMT_NONE;
}

// The YUVJ formats have the same layout as the plain ones and differ in range, which is lost here:
// YUVJ420P comes back from toAv() as YUV420P. Ask isFullRange() about the frame itself where the
// range matters.
PixelFormat fromAvPixelFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA:
        return PixelFormat::Bgra;
    case AV_PIX_FMT_RGBA:
        return PixelFormat::Rgba;
    case AV_PIX_FMT_RGB24:
        return PixelFormat::Rgb24;
    case AV_PIX_FMT_GRAY8:
        return PixelFormat::Gray8;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return PixelFormat::Yuv420p;
    case AV_PIX_FMT_NV12:
        return PixelFormat::Nv12;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return PixelFormat::Yuv422p;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        return PixelFormat::Yuv444p;
    case AV_PIX_FMT_PAL8:
        return PixelFormat::Pal8;
    default:
        return PixelFormat::Unknown;
    }
}

namespace {
// Searched by both conversions below, so a new format needs one row here. The first match wins, so
// a format must not appear twice on either side.
constexpr std::pair<SampleFormat, AVSampleFormat> kSampleFormats[] = {
    { SampleFormat::U8, AV_SAMPLE_FMT_U8 },
    { SampleFormat::S16, AV_SAMPLE_FMT_S16 },
    { SampleFormat::S32, AV_SAMPLE_FMT_S32 },
    { SampleFormat::Float, AV_SAMPLE_FMT_FLT },
    { SampleFormat::Double, AV_SAMPLE_FMT_DBL },
    { SampleFormat::U8Planar, AV_SAMPLE_FMT_U8P },
    { SampleFormat::S16Planar, AV_SAMPLE_FMT_S16P },
    { SampleFormat::S32Planar, AV_SAMPLE_FMT_S32P },
    { SampleFormat::FloatPlanar, AV_SAMPLE_FMT_FLTP },
    { SampleFormat::DoublePlanar, AV_SAMPLE_FMT_DBLP },
};
} // namespace

AVSampleFormat toAv(SampleFormat format)
{
    for (const auto &[ours, theirs] : kSampleFormats) {
        if (ours == format)
            return theirs;
    }
    return AV_SAMPLE_FMT_NONE;
}

SampleFormat fromAvSampleFormat(int format)
{
    for (const auto &[ours, theirs] : kSampleFormats) {
        if (theirs == format)
            return ours;
    }
    return SampleFormat::Unknown;
}

// The prefix keeps libav from taking a colon in a name for a protocol, as in "take:1.mp4". A
// relative path is resolved against the current directory.
QByteArray fileUrl(const QString &path)
{
    return QByteArrayLiteral("file:") + QFileInfo(path).absoluteFilePath().toUtf8();
}

DisplayTransform displayTransformFromMatrix(const int32_t *matrix)
{
    if (!matrix)
        return {};
    int32_t m[9];
    std::copy(matrix, matrix + 9, m);
    DisplayTransform transform;
    // A negative determinant means a mirror image; take the mirror out first so that
    // what is left is a pure rotation.
    const double det = double(m[0]) * double(m[4]) - double(m[1]) * double(m[3]);
    // A plain mirror has -65536 and 65536 on its diagonal, so its determinant is negative.
    // Negating the first row leaves the identity: mirrored, 0 degrees.
    // displayMatrixFromTransform() negates the same two entries on the way back.
    if (det < 0) {
        transform.mirrored = true;
        m[0] = -m[0];
        m[1] = -m[1];
    }
    // av_display_rotation_get answers the negated angle of av_display_rotation_set; a
    // matrix made with set(90) turns the picture a quarter clockwise when shown (as the
    // ffmpeg program applies it).
    const double angle = -av_display_rotation_get(m);
    // A matrix that scales to nothing has no angle and libav answers NaN, which must not reach
    // lround().
    if (std::isnan(angle))
        return transform;
    const int quarter = int(std::lround(angle / 90.0));
    // C++ keeps the sign in a remainder, hence the added 4: -90 degrees is quarter -1, which
    // becomes 3 and so 270. Angles in between go to the nearest quarter, 100 to 90.
    transform.clockwiseDegrees = ((quarter % 4) + 4) % 4 * 90;
    return transform;
}

// The counterpart of displayTransformFromMatrix(): mirrored with 90 degrees survives the round
// trip. The rotation call fills the whole matrix, so it must come before the mirror.
void displayMatrixFromTransform(const DisplayTransform &transform, int32_t matrix[9])
{
    av_display_rotation_set(matrix, double(transform.clockwiseDegrees));
    if (transform.mirrored) {
        // Mirror before rotating: negate what the source x coordinate contributes.
        matrix[0] = -matrix[0];
        matrix[1] = -matrix[1];
    }
}

namespace {
void logCallback(void *avcl, int level, const char *fmt, va_list args)
{
    // libav calls a custom callback whatever the message's level, so the level has to be applied
    // here.
    if (level > av_log_get_level())
        return;
    char line[1024];
    // Local to the call, so each message starts with its prefix and threads logging at once share
    // nothing. Text beyond the 1024-byte buffer is cut off.
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty())
        return;
    if (level <= AV_LOG_ERROR)
        qCWarning(lcMedia).noquote() << "libav error:" << text;
    else
        qCInfo(lcMedia).noquote() << "libav:" << text;
}
} // namespace

// Later calls do nothing, so the environment variable counts as it stood at the first call.
void installLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(qEnvironmentVariableIsSet("OMBRIX_LIBAV_VERBOSE") ? AV_LOG_VERBOSE : AV_LOG_ERROR);
        av_log_set_callback(logCallback);
    });
}

int effectiveColorspace(const AVFrame *frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    // Frames without a usable tag are judged by height, a common convention: 720 lines are taken
    // as BT.709, 576 as BT.601.
    default:
        return frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Full range is either tagged or implied by a YUVJ format; a frame with neither counts as limited.
bool isFullRange(const AVFrame *frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return false;
    }
}

// A 4-core machine gives 4 and a 32-core one 8.
int defaultSliceThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

FramePool::FramePool(int width, int height, AVPixelFormat format)
    : m_width(width)
    , m_height(height)
    , m_format(format)
{
    constexpr int kAlign = 64;
    if (const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format); !desc || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("FramePool: unsupported pixel format"));
    check(av_image_fill_linesizes(m_linesizes, format, FFALIGN(width, kAlign)), MediaError::Kind::Other,
        "av_image_fill_linesizes");
    // Aligning the width alone is not enough: a YUV420P picture 60 pixels wide is widened to 64,
    // which gives chroma lines of 32 bytes. This raises them to 64, and the plane sizes below are
    // computed from the raised values.
    for (int &l : m_linesizes)
        l = FFALIGN(l, kAlign);
    ptrdiff_t linesizes[4];
    for (int i = 0; i < 4; ++i)
        linesizes[i] = m_linesizes[i];
    size_t sizes[4] = {};
    // Padding below the picture as libav's own allocator leaves, for SIMD over-reads.
    check(av_image_fill_plane_sizes(sizes, format, FFALIGN(height, 32) + 2, linesizes), MediaError::Kind::Other,
        "av_image_fill_plane_sizes");
    // Planes are filled from the front, so the first size of 0 ends the list.
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        // The extra kAlign bytes leave room for get() to move the start of the picture up to a
        // 64-byte boundary.
        m_pools[i].reset(checkAlloc(av_buffer_pool_init(sizes[i] + 16 + kAlign, nullptr), "av_buffer_pool_init"));
        m_planes = i + 1;
    }
}

// The buffers return to their pools when the last reference to them goes. They are not cleared, so
// a frame may hold an earlier picture until it is written.
Frame FramePool::get()
{
    Frame frame;
    AVFrame *f = frame.av();
    f->width = m_width;
    f->height = m_height;
    f->format = m_format;
    for (int i = 0; i < m_planes; ++i) {
        f->buf[i] = checkAlloc(av_buffer_pool_get(m_pools[i].get()), "av_buffer_pool_get");
        // A buffer at address 1000 has its picture start at 1024; buf keeps the reference to the
        // real start.
        f->data[i] = reinterpret_cast<uint8_t *>(FFALIGN(reinterpret_cast<uintptr_t>(f->buf[i]->data), 64));
        f->linesize[i] = m_linesizes[i];
    }
    return frame;
}

} // namespace av

// MediaTypes.h helpers live here because they lean on libav's exact rescaling.

MediaTime MediaTime::fromSeconds(double seconds)
{
    return { std::llround(seconds * 1e6), 1000000 };
}

// Frame 30 at 30000/1001 is 30030/30000, exactly 1.001 seconds. The numerator becomes the time
// scale, so it must be positive.
MediaTime MediaTime::ofFrame(qint64 index, Rational frameRate)
{
    // index frames of den/num seconds each, kept exact in a time scale of num.
    return { index * frameRate.den, frameRate.num };
}

qint64 MediaTime::microseconds() const
{
    return rescaled(Rational { 1, 1000000 });
}

// Rounds to the nearest tick and halves away from zero: half a second in whole seconds gives 1,
// minus half a second gives -1.
qint64 MediaTime::rescaled(Rational timeBase) const
{
    return av_rescale_q_rnd(value, AVRational { 1, timescale }, av::toAv(timeBase), AV_ROUND_NEAR_INF);
}

MediaTime MediaTime::operator-(const MediaTime &other) const
{
    if (timescale == other.timescale)
        return { value - other.value, timescale };
    // The least common multiple holds both times exactly: for scales 25 and 30 it is 150, so 10/25
    // - 3/30 is 60/150 - 15/150 = 45/150. The product is widened to 64 bits before it is formed.
    const qint64 scale = qint64(timescale) * other.timescale / std::gcd(timescale, other.timescale);
    if (scale <= std::numeric_limits<int>::max()) {
        const int s = int(scale);
        return { av_rescale(value, s, timescale) - av_rescale(other.value, s, other.timescale), s };
    }
    // A common scale too large for int falls back to microseconds, where each side is rounded
    // before the subtraction.
    return { MediaTime { value, timescale }.rescaled({ 1, 1000000 }) - other.rescaled({ 1, 1000000 }), 1000000 };
}

bool operator<(const MediaTime &a, const MediaTime &b)
{
    return av_compare_ts(a.value, AVRational { 1, a.timescale }, b.value, AVRational { 1, b.timescale }) < 0;
}

// Equal means the same instant, not the same fields: 1/2 equals 500000/1000000.
bool operator==(const MediaTime &a, const MediaTime &b)
{
    return av_compare_ts(a.value, AVRational { 1, a.timescale }, b.value, AVRational { 1, b.timescale }) == 0;
}

// The size is for one channel; an unknown format gives 0, so check before dividing by it.
int bytesPerSample(SampleFormat format)
{
    return av_get_bytes_per_sample(av::toAv(format));
}

bool isPlanar(SampleFormat format)
{
    const AVSampleFormat f = av::toAv(format);
    return f != AV_SAMPLE_FMT_NONE && av_sample_fmt_is_planar(f);
}

QSize fitWithin(QSize size, QSize maxSize)
{
    if (size.isEmpty())
        return size;
    // Both sides of the limit must be positive for it to apply; 1280x0 limits nothing.
    if (maxSize.width() <= 0 || maxSize.height() <= 0)
        return size;
    if (size.width() <= maxSize.width() && size.height() <= maxSize.height())
        return size;
    // The smaller ratio makes both sides fit: 1920x1080 within 1280x1280 becomes 1280x720. The
    // floor of 1 keeps thin pictures alive: 4000x2 within 100x100 would otherwise end up with a
    // height of 0.
    const double scale = std::min(double(maxSize.width()) / size.width(), double(maxSize.height()) / size.height());
    return QSize(
        std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

} // namespace ombrix::media
