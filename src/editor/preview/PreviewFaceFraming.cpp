#include "editor/preview/PreviewFaceFraming.h"

#include "foundation/WorkerPool.h"
#include "render/frames/FaceAutoFraming.h"
#include "render/SceneRenderSnapshot.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ombrix::editor {

namespace {

// Frames worked out past the last one asked for.
constexpr std::int64_t kAhead = 15;
// Crops kept; past that, the ones farthest from the frame asked for go.
constexpr std::size_t kKept = 4000;
// The pictures the reader decodes: the detector searches a copy with a long side of
// about 320 pixels, so larger pictures would find the same faces at a higher cost.
constexpr QSize kSearchedSize { 640, 640 };

} // namespace

std::int64_t PreviewExportTimeline::frameShowing(double t) const
{
    const std::int64_t count = map.frameCount(fps);
    if (count <= 1 || !(t >= map.frameTime(0, fps)))
        return 0;
    // Frame times never go down: the last one at or before t.
    std::int64_t lo = 0;
    std::int64_t hi = count - 1;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo + 1) / 2;
        if (map.frameTime(mid, fps) <= t + 1e-9)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

struct PreviewFaceFraming::Core {
    model::VideoOverlayClip clip;
    PreviewExportTimeline timeline;
    FaceDetectorFactory detector;
    std::function<void()> changed;

    std::mutex mutex;
    std::condition_variable wake;
    std::stop_source stop;
    std::int64_t wanted = -1;
    std::map<std::int64_t, std::optional<QRectF>> crops;
    bool failed = false;

    // The next frame to work out: the one asked for, else the first one missing ahead
    // of it. Under the lock.
    std::optional<std::int64_t> nextWork() const
    {
        if (failed || wanted < 0)
            return std::nullopt;
        const std::int64_t last = std::max<std::int64_t>(timeline.map.frameCount(timeline.fps) - 1, 0);
        for (std::int64_t k = wanted; k <= std::min(wanted + kAhead, last); ++k) {
            if (!crops.contains(k))
                return k;
        }
        return std::nullopt;
    }

    // Under the lock.
    void keep(std::int64_t frame, std::optional<QRectF> crop)
    {
        crops[frame] = crop;
        if (crops.size() <= kKept)
            return;
        const std::int64_t reach = std::int64_t(kKept / 2);
        crops.erase(crops.begin(), crops.lower_bound(wanted - reach));
        crops.erase(crops.upper_bound(wanted + reach), crops.end());
    }

    void run();
};

void PreviewFaceFraming::Core::run()
{
    const int fps = std::max(timeline.fps, 1);
    const render::ExportTimeMap map = timeline.map;
    const auto frameTime = [map, fps](std::int64_t i) { return map.frameTime(i, fps); };
    const std::int64_t count = std::max<std::int64_t>(map.frameCount(fps), 1);
    // A frame's crop eases over at most this many frames before it; a reader that
    // stands farther back is replaced by one that starts at the frame.
    const std::int64_t reach = 2 * std::int64_t(fps) + render::kAutoFrameLeadFrames;

    std::unique_ptr<render::OverlayFrameSources> sources;
    std::int64_t next = 0; // the next frame the reader can give
    std::int64_t upper = 0; // the end of the reader's range

    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        const std::optional<std::int64_t> work = nextWork();
        if (!work) {
            wake.wait(lock);
            continue;
        }
        const std::int64_t target = *work;
        const std::int64_t asked = wanted;
        lock.unlock();
        bool reached = false;
        bool broke = false;
        try {
            if (!sources || target < next || target >= upper || target - next > reach) {
                sources.reset();
                upper = std::min(target + 10 * std::int64_t(fps), count);
                render::SceneRenderSnapshot snapshot;
                snapshot.trimStart = map.trimStart();
                snapshot.trimEnd = map.trimStart() + map.span();
                snapshot.videoOverlays = { clip };
                render::OverlayFrameSources::Options options;
                options.maxSize = kSearchedSize;
                options.decoderThreads = 1;
                options.stop = stop.get_token();
                options.faceDetector = detector;
                sources = std::make_unique<render::OverlayFrameSources>(
                    snapshot, QSize(1920, 1080), fps, target, upper, frameTime, options);
                next = target;
            }
            while (next <= target && !stop.stop_requested()) {
                const render::OverlayFrames frames = sources->frames(next, frameTime(next));
                const std::optional<QRectF> crop = frames.empty() ? clip.sourceCropRect : frames.front().crop;
                std::lock_guard guard(mutex);
                keep(next, crop);
                reached = reached || next == wanted;
                ++next;
                // Asked for another frame meanwhile: that one first.
                if (wanted != asked)
                    break;
            }
        } catch (...) {
            broke = true;
        }
        lock.lock();
        if (broke) {
            failed = true;
            reached = true;
            sources.reset();
        }
        if (reached && changed) {
            lock.unlock();
            changed();
            lock.lock();
        }
    }
}

PreviewFaceFraming::PreviewFaceFraming(model::VideoOverlayClip clip, PreviewExportTimeline timeline,
    FaceDetectorFactory detector, std::function<void()> changed)
    : m_clip(std::move(clip))
    , m_timeline(std::move(timeline))
    , m_core(std::make_shared<Core>())
{
    m_core->clip = m_clip;
    m_core->timeline = m_timeline;
    m_core->detector = std::move(detector);
    m_core->changed = std::move(changed);
    m_thread = std::thread([core = m_core] { core->run(); });
}

PreviewFaceFraming::~PreviewFaceFraming()
{
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stop.request_stop();
    }
    m_core->wake.notify_all();
    // A picture being read or searched may take a moment: joined on a worker, never here.
    workerPool()->start([thread = std::make_shared<std::thread>(std::move(m_thread))] { thread->join(); });
}

bool PreviewFaceFraming::serves(const model::VideoOverlayClip &clip, const PreviewExportTimeline &timeline) const
{
    return timeline == m_timeline && clip.url == m_clip.url && clip.mediaKind == m_clip.mediaKind
        && clip.startTime == m_clip.startTime && clip.duration == m_clip.duration
        && clip.sourceStart == m_clip.sourceStart && clip.sourceCropRect == m_clip.sourceCropRect
        && clip.autoFrameFaceCam == m_clip.autoFrameFaceCam;
}

std::optional<std::optional<QRectF>> PreviewFaceFraming::cropAt(double t)
{
    const std::int64_t frame = m_timeline.frameShowing(t);
    bool ask = false;
    std::optional<std::optional<QRectF>> known;
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->failed)
            return m_clip.sourceCropRect;
        if (const auto found = m_core->crops.find(frame); found != m_core->crops.end())
            known = found->second;
        ask = m_core->wanted != frame;
        m_core->wanted = frame;
    }
    if (ask)
        m_core->wake.notify_all();
    return known;
}

int PreviewFaceFraming::framesWorkedOut() const
{
    std::lock_guard lock(m_core->mutex);
    return int(m_core->crops.size());
}

} // namespace ombrix::editor
