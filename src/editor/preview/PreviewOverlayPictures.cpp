/*
 * Supplies the picture and crop of each overlay on screen at a timeline time, ready to be drawn.
 * The GUI thread calls frames(), which matches the overlays with the sources kept from the last
 * call, opens decoders or loads images where needed, and returns the pictures it has so far.
 * Decoding, loading and face framing report through a shared relay, which emits picturesChanged on
 * the GUI thread so that frames() can be asked again. Overlays, canvas size and export timeline
 * take effect at the next frames() call.
 */
#include "editor/preview/PreviewOverlayPictures.h"

#include "foundation/WorkerPool.h"
#include "render/frames/AnimatedOverlayFrames.h"
#include "render/frames/OverlayPictureFit.h"

#include <QImageReader>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace ombrix::editor {

using model::VideoOverlayClip;
using render::DecodedFrameImage;
using render::DecodedFramePtr;

// Carries "a picture is ready" from decoding threads to the GUI thread, once per
// turn of the event loop, and never to an object that is gone.
struct PreviewOverlayPictures::Relay {
    // Guards `target`. It is held while the event is posted, so the destructor cannot clear the
    // target halfway through.
    std::mutex mutex;
    PreviewOverlayPictures *target = nullptr;
    std::atomic<bool> pending = false;

    void notify()
    {
        // Only the first notice posts an event: three workers that finish before the GUI thread
        // gets its turn cause one signal.
        if (pending.exchange(true))
            return;
        std::lock_guard lock(mutex);
        if (!target) {
            pending = false;
            return;
        }
        QMetaObject::invokeMethod(
            target,
            [this] {
                // Lowered before the signal, so a picture that becomes ready while the slots run
                // posts an event of its own.
                pending = false;
                Q_EMIT target->picturesChanged();
            },
            Qt::QueuedConnection);
    }
};

// A still or animated image, loaded on a worker. Animated frames kept in memory are
// read on the GUI thread; frames decoded on demand are decoded on a worker, the
// previous one shown meanwhile.
struct PreviewOverlayPictures::Still {
    std::mutex mutex;
    bool loaded = false;
    DecodedFramePtr still;
    std::unique_ptr<render::AnimatedOverlayFrames> animation;
    // -1 matches no frame, so the first request always produces one.
    int shownIndex = -1;
    DecodedFramePtr shown;
    bool decoding = false;
};

// What a video decoder was opened at: written once on its thread when it opens.
struct PreviewOverlayPictures::VideoFit {
    std::mutex mutex;
    QSize natural;
    QSize fit;
};

