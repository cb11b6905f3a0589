#include "render/frames/OverlayFrameSources.h"

#include "media/FaceDetector.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "render/compose/OverlayDrawing.h"
#include "render/frames/AnimatedOverlayFrames.h"
#include "render/frames/FaceAutoFraming.h"
#include "render/frames/OverlayPictureFit.h"
#include "render/frames/SequentialSourceFrameDecoder.h"
#include "render/SceneRenderSnapshot.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace ombrix::render {

using model::VideoOverlayClip;

// One frame of a video as its reading thread hands it over.
struct OverlayFrameSources::AheadFrame {
    std::int64_t frame = 0;
    DecodedFramePtr picture; // none when the overlay is not shown
    std::optional<QRectF> desired; // the crop its faces ask for
};

struct OverlayFrameSources::Source {
    VideoOverlayClip clip;
    QString path;
    // Stills and animations.
    DecodedFramePtr still;
    std::unique_ptr<AnimatedOverlayFrames> animation;
    DecodedFramePtr animationPicture; // the frame shown last, kept while it repeats
    int animationIndex = -1;
    // Videos, read on their own thread.
    bool isVideo = false;
    std::int64_t readFirst = 0;
    std::int64_t readUpper = 0;
    int ahead = 0; // frames read ahead at most
    QSize fit; // of the decoded pictures
    std::unique_ptr<SequentialSourceFrameDecoder> decoder;
    double decodeStart = 0;
    double decodeEnd = -1;
    std::unique_ptr<media::FrameExtractor> extractor;
    bool extractorFailed = false;
    DecodedFramePtr extracted; // the extractor's last answer
    // Auto-framing, on the reading thread.
    bool autoFrames = false;
    std::unique_ptr<media::FaceDetector> detector;
    bool detectorTried = false;
    DecodedFramePtr lastSearched; // held so that its address names it
    std::optional<QRectF> lastFace;
    // Auto-framing, on the caller's thread: the desired crop of each frame that
    // showed the overlay, by frame index, from the current easing run's first frame on.
    std::map<std::int64_t, std::optional<QRectF>> desired;
    DecodedFramePtr takenPicture; // of the latest frame handed over
    // Handed over between the two, under `mutex`.
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<AheadFrame> ready;
    std::int64_t wanted = -1; // the latest frame asked for
    std::int64_t taken = -1; // the latest frame handed over
    bool readEnded = false;
    std::exception_ptr failure;
    // Last: joined before the rest goes.
    std::jthread reader;
};

namespace {

// The size a video's pictures are decoded at (the natural size probed here).
QSize videoFit(const VideoOverlayClip &clip, const QString &path, QSize canvas, QSize limit)
{
    const bool cropped = clip.autoFrameFaceCam
        || (clip.sourceCropRect && clip.sourceCropRect->width() > 0 && clip.sourceCropRect->height() > 0);
    if (cropped)
        return limit;
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
    return overlayVideoFit(clip, info ? info->naturalSize : QSize(), canvas, limit);
}

bool isVisible(double local, const VideoOverlayClip &clip)
{
    return local >= 0 && local <= clip.duration;
}

} // namespace

OverlayFrameSources::OverlayFrameSources(const SceneRenderSnapshot &snapshot, QSize canvas, int fps, std::int64_t lower,
    std::int64_t upper, FrameTime frameTime)
    : OverlayFrameSources(snapshot, canvas, fps, lower, upper, std::move(frameTime), Options {})
{
}

