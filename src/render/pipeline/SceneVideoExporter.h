#pragma once

#include "foundation/Clock.h"
#include "media/EncoderFactory.h"
#include "render/ExportPresets.h"
#include "render/ExportRenderCache.h"
#include "render/ExportStages.h"
#include "render/RenderProgress.h"
#include "render/SceneRenderSnapshot.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace ombrix::render {

// The renderer's one entry: a snapshot becomes a finished file in the private render
// folder, an MP4 with its ".kova.json" companion or a GIF without one. An unchanged
// export is copied from the finished-export cache instead of rendered.
//
// The job: read the recording's duration (an unreadable recording fails first);
// move a trim that starts at or after the timeline's end to 1 ms before it; refuse
// an empty span ("Nothing to export.") before any cache access; resolve the
// profile; look up the cache; on a hit report "Using cached export" at 1.0; else
// render the silent video (one piece up to two seconds of output, segmented
// beyond, one piece again when the segmented render fails), add the soundtrack, or
// write the GIF, and store the result in the cache.
//
// Every frame encoding tries the hardware encoders first and retries once on
// software, logging "hardware encode failed (<error>); retrying on software
// encoder" once; without hardware candidates the one attempt is software and nothing
// is logged. A stop request ends the job with the export error's cancelled kind:
// no software retry, no one-piece fall-back, no log line.
//
// The job removes every file it wrote except the one it returns and that file's
// companion, also when it fails. One exporter runs one job at a time.
class SceneVideoExporter {
public:
    struct Options {
        ExportStages stages = ExportStages::standard();
        media::EncoderFactory encoders;
        // Null: exports go uncached.
        exporting::ExportRenderCache *cache = &exporting::ExportRenderCache::shared();
        // Empty: Paths::renderTemporaryFolder().
        QString temporaryFolder;
        Clock *clock = &Clock::system();
        // The recording's duration in seconds (nothing when it has none); throws when
        // the file cannot be read. Empty: the media layer's probe.
        std::function<std::optional<double>(const QString &path)> recordingDuration;
    };

    SceneVideoExporter();
    explicit SceneVideoExporter(Options options);

    // The job, blocking: call it on a worker thread. `progress` may be empty (a
    // prewarm run reports nothing); it is called from render threads.
    QString exportFile(const SceneRenderSnapshot &snapshot, exporting::ExportKind kind,
        const exporting::ExportSettings &settings, const RenderProgressCallback &progress, std::stop_token stop);

    // The same job awaited from the GUI thread; it runs on a worker.
    QCoro::Task<QString> exportVideo(SceneRenderSnapshot snapshot, exporting::ExportKind kind,
        exporting::ExportSettings settings, RenderProgressCallback progress, std::stop_token stop);

    // Renders the snapshot only to fill the caches (the editor's background
    // pre-render): on a thread of background priority (kBackgroundNice, inherited by
    // the render's own threads), without progress, the rendered file
    // and its companion removed afterwards. A GIF is never pre-warmed. Never throws: a
    // failure or a stop request (honoured at the next frame) leaves no file and the
    // caches as they were.
    QCoro::Task<void> prewarmCache(SceneRenderSnapshot snapshot, exporting::ExportKind kind,
        exporting::ExportSettings settings, std::stop_token stop);

    // The silent video of the snapshot for `profile` at `videoOnlyPath`. When given,
    // `proceed` is asked (and may block) before any frame renders: false ends the
    // render as cancelled (a segmented render's stretch that may start before the
    // export cache answers, RangeOptions::beforeCacheAnswer, asks `stop` instead, which
    // a cached export requests), and `release` takes what a segmented render is done with.
    void renderVideo(const SceneRenderSnapshot &snapshot, exporting::ExportKind kind,
        const exporting::ExportProfile &profile, const QString &videoOnlyPath, const RenderProgressCallback &progress,
        std::stop_token stop, const std::function<bool()> &proceed = {}, BackgroundRelease *release = nullptr);

    // Frames under the hardware-first rule.
    void renderFramesHardwareFirst(const SceneRenderSnapshot &snapshot, const exporting::ExportProfile &profile,
        const QString &outputPath, FrameRange frames, const std::function<void(int frameIndex)> &frameWritten,
        std::stop_token stop, int threads = 0, int keyframeEvery = 0, BackgroundRelease *release = nullptr,
        int decoderThreads = 0);

    // The trim an export of `snapshot` uses when the recording lasts `duration`
    // seconds: a trim start at or after the timeline's end (head offsets plus clip
    // lengths; the recording's duration without clips) moves to max(end - 0.001, 0).
    static double clampedTrimStart(const SceneRenderSnapshot &snapshot, std::optional<double> recordingDuration);

    // Where the media of `snapshot` ends on its timeline: without clips the recording's
    // duration; with clips the end of the last clip's stretch that its file holds (a
    // clip past its file's end is cut there). `clipDuration` measures the clips' other
    // files (nothing or a throw: the clip counts in full). Nothing when unknown.
    static std::optional<double> mediaEnd(const SceneRenderSnapshot &snapshot, std::optional<double> recordingDuration,
        const std::function<std::optional<double>(const QString &path)> &clipDuration);
    // An edit that ends more than this past its media's end is cut at the media's end,
    // with the warning "the recording ends at <s> s, before the edit's end at <s> s;
    // the export ends there"; less is a container's rounding.
    static constexpr double kMediaEndTolerance = 0.02;

    const Options &options() const { return m_options; }

private:
    QString temporaryFolder() const;

    Options m_options;
};

} // namespace ombrix::render
