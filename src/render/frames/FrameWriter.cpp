#include "render/frames/FrameWriter.h"

#include "capture/CaptureSettings.h"
#include "media/Encoder.h"
#include "media/MediaError.h"
#include "media/Scaler.h"
#include "media/Yuv420Conversion.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/SourceChangeLog.h"
#include "render/ExportError.h"
#include "render/ExportTimeMap.h"
#include "render/frames/PaintingThreads.h"
#include "render/SceneRenderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::render {

using exporting::ExportError;

namespace {

// A converted picture for the encoder, and which canvas frame it holds: the worker's
// (pictures belong to one worker), and the number of that worker's frame (0: unknown),
// so that the worker can convert again only what its canvas changed since.
struct Picture {
    media::Frame frame;
    int worker = -1;
    std::uint64_t shows = 0;
};

// What one compositing worker's pictures are: those not in use, and how many it has.
struct WorkerPictures {
    std::vector<Picture> free;
    int made = 0;
    int limit = 1;
};

// One frame in flight: its source pictures and, once converted, its picture for the
// encoder. (The canvas it is composited on belongs to the worker: it is needed only
// until the conversion, so the frames waiting for the encoder hold none; the converted
// pictures come from the worker's own when the frame is converted and go back once it
// is encoded, so only the frames between conversion and encoder hold one.)
struct Slot {
    qint64 index = 0;
    double t = 0;
    DecodedFramePtr source;
    // Its number in the recording's pictures (0: none).
    std::uint64_t sourceSerial = 0;
    OverlayFrames overlays;
    Picture yuv;
};

// What the stages share. One lock covers every queue (a handful of hand-overs per
// frame); each queue's waiters have their own condition, so a hand-over wakes the one
// stage that waits for it instead of every thread of the pipeline.
struct Pipeline {
    std::mutex mutex;
    std::condition_variable freed; // the decode stage waits for a free slot
    std::condition_variable queued; // compositing workers wait for work
    std::condition_variable finished; // the encoding thread waits for its next frame
    std::condition_variable returned; // a worker waits for one of its pictures
    std::vector<Slot *> free;
    std::vector<WorkerPictures> pictures; // by worker
    std::deque<Slot *> work;
    std::map<qint64, Slot *> done;
    bool decodingFinished = false;
    std::exception_ptr failure;
    std::stop_source halt; // the caller's stop or the first failure

    bool halted() const { return halt.stop_requested(); }

    void fail(std::exception_ptr error)
    {
        {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::move(error);
        }
        wakeAll();
    }

