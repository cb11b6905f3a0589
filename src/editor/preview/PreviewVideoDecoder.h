#pragma once

#include "editor/preview/PlaybackBundle.h"
#include "render/DecodedFrameImage.h"

#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace ombrix::media {
class PicturePool;
}

namespace ombrix::editor {

class PlaybackClock;

// Decodes the preview's pictures on a thread of its own into a byte-bounded cache
// around the playhead.
// - While playing it reads forward with a sequential reader from the playhead, skips
//   ahead when it fell behind, and opens the next clip's reader before the current
//   clip ends, so a cut costs no wait.
// - A seek decodes the picture at its time first: an exact one through a frame
//   extractor (which decodes on without seeking for small forward moves, as a paused
//   scrub makes), a tolerant one through the sequential reader.
// Pictures are keyed by timeline time; picture(t) answers the latest one at or before
// t inside the clip that shows t, without waiting. They are converted into buffers of
// a pool of the decoder's own, mapped apart from malloc's arenas and reused while the
// decoder lives, so that the pictures of a closed preview go back to the system
// instead of staying in the arenas of the threads that made and dropped them; the
// frames its decoders decode into come from a second such pool, for the same reason.
class PreviewVideoDecoder {
public:
    struct Options {
        // Pictures are fitted into this size.
        QSize maxSize { 1920, 1080 };
        // Decoded pictures held at once, in bytes.
        std::int64_t cacheBytes = 160LL * 1024 * 1024;
        // Decoder threads per reader; 0 picks from the cores, four at most: more frame
        // threads hold more pictures and delay the first one after a seek.
        int threads = 0;
    };
    // Called on the decoder's thread when a seek's picture is ready (or the seek
    // found a gap): its id and whether it finished (false: a newer seek took over).
    using SeekDone = std::function<void(std::uint64_t id, bool finished)>;
    // Called on the decoder's thread after each picture decoded for play.
    using FrameDecoded = std::function<void(double timelineTime)>;

    PreviewVideoDecoder(const PlaybackClock &clock, Options options, SeekDone seekDone, FrameDecoded decoded);
    ~PreviewVideoDecoder();
    PreviewVideoDecoder(const PreviewVideoDecoder &) = delete;
    PreviewVideoDecoder &operator=(const PreviewVideoDecoder &) = delete;

    // Replaces the bundle: the cache and readers start over.
    void setBundle(std::shared_ptr<const PlaybackBundle> bundle);
    // Starts a seek; an earlier one not yet served ends unfinished.
    void seek(std::uint64_t id, double t, bool exact);
    void cancelSeek();
    // The clock's play state changed.
    void wake();

    render::DecodedFramePtr picture(double t) const;
    std::int64_t cachedBytes() const;

private:
    struct Reader;
    struct Job {
        std::uint64_t id = 0;
        double t = 0;
        bool exact = true;
    };
    struct Cached {
        render::DecodedFramePtr frame;
        int segment = -1;
        // The picture is known to be the one on screen up to here (exclusive for
        // pictures read in sequence: the next one's time; inclusive for a seek's: its
        // time).
        double validUntil = 0;
    };
    void run();
    void serve(const Job &job);
    bool decodeAhead();
    // `validUntil`: see Cached; `sequential`: read right after the previous sequential
    // picture, whose validity then ends at this one.
    void insert(double timelineTime, int segment, render::DecodedFramePtr frame, double validUntil, bool sequential);
    // Whether the cache holds the picture on screen at t.
    bool cachedExactly(double t, int segment) const;
    void evictBefore(double t);
    // Gives the free pages of malloc's arenas back to the system every so many pictures.
    void returnFreePagesNowAndThen();
    std::unique_ptr<Reader> openReader(int segment, double timelineTime);

    const PlaybackClock &m_clock;
    Options m_options;
    SeekDone m_seekDone;
    FrameDecoded m_decoded;

    // Never waits: the cache and the canvas keep pictures as long as they like.
    std::shared_ptr<media::PicturePool> m_pool;
    // The readers' and the extractor's decoded frames, mapped as the pictures are.
    std::shared_ptr<media::PicturePool> m_framePool;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::shared_ptr<const PlaybackBundle> m_pendingBundle;
    bool m_bundleChanged = false;
    std::optional<Job> m_job;
    std::map<double, Cached> m_cache; // timeline time -> picture
    std::int64_t m_bytes = 0;
    std::optional<double> m_lastSequential; // key of the last picture read in sequence
    std::shared_ptr<const PlaybackBundle> m_shown; // what the cache belongs to

    // Decoder thread only.
    std::shared_ptr<const PlaybackBundle> m_bundle;
    std::unique_ptr<Reader> m_reader;
    std::unique_ptr<Reader> m_nextReader;
    struct Extractor;
    std::unique_ptr<Extractor> m_extractor;
    std::set<int> m_broken; // segments whose file cannot be decoded
    int m_picturesSinceTrim = 0;
    std::thread m_thread;
};

} // namespace ombrix::editor
