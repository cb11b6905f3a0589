#include "render/pipeline/SceneVideoExporter.h"

#include <QCoroThread>
#include <QThread>
#include <QThreadPool>

#include "capture/CaptureSettings.h"
#include "foundation/Async.h"
#include "foundation/Paths.h"
#include "foundation/ThreadPriority.h"
#include "foundation/WorkerPool.h"
#include "library/TakeFileReference.h"
#include "media/GifConversion.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "model/ClipComposition.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/DesktopWallpaperStore.h"
#include "render/compose/PersonSegmentation.h"
#include "render/ExportError.h"
#include "render/ExportLog.h"
#include "render/ExportSidecarWriter.h"
#include "render/ExportTimeMap.h"
#include "render/FinishedExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace ombrix::render {

using exporting::ExportError;
using exporting::ExportKind;
using exporting::ExportProfile;
using exporting::ExportSettings;
using exporting::lcExport;
using exporting::throwIfCancelled;

namespace {

std::optional<double> probedDuration(const QString &path)
{
    const auto info = media::MediaProbe::probe(path);
    if (!info)
        throw media::MediaError(media::MediaError::Kind::Open, QStringLiteral("Could not read the recording."));
    return info->durationSeconds;
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Removes the job's work files: every file named after its stem, but the kept ones,
// through `release` (after the hand-over for an export's own release), so that their
// unlinks wait on no file system journal before the export's file is handed over.
class WorkFiles {
public:
    WorkFiles(QString folder, QString stemName, BackgroundRelease &release)
        : m_folder(std::move(folder))
        , m_stemName(std::move(stemName))
        , m_release(release)
    {
    }
    ~WorkFiles()
    {
        struct Removal {
            QString folder;
            QString stemName;
            QStringList kept;
            ~Removal()
            {
                const QDir dir(folder);
                for (const QString &name : dir.entryList({ stemName + QStringLiteral("*") }, QDir::Files)) {
                    const QString path = dir.filePath(name);
                    if (!kept.contains(path))
                        QFile::remove(path);
                }
            }
        };
        m_release.release(std::make_shared<const Removal>(Removal { m_folder, m_stemName, m_kept }));
    }
    void keep(const QString &file) { m_kept = { file, exportSidecarPath(file) }; }

private:
    QString m_folder;
    QString m_stemName;
    QStringList m_kept;
    BackgroundRelease &m_release;
};

// The export cache's answer, looked for on a thread of its own while the video's own
// look-ups (its segments' keys and entries, its encoder's coding) go on: whatever
// would render, report or join first waits for it (`proceed`), and an export found
// in the cache stops the rest through `stopToken`. After the answer the thread runs
// `onMiss` when there was none; the destructor waits for it.
class CacheAnswer {
public:
    using Ask = std::function<std::pair<std::optional<exporting::ExportRenderCache::Lookup>, std::optional<QString>>()>;

    CacheAnswer(Ask ask, std::function<void()> onMiss, std::stop_token outer)
        : m_forward(std::move(outer), Forward { &m_stop })
    {
        m_thread = std::jthread([this, ask = std::move(ask), onMiss = std::move(onMiss)] {
            std::optional<exporting::ExportRenderCache::Lookup> lookup;
            std::optional<QString> cached;
            try {
                std::tie(lookup, cached) = ask();
            } catch (...) {
                // Not answered by the cache: the export is made.
                lookup.reset();
                cached.reset();
            }
            const bool served = cached.has_value();
            {
                std::lock_guard lock(m_mutex);
                m_lookup = std::move(lookup);
                m_cached = std::move(cached);
                m_answered = true;
            }
            if (served)
                m_stop.request_stop();
            m_changed.notify_all();
            if (!served && onMiss) {
                try {
                    onMiss();
                } catch (...) {
                    // Only a head start: the render does it again if it must.
                }
            }
        });
    }

    // Waits for the answer: whether the export is still to be made.
    bool proceed()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_answered; });
        return !m_cached;
    }
    // After proceed(): the cached export's file, and the look-up a made one is stored under.
    const std::optional<QString> &cached() const { return m_cached; }
    const std::optional<exporting::ExportRenderCache::Lookup> &lookup() const { return m_lookup; }
    // Stopped by the caller's stop or by a cached export.
    std::stop_token stopToken() const { return m_stop.get_token(); }