    void wakeAll()
    {
        halt.request_stop();
        // Taking the lock once orders the stop before any waiter's next look at it: a
        // waiter that saw no stop is asleep by now and gets the notification.
        {
            std::lock_guard lock(mutex);
        }
        freed.notify_all();
        queued.notify_all();
        finished.notify_all();
        returned.notify_all();
    }
};

QString temporaryPathBeside(const QString &outputPath)
{
    const QFileInfo info(outputPath);
    return info.dir().filePath(QStringLiteral(".%1.partial-%2.mp4")
                                   .arg(info.completeBaseName(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

} // namespace

void renderVideoFramesAttempt(const SceneRenderSnapshot &snapshot, const exporting::ExportProfile &profile,
    const QString &outputPath, qint64 lower, qint64 upper, bool hardwareAccelerated,
    const std::function<void(qint64)> &progress, std::stop_token stop, const FrameWriterOptions &options)
{
    if (upper <= lower)
        throw ExportError(ExportError::Kind::emptyTimeline);
    if (profile.fps <= 0)
        throw ExportError(ExportError::Kind::writerSetup);
    if (stop.stop_requested())
        throw ExportError(ExportError::Kind::cancelled);
    const int fps = profile.fps;
    media::VideoEncoderSettings settings = exportEncoderSettings(profile);
    settings.threads = options.encoderThreads > 0 ? options.encoderThreads
                                                  : exportEncoderThreads(settings.size, capture::availableCpuCores());
    const QSize size = settings.size;
    const int workers
        = std::max(1, options.workers > 0 ? options.workers : exportCompositingWorkers(capture::availableCpuCores()));
    const ExportHandOver handOver = exportHandOver(size, workers);
    settings.lookaheadBuffer = handOver.lookaheadBuffer;

    QFile::remove(outputPath);
    const QString partial = temporaryPathBeside(outputPath);
    const auto removePartial = [&] { QFile::remove(partial); };

    Pipeline pipeline;
    std::stop_callback onStop(stop, [&] { pipeline.wakeAll(); });

    // A frame for each worker and two waiting: enough to keep every stage busy, few
    // enough that a 1080p export holds little memory.
    const int inFlight = workers + 2;

    std::unique_ptr<VideoSink> sink;
    const ExportTimeMap timeMap(snapshot);
    const auto frameTime
        = [&](qint64 i) { return options.frameTime ? options.frameTime(i) : timeMap.frameTime(i, fps); };

    ClipFrameProvider::Options providerOptions;
    providerOptions.livePictures = inFlight + 3;
    providerOptions.decoderThreads = options.decoderThreads > 0 ? options.decoderThreads : exportDecodeThreads(workers);
    providerOptions.conversionThreads = exportDecodeThreads(workers);
    providerOptions.stop = pipeline.halt.get_token();
    providerOptions.unifiedLayerModel = options.unifiedLayerModel;
    providerOptions.hardware = options.hardwareDecoding;
    providerOptions.changeTiles = SourceChangeLog::kTile;
    // Pictures at the larger of the output and the recording, as the compositor scales them.
    const QSize decodeSize(std::max(size.width(), int(snapshot.videoSize.width())),
        std::max(size.height(), int(snapshot.videoSize.height())));
    // What holds the large pictures until the end (the decoders and their pictures, the
    // compositor, the canvases, the encoder's pictures): with a release it is freed there
    // once the file is in place, each of its many large blocks given back off the
    // caller's path.
    struct Held {
        std::optional<ClipFrameProvider> provider;
        std::optional<FrameCompositor> compositor;
        std::vector<QImage> canvases;
        std::vector<WorkerPictures> pictures;
    };
    auto held = std::make_shared<Held>();
    std::optional<ClipFrameProvider> &provider = held->provider;
    std::optional<OverlayFrameSources> overlaySources;
    std::optional<FrameCompositor> &compositor = held->compositor;
    std::vector<Slot> slotStore(static_cast<std::size_t>(inFlight));
    std::vector<QImage> &canvases = held->canvases;
    canvases.resize(static_cast<std::size_t>(workers));
    // The converted pictures (as many as frames in flight unless the hand-over says
    // otherwise), shared out among the workers: a worker converts into a picture of its
    // own canvas, where only what the canvas changed since needs converting, and waits
    // for one to come back from the encoder when it has made its share (its pictures
    // hold earlier frames, which the encoder takes first).
    const int converted = handOver.convertedPictures > 0 ? handOver.convertedPictures : inFlight;
    pipeline.pictures.resize(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w)
        pipeline.pictures[size_t(w)].limit = std::max(1, converted / workers + (w < converted % workers ? 1 : 0));
    // Where each recording picture differs from the one before, for the workers'
    // canvases to redraw only that.
    SourceChangeLog sourceChanges;
    try {
        provider.emplace(snapshot, decodeSize, fps, lower, upper, options.frameTime, providerOptions);
        if (options.layers.overlays && !snapshot.videoOverlays.isEmpty()) {
            OverlayFrameSources::Options overlayOptions;
            overlayOptions.maxSize = size;
            // Every slot in flight may hold a picture, and auto-framing keeps one more.
            overlayOptions.livePictures = inFlight + 4;
            overlayOptions.stop = pipeline.halt.get_token();
            overlayOptions.faceDetector = options.faceDetector;
            overlaySources.emplace(snapshot, size, fps, lower, upper, frameTime, overlayOptions);
        }
        for (Slot &slot : slotStore)
            pipeline.free.push_back(&slot);
    } catch (...) {
        removePartial();
        throw;
    }

    std::jthread decodeStage([&] {
        try {
            for (qint64 i = lower; i < upper; ++i) {
                if (pipeline.halted())
                    return;
                const double t = frameTime(i);
                DecodedFramePtr source = provider->frame(t);
                const std::uint64_t serial = sourceChanges.add(source);
                OverlayFrames overlays = overlaySources ? overlaySources->frames(i, t) : OverlayFrames();
                Slot *slot = nullptr;
                {
                    std::unique_lock lock(pipeline.mutex);
                    pipeline.freed.wait(lock, [&] { return !pipeline.free.empty() || pipeline.halted(); });
                    if (pipeline.halted())
                        return;
                    slot = pipeline.free.back();
                    pipeline.free.pop_back();
                    slot->index = i;
                    slot->t = t;
                    slot->source = std::move(source);
                    slot->sourceSerial = serial;
                    slot->overlays = std::move(overlays);
                    pipeline.work.push_back(slot);
                }
                pipeline.queued.notify_one();
            }
            {
                std::lock_guard lock(pipeline.mutex);
                pipeline.decodingFinished = true;
            }
            pipeline.queued.notify_all();
        } catch (...) {
            pipeline.fail(std::current_exception());
        }
    });

    // The encoder opens, the compositor draws what every frame shares (the background)
    // and the canvases are made while the decode stage reaches the range's first
    // picture, which may lie a long way after the recording's keyframe before it.
    try {
        if (options.sink) {
            sink = options.sink(partial, settings);
        } else {
            media::EncoderFactory encoders = options.encoders.value_or(media::EncoderFactory());
            sink = openMp4Sink(partial, settings, hardwareAccelerated ? encoders : encoders.softwareOnly());
        }
    } catch (...) {
        pipeline.wakeAll();
        decodeStage = {};
        removePartial();
        throw;
    }
    const media::PixelFormat encoderFormat = sink->inputPixelFormat();
    try {
        compositor.emplace(snapshot, size, fps, lower, upper, options.layers);
        for (QImage &canvas : canvases) {
            canvas = QImage(size, QImage::Format_RGB32);
            if (canvas.isNull())
                throw ExportError(ExportError::Kind::writerSetup);
        }
    } catch (...) {
        pipeline.wakeAll();
        decodeStage = {};
        sink.reset();
        removePartial();
        throw;
    }

    PaintingThreads compositors;
    for (int w = 0; w < workers; ++w) {
        compositors.start([&, w] {
            QImage &canvas = canvases[size_t(w)];
            // The canvas is this worker's alone: a frame copies back only what the last
            // one painted over what lies under the recording, and redraws the recording
            // only where its picture changed since.
            FrameCompositor::CanvasHistory history;
            // This worker's frames so far, and where the last few changed the canvas
            // from the one before (nothing: anywhere).
            std::uint64_t frames = 0;
            std::deque<std::optional<QRegion>> changes;
            constexpr std::size_t kChangesKept = 8;
            try {
                media::Scaler scaler(media::Scaler::Options { media::Scaler::Quality::Fast, 1 });
                for (;;) {
                    Slot *slot = nullptr;
                    {
                        std::unique_lock lock(pipeline.mutex);
                        pipeline.queued.wait(lock,
                            [&] { return !pipeline.work.empty() || pipeline.decodingFinished || pipeline.halted(); });
                        if (pipeline.halted() || pipeline.work.empty())
                            return;
                        slot = pipeline.work.front();
                        pipeline.work.pop_front();
                    }
                    compositor->render(canvas, slot->source.get(), slot->t, &slot->overlays, &history,
                        { &sourceChanges, slot->sourceSerial });
                    slot->source.reset();
                    slot->overlays.clear();
                    ++frames;
                    changes.push_back(history.lastChange());
                    if (changes.size() > kChangesKept)
                        changes.pop_front();
                    // This worker's picture of the latest earlier frame of its canvas, or a
                    // new one while it has fewer than its share.
                    std::optional<Picture> picture;
                    {
                        std::unique_lock lock(pipeline.mutex);
                        WorkerPictures &own = pipeline.pictures[size_t(w)];
                        pipeline.returned.wait(
                            lock, [&] { return !own.free.empty() || own.made < own.limit || pipeline.halted(); });
                        if (pipeline.halted())
                            return;
                        if (own.free.empty()) {
                            ++own.made;
                        } else {
                            const auto best = std::max_element(own.free.begin(), own.free.end(),
                                [](const Picture &a, const Picture &b) { return a.shows < b.shows; });
                            picture.emplace(std::move(*best));
                            own.free.erase(best);
                        }
                    }
                    if (!picture)
                        picture.emplace(Picture { media::Frame::video(size, encoderFormat), w });
                    picture->frame.makeWritable();
                    // Where the canvas changed since the frame the picture holds, if known.
                    std::optional<QRegion> since;
                    if (picture->worker == w && picture->shows > 0 && frames - picture->shows <= changes.size()) {
                        since = QRegion();
                        for (auto it = changes.end() - std::ptrdiff_t(frames - picture->shows); it != changes.end();
                             ++it) {
                            if (!*it) {
                                since.reset();
                                break;
                            }
                            *since += **it;
                        }
                    }
                    if (encoderFormat == media::PixelFormat::Yuv420p && since) {
                        for (const QRect &r : *since)
                            media::convertBgraToYuv420p(
                                canvas.constBits(), int(canvas.bytesPerLine()), size, r, picture->frame);
                    } else if (encoderFormat == media::PixelFormat::Yuv420p) {
                        media::convertBgraToYuv420p(
                            canvas.constBits(), int(canvas.bytesPerLine()), size, picture->frame);
                    } else {
                        scaler.convert(canvas.constBits(), int(canvas.bytesPerLine()), size, media::PixelFormat::Bgra,
                            picture->frame);
                    }
                    picture->shows = encoderFormat == media::PixelFormat::Yuv420p ? frames : 0;
                    slot->yuv = std::move(*picture);
                    {
                        std::lock_guard lock(pipeline.mutex);
                        pipeline.done.emplace(slot->index, slot);
                    }
                    pipeline.finished.notify_one();
                }
            } catch (...) {
                pipeline.fail(std::current_exception());
            }
        });
    }

    const auto stopAll = [&] {
        pipeline.wakeAll();
        decodeStage = {};
        compositors.join();
    };

    try {
        for (qint64 i = lower; i < upper; ++i) {
            Slot *slot = nullptr;
            {
                std::unique_lock lock(pipeline.mutex);
                pipeline.finished.wait(lock, [&] { return pipeline.done.count(i) != 0 || pipeline.halted(); });
                if (pipeline.halted())
                    break;
                slot = pipeline.done.extract(i).mapped();
            }
            media::Frame &picture = slot->yuv.frame;
            picture.setPts(i - lower);
            picture.setTimeBase({ 1, fps });
            picture.setKeyframeRequested(options.keyframeEvery > 0 && i % options.keyframeEvery == 0);
            sink->write(picture);
            {
                std::lock_guard lock(pipeline.mutex);
                Picture done = std::exchange(slot->yuv, Picture());
                pipeline.pictures[size_t(done.worker)].free.push_back(std::move(done));
                pipeline.free.push_back(slot);
            }
            pipeline.freed.notify_one();
            pipeline.returned.notify_all();
            if (progress)
                progress(i);
        }
        if (!pipeline.halted())
            sink->finish();
    } catch (...) {
        pipeline.fail(std::current_exception());
    }
    stopAll();

    std::exception_ptr failure;
    {
        std::lock_guard lock(pipeline.mutex);
        failure = pipeline.failure;
    }
    if (failure || stop.stop_requested()) {
        sink.reset();
        removePartial();
        if (stop.stop_requested())
            throw ExportError(ExportError::Kind::cancelled);
        std::rethrow_exception(failure);
    }
    if (!options.release)
        sink.reset();
    QFile::remove(outputPath);
    if (!QFile::rename(partial, outputPath)) {
        removePartial();
        throw ExportError(ExportError::Kind::writerSetup);
    }
    if (options.release) {
        // The file is written and closed: freeing the encoder's and the decoder's
        // pictures need not hold the caller up.
        options.release->release(std::shared_ptr<VideoSink>(std::move(sink)));
        options.release->release(sourceChanges.takeLast());
        held->pictures = std::move(pipeline.pictures);
        options.release->release(std::move(held));
    }
}

media::VideoEncoderSettings exportEncoderSettings(const exporting::ExportProfile &profile)
{
    const QSizeF even = exporting::ExportProfile::evenPixelSize(profile.size);
    media::VideoEncoderSettings settings;
    settings.codec = media::VideoCodec::H264;
    settings.size = QSize(int(even.width()), int(even.height()));
    settings.frameRate = { profile.fps, 1 };
    settings.timeBase = { 1, profile.fps };
    settings.bitRate = profile.bitrate;
    settings.keyframeInterval = 2 * profile.fps;
    settings.preset = QString::fromLatin1(kExportX264Preset);
    settings.profile = QStringLiteral("high");
    settings.lookaheadBuffer = kExportLookaheadBuffer;
    return settings;
}

ExportHandOver exportHandOver(QSize size, int workers)
{
    ExportHandOver handOver;
    if (workers <= 1 && qint64(size.width()) * size.height() <= qint64(1920) * 1080) {
        handOver.lookaheadBuffer = kExportLoneWorkerLookaheadBuffer;
        handOver.convertedPictures = 1;
    }
    return handOver;
}

int exportEncoderThreads(QSize size, int cores)
{
    const qint64 pixels = qint64(std::max(size.width(), 1)) * std::max(size.height(), 1);
    const int own = std::max(1, cores) * 3 / 2;
    const qint64 budget = qint64(kExportEncoderThreadPictures) * 1920 * 1080 / pixels;
    if (budget >= own)
        return 0;
    return int(std::min<qint64>(own, std::max<qint64>(2, budget)));
}

int exportRangeEncoderThreads(int cores)
{
    return cores == 2 ? 3 : std::max(1, cores);
}

int exportDecodeThreads(int)
{
    return 1;
}

int exportCompositingWorkers(int cores)
{
    if (cores <= 2)
        return 1;
    return std::min(cores, kExportCompositingWorkers);
}

media::VideoCoding exportEncoderCoding(const exporting::ExportProfile &profile, const media::EncoderFactory &encoders)
{
    // On one thread: the parameter sets do not depend on the encoder's threads, and an
    // encoder opened with the export's many threads makes pictures for each of them,
    // while the frame writers' own encoders wait to open.
    media::VideoEncoderSettings settings = exportEncoderSettings(profile);
    settings.threads = 1;
    return media::videoCoding(*encoders.openVideo(settings));
}

void renderFramesAttempt(const FramesAttempt &attempt)
{
    FrameWriterOptions options;
    options.encoders = attempt.encoders;
    // The attempt's cores: the encoder's threads for them, and compositing workers as
    // many of them as pay.
    options.workers = attempt.threads > 0 ? exportCompositingWorkers(attempt.threads) : 0;
    options.encoderThreads = attempt.threads > 0 ? exportRangeEncoderThreads(attempt.threads) : 0;
    options.keyframeEvery = attempt.keyframeEvery;
    options.release = attempt.release;
    options.decoderThreads = attempt.decoderThreads;
    const QSizeF canvas = exporting::ExportProfile::evenPixelSize(attempt.profile.size);
    options.layers = exportLayers(attempt.snapshot, QSize(int(canvas.width()), int(canvas.height())));
    renderVideoFramesAttempt(
        attempt.snapshot, attempt.profile, attempt.outputPath, attempt.frames.start, attempt.frames.end, true,
        [&](qint64 i) {
            if (attempt.frameWritten)
                attempt.frameWritten(int(i));
        },
        attempt.stop, options);
}

} // namespace ombrix::render
