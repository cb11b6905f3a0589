#include "editor/preview/PreviewVideoDecoder.h"

#include "editor/preview/PlaybackClock.h"
#include "foundation/Logging.h"
#include "media/Frame.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/PicturePool.h"
#include "media/SequentialVideoReader.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <malloc.h>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcPreviewVideo, "Ombrix.Preview")

namespace {

// How far ahead of the playhead play decodes, at most.
constexpr double kAheadSeconds = 0.5;
// A reader this far behind the playhead skips ahead instead of decoding on.
constexpr double kBehindSeconds = 0.25;
// The next clip's reader opens this long before the current clip ends.
constexpr double kOpenNextSeconds = 0.75;
// Decoder threads per reader when the caller leaves the choice.
constexpr int kMostThreads = 4;
// Source ends that are not finite read to the file's end.
constexpr double kWholeFile = 1e9;
// Pictures alive outside the cache at once, at most sizes: the canvas's, the one being
// converted, a seek's on its way in.
constexpr int kPicturesBesideTheCache = 4;
// Pictures served (seeks and pictures read for play) between two returns of the
// arenas' free pages to the system: about a second of play.
constexpr int kPicturesBetweenTrims = 30;
// Decoded frames kept for reuse, in bytes: what the reader, the next clip's reader and
// the extractor hold at once (their references and the frames in their threads) of a
// 1080p source, with room to spare. Frames beyond it are mapped for their own use.
constexpr std::int64_t kKeptFrameBytes = 96LL * 1024 * 1024;

// The first segment at or after t (the one showing t included).
int segmentIndexFrom(const PlaybackBundle &bundle, double t)
{
    for (int i = 0; i < bundle.segments.size(); ++i) {
        if (bundle.segments[i].timelineEnd() > t)
            return i;
    }
    return -1;
}

render::DecodedFramePtr makeFrame(double sourceTime, QImage image)
{
    auto frame = std::make_shared<render::DecodedFrameImage>();
    frame->time = sourceTime;
    frame->image = std::move(image);
    return frame;
}

} // namespace

struct PreviewVideoDecoder::Reader {
    int segment = -1;
    std::unique_ptr<media::SequentialVideoReader> reader;
    double lastTimeline = -1e300;
};

struct PreviewVideoDecoder::Extractor {
    QString path;
    std::unique_ptr<media::FrameExtractor> extractor;
};

PreviewVideoDecoder::PreviewVideoDecoder(
    const PlaybackClock &clock, Options options, SeekDone seekDone, FrameDecoded decoded)
    : m_clock(clock)
    , m_options(options)
    , m_seekDone(std::move(seekDone))
    , m_decoded(std::move(decoded))
{
    if (m_options.threads <= 0)
        m_options.threads = std::clamp(QThread::idealThreadCount(), 1, kMostThreads);
    const std::int64_t largestPicture
        = std::int64_t(std::max(m_options.maxSize.width(), 1)) * std::max(m_options.maxSize.height(), 1) * 4;
    m_pool = media::PicturePool::createMapped(m_options.cacheBytes + kPicturesBesideTheCache * largestPicture);
    m_framePool = media::PicturePool::createMapped(kKeptFrameBytes);
    m_thread = std::thread([this] { run(); });
}

