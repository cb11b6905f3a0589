#include "editor/preview/OverlayVideoDecoder.h"

#include "editor/preview/PlaybackClock.h"
#include "foundation/WorkerPool.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/PicturePool.h"
#include "media/SequentialVideoReader.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ombrix::editor {

namespace {

using render::DecodedFrameImage;
using render::DecodedFramePtr;

// Behind the clock by more than this, playback skips ahead instead of decoding on.
constexpr double kBehind = 0.25;
// Pictures kept for reuse: the one shown, the canvas's, the next one waiting for its
// time and the one being converted.
constexpr int kKeptPictures = 4;
// Decoded frames kept for reuse: the decoder's references and the frame on its way out.
constexpr int kKeptFrames = 6;

std::int64_t pixelCount(QSize size)
{
    return std::int64_t(std::max(size.width(), 1)) * std::max(size.height(), 1);
}

// The decoder's state, shared by its handle and its thread, so that the thread can be
// joined away from the GUI thread after the handle is gone.
class DecoderCore {
public:
    DecoderCore(QString path, std::function<QSize(QSize)> fit, std::function<void()> ready)
        : m_path(std::move(path))
        , m_fit(std::move(fit))
        , m_ready(std::move(ready))
    {
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }

    void seek(double seconds, double tolerance)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = Job { seconds, tolerance };
            m_clock.reposition(seconds);
        }
        m_wake.notify_all();
    }

    void play()
    {
        {
            std::lock_guard lock(m_mutex);
            m_clock.setPlaying(true);
        }
        m_wake.notify_all();
    }

    void pause()
    {
        {
            std::lock_guard lock(m_mutex);
            m_clock.setPlaying(false);
        }
        m_wake.notify_all();
    }

    double currentTime() const { return m_clock.now(); }

    DecodedFramePtr picture() const
    {
        std::lock_guard lock(m_mutex);
        return m_picture;
    }

    void run();