OverlayFrameSources::OverlayFrameSources(const SceneRenderSnapshot &snapshot, QSize canvas, int fps, std::int64_t lower,
    std::int64_t upper, FrameTime frameTime, Options options)
    : m_fps(std::max(1, fps))
    , m_lower(lower)
    , m_frameTime(std::move(frameTime))
    , m_options(std::move(options))
{
    if (m_options.stop.stop_possible())
        m_stopLink.emplace(m_options.stop, [this] { m_stop.request_stop(); });
    const double frameDuration = 1.0 / m_fps;
    for (const VideoOverlayClip &clip : snapshot.videoOverlays) {
        auto source = std::make_unique<Source>();
        source->clip = clip;
        source->path = clip.url.isLocalFile() ? clip.url.toLocalFile() : clip.url.toString();
        if (clip.mediaKind == VideoOverlayClip::MediaKind::video) {
            source->isVideo = true;
            source->autoFrames = clip.autoFrameFaceCam;
            source->ahead = source->autoFrames ? kSearchAhead : kReadAhead;
            // The source times the range's frames show (frame times never go down).
            const std::int64_t first = source->autoFrames ? std::min(lower, autoFrameEasingStart(lower, m_fps)) : lower;
            const double lo = std::max(m_frameTime(first) - clip.startTime, 0.0);
            const double hi = std::min(m_frameTime(std::max(upper - 1, lower)) - clip.startTime, clip.duration);
            if (lo <= hi) {
                const double margin = std::max(2 * frameDuration, 0.1);
                source->decodeStart = std::max(lo + clip.sourceStart - margin, 0.0);
                source->decodeEnd = hi + clip.sourceStart + margin + frameDuration;
                SequentialSourceFrameDecoder::Options decoderOptions;
                decoderOptions.maxSize = videoFit(clip, source->path, canvas, m_options.maxSize);
                source->fit = decoderOptions.maxSize;
                // The reading thread holds the pictures it runs ahead with, and one more.
                decoderOptions.livePictures = m_options.livePictures + source->ahead + 3;
                decoderOptions.threads = m_options.decoderThreads;
                decoderOptions.stop = m_stop.get_token();
                decoderOptions.hardware = m_options.hardware;
                source->decoder = SequentialSourceFrameDecoder::make(
                    source->path, source->decodeStart, source->decodeEnd, frameDuration, decoderOptions);
            }
            source->readFirst = first;
            source->readUpper = upper;
            m_sources.push_back(std::move(source));
            continue;
        }
        const QSize fit = overlayImageFit(clip, canvas);
        source->animation = AnimatedOverlayFrames::load(source->path, fit, m_options.animationMemoryBudget);
        if (!source->animation) {
            QImageReader reader(source->path);
            reader.setDecideFormatFromContent(true);
            QImage image;
            if (!reader.read(&image) || image.isNull())
                continue; // unreadable: no source, the later ones move up
            source->still
                = std::make_shared<const DecodedFrameImage>(DecodedFrameImage { 0, fittedOverlayStill(image, fit) });
        }
        m_sources.push_back(std::move(source));
    }
    // Last, once nothing more can throw.
    for (const auto &holder : m_sources) {
        if (Source &source = *holder; source.isVideo)
            source.reader = std::jthread([this, &source](std::stop_token stop) { readAhead(source, std::move(stop)); });
    }
}

OverlayFrameSources::~OverlayFrameSources()
{
    // Ends the decoders' waits; the reading threads are then joined as their sources go.
    m_stop.request_stop();
}

DecodedFramePtr OverlayFrameSources::picture(Source &source, double local)
{
    if (source.animation) {
        const int index = source.animation->frameIndex(local);
        if (index != source.animationIndex || !source.animationPicture) {
            source.animationIndex = index;
            source.animationPicture = std::make_shared<const DecodedFrameImage>(
                DecodedFrameImage { local, source.animation->frame(local) });
        }
        return source.animationPicture;
    }
    if (source.still)
        return source.still;

    const double s = local + source.clip.sourceStart;
    if (source.decoder && s >= source.decodeStart && s <= source.decodeEnd) {
        try {
            if (DecodedFramePtr picture = source.decoder->frame(s))
                return picture;
        } catch (const media::MediaError &) {
            // This frame only: the extractor answers, the decoder is asked again next time.
        }
    }
    // A miss: the random-access extractor.
    if (source.extracted && std::abs(source.extracted->time - s) < 1e-9)
        return source.extracted;
    if (!source.extractor && !source.extractorFailed) {
        try {
            media::FrameExtractor::Options extractorOptions;
            extractorOptions.maxSize = source.fit.isEmpty() ? m_options.maxSize : source.fit;
            extractorOptions.threads = m_options.decoderThreads;
            source.extractor = std::make_unique<media::FrameExtractor>(source.path, extractorOptions);
        } catch (const media::MediaError &) {
            source.extractorFailed = true;
        }
    }
    if (!source.extractor)
        return nullptr;
    try {
        QImage image = source.extractor->imageAt(s);
        if (image.isNull())
            return nullptr;
        source.extracted = std::make_shared<const DecodedFrameImage>(DecodedFrameImage { s, std::move(image) });
        return source.extracted;
    } catch (const media::MediaError &) {
        return nullptr;
    }
}