PreviewVideoDecoder::~PreviewVideoDecoder()
{
    {
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PreviewVideoDecoder::setBundle(std::shared_ptr<const PlaybackBundle> bundle)
{
    std::optional<Job> dropped;
    {
        std::lock_guard guard(m_mutex);
        m_pendingBundle = bundle;
        m_shown = std::move(bundle);
        m_bundleChanged = true;
        m_cache.clear();
        m_bytes = 0;
        m_lastSequential.reset();
        dropped = std::exchange(m_job, std::nullopt);
    }
    if (dropped && m_seekDone)
        m_seekDone(dropped->id, false);
    m_wake.notify_all();
}

void PreviewVideoDecoder::seek(std::uint64_t id, double t, bool exact)
{
    std::optional<Job> dropped;
    {
        std::lock_guard guard(m_mutex);
        dropped = std::exchange(m_job, Job { id, t, exact });
    }
    if (dropped && m_seekDone)
        m_seekDone(dropped->id, false);
    m_wake.notify_all();
}

void PreviewVideoDecoder::cancelSeek()
{
    std::lock_guard guard(m_mutex);
    m_job.reset();
}

void PreviewVideoDecoder::wake()
{
    m_wake.notify_all();
}

render::DecodedFramePtr PreviewVideoDecoder::picture(double t) const
{
    std::lock_guard guard(m_mutex);
    if (!m_shown)
        return nullptr;
    t = m_shown->clampToEnd(t);
    const int segment = m_shown->segmentIndexAt(t);
    if (segment < 0)
        return nullptr;
    auto it = m_cache.upper_bound(t);
    if (it == m_cache.begin())
        return nullptr;
    --it;
    return it->second.segment == segment ? it->second.frame : nullptr;
}

std::int64_t PreviewVideoDecoder::cachedBytes() const
{
    std::lock_guard guard(m_mutex);
    return m_bytes;
}

void PreviewVideoDecoder::insert(
    double timelineTime, int segment, render::DecodedFramePtr frame, double validUntil, bool sequential)
{
    const std::int64_t size = frame->image.sizeInBytes();
    const double playhead = m_clock.now();
    std::lock_guard guard(m_mutex);
    if (m_bundleChanged)
        return; // decoded for a bundle that was replaced meanwhile
    if (sequential && m_lastSequential) {
        auto previous = m_cache.find(*m_lastSequential);
        if (previous != m_cache.end() && previous->second.segment == segment && previous->first < timelineTime)
            previous->second.validUntil = std::max(previous->second.validUntil, timelineTime);
    }
    m_lastSequential = sequential ? std::optional<double>(timelineTime) : std::nullopt;
    auto existing = m_cache.find(timelineTime);
    if (existing != m_cache.end()) {
        existing->second.validUntil = std::max(existing->second.validUntil, validUntil);
        return;
    }
    m_cache.emplace(timelineTime, Cached { std::move(frame), segment, validUntil });
    m_bytes += size;
    // Over budget: drop what lies farthest from the playhead, the past first, but
    // never the picture showing the playhead.
    while (m_bytes > m_options.cacheBytes && m_cache.size() > 1) {
        auto first = m_cache.begin();
        auto second = std::next(first);
        auto victim = second->first <= playhead ? first : std::prev(m_cache.end());
        if (victim->first == m_lastSequential)
            m_lastSequential.reset();
        m_bytes -= victim->second.frame->image.sizeInBytes();
        m_cache.erase(victim);
    }
}

bool PreviewVideoDecoder::cachedExactly(double t, int segment) const
{
    std::lock_guard guard(m_mutex);
    auto it = m_cache.upper_bound(t);
    if (it == m_cache.begin())
        return false;
    --it;
    return it->second.segment == segment && t <= it->second.validUntil;
}

void PreviewVideoDecoder::evictBefore(double t)
{
    std::lock_guard guard(m_mutex);
    // Keep the picture on screen at t.
    auto keep = m_cache.upper_bound(t);
    if (keep == m_cache.begin())
        return;
    --keep;
    for (auto it = m_cache.begin(); it != keep;) {
        if (it->first == m_lastSequential)
            m_lastSequential.reset();
        m_bytes -= it->second.frame->image.sizeInBytes();
        it = m_cache.erase(it);
    }
}

std::unique_ptr<PreviewVideoDecoder::Reader> PreviewVideoDecoder::openReader(int segment, double timelineTime)
{
    const PlaybackBundle::VideoSegment &s = m_bundle->segments[segment];
    const double from = s.pictureTime(timelineTime);
    const double end = std::isfinite(s.duration) ? s.sourceStart + s.duration : kWholeFile;
    media::SequentialVideoReader::Options options;
    options.maxSize = m_options.maxSize;
    options.threads = m_options.threads;
    options.pool = m_pool;
    options.framePool = m_framePool;
    auto reader = std::make_unique<Reader>();
    reader->segment = segment;
    reader->reader = std::make_unique<media::SequentialVideoReader>(s.path, from, end, options);
    return reader;
}

void PreviewVideoDecoder::serve(const Job &job)
{
    const int segment = m_bundle ? m_bundle->segmentIndexAt(job.t) : -1;
    if (segment < 0) {
        if (m_seekDone)
            m_seekDone(job.id, true); // a gap: there is nothing to show
        return;
    }
    const PlaybackBundle::VideoSegment &s = m_bundle->segments[segment];
    const double sourceTime = s.pictureTime(job.t);
    // A segment's end shows its last picture, which only an exact lookup finds: a
    // reader's window ends there.
    const bool exact = job.exact || !s.contains(job.t);
    if (exact && cachedExactly(job.t, segment)) {
        // Already decoded: the cache answers.
    } else if (exact) {
        if (!m_extractor || m_extractor->path != s.path) {
            m_extractor = std::make_unique<Extractor>();
            m_extractor->path = s.path;
            media::FrameExtractor::Options options;
            options.maxSize = m_options.maxSize;
            options.threads = m_options.threads;
            options.pool = m_pool;
            options.framePool = m_framePool;
            m_extractor->extractor = std::make_unique<media::FrameExtractor>(s.path, options);
        }
        const media::FrameExtractor::Picture picture = m_extractor->extractor->pictureAt(sourceTime);
        const double at = std::max(s.timelineStart, s.timelineStart + (picture.seconds - s.sourceStart));
        // The picture shown at t is what any later time up to t shows too; keying it at
        // t keeps an older cached frame from answering for t.
        insert(std::min(at, job.t), segment, makeFrame(picture.seconds, picture.image), job.t, false);
        // Play goes on from here with a reader opened at the playhead.
        if (m_reader
            && (m_reader->segment != segment || m_reader->lastTimeline > job.t
                || job.t - m_reader->lastTimeline > kBehindSeconds))
            m_reader.reset();
    } else {
        if (m_reader && m_reader->segment == segment && m_reader->lastTimeline <= job.t)
            m_reader->reader->jumpTo(sourceTime);
        else
            m_reader = openReader(segment, job.t);
        media::Frame frame;
        double pts = 0;
        while (m_reader->reader->nextFrame(frame, pts)) {
            const double timeline = s.timelineStart + (pts - s.sourceStart);
            m_reader->lastTimeline = timeline;
            if (timeline >= job.t - 1.0 / 30) {
                const double key = std::max(s.timelineStart, std::min(timeline, job.t));
                insert(key, segment, makeFrame(pts, m_reader->reader->image(frame)), key, false);
                break;
            }
        }
    }
    evictBefore(job.t);
    if (m_seekDone)
        m_seekDone(job.id, true);
}

bool PreviewVideoDecoder::decodeAhead()
{
    if (!m_bundle || m_bundle->segments.isEmpty())
        return false;
    const double playhead = m_clock.now();
    if (!m_reader) {
        int segment = segmentIndexFrom(*m_bundle, playhead);
        while (segment >= 0 && m_broken.count(segment))
            segment = segment + 1 < m_bundle->segments.size() ? segment + 1 : -1;
        if (segment < 0)
            return false;
        if (m_nextReader && m_nextReader->segment == segment)
            m_reader = std::move(m_nextReader);
        else
            m_reader = openReader(segment, playhead);
    }
    const PlaybackBundle::VideoSegment &s = m_bundle->segments[m_reader->segment];
    if (m_reader->lastTimeline > playhead + kAheadSeconds)
        return false;
    if (playhead - m_reader->lastTimeline > kBehindSeconds && m_reader->lastTimeline > -1e299)
        m_reader->reader->jumpTo(s.sourceTime(std::max(playhead, s.timelineStart)));
    media::Frame frame;
    double pts = 0;
    if (!m_reader->reader->nextFrame(frame, pts)) {
        // The clip is done: the next one's reader takes over (opened early).
        const int next = m_reader->segment + 1;
        m_reader.reset();
        if (next < m_bundle->segments.size()) {
            if (m_nextReader && m_nextReader->segment == next)
                m_reader = std::move(m_nextReader);
            else
                m_reader = openReader(next, m_bundle->segments[next].timelineStart);
            return true;
        }
        return false;
    }
    const double timeline = s.timelineStart + (pts - s.sourceStart);
    m_reader->lastTimeline = timeline;
    // A picture whose time has passed is not worth converting.
    if (timeline + 1.0 / 15 >= playhead) {
        const double key = std::max(s.timelineStart, timeline);
        insert(key, m_reader->segment, makeFrame(pts, m_reader->reader->image(frame)), key, true);
        if (m_decoded)
            m_decoded(timeline);
    } else {
        std::lock_guard guard(m_mutex);
        m_lastSequential.reset(); // the sequence has a hole now
    }
    evictBefore(playhead);
    const int following = m_reader->segment + 1;
    if (!m_nextReader && following < m_bundle->segments.size() && s.timelineEnd() - timeline < kOpenNextSeconds)
        m_nextReader = openReader(following, m_bundle->segments[following].timelineStart);
    return true;
}

void PreviewVideoDecoder::returnFreePagesNowAndThen()
{
    // Once a player has closed, the arenas hold free space between blocks that live on
    // (malloc_trim gives its pages back, the space stays). The next player's decoders
    // then get their larger blocks from that space instead of mappings of their own,
    // and such a block's pages stay resident after it is freed, where a mapping would
    // have gone back: each later player's peak rose above the first one's. The free
    // pages go back while it plays, too.
    if (++m_picturesSinceTrim < kPicturesBetweenTrims)
        return;
    m_picturesSinceTrim = 0;
    malloc_trim(0);
}

void PreviewVideoDecoder::run()
{
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop)
                    return;
                if (m_bundleChanged) {
                    m_bundle = std::move(m_pendingBundle);
                    m_pendingBundle.reset();
                    m_bundleChanged = false;
                    m_reader.reset();
                    m_nextReader.reset();
                    m_broken.clear();
                }
                if (m_job) {
                    job = std::exchange(m_job, std::nullopt);
                    break;
                }
                if (m_clock.isPlaying())
                    break;
                m_wake.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        try {
            if (job) {
                serve(*job);
                returnFreePagesNowAndThen();
                continue;
            }
            if (decodeAhead()) {
                returnFreePagesNowAndThen();
                continue;
            }
        } catch (const media::MediaError &error) {
            qCWarning(lcPreviewVideo).noquote() << "a picture of the preview cannot be decoded:" << error.userMessage();
            if (m_reader)
                m_broken.insert(m_reader->segment);
            m_reader.reset();
            m_nextReader.reset();
            m_extractor.reset();
            if (job && m_seekDone)
                m_seekDone(job->id, true);
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(4));
    }
}

} // namespace ombrix::editor
