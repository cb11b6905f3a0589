#include "render/pipeline/SegmentedRender.h"

#include "capture/CaptureSettings.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "media/RecordingJoiner.h"
#include "render/ExportError.h"
#include "render/ExportLog.h"
#include "render/SegmentRenderProgressCounter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::render {

using exporting::ExportError;
using exporting::SegmentRenderCache;

namespace {

struct SegmentFile {
    QString path;
    media::VideoCoding coding;
};

QString workPath(const QString &folder, int index)
{
    return QStringLiteral("%1/Ombrix-segment-%2-%3.mp4")
        .arg(folder)
        .arg(index)
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

struct RemoveFiles {
    QStringList paths;
    ~RemoveFiles()
    {
        for (const QString &path : std::as_const(paths))
            QFile::remove(path);
    }
};

// Stores one rendered segment and hands back the cache's own file.
SegmentFile storeSegment(SegmentRenderCache &cache, const QString &work, const SegmentRenderCache::Lookup &lookup)
{
    cache.store(work, lookup);
    std::optional<SegmentRenderCache::CachedSegment> stored = cache.cachedSegment(lookup);
    if (!stored)
        throw ExportError(ExportError::Kind::writerSetup);
    return SegmentFile { std::move(stored->path), std::move(stored->coding) };
}

// Renders a run of consecutive missing segments in one piece (keyframes forced at
// their starts), cuts it into the segments, stores them and hands back the cache's
// files. No work file outlives the call.
QList<std::pair<QString, SegmentFile>> renderRun(const SegmentedRender &render, SegmentRenderCache &cache,
    const QString &folder, const QList<SegmentRenderCache::Lookup> &run, SegmentRenderProgressCounter &counter,
    std::stop_token stop, int threads, int decoderThreads, bool beforeCacheAnswer, BackgroundRelease &release)
{
    RemoveFiles work;
    const FrameRange frames { run.first().segment.startFrame, run.last().segment.endFrame };
    const QString whole = workPath(folder, run.first().segment.index);
    QFile::remove(whole);
    work.paths.append(whole);
    render.renderRange(
        whole, frames, [&counter](int) { counter.recordRenderedFrame(); },
        RangeOptions {
            stop, threads, run.size() > 1 ? render.segmentFrames : 0, &release, decoderThreads, beforeCacheAnswer });
    exporting::throwIfCancelled(stop);

    QList<std::pair<QString, SegmentFile>> stored;
    if (run.size() == 1) {
        stored.append({ run.first().key, storeSegment(cache, whole, run.first()) });
        return stored;
    }
    std::vector<media::VideoSegmentFile> parts;
    for (const SegmentRenderCache::Lookup &lookup : run) {
        parts.push_back(
            media::VideoSegmentFile { workPath(folder, lookup.segment.index), lookup.segment.frameCount() });
        work.paths.append(parts.back().path);
    }
    media::splitVideoAtKeyframes(whole, media::Rational { render.profile.fps, 1 }, parts);
    QFile::remove(whole);
    for (qsizetype i = 0; i < run.size(); ++i) {
        exporting::throwIfCancelled(stop);
        stored.append({ run.at(i).key, storeSegment(cache, parts[size_t(i)].path, run.at(i)) });
        QFile::remove(parts[size_t(i)].path);
    }
    return stored;
}

// The runs of consecutive missing segments, at most `concurrency` at a time. The first
// failure stops the others (through their shared stop source) and is thrown once all
// have ended.
QHash<QString, SegmentFile> renderMissingSegments(const SegmentedRender &render, SegmentRenderCache &cache,
    const QString &folder, const QList<QList<SegmentRenderCache::Lookup>> &runs, SegmentRenderProgressCounter &counter,
    int concurrency, int threadsEach, int decoderThreads, bool beforeCacheAnswer, BackgroundRelease &release)
{
    QHash<QString, SegmentFile> table;
    if (runs.isEmpty())
        return table;
    std::stop_source group;
    std::stop_callback forward(render.stop, [&group] { group.request_stop(); });
    std::mutex mutex;
    qsizetype next = 0;
    std::exception_ptr firstFailure;

    auto work = [&] {
        while (true) {
            QList<SegmentRenderCache::Lookup> run;
            {
                std::lock_guard lock(mutex);
                if (firstFailure || group.stop_requested() || next >= runs.size())
                    return;
                run = runs.at(next++);
            }
            try {
                const auto files = renderRun(render, cache, folder, run, counter, group.get_token(), threadsEach,
                    decoderThreads, beforeCacheAnswer, release);
                std::lock_guard lock(mutex);
                for (const auto &[key, file] : files)
                    table.insert(key, file);
            } catch (...) {
                {
                    std::lock_guard lock(mutex);
                    if (!firstFailure)
                        firstFailure = std::current_exception();
                }
                group.request_stop();
                return;
            }
        }
    };
    const int workers = std::max(1, std::min<int>(concurrency, int(runs.size())));
    {
        std::vector<std::jthread> threads;
        threads.reserve(size_t(workers - 1));
        for (int i = 1; i < workers; ++i)
            threads.emplace_back(work);
        work();
    }
    if (firstFailure) {
        // A stop of the whole export ends it as cancelled whatever a segment threw.
        exporting::throwIfCancelled(render.stop);
        std::rethrow_exception(firstFailure);
    }
    exporting::throwIfCancelled(render.stop);
    return table;
}

// The segments `wanted` picks, each key once (and none `queued` holds already, which
// then holds them too), in runs of neighbours.
QList<QList<SegmentRenderCache::Lookup>> runsOfNeighbours(const QList<SegmentRenderCache::Lookup> &lookups,
    QSet<QString> &queued, const std::function<bool(const SegmentRenderCache::Lookup &)> &wanted)
{
    QList<QList<SegmentRenderCache::Lookup>> runs;
    int previousIndex = -2;
    for (const SegmentRenderCache::Lookup &lookup : lookups) {
        if (queued.contains(lookup.key) || !wanted(lookup))
            continue;
        queued.insert(lookup.key);
        if (runs.isEmpty() || lookup.segment.index != previousIndex + 1)
            runs.append(QList<SegmentRenderCache::Lookup> {});
        runs.last().append(lookup);
        previousIndex = lookup.segment.index;
    }
    return runs;
}

// Reports held back until open(), then passed on in their order; later ones pass
// straight on. Delivered under a lock, one at a time.
class HeldReports {
public:
    explicit HeldReports(RenderProgressCallback out)
        : m_out(std::move(out))
    {
    }

    void report(const std::optional<QString> &message, double fraction)
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            m_held.push_back({ message, fraction });
        else if (m_out)
            m_out(message, fraction);
    }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        for (const auto &[message, fraction] : m_held) {
            if (m_out)
                m_out(message, fraction);
        }
        m_held.clear();
    }

private:
    RenderProgressCallback m_out;
    std::mutex m_mutex;
    bool m_open = false;
    std::vector<std::pair<std::optional<QString>, double>> m_held;
};

} // namespace