private:
    struct Job {
        double seconds = 0;
        double tolerance = 0;
    };

    void show(DecodedFramePtr picture)
    {
        {
            std::lock_guard lock(m_mutex);
            m_picture = std::move(picture);
        }
        if (m_ready)
            m_ready();
    }

    bool open()
    {
        const std::optional<media::MediaInfo> info = media::MediaProbe::probe(m_path);
        if (!info || !info->hasVideo)
            return false;
        m_size = m_fit ? m_fit(info->naturalSize) : QSize();
        // The pictures and the decoded frames live in mappings of this decoder's own,
        // reused while it plays and given back to the system when it closes, rather
        // than in the arenas of the thread that made and dropped them.
        const QSize pictureSize = m_size.isValid() ? m_size : info->naturalSize;
        m_pool = media::PicturePool::createMapped(kKeptPictures * pixelCount(pictureSize) * 4);
        // 4:2:0 frames take 1.5 bytes a pixel; 2 leaves room for the codec's padding.
        m_framePool = media::PicturePool::createMapped(kKeptFrames * pixelCount(info->naturalSize) * 2);
        try {
            media::FrameExtractor::Options options;
            options.maxSize = m_size;
            options.threads = 1;
            options.pool = m_pool;
            options.framePool = m_framePool;
            m_extractor = std::make_unique<media::FrameExtractor>(m_path, options);
        } catch (const media::MediaError &) {
            return false;
        }
        return true;
    }

    void openReader(double seconds)
    {
        media::SequentialVideoReader::Options options;
        options.maxSize = m_size;
        options.threads = 1;
        options.pool = m_pool;
        options.framePool = m_framePool;
        m_reader = std::make_unique<media::SequentialVideoReader>(m_path, std::max(seconds, 0.0), 1e9, options);
        m_pending.reset();
    }

    // The next picture of the reader, kept until the clock reaches it.
    bool readPending()
    {
        if (m_pending)
            return true;
        std::optional<media::SequentialVideoReader::TimedImage> next = m_reader->next();
        if (!next)
            return false;
        m_pending
            = std::make_shared<const DecodedFrameImage>(DecodedFrameImage { next->seconds, std::move(next->image) });
        return true;
    }

    void loop()
    {
        if (!open())
            return; // unreadable: never a picture
        std::unique_lock lock(m_mutex);
        bool ended = false; // the reader ran out: wait for a seek
        while (!m_stop) {
            if (m_job) {
                const Job job = *m_job;
                m_job.reset();
                ended = false;
                lock.unlock();
                try {
                    if (job.tolerance <= 0) {
                        const media::FrameExtractor::Picture p = m_extractor->pictureAt(std::max(job.seconds, 0.0));
                        m_reader.reset();
                        show(std::make_shared<const DecodedFrameImage>(DecodedFrameImage { p.seconds, p.image }));
                    } else {
                        openReader(job.seconds - job.tolerance);
                        if (readPending())
                            show(std::exchange(m_pending, nullptr));
                    }
                } catch (const media::MediaError &) {
                    m_reader.reset();
                }
                lock.lock();
                continue;
            }
            if (!m_clock.isPlaying() || ended) {
                m_wake.wait(lock);
                continue;
            }
            const double now = m_clock.now();
            lock.unlock();
            double waitSeconds = 0;
            try {
                if (!m_reader)
                    openReader(now);
                if (m_pending && m_pending->time < now - kBehind && m_reader->jumpTo(now))
                    m_pending.reset();
                DecodedFramePtr latest;
                while (readPending() && m_pending->time <= now)
                    latest = std::exchange(m_pending, nullptr);
                if (latest)
                    show(std::move(latest));
                if (m_pending)
                    waitSeconds = std::clamp(m_pending->time - now, 0.001, 0.05);
                else
                    ended = true;
            } catch (const media::MediaError &) {
                m_reader.reset();
                ended = true;
            }
            lock.lock();
            if (waitSeconds > 0 && !m_job && !m_stop)
                m_wake.wait_for(lock, std::chrono::duration<double>(waitSeconds));
        }
    }

    const QString m_path;
    const std::function<QSize(QSize)> m_fit;
    const std::function<void()> m_ready;
    PlaybackClock m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::optional<Job> m_job;
    DecodedFramePtr m_picture;

    // The decoding thread's own.
    QSize m_size;
    std::shared_ptr<media::PicturePool> m_pool;
    std::shared_ptr<media::PicturePool> m_framePool;
    std::unique_ptr<media::FrameExtractor> m_extractor;
    std::unique_ptr<media::SequentialVideoReader> m_reader;
    DecodedFramePtr m_pending;
};

void DecoderCore::run()
{
    loop();
}

class FFmpegOverlayDecoder final : public OverlayVideoDecoder {
public:
    FFmpegOverlayDecoder(QString path, std::function<QSize(QSize)> fit, std::function<void()> ready)
        : m_core(std::make_shared<DecoderCore>(std::move(path), std::move(fit), std::move(ready)))
        , m_thread([core = m_core] { core->run(); })
    {
    }

    ~FFmpegOverlayDecoder() override
    {
        m_core->stop();
        // A decode under way may take a moment: joined on a worker, never here.
        workerPool()->start([thread = std::make_shared<std::thread>(std::move(m_thread))] { thread->join(); });
    }

    void seek(double seconds, double tolerance) override { m_core->seek(seconds, tolerance); }
    void play() override { m_core->play(); }
    void pause() override { m_core->pause(); }
    double currentTime() const override { return m_core->currentTime(); }
    DecodedFramePtr picture() const override { return m_core->picture(); }

private:
    std::shared_ptr<DecoderCore> m_core;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<OverlayVideoDecoder> makeFFmpegOverlayDecoder(
    const QString &path, std::function<QSize(QSize natural)> fit, std::function<void()> pictureReady)
{
    return std::make_unique<FFmpegOverlayDecoder>(path, std::move(fit), std::move(pictureReady));
}

} // namespace ombrix::editor
