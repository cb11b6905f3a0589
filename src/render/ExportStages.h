#pragma once

#include "media/RecordingJoiner.h"
#include "render/ExportPresets.h"
#include "render/ExportRenderCache.h"
#include "render/RenderProgress.h"
#include "render/SceneRenderSnapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace ombrix::media {
class EncoderFactory;
}

// The stages an export passes through on its way from a snapshot to a file, as the
// export job calls them. Each stage is blocking (the job runs on a worker thread),
// checks its stop token between frames or blocks and then throws the export
// error's cancelled kind. SceneVideoExporter takes them as a set so that a test, a
// benchmark or a later stage can replace any one of them.
namespace ombrix::render {

// What a render is done with but takes a while to free (the last decoded picture holds
// its decoder's pictures, tens of megabytes; the encoder; the canvases): each is let go
// on a thread of its own while the caller goes on to join and store, and the destructor
// waits for all of them. Made `afterHandOver`, it keeps them instead and its destructor
// hands them to one thread of the process that frees them in turn: the owner that ends
// once its file is handed over (the export) waits for none of them, and nothing is freed
// while it still works (each large block given back interrupts every thread of the
// process that touches memory, a join's page faults among them). That thread's end, at
// the process's exit, waits for what is still queued.
class BackgroundRelease {
public:
    enum class When { now, afterHandOver };
    explicit BackgroundRelease(When when = When::now)
        : m_when(when)
    {
    }
    BackgroundRelease(const BackgroundRelease &) = delete;
    BackgroundRelease &operator=(const BackgroundRelease &) = delete;
    ~BackgroundRelease()
    {
        std::lock_guard lock(m_mutex);
        m_threads.clear();
        if (!m_kept.empty())
            freeAfterwards(std::move(m_kept));
    }

    // `held` should be the last owner of what it points to.
    void release(std::shared_ptr<const void> held)
    {
        if (!held)
            return;
        std::lock_guard lock(m_mutex);
        if (m_when == When::afterHandOver)
            m_kept.push_back(std::move(held));
        else
            m_threads.emplace_back([held = std::move(held)]() mutable { held.reset(); });
    }

    // Waits until the process's freeing thread has freed all that was handed to it.
    static void waitUntilFreed();

private:
    // Queues `held` for the process's freeing thread (made on first use).
    static void freeAfterwards(std::vector<std::shared_ptr<const void>> held);