int segmentRenderConcurrency(int processors, QSizeF outputSize)
{
    if (std::max(outputSize.width(), outputSize.height()) >= 3000)
        return 2;
    if (processors <= 1)
        return 1;
    if (processors <= 5)
        return processors / 2;
    return 3;
}

int loneRunDecoderThreads(int threads, qint64 runFrames, int segmentFrames)
{
    if (runFrames <= 0 || runFrames > qint64(kShortRunSegments) * std::max(segmentFrames, 1))
        return 0;
    const int quarter = std::min(threads / 4, 4);
    return quarter >= 2 ? quarter : 0;
}

void renderSegmentedVideo(const SegmentedRender &render, const SegmentedRenderOptions &options)
{
    SegmentRenderCache &cache = options.cache ? *options.cache : SegmentRenderCache::shared();
    auto report = [&render](const QString &message, double fraction) {
        if (render.progress)
            render.progress(message, fraction);
    };
    exporting::throwIfCancelled(render.stop);
    // Declared first, gone last: what the renders let go is freed while the segments
    // are joined, or after the export when its caller gave a release.
    BackgroundRelease own;
    BackgroundRelease &release = render.release ? *render.release : own;

    // Segments are joined only with segments of the coding this export's encoder has;
    // an encoder is opened to learn it while the cache is looked through.
    std::future<std::optional<media::VideoCoding>> encoderCoding = std::async(std::launch::async,
        [&render] { return render.encoderCoding ? render.encoderCoding() : std::optional<media::VideoCoding> {}; });
    const QList<SegmentRenderCache::Lookup> lookups
        = cache.lookup(render.snapshot, render.kind, render.profile, render.frameCount, render.segmentFrames);
    if (lookups.size() < 2)
        throw ExportError(ExportError::Kind::writerSetup);

    const int processors = options.processors > 0 ? options.processors : capture::availableCpuCores();
    const QString folder = options.temporaryFolder.isEmpty() ? Paths::renderTemporaryFolder() : options.temporaryFolder;
    // Renders runs of missing segments (see renderMissingSegments) with a frame counter
    // of their own, which counts every other segment as cached.
    const auto renderRuns = [&](const QList<QList<SegmentRenderCache::Lookup>> &runs,
                                const RenderProgressCallback &progress, bool beforeCacheAnswer) {
        qint64 frames = 0;
        for (const QList<SegmentRenderCache::Lookup> &run : runs)
            frames += run.last().segment.endFrame - run.first().segment.startFrame;
        const int concurrency = std::min<int>(
            segmentRenderConcurrency(processors, render.profile.size), int(std::max<qsizetype>(runs.size(), 1)));
        const int threadsEach = std::max(1, processors / concurrency);
        const int decoderThreads
            = runs.size() == 1 ? loneRunDecoderThreads(threadsEach, frames, render.segmentFrames) : 0;
        Paths::ensurePrivateFolder(folder);
        SegmentRenderProgressCounter counter(render.frameCount - frames, render.frameCount, frames, render.profile.fps,
            Clock::system().nowMs(), progress);
        return renderMissingSegments(
            render, cache, folder, runs, counter, concurrency, threadsEach, decoderThreads, beforeCacheAnswer, release);
    };

    // When the segments that have no entry at all are one run of neighbours (the one
    // edited stretch of a re-export, or all of a first export) it renders at once,
    // while the other entries are read and the encoder's coding is learnt, and on four
    // cores or more while the export cache is asked for the whole export (a cached
    // export stops it; on fewer no core is idle for it); its reports wait for the one
    // saying how many segments are reused. (An entry found unusable then renders
    // apart; with several such runs nothing starts early, so that runs stay whole.)
    QSet<QString> queued;
    QList<QList<SegmentRenderCache::Lookup>> absent = runsOfNeighbours(lookups, queued,
        [](const SegmentRenderCache::Lookup &lookup) { return !QFileInfo(lookup.outputPath).isFile(); });
    if (absent.size() > 1) {
        absent.clear();
        queued.clear();
    }
    HeldReports held(render.progress);
    std::future<QHash<QString, SegmentFile>> early;
    if (!absent.isEmpty()) {
        early = std::async(std::launch::async, [&] {
            return renderRuns(
                absent,
                [&held](const std::optional<QString> &message, double fraction) { held.report(message, fraction); },
                processors >= kWorkAheadCores);
        });
    }

    // Each entry is read once, whichever segments share its key.
    QHash<QString, std::optional<SegmentRenderCache::CachedSegment>> entries;
    for (const SegmentRenderCache::Lookup &lookup : lookups) {
        exporting::throwIfCancelled(render.stop);
        if (!queued.contains(lookup.key) && !entries.contains(lookup.key))
            entries.insert(lookup.key, cache.cachedSegment(lookup));
    }
    const std::optional<media::VideoCoding> reference = encoderCoding.get();

    QHash<QString, SegmentFile> table;
    qint64 cachedFrames = 0;
    int found = 0;
    for (const SegmentRenderCache::Lookup &lookup : lookups) {
        const auto entry = entries.constFind(lookup.key);
        if (entry == entries.constEnd() || !*entry || (reference && (*entry)->coding != *reference))
            continue; // rendered (again, over another encoder's segment)
        table.insert(lookup.key, SegmentFile { (*entry)->path, (*entry)->coding });
        ++found;
        cachedFrames += lookup.segment.frameCount();
    }
    const qsizetype total = lookups.size();
    if (cachedFrames >= 1)
        report(QStringLiteral("Reusing %1/%2 rendered segments").arg(found).arg(total),
            std::min(double(cachedFrames) / double(render.frameCount), 0.98));
    held.open();
    // The reused segments' files are opened while the missing ones render, so that the
    // join only copies packets.
    media::VideoSegmentsOpenedAhead ahead;
    std::future<void> openedAhead;
    if (early.valid()) {
        std::vector<QString> paths;
        for (const SegmentRenderCache::Lookup &lookup : lookups) {
            if (const auto it = table.constFind(lookup.key); it != table.constEnd())
                paths.push_back(it->path);
        }
        openedAhead = std::async(std::launch::async, [&ahead, paths = std::move(paths), stop = render.stop] {
            for (const QString &path : paths) {
                if (stop.stop_requested())
                    return;
                ahead.open(path);
            }
        });
        const QHash<QString, SegmentFile> rendered = early.get();
        for (auto it = rendered.constBegin(); it != rendered.constEnd(); ++it)
            table.insert(it.key(), it.value());
    }

    // Missing segments in runs of neighbours: a run renders in one piece and is cut
    // apart, so a first export costs what a render in one piece costs. (Those with an
    // entry that cannot be reused render here, after the absent ones.)
    const QList<QList<SegmentRenderCache::Lookup>> runs = runsOfNeighbours(
        lookups, queued, [&table](const SegmentRenderCache::Lookup &lookup) { return !table.contains(lookup.key); });
    if (!runs.isEmpty()) {
        const QHash<QString, SegmentFile> rendered = renderRuns(runs, render.progress, false);
        for (auto it = rendered.constBegin(); it != rendered.constEnd(); ++it)
            table.insert(it.key(), it.value());
    }

    std::vector<media::VideoSegmentFile> files;
    std::optional<media::VideoCoding> coding = reference;
    for (const SegmentRenderCache::Lookup &lookup : lookups) {
        const auto it = table.constFind(lookup.key);
        if (it == table.constEnd())
            throw ExportError(ExportError::Kind::writerSetup);
        // A segment of another coding (a software retry) cannot continue the track.
        if (coding && it->coding != *coding)
            throw ExportError(ExportError::Kind::writerSetup);
        coding = it->coding;
        files.push_back(media::VideoSegmentFile { it->path, lookup.segment.frameCount() });
    }

    if (openedAhead.valid())
        openedAhead.get();
    report(QStringLiteral("Assembling rendered segments"), 0.98);
    // The output is the export's own work file: written where it stays.
    media::joinVideoSegments(files, media::Rational { render.profile.fps, 1 }, render.outputPath, render.stop, &ahead,
        media::JoinedFileWrite::inPlace);
    exporting::throwIfCancelled(render.stop);
    report(QStringLiteral("MP4 video assembled from %1 segments").arg(total), 1.0);
}

std::function<void(const SegmentedRender &)> segmentedRenderStage(SegmentedRenderOptions options)
{
    return [options](const SegmentedRender &render) { renderSegmentedVideo(render, options); };
}

} // namespace ombrix::render