namespace {

// In bytes, and given to each animated image separately rather than shared among the overlays.
constexpr qint64 kAnimationBudget = 128ll * 1024 * 1024;

QString pathOf(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// Whether a picture fitted to `loaded` still serves a rectangle that wants `wanted`:
// within a quarter either way.
bool fitServes(QSize loaded, QSize wanted)
{
    // For a wanted side of 400, loaded sides from 320 to 501 pass, so small resizes cause no
    // reload. The extra pixel matters for tiny sides: 3 still serves a wanted 2.
    const auto near = [](int a, int b) { return a >= b * 0.8 && a <= b * 1.25 + 1; };
    return near(loaded.width(), wanted.width()) && near(loaded.height(), wanted.height());
}

} // namespace

PreviewOverlayPictures::PreviewOverlayPictures(QObject *parent)
    : PreviewOverlayPictures(Options {}, parent)
{
}

PreviewOverlayPictures::PreviewOverlayPictures(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_relay(std::make_shared<Relay>())
{
    m_relay->target = this;
    if (!m_options.decoders)
        m_options.decoders = makeFFmpegOverlayDecoder;
}

PreviewOverlayPictures::~PreviewOverlayPictures()
{
    {
        // Image loads still running hold the relay and their own Still, so they may finish after
        // this object; with no target their notice does nothing.
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    m_sources.clear(); // the decoders' threads end here
}

void PreviewOverlayPictures::setOverlays(std::vector<VideoOverlayClip> overlays)
{
    m_overlays = std::move(overlays);
}

void PreviewOverlayPictures::setCanvasSize(QSize pixels)
{
    // An empty size is ignored and the last usable one stays in force for the fits.
    if (!pixels.isEmpty())
        m_canvas = pixels;
}

void PreviewOverlayPictures::setExportTimeline(PreviewExportTimeline timeline)
{
    m_timeline = std::move(timeline);
}

// Gives the crop to draw the clip with at `t`. Only videos with auto framing have a framing
// worker; any other clip drops its worker and uses the stored crop.
std::optional<QRectF> PreviewOverlayPictures::cropFor(Source &source, const VideoOverlayClip &clip, double t)
{
    if (!clip.autoFrameFaceCam || clip.mediaKind != VideoOverlayClip::MediaKind::video) {
        source.framing.reset();
        source.shownCrop.reset();
        return clip.sourceCropRect;
    }
    if (!source.framing || !source.framing->serves(clip, m_timeline)) {
        // The callback runs on the framing worker and may come after this object is gone, so it
        // holds the relay and not `this`.
        const std::shared_ptr<Relay> relay = m_relay;
        source.framing = std::make_unique<PreviewFaceFraming>(
            clip, m_timeline, m_options.faceDetector, [relay] { relay->notify(); });
    }
    // The outer optional tells whether the crop is worked out, the inner one whether there is a
    // crop at all. While it is not known, the last shown crop stays, which avoids a jump back to
    // the stored one.
    if (std::optional<std::optional<QRectF>> known = source.framing->cropAt(t))
        source.shownCrop = *known;
    return source.shownCrop ? *source.shownCrop : clip.sourceCropRect;
}

void PreviewOverlayPictures::open(Source &source, const VideoOverlayClip &clip)
{
    // Starts the source over for `clip`. `previousDecoder` is left alone, because frames() moves
    // the old decoder there just before calling this for a new size.
    source.clip = clip;
    source.decoder.reset();
    source.videoFit.reset();
    source.still.reset();
    source.previousStill.reset();
    if (clip.mediaKind == VideoOverlayClip::MediaKind::video) {
        // Copied, because the size callback runs on the decoder's thread while the GUI thread may
        // change the members.
        const QSize canvas = m_canvas;
        const QSize limit = m_options.limit;
        const std::shared_ptr<Relay> relay = m_relay;
        auto videoFit = std::make_shared<VideoFit>();
        source.videoFit = videoFit;
        source.decoder = m_options.decoders(
            pathOf(clip.url),
            [clip, canvas, limit, videoFit](QSize natural) {
                const QSize fit = render::overlayVideoFit(clip, natural, canvas, limit);
                std::lock_guard lock(videoFit->mutex);
                videoFit->natural = natural;
                videoFit->fit = fit;
                return fit;
            },
            [relay] { relay->notify(); });
        return;
    }
    loadStill(source);
}

bool PreviewOverlayPictures::videoNeedsRefit(const Source &source, const VideoOverlayClip &clip) const
{
    if (!source.decoder || !source.videoFit)
        return false;
    QSize natural;
    QSize fit;
    {
        std::lock_guard lock(source.videoFit->mutex);
        natural = source.videoFit->natural;
        fit = source.videoFit->fit;
    }
    if (natural.isEmpty() || fit.isEmpty())
        return false; // not open yet
    return !fitServes(fit, render::overlayVideoFit(clip, natural, m_canvas, m_options.limit));
}

QSize PreviewOverlayPictures::imageFit(const VideoOverlayClip &clip) const
{
    // The limit is raised to at least 1x1, so a limit with a zero side cannot make the fit empty.
    return render::overlayImageFit(clip, m_canvas).boundedTo(m_options.limit.expandedTo(QSize(1, 1)));
}

void PreviewOverlayPictures::loadStill(Source &source)
{
    // Recorded when the load starts, so later calls compare against the size under way and do not
    // start the same load again.
    source.fit = imageFit(source.clip);
    auto still = std::make_shared<Still>();
    source.still = still;
    const QString path = pathOf(source.clip.url);
    const QSize fit = source.fit;
    const std::shared_ptr<Relay> relay = m_relay;
    workerPool()->start([still, path, fit, relay] {
        std::unique_ptr<render::AnimatedOverlayFrames> animation
            = render::AnimatedOverlayFrames::load(path, fit, kAnimationBudget);
        DecodedFramePtr picture;
        if (!animation) {
            QImageReader reader(path);
            // The format is taken from the file's content, so an image with the wrong extension
            // still loads.
            reader.setDecideFormatFromContent(true);
            QImage image;
            if (reader.read(&image) && !image.isNull())
                picture = std::make_shared<const DecodedFrameImage>(
                    DecodedFrameImage { 0, render::fittedOverlayStill(std::move(image), fit) });
        }
        {
            std::lock_guard lock(still->mutex);
            still->animation = std::move(animation);
            still->still = std::move(picture);
            // Set after a failed read too: stillPicture then answers no picture because there is
            // none, not because the load is still running.
            still->loaded = true;
        }
        relay->notify();
    });
}

DecodedFramePtr PreviewOverlayPictures::stillPicture(const std::shared_ptr<Still> &still, double local)
{
    std::unique_lock lock(still->mutex);
    if (!still->loaded)
        return nullptr;
    if (!still->animation)
        return still->still; // none when unreadable
    render::AnimatedOverlayFrames &animation = *still->animation;
    const int index = animation.frameIndex(local);
    // Within one animation frame the same shared picture is handed out again, without another copy
    // or decode.
    if (index == still->shownIndex && still->shown)
        return still->shown;
    if (!animation.decodesOnDemand()) {
        still->shownIndex = index;
        still->shown = std::make_shared<const DecodedFrameImage>(DecodedFrameImage { local, animation.frame(local) });
        return still->shown;
    }
    // One decode at a time. Times asked for meanwhile are not queued; the notice at the end brings
    // a new frames() call, which asks for the frame that is due by then.
    if (!still->decoding) {
        still->decoding = true;
        const std::shared_ptr<Relay> relay = m_relay;
        workerPool()->start([still, local, index, relay] {
            {
                std::lock_guard guard(still->mutex);
                still->shown = std::make_shared<const DecodedFrameImage>(
                    DecodedFrameImage { local, still->animation->frame(local) });
                still->shownIndex = index;
                still->decoding = false;
            }
            relay->notify();
        });
    }
    // Still none until the first frame has been decoded.
    return still->shown;
}

render::OverlayFrames PreviewOverlayPictures::frames(double t, bool isPlaying, const OverlayOverrides &overrides)
{
    render::OverlayFrames out;
    // Sources still in use move from `m_sources` to here; whatever stays behind is destroyed at
    // the end of the call.
    std::map<QUuid, Source> kept;
    for (const VideoOverlayClip &clip : m_overlays) {
        const double local = t - clip.startTime;
        const bool visible = local >= 0 && local <= clip.duration;
        // Sources open ahead of time: with a look-ahead of 1 s, a clip starting at 10 s is opened
        // from 9 s on but returns no picture before 10 s.
        const bool soon = local < 0 && local >= -m_options.lookAhead;
        if (!visible && !soon)
            continue;
        auto found = m_sources.find(clip.id);
        Source source;
        if (found != m_sources.end()) {
            source = std::move(found->second);
            m_sources.erase(found);
        }
        const bool isVideo = clip.mediaKind == VideoOverlayClip::MediaKind::video;
        // Before its start a clip waits at its first used moment: with a start of 10 s and a
        // source start of 3 s, t = 9.5 gives 3 and t = 12 gives 5.
        const double mediaTime = std::max(local, 0.0) + clip.sourceStart;
        if (isVideo) {
            if (videoNeedsRefit(source, clip)) {
                // Drawn at a size the pictures no longer serve: a decoder at the new size
                // starts over from here, the old one's picture shown until then.
                source.previousDecoder = std::move(source.decoder);
                source.sync.reset();
            }
            // Playing is passed on only for a visible clip, so one opened ahead of time does not
            // run before its start.
            const OverlaySync::Step step = source.sync.update(clip.url, clip.mediaKind, isPlaying && visible, mediaTime,
                source.decoder ? std::optional(source.decoder->currentTime()) : std::nullopt);
            if (step.reattach || !source.decoder)
                open(source, clip);
            // The factory gave no decoder. The source is kept without a picture, and the next call
            // tries to open it again.
            if (!source.decoder) {
                kept.emplace(clip.id, std::move(source));
                continue;
            }
            // Applied in this order, so that playback starts from the position just sought.
            if (step.pause)
                source.decoder->pause();
            if (step.seekTo)
                source.decoder->seek(*step.seekTo, step.tolerance);
            if (step.play)
                source.decoder->play();
        } else {
            // An image has no clock of its own, so only `reattach` is used here; stillPicture
            // picks the animation frame from the local time.
            const OverlaySync::Step step = source.sync.update(clip.url, clip.mediaKind, isPlaying, mediaTime, {});
            if (step.reattach || !source.still)
                open(source, clip);
            else if (!fitServes(source.fit, imageFit(clip))) {
                // Set before the load, which takes its path and fit from `source.clip`.
                source.clip = clip;
                source.previousStill = source.still; // shown until the new one is ready
                loadStill(source);
            }
        }
        source.clip = clip;
        // An overlay about to start has its first crop worked out before it shows.
        const std::optional<QRectF> crop = cropFor(source, clip, std::max(t, clip.startTime));
        DecodedFramePtr picture;
        if (visible)
            picture = isVideo ? source.decoder->picture() : stillPicture(source.still, local);
        if (isVideo && source.previousDecoder) {
            // The old decoder closes as soon as the new one has a picture, even while the overlay
            // is not visible.
            if (source.decoder->picture())
                source.previousDecoder.reset();
            else if (visible)
                picture = source.previousDecoder->picture();
        }
        if (!isVideo && source.previousStill) {
            if (picture)
                source.previousStill.reset();
            else if (visible)
                picture = stillPicture(source.previousStill, local);
        }
        kept.emplace(clip.id, std::move(source));
        // Checked after the source is kept, so an overlay without a picture yet is left out of the
        // result but goes on loading.
        if (!picture || picture->image.isNull())
            continue;
        render::OverlayFrame frame { clip, std::move(picture), crop, std::nullopt };
        // Overrides change only the copy of the clip in this result; the stored overlays, and the
        // sizes their pictures are fitted to, stay as they are.
        for (const OverlayOverride &o : overrides) {
            if (o.id != clip.id)
                continue;
            if (o.frame)
                frame.clip.normalizedFrame = *o.frame;
            if (o.fullSize)
                frame.displayScale = 1;
        }
        out.push_back(std::move(frame));
    }
    // Overlays that left (or were removed) close their decoders.
    m_sources = std::move(kept);
    return out;
}

} // namespace ombrix::editor
