#include "media/FrameExtractor.h"

#include "media/MediaError.h"
#include "media/PicturePool.h"
#include "media/VideoDecodeLoop_p.h"

#include <algorithm>
#include <cmath>

namespace ombrix::media {

namespace {

// Times closer than this are the same instant (rational timestamps in doubles).
constexpr double kEpsilon = 1e-6;
// Forward requests closer than this decode on instead of seeking.
constexpr double kDecodeOnWindow = 1.0;

} // namespace

struct FrameExtractor::Private {
    VideoDecodeLoop loop;
    std::shared_ptr<PicturePool> pool;
    QSize naturalSize;
    bool positioned = false;
    bool ended = false;
    std::optional<Frame> current;
    double currentTime = 0;
    std::optional<Frame> lookahead;
    double lookaheadTime = 0;

    Private(const QString &path, const Options &options)
        : loop(path, options.maxSize, options.applyDisplayTransform, options.threads, {}, demuxing(options), 0,
            options.framePool)
        , pool(options.pool)
    {
    }

    static Demuxer::Options demuxing(const Options &options)
    {
        Demuxer::Options demuxing;
        demuxing.network = options.network;
        return demuxing;
    }

    QImage image(const Frame &frame) { return pool ? loop.toImage(frame, *pool, {}) : loop.toImage(frame); }

    void seekTo(double seconds)
    {
        loop.seek(seconds);
        ended = false;
        current.reset();
        lookahead.reset();
        positioned = true;
    }
};

FrameExtractor::FrameExtractor(const QString &path)
    : FrameExtractor(path, Options {})
{
}

FrameExtractor::FrameExtractor(const QString &path, Options options)
    : d(std::make_unique<Private>(path, options))
{
    const FrameImageConverter::Geometry &g = d->loop.geometry();
    d->naturalSize
        = FrameImageConverter::outputSize(d->loop.stream().codedSize, { g.displayTransform, g.sampleAspectRatio, {} });
}

FrameExtractor::~FrameExtractor() = default;

QSize FrameExtractor::naturalSize() const
{
    return d->naturalSize;
}

FrameExtractor::Picture FrameExtractor::pictureAt(double seconds)
{
    Private &p = *d;
    const bool decodeOn
        = p.positioned && p.current && p.currentTime <= seconds + kEpsilon && seconds - p.currentTime < kDecodeOnWindow;
    if (!decodeOn)
        p.seekTo(seconds);
    p.loop.wantFrameAt(seconds);

    for (;;) {
        // Frames come out in presentation order, so one shown from exactly the time asked
        // for is the answer: the frame after it is not decoded to find that out.
        if (p.current && std::abs(p.currentTime - seconds) <= kEpsilon)
            break;
        if (p.lookahead) {
            if (p.lookaheadTime > seconds + kEpsilon)
                break;
            p.current = std::move(p.lookahead);
            p.currentTime = p.lookaheadTime;
            p.lookahead.reset();
        }
        if (p.ended)
            break;
        Frame frame;
        if (!p.loop.next(frame)) {
            p.ended = true;
            break;
        }
        const double time = frame.seconds().value_or(p.current ? p.currentTime : 0);
        if (time <= seconds + kEpsilon) {
            p.current = std::move(frame);
            p.currentTime = time;
        } else {
            p.lookahead = std::move(frame);
            p.lookaheadTime = time;
        }
    }
    if (p.current)
        return Picture { p.image(*p.current), p.currentTime };
    if (p.lookahead)
        return Picture { p.image(*p.lookahead), p.lookaheadTime };
    throw MediaError(
        MediaError::Kind::Decode, QStringLiteral("%1: no picture could be decoded").arg(p.loop.demuxer().path()));
}

FrameExtractor::Picture FrameExtractor::pictureNear(double seconds, double tolerance)
{
    Private &p = *d;
    tolerance = std::max(tolerance, 0.0);
    // Decoding on from where the loop stands is cheaper than any seek.
    if (p.positioned && p.current && p.currentTime <= seconds + kEpsilon && seconds - p.currentTime < kDecodeOnWindow)
        return pictureAt(seconds);
    const Demuxer::KeyframeNeighbours keys = p.loop.demuxer().keyframesAround(seconds, p.loop.stream().index);
    if (keys.atOrBefore && seconds - *keys.atOrBefore <= tolerance)
        return pictureAt(*keys.atOrBefore);
    if (keys.atOrAfter && *keys.atOrAfter - seconds <= tolerance)
        return pictureAt(*keys.atOrAfter);
    // Stop early in the window: the frame shown there lies at most one frame interval
    // before the point asked for.
    return pictureAt(std::max(seconds - 0.8 * tolerance, 0.0));
}

QImage FrameExtractor::extract(const QString &path, double seconds, QSize maxSize)
{
    Options options;
    options.maxSize = maxSize;
    FrameExtractor extractor(path, options);
    return extractor.imageAt(seconds);
}

} // namespace ombrix::media