private:
    struct Forward {
        std::stop_source *stop;
        void operator()() const { stop->request_stop(); }
    };
    std::stop_source m_stop;
    std::stop_callback<Forward> m_forward;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_answered = false;
    std::optional<exporting::ExportRenderCache::Lookup> m_lookup;
    std::optional<QString> m_cached;
    std::jthread m_thread; // last: joined before the members it uses go
};

} // namespace

SceneVideoExporter::SceneVideoExporter()
    : SceneVideoExporter(Options {})
{
}

SceneVideoExporter::SceneVideoExporter(Options options)
    : m_options(std::move(options))
{
    if (!m_options.recordingDuration)
        m_options.recordingDuration = probedDuration;
    if (!m_options.clock)
        m_options.clock = &Clock::system();
}

QString SceneVideoExporter::temporaryFolder() const
{
    if (m_options.temporaryFolder.isEmpty())
        return Paths::renderTemporaryFolder();
    Paths::ensurePrivateFolder(m_options.temporaryFolder);
    return m_options.temporaryFolder;
}

double SceneVideoExporter::clampedTrimStart(const SceneRenderSnapshot &snapshot, std::optional<double> duration)
{
    const double end = snapshot.clips.isEmpty() ? duration.value_or(0) : model::compositionLength(snapshot.clips);
    if (std::isfinite(end) && end > 0 && !(snapshot.trimStart < end))
        return std::max(end - 0.001, 0.0);
    return snapshot.trimStart;
}

std::optional<double> SceneVideoExporter::mediaEnd(const SceneRenderSnapshot &snapshot,
    std::optional<double> recordingDuration, const std::function<std::optional<double>(const QString &)> &clipDuration)
{
    if (snapshot.clips.isEmpty())
        return recordingDuration;
    const QString recordingName = QFileInfo(snapshot.videoURL.toLocalFile()).fileName();
    const QString folder = snapshot.clipBaseDirectory.toLocalFile();
    QHash<QString, std::optional<double>> durations;
    const auto durationOf = [&](const QString &sourceFile) -> std::optional<double> {
        if (sourceFile == recordingName || folder.isEmpty())
            return recordingDuration;
        const auto known = durations.constFind(sourceFile);
        if (known != durations.cend())
            return *known;
        std::optional<double> seconds;
        if (clipDuration) {
            if (const std::optional<QString> path = library::resolveInTakeFolder(folder, sourceFile)) {
                try {
                    seconds = clipDuration(*path);
                } catch (...) {
                    // Not readable here: the frame stage decides what the clip shows.
                }
            }
        }
        durations.insert(sourceFile, seconds);
        return seconds;
    };
    double offset = 0;
    std::optional<double> end;
    for (const model::Clip &clip : snapshot.clips) {
        offset += clip.headOffset;
        double held = clip.length();
        if (const std::optional<double> duration = durationOf(clip.sourceFile); duration && std::isfinite(*duration))
            held = std::clamp(*duration - clip.sourceStart, 0.0, held);
        if (held > 0)
            end = offset + held;
        offset += clip.length();
    }
    return end;
}

QCoro::Task<QString> SceneVideoExporter::exportVideo(SceneRenderSnapshot snapshot, ExportKind kind,
    ExportSettings settings, RenderProgressCallback progress, std::stop_token stop)
{
    auto job
        = [this, snapshot = std::move(snapshot), kind, settings = std::move(settings), progress = std::move(progress),
              stop = std::move(stop)] { return exportFile(snapshot, kind, settings, progress, stop); };
    auto running = runOnWorker(std::move(job));
    co_return co_await std::move(running);
}

QCoro::Task<void> SceneVideoExporter::prewarmCache(
    SceneRenderSnapshot snapshot, ExportKind kind, ExportSettings settings, std::stop_token stop)
{
    if (kind == ExportKind::gif)
        co_return;
    // Not from the niced thread below: a pool thread it started would stay niced.
    startSharedPoolThreads();
    std::unique_ptr<QThread> thread(QThread::create([this, &snapshot, kind, &settings, stop] {
        lowerCurrentThreadPriority();
        try {
            const QString file = exportFile(snapshot, kind, settings, {}, stop);
            QFile::remove(file);
            QFile::remove(exportSidecarPath(file));
        } catch (...) {
            // A pre-render that cannot finish leaves the caches as they were.
        }
    }));
    thread->start();
    auto finishing = qCoro(thread.get()).waitForFinished();
    co_await std::move(finishing);
}