    const When m_when;
    std::mutex m_mutex;
    std::vector<std::jthread> m_threads;
    std::vector<std::shared_ptr<const void>> m_kept;
};

// Output frames [start, end).
struct FrameRange {
    int start = 0;
    int end = 0;
    int count() const { return end > start ? end - start : 0; }
    friend bool operator==(const FrameRange &, const FrameRange &) = default;
};

// One encoder attempt of the frame writer: writes output frames `frames` of the
// snapshot into a video-only MP4 at `outputPath`, opening its H.264 encoder through
// `encoders` (only hardware or only software candidates, as the caller chose), and
// calls `frameWritten` with the absolute index of every frame it appends. Frame i
// shows ExportTimeMap(snapshot).frameTime(i, fps). Throws on failure.
struct FramesAttempt {
    const SceneRenderSnapshot &snapshot;
    const exporting::ExportProfile &profile;
    QString outputPath;
    FrameRange frames;
    const media::EncoderFactory &encoders;
    std::function<void(int frameIndex)> frameWritten;
    std::stop_token stop;
    // Threads for compositing and for the encoder; 0: as many as the cores (a
    // segmented render shares the cores between the segments it renders at once).
    int threads = 0;
    // A closed-group keyframe at every frame whose index is a multiple of this (a
    // render of several segments at once, cut apart afterwards); 0: none forced.
    int keyframeEvery = 0;
    // Where what the frames held goes once the file is written (null: freed before
    // the attempt returns).
    BackgroundRelease *release = nullptr;
    // The recording decoder's threads; 0: the export's own choice (exportDecodeThreads).
    // The pictures are the same whatever the count.
    int decoderThreads = 0;
};

// From this many cores an export starts work ahead of what it would wait for (the
// wallpaper, a re-export's edited stretch before the export cache answers): on fewer
// no core is idle for it, and it only takes them from the work it runs beside.
inline constexpr int kWorkAheadCores = 4;

// How a segmented render asks for one range: its own stop token, its share of the
// threads (0: all), the forced keyframe spacing (0: none), its decoder's threads (0:
// the export's own choice), and whether it may start while the export cache is still
// asked for the whole export (a cached export then stops it through `stop`); any other
// range starts once the cache has answered that the export is to be made.
struct RangeOptions {
    std::stop_token stop;
    int threads = 0;
    int keyframeEvery = 0;
    BackgroundRelease *release = nullptr; // see FramesAttempt
    int decoderThreads = 0;
    bool beforeCacheAnswer = false;
};

// Renders frames under the hardware-first rule (one hardware attempt, one logged
// software retry): what a segmented render calls for each run of missing segments.
using RangeRenderer = std::function<void(const QString &outputPath, FrameRange frames,
    const std::function<void(int frameIndex)> &frameWritten, const RangeOptions &options)>;

// The segmented render: the whole output in runs of `segmentFrames`, reusing
// unchanged segments, written to `outputPath`. Throws on any failure; the caller
// then renders in one piece (unless it was a cancellation).
struct SegmentedRender {
    const SceneRenderSnapshot &snapshot;
    exporting::ExportKind kind;
    const exporting::ExportProfile &profile;
    QString outputPath;
    int frameCount = 0;
    int segmentFrames = 0;
    RenderProgressCallback progress;
    RangeRenderer renderRange;
    std::stop_token stop;
    // The coding of the encoder this export's frames would open first (hardware
    // first), or nothing when it is not known: cached segments of another coding
    // are not joined with it.
    std::function<std::optional<media::VideoCoding>()> encoderCoding;
    // Where what the segments' renders are done with goes; nothing: a release of the
    // render's own, which frees it while the segments are joined and is waited for.
    BackgroundRelease *release = nullptr;
};

// The MP4 soundtrack: from the silent `videoOnlyPath`, the finished file (a file
// named after `outputStem` with its own extension, or the silent file itself).
// Before it returns it has written the companion beside that file and passed the
// file through `storeFinished`. Never throws but for a cancellation.
struct SoundtrackRequest {
    const SceneRenderSnapshot &snapshot;
    exporting::ExportKind kind;
    QString videoOnlyPath;
    QString outputStem; // "<folder>/Ombrix-<kind>-<UUID>"
    RenderProgressCallback progress;
    std::function<QString(const QString &file)> storeFinished;
    std::stop_token stop;
    int fps = 30; // of the rendered video: the soundtrack lasts its frames / fps
    // Takes a work file the soundtrack is done with (the video-only file once a file
    // with sound replaces it); null: it is removed at once.
    std::function<void(const QString &file)> discard;
};

// A GIF written from the snapshot's frames, without a rendered MP4.
struct GifRender {
    const SceneRenderSnapshot &snapshot;
    const exporting::ExportProfile &profile;
    QString gifPath;
    RenderProgressCallback progress;
    std::stop_token stop;
};

// A GIF converted from a rendered video-only MP4 (`ffmpegPath`: the program the
// fallback runs, empty for the in-process conversion).
struct GifConversion {
    QString videoOnlyPath;
    QString gifPath;
    const exporting::ExportProfile &profile;
    QString ffmpegPath;
    std::stop_token stop;
};

struct ExportStages {
    std::function<void(const FramesAttempt &)> framesAttempt;
    // The coding the frames stage's encoder has for a profile once opened through
    // `encoders` (a probe: nothing is encoded). Empty: not known.
    std::function<media::VideoCoding(const exporting::ExportProfile &, const media::EncoderFactory &encoders)>
        encoderCoding;
    std::function<void(const SegmentedRender &)> segmentedRender;
    std::function<QString(const SoundtrackRequest &)> soundtrack;
    // The GIF export: the video-only MP4 converted in-process (convertToGif) while the
    // linked libavfilter has the palette filters (gifFiltersAvailable), with the
    // ffmpeg program (runTool with the six arguments of media::gifProgramArguments)
    // when that conversion fails and the program is found; the native GIF of the
    // snapshot's frames (renderGif) when neither is there.
    std::function<void(const GifRender &)> renderGif;
    std::function<void(const GifConversion &)> convertToGif;
    std::function<bool()> gifFiltersAvailable;
    // The path of an installed tool ("ffmpeg"), or nothing.
    std::function<std::optional<QString>(const QString &name)> locateTool;
    // Runs an installed tool (blocking; a stop request ends it) and returns what it
    // printed; a failure exit throws. Empty: no tool can run.
    std::function<QString(const QString &program, const QStringList &arguments, std::stop_token stop)> runTool;

    // What an export runs: the frame writer's compositor pipeline for the frames, the
    // segmented render through the shared segment cache, the soundtrack step
    // (addSoundtrack), the stand-ins below for the stages that have no real form yet.
    static ExportStages standard();
    // Stand-ins until the real stages exist, and for tests that need no recording:
    // frames that show their own number and timeline time, encoded by the media
    // layer; the segmented render as one piece; the soundtrack as the silent file with
    // its companion; a GIF of the same frames; the in-process GIF conversion; no
    // ffmpeg.
    static ExportStages standIns();
};

// The stand-in frame writer: each frame shows its index and timeline time on a
// moving pattern, encoded at the profile's size, rate and bit rate.
void renderCounterFrames(const FramesAttempt &attempt);
// The coding of the stand-in frame writer's encoder.
media::VideoCoding counterFramesCoding(const exporting::ExportProfile &profile, const media::EncoderFactory &encoders);

} // namespace ombrix::render