std::optional<QRectF> OverlayFrameSources::desiredCrop(Source &source, const DecodedFramePtr &shown)
{
    if (!source.detectorTried) {
        source.detectorTried = true;
        source.detector = m_options.faceDetector ? m_options.faceDetector() : media::makeCascadeFaceDetector();
    }
    if (shown != source.lastSearched) {
        source.lastSearched = shown;
        source.lastFace.reset();
        if (source.detector && shown && !shown->image.isNull()) {
            ++m_faceSearches;
            source.lastFace = largestFace(source.detector->detectFaces(shown->image));
        }
    }
    return autoFrameCropRect(source.lastFace, source.clip.sourceCropRect);
}

void OverlayFrameSources::readAhead(Source &source, std::stop_token stop)
{
    const std::int64_t upper = source.readUpper;
    try {
        for (std::int64_t k = source.readFirst;; ++k) {
            {
                std::unique_lock lock(source.mutex);
                // Up to the range's end, and past it only for frames asked for.
                if (!source.changed.wait(lock, stop,
                        [&] { return int(source.ready.size()) < source.ahead && (k < upper || k <= source.wanted); }))
                    break;
            }
            AheadFrame ahead;
            ahead.frame = k;
            const double local = m_frameTime(k) - source.clip.startTime;
            if (isVisible(local, source.clip)) {
                ahead.picture = picture(source, local);
                if (ahead.picture && source.autoFrames)
                    ahead.desired = desiredCrop(source, ahead.picture);
            }
            {
                std::lock_guard lock(source.mutex);
                source.ready.push_back(std::move(ahead));
            }
            source.changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(source.mutex);
        source.failure = std::current_exception();
    }
    {
        std::lock_guard lock(source.mutex);
        source.readEnded = true;
    }
    source.changed.notify_all();
}

DecodedFramePtr OverlayFrameSources::handedOver(Source &source, std::int64_t index, std::optional<QRectF> &crop)
{
    // The frames the reading thread has finished up to this one (an auto-framing run's
    // earlier frames included, at a render's start), each let go of as it is taken.
    const std::int64_t start = autoFrameEasingStart(index, m_fps);
    source.desired.erase(source.desired.begin(), source.desired.lower_bound(start));
    {
        std::unique_lock lock(source.mutex);
        source.wanted = std::max(source.wanted, index);
        for (;;) {
            while (!source.ready.empty() && source.ready.front().frame <= index) {
                AheadFrame &ahead = source.ready.front();
                source.taken = ahead.frame;
                const bool shows
                    = ahead.picture && (ahead.frame == index ? !ahead.picture->image.isNull() : ahead.frame >= start);
                if (source.autoFrames && shows)
                    source.desired[ahead.frame] = ahead.desired;
                source.takenPicture = std::move(ahead.picture);
                source.ready.pop_front();
            }
            source.changed.notify_all();
            // Done, or past it already (a frame before the range).
            if (source.taken >= index || source.readEnded || !source.ready.empty())
                break;
            source.changed.wait(lock);
        }
        if (source.taken < index && source.failure)
            std::rethrow_exception(source.failure);
    }
    crop = source.clip.sourceCropRect;
    if (source.autoFrames) {
        crop.reset();
        for (const auto &[frame, wanted] : source.desired)
            crop = easedCrop(crop, wanted);
    }
    return source.takenPicture;
}

OverlayFrames OverlayFrameSources::frames(std::int64_t index, double t)
{
    OverlayFrames out;
    for (const auto &holder : m_sources) {
        Source &source = *holder;
        const double local = t - source.clip.startTime;
        if (source.isVideo) {
            std::optional<QRectF> crop;
            DecodedFramePtr shown = handedOver(source, index, crop);
            if (isVisible(local, source.clip) && shown && !shown->image.isNull())
                out.push_back(OverlayFrame { source.clip, std::move(shown), crop });
            continue;
        }
        if (!isVisible(local, source.clip))
            continue;
        DecodedFramePtr shown = picture(source, local);
        if (!shown || shown->image.isNull())
            continue;
        out.push_back(OverlayFrame { source.clip, std::move(shown), source.clip.sourceCropRect });
    }
    return out;
}

} // namespace ombrix::render