QString SceneVideoExporter::exportFile(const SceneRenderSnapshot &input, ExportKind kind,
    const ExportSettings &settings, const RenderProgressCallback &progress, std::stop_token stop)
{
    auto report = [&progress](const QString &message, double fraction) {
        if (progress)
            progress(message, fraction);
    };
    // Gone last: what the video's render is done with is freed once the file is
    // handed over.
    BackgroundRelease renderedWith(BackgroundRelease::When::afterHandOver);
    throwIfCancelled(stop);

    // The recording must be readable before anything else happens.
    const std::optional<double> duration = m_options.recordingDuration(input.videoURL.toLocalFile());
    SceneRenderSnapshot snapshot = input;
    snapshot.trimStart = clampedTrimStart(input, duration);
    // An edit may outlast its media (a file cut short after the edit was saved): the
    // export ends where the media does rather than showing bare background.
    if (const std::optional<double> end = mediaEnd(snapshot, duration, m_options.recordingDuration);
        end && *end > snapshot.trimStart && snapshot.trimEnd - *end > kMediaEndTolerance) {
        qCWarning(lcExport).noquote() << QStringLiteral("the recording ends at %1 s, before the edit's end at %2 s; "
                                                        "the export ends there")
                                             .arg(*end, 0, 'f', 2)
                                             .arg(snapshot.trimEnd, 0, 'f', 2);
        snapshot.trimEnd = *end;
    }
    const double span = snapshot.trimEnd - snapshot.trimStart;
    if (!(span > 0))
        throw ExportError(ExportError::Kind::emptyTimeline);

    const ExportProfile profile
        = exporting::profile(kind, settings, span, snapshot.sourceSizeWithoutBackground(), false);

    const QString folder = temporaryFolder();
    const auto askCache
        = [&]() -> std::pair<std::optional<exporting::ExportRenderCache::Lookup>, std::optional<QString>> {
        std::optional<exporting::ExportRenderCache::Lookup> lookup;
        try {
            lookup = m_options.cache->lookup(snapshot, kind, settings, profile);
        } catch (const std::exception &error) {
            qCInfo(lcExport).noquote()
                << QStringLiteral("export cache unavailable (%1)").arg(QString::fromUtf8(error.what()));
            return {};
        }
        try {
            return { lookup, m_options.cache->materialize(*lookup, kind, folder) };
        } catch (const std::exception &error) {
            qCInfo(lcExport).noquote()
                << QStringLiteral("export cache copy failed (%1)").arg(QString::fromUtf8(error.what()));
        }
        return { lookup, std::nullopt };
    };
    // The wallpaper every frame writer of this export draws on is made (once per size,
    // for the process) ahead of the writers, which then find it made or wait for it
    // drawing. With four cores or more it is drawn from the start, on the worker pool,
    // while the caches are looked through (an export served from the cache does not
    // wait for it); on fewer, where no core is idle for it, once the export is known to
    // be made, while the segment cache is looked through.
    const QSizeF even = ExportProfile::evenPixelSize(profile.size);
    const QSize canvas(int(even.width()), int(even.height()));
    // With the caches, the picture drawn by an earlier export is read back from beside
    // them instead of drawn again.
    std::optional<DesktopWallpaperStore> wallpapers;
    if (m_options.cache)
        wallpapers.emplace(QFileInfo(m_options.cache->folder()).absolutePath() + QStringLiteral("/WallpaperCache"));
    const auto drawWallpaper = [canvas, wallpapers](const SceneRenderSnapshot &shown) {
        if (shown.background == model::BackgroundStyle::none)
            return;
        DesktopBackgroundRenderer::exportImage(
            shown.background, shown.customBackgroundURL, canvas, wallpapers ? &*wallpapers : nullptr);
    };
    QThreadPool *const pool = workerPool();
    const bool drawnAhead = pool && capture::availableCpuCores() >= kWorkAheadCores
        && snapshot.background != model::BackgroundStyle::none;
    if (drawnAhead) {
        pool->start([drawWallpaper, shown = snapshot] {
            try {
                drawWallpaper(shown);
            } catch (...) {
                // Only a head start: the render draws it if it must.
            }
        });
    }
    const auto prepare = [&] {
        logBackgroundBlurAvailability(snapshot);
        if (!drawnAhead)
            drawWallpaper(snapshot);
    };
    std::optional<CacheAnswer> answer;
    std::future<void> prepared;
    if (m_options.cache)
        answer.emplace(askCache, prepare, stop);
    else
        prepared = std::async(std::launch::async, [&prepare] {
            try {
                prepare();
            } catch (...) {
                // Only a head start: the render does it again if it must.
            }
        });
    const auto served = [&] {
        report(QStringLiteral("Using cached export"), 1.0);
        return *answer->cached();
    };
    // The video's look-ups run while the export cache answers; what the render reports
    // (the segmented render reports before it renders or joins) waits for that answer
    // and is dropped when the export came from the cache.
    const std::function<bool()> proceed = [&answer] { return !answer || answer->proceed(); };
    const RenderProgressCallback renderProgress = [&](const std::optional<QString> &message, double fraction) {
        if (proceed() && progress)
            progress(message, fraction);
    };
    const std::stop_token renderStop = answer ? answer->stopToken() : stop;
    const std::optional<exporting::ExportRenderCache::Lookup> noLookup;
    const auto cacheLookup = [&]() -> const std::optional<exporting::ExportRenderCache::Lookup> & {
        return answer ? answer->lookup() : noLookup;
    };

    const QString stemName
        = QStringLiteral("Ombrix-%1-%2")
              .arg(model::rawValue(kind), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString stem = folder + QLatin1Char('/') + stemName;
    const QString videoOnly = stem + QStringLiteral(".video-only.mp4");
    WorkFiles work(folder, stemName, renderedWith);
    auto storeFinished = [&](const QString &file) {
        if (!m_options.cache)
            return file;
        return exporting::storeFinishedExport(file, cacheLookup(), *m_options.cache, stop);
    };

    QString result;
    if (kind != ExportKind::gif) {
        try {
            renderVideo(snapshot, kind, profile, videoOnly, renderProgress, renderStop, proceed, &renderedWith);
        } catch (...) {
            if (!stop.stop_requested() && !proceed())
                return served();
            throw;
        }
        if (!proceed())
            return served();
        throwIfCancelled(stop);
        // The video-only file is removed with the other work files.
        result = m_options.stages.soundtrack(SoundtrackRequest {
            snapshot, kind, videoOnly, stem, progress, storeFinished, stop, profile.fps, [](const QString &) {} });
    } else {
        if (!proceed())
            return served();
        throwIfCancelled(stop);
        const QString gif = stem + QStringLiteral(".gif");
        const ExportStages &stages = m_options.stages;
        const bool inProcess = stages.convertToGif && stages.gifFiltersAvailable && stages.gifFiltersAvailable();
        const std::optional<QString> ffmpeg
            = stages.locateTool && stages.runTool ? stages.locateTool(QStringLiteral("ffmpeg")) : std::nullopt;
        if (!inProcess && !ffmpeg) {
            stages.renderGif(GifRender { snapshot, profile, gif, progress, stop });
        } else {
            renderVideo(snapshot, kind, profile, videoOnly, progress, stop);
            bool converted = false;
            if (inProcess) {
                try {
                    stages.convertToGif(GifConversion { videoOnly, gif, profile, QString(), stop });
                    converted = true;
                } catch (const std::exception &error) {
                    if (!ffmpeg || stop.stop_requested() || exporting::isCancellation(error))
                        throw;
                    qCWarning(lcExport).noquote()
                        << QStringLiteral("GIF conversion failed (%1); converting with ffmpeg")
                               .arg(QString::fromUtf8(error.what()));
                }
            }
            if (!converted) {
                QFile::remove(gif);
                try {
                    stages.runTool(*ffmpeg,
                        media::gifProgramArguments(videoOnly, gif, profile.fps, int(profile.size.width())), stop);
                } catch (...) {
                    QFile::remove(gif);
                    throwIfCancelled(stop); // a stopped program ends the export as cancelled
                    throw;
                }
            }
            QFile::remove(videoOnly);
        }
        throwIfCancelled(stop);
        report(QStringLiteral("GIF exported"), 1.0);
        result = storeFinished(gif);
    }
    throwIfCancelled(stop);
    work.keep(result);
    return result;
}

void SceneVideoExporter::renderVideo(const SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
    const QString &videoOnlyPath, const RenderProgressCallback &progress, std::stop_token stop,
    const std::function<bool()> &proceed, BackgroundRelease *release)
{
    // Nothing renders before `proceed` says the video is still wanted.
    const auto mayRender = [&] {
        if (proceed && !proceed())
            throw ExportError(ExportError::Kind::cancelled);
        throwIfCancelled(stop);
    };
    const int fps = std::max(profile.fps, 1);
    const int frameCount = ExportTimeMap(snapshot).frameCount(fps);
    const int segmentFrames = std::max(2 * fps, fps);

    if (segmentFrames < frameCount) {
        try {
            RangeRenderer renderRange = [&](const QString &path, FrameRange frames,
                                            const std::function<void(int)> &frameWritten, const RangeOptions &range) {
                // A re-export's edited stretch starts its catch-up while the export cache
                // is asked: a cached export stops it through the range's stop token.
                if (range.beforeCacheAnswer)
                    throwIfCancelled(range.stop);
                else
                    mayRender();
                renderFramesHardwareFirst(snapshot, profile, path, frames, frameWritten, range.stop, range.threads,
                    range.keyframeEvery, range.release, range.decoderThreads);
            };
            auto encoderCoding = [&]() -> std::optional<media::VideoCoding> {
                if (!m_options.stages.encoderCoding)
                    return std::nullopt;
                // The encoder the frames open first: a hardware one when there is one.
                const media::EncoderFactory hardware = m_options.encoders.hardwareOnly();
                const bool hasHardware = !hardware.candidates(media::VideoCodec::H264).empty();
                try {
                    return m_options.stages.encoderCoding(
                        profile, hasHardware ? hardware : m_options.encoders.softwareOnly());
                } catch (const std::exception &) {
                    if (!hasHardware)
                        return std::nullopt;
                }
                try {
                    return m_options.stages.encoderCoding(profile, m_options.encoders.softwareOnly());
                } catch (const std::exception &) {
                    return std::nullopt;
                }
            };
            m_options.stages.segmentedRender(SegmentedRender { snapshot, kind, profile, videoOnlyPath, frameCount,
                segmentFrames, progress, renderRange, stop, encoderCoding, release });
            throwIfCancelled(stop);
            return;
        } catch (...) {
            if (stop.stop_requested() || exporting::isCancellation(std::current_exception()))
                throw ExportError(ExportError::Kind::cancelled);
            if (progress)
                progress(QStringLiteral("Segment cache unavailable; rendering full video"), 0.0);
            QFile::remove(videoOnlyPath);
        }
    }

    mayRender();
    const qint64 startedMs = m_options.clock->nowMs();
    Clock *clock = m_options.clock;
    auto frameWritten = [&](int index) {
        if (!progress)
            return;
        const double elapsed = double(clock->nowMs() - startedMs) / 1000.0;
        if (const auto report = frameProgressReport(index, fps, frameCount, elapsed))
            progress(report->message, report->fraction);
    };
    renderFramesHardwareFirst(snapshot, profile, videoOnlyPath, FrameRange { 0, frameCount }, frameWritten, stop);
}

void SceneVideoExporter::renderFramesHardwareFirst(const SceneRenderSnapshot &snapshot, const ExportProfile &profile,
    const QString &outputPath, FrameRange frames, const std::function<void(int)> &frameWritten, std::stop_token stop,
    int threads, int keyframeEvery, BackgroundRelease *release, int decoderThreads)
{
    const media::EncoderFactory software = m_options.encoders.softwareOnly();
    const media::EncoderFactory hardware = m_options.encoders.hardwareOnly();
    if (!hardware.candidates(media::VideoCodec::H264).empty()) {
        try {
            m_options.stages.framesAttempt(FramesAttempt { snapshot, profile, outputPath, frames, hardware,
                frameWritten, stop, threads, keyframeEvery, release, decoderThreads });
            return;
        } catch (...) {
            if (stop.stop_requested() || exporting::isCancellation(std::current_exception()))
                throw ExportError(ExportError::Kind::cancelled);
            qCWarning(lcExport).noquote() << QStringLiteral("hardware encode failed (%1); retrying on software encoder")
                                                 .arg(errorText(std::current_exception()));
        }
    }
    throwIfCancelled(stop);
    try {
        m_options.stages.framesAttempt(FramesAttempt { snapshot, profile, outputPath, frames, software, frameWritten,
            stop, threads, keyframeEvery, release, decoderThreads });
    } catch (...) {
        if (stop.stop_requested())
            throw ExportError(ExportError::Kind::cancelled);
        throw;
    }
}

} // namespace ombrix::render
