#include "media/SequentialVideoReader.h"

#include "media/MediaError.h"
#include "media/PicturePool.h"
#include "media/VideoDecodeLoop_p.h"

#include <algorithm>
#include <limits>

namespace ombrix::media {

namespace {
constexpr double kEpsilon = 1e-6;
// A jump shorter than this decodes on whatever the keyframe spacing.
constexpr double kShortestJump = 1.0;
// The keyframe spacing assumed before two keyframes were seen.
constexpr double kAssumedKeyframeGap = 2.0;
} // namespace

struct SequentialVideoReader::Private {
    VideoDecodeLoop loop;
    std::shared_ptr<PicturePool> pool;
    double start = 0;
    double end = 0;
    double firstWanted = 0;
    double framesFrom = -std::numeric_limits<double>::infinity();
    bool primed = false;
    bool finished = false;
    // A decoded frame not handed out yet.
    std::optional<Frame> pending;
    double pendingTime = 0;
    double lastTime = 0;
    int handedOut = 0;

    Private(const QString &path, double s, double e, const Options &options)
        : loop(path, options.maxSize, options.applyDisplayTransform, options.threads, options.hardware, {},
            options.conversionThreads, options.framePool)
        , pool(options.pool)
        , start(s)
        , end(e)
        , firstWanted(std::max(s, options.firstWanted.value_or(s)))
    {
    }

    // Begins at the keyframe at or before `firstWanted` when it lies after `start`,
    // leaving its frame pending; false where there is none or its first frame is not
    // the one on screen at `firstWanted` (the container's index may place a keyframe
    // before its presentation time), and the caller seeks to `start`.
    bool beginAtKeyframe()
    {
        if (!(firstWanted > start + kEpsilon))
            return false;
        const Demuxer::KeyframeNeighbours keys = loop.demuxer().keyframesAround(firstWanted, loop.stream().index);
        if (!keys.atOrBefore || !(*keys.atOrBefore > start + kEpsilon))
            return false;
        loop.seek(*keys.atOrBefore);
        Frame f;
        double t = 0;
        if (decode(f, t) && t > start + kEpsilon && t <= firstWanted + kEpsilon && t < end - kEpsilon) {
            pending = std::move(f);
            pendingTime = t;
            framesFrom = t;
            return true;
        }
        return false;
    }

    // Decodes the next frame and its time (frames without a time follow the last one).
    bool decode(Frame &frame, double &time)
    {
        if (!loop.next(frame))
            return false;
        time = frame.seconds().value_or(lastTime);
        lastTime = time;
        return true;
    }

    bool take(Frame &frame, double &time)
    {
        if (finished)
            return false;
        if (!primed) {
            primed = true;
            if (end <= start) {
                finished = true;
                return false;
            }
            if (beginAtKeyframe())
                return take(frame, time);
            loop.seek(start);
            // Of the frames before the window only the one on screen at its start is
            // kept: frames nothing refers to before a later one are not decoded.
            loop.wantFrameAt(start - kEpsilon);
            // Pass over frames before the window, keeping the last one: it is on
            // screen at `start` unless a frame lies exactly there.
            std::optional<Frame> before;
            double beforeTime = 0;
            for (;;) {
                Frame f;
                double t = 0;
                if (!decode(f, t)) {
                    finished = true;
                    break;
                }
                if (t < start - kEpsilon) {
                    before = std::move(f);
                    beforeTime = t;
                    continue;
                }
                pending = std::move(f);
                pendingTime = t;
                break;
            }
            loop.wantEveryFrame();
            if (before && !(pending && pendingTime <= start + kEpsilon)) {
                // Hand out the frame on screen at `start` first; the decoded one waits.
                frame = std::move(*before);
                time = beforeTime;
                if (!pending)
                    finished = true;
                ++handedOut;
                return true;
            }
            if (!pending)
                return false;
        }
        if (!pending) {
            Frame f;
            double t = 0;
            if (!decode(f, t)) {
                finished = true;
                return false;
            }
            pending = std::move(f);
            pendingTime = t;
        }
        // The window's first picture is handed out even when the video starts after
        // the window; after that, frames at or past the end close it.
        if (handedOut > 0 && pendingTime >= end - kEpsilon) {
            finished = true;
            pending.reset();
            return false;
        }
        frame = std::move(*pending);
        time = pendingTime;
        pending.reset();
        ++handedOut;
        return true;
    }
};

SequentialVideoReader::SequentialVideoReader(const QString &path, double startSeconds, double endSeconds)
    : SequentialVideoReader(path, startSeconds, endSeconds, Options {})
{
}

SequentialVideoReader::SequentialVideoReader(
    const QString &path, double startSeconds, double endSeconds, Options options)
    : d(std::make_unique<Private>(path, startSeconds, endSeconds, options))
{
}

SequentialVideoReader::~SequentialVideoReader() = default;

std::optional<SequentialVideoReader::TimedImage> SequentialVideoReader::next()
{
    Frame frame;
    double seconds = 0;
    if (!d->take(frame, seconds))
        return std::nullopt;
    return TimedImage { seconds, image(frame) };
}

QImage SequentialVideoReader::image(const Frame &frame, std::stop_token stop)
{
    if (d->pool)
        return d->loop.toImage(frame, *d->pool, std::move(stop));
    return d->loop.toImage(frame);
}

bool SequentialVideoReader::imageKeepsFramePixels(const Frame &frame) const
{
    const FrameImageConverter::Geometry &geometry = d->loop.geometry();
    return !frame.isEmpty() && geometry.displayTransform.isIdentity()
        && FrameImageConverter::outputSize(frame.size(), geometry) == frame.size();
}

bool SequentialVideoReader::updateImage(const Frame &frame, QImage &picture, const QRegion &changed)
{
    return d->loop.updateImage(frame, picture, changed);
}

bool SequentialVideoReader::jumpTo(double seconds)
{
    Private &p = *d;
    if (!p.primed || p.finished)
        return false;
    const double gap = p.loop.longestKeyframeGap() > 0 ? p.loop.longestKeyframeGap() : kAssumedKeyframeGap;
    if (!(seconds > p.lastTime + std::max(kShortestJump, gap)))
        return false;
    p.pending.reset();
    p.start = seconds;
    p.firstWanted = seconds;
    p.primed = false;
    return true;
}

void SequentialVideoReader::wantOnlyLatestUpTo(double seconds)
{
    // Before the window's first frame the reader is still to seek, which forgets it.
    if (d->primed && !d->finished)
        d->loop.wantFrameAt(seconds);
}

int SequentialVideoReader::decodedFrames() const
{
    return d->loop.decodedFrames();
}

bool SequentialVideoReader::isHardwareDecoding() const
{
    return d->loop.isHardware();
}

double SequentialVideoReader::framesFrom() const
{
    return d->framesFrom;
}

int SequentialVideoReader::seekCount() const
{
    return d->loop.seekCount();
}

bool SequentialVideoReader::nextFrame(Frame &frame, double &seconds)
{
    return d->take(frame, seconds);
}

DisplayTransform SequentialVideoReader::displayTransform() const
{
    return d->loop.stream().displayTransform;
}

Rational SequentialVideoReader::nominalFrameRate() const
{
    return d->loop.stream().nominalFrameRate;
}

} // namespace ombrix::media
