/*
 * Turns requests for thumbnails into pixmaps without decoding on the owner's thread. request
 * answers from the store, or records a waiter and queues one job per key; a worker takes the job,
 * decodes it and posts the image back to finish, which stores the pixmap and runs the waiters. The
 * stored pictures, their order of use and the waiters are touched on the owner's thread and have
 * no lock, while the job queue and the worker count are shared with the workers under
 * m_queueMutex. shutDown has to end the workers before the members they use go.
 */
#include "editor/canvas/ClipFrameCache.h"

#include "foundation/ThreadPriority.h"
#include "media/FrameExtractor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ombrix::editor {

namespace {

// Halves away from zero, as the buckets are defined; times and widths of clips are
// always far inside the 64-bit range.
qint64 roundedBucket(double value)
{
    if (!std::isfinite(value))
        return 0;
    return qint64(std::round(value));
}

// One worker's open file, kept while it works through requests of that file.
struct WorkerDecoder {
    QString path;
    QSize maxSize;
    std::unique_ptr<media::FrameExtractor> extractor;

    QImage pictureAt(const QString &file, double seconds, QSize size)
    {
        if (!extractor || path != file || maxSize != size) {
            // The old file is let go first, so if opening the new one throws, the extractor is
            // null and the next call opens again.
            extractor.reset();
            path = file;
            maxSize = size;
            media::FrameExtractor::Options options;
            options.maxSize = size;
            options.threads = 1;
            extractor = std::make_unique<media::FrameExtractor>(file, options);
        }
        return extractor->pictureNear(seconds, ClipFrameCache::kTimeTolerance).image;
    }
};

} // namespace

// Hashes the same three fields that equality compares, as equal keys must hash alike.
size_t qHash(const ClipFrameKey &key, size_t seed)
{
    return qHashMulti(seed, key.path, key.bucket, key.widthBucket);
}

ClipFrameCache::ClipFrameCache(qint64 budgetBytes, Extractor extractor, QObject *parent)
    : QObject(parent)
    , m_budget(std::max<qint64>(budgetBytes, 0))
    , m_extractor(std::move(extractor))
{
    m_pool.setMaxThreadCount(kWorkers);
    m_pool.setObjectName(QStringLiteral("ClipFrameCache"));
}

ClipFrameCache::~ClipFrameCache()
{
    shutDown();
}

void ClipFrameCache::shutDown()
{
    // The stop comes before the wait: a worker between jobs then leaves, and one that is decoding
    // drops its picture.
    m_stop.request_stop();
    {
        QMutexLocker lock(&m_queueMutex);
        m_queue.clear();
    }
    // The queue lock is released by now; workers take it on their way out, so waiting with it held
    // would deadlock.
    m_pool.waitForDone();
    // Pictures belong to the GUI application; they go before it does.
    m_stored.clear();
    m_uses.clear();
    m_storedBytes = 0;
    m_waiting.clear();
}

ClipFrameCache &ClipFrameCache::shared()
{
    static ClipFrameCache instance;
    // Left to the end of the program, a worker still running would ask the global
    // thread pool about itself after that pool is gone.
    static const bool registered = [] {
        qAddPostRoutine([] { ClipFrameCache::shared().shutDown(); });
        return true;
    }();
    Q_UNUSED(registered);
    return instance;
}

ClipFrameKey ClipFrameCache::keyFor(const QString &path, double seconds, double tileWidth)
{
    // 1.26 s at 50 points gives buckets 13 and 3. A NaN time passes through max and ends in bucket
    // 0.
    return ClipFrameKey { path, roundedBucket(std::max(seconds, 0.0) * 10), roundedBucket(tileWidth / 20) };
}

QSize ClipFrameCache::extractionSize(QSizeF tile, double devicePixelRatio)
{
    const double ratio = std::isfinite(devicePixelRatio) ? std::max(devicePixelRatio, 1.0) : 1.0;
    const double w = std::isfinite(tile.width()) ? std::clamp(tile.width(), 0.0, 4096.0) : 0.0;
    const double h = std::isfinite(tile.height()) ? std::clamp(tile.height(), 0.0, 4096.0) : 0.0;
    // A 64 × 36 tile becomes 128 × 72 at ratio 2 and 192 × 108 at ratio 3.
    const int width = int(std::ceil(std::max({ 2 * w, 40.0, w * ratio })));
    const int height = int(std::ceil(std::max({ 2 * h, 28.0, h * ratio })));
    return QSize(width, height);
}

std::optional<QPixmap> ClipFrameCache::request(const QString &path, double seconds, QSizeF tile,
    double devicePixelRatio, QObject *receiver, const Completion &completion)
{
    const ClipFrameKey key = keyFor(path, seconds, tile.width());
    if (const auto it = m_stored.find(key); it != m_stored.end()) {
        // Splicing moves the key to the recent end without invalidating the iterator kept in the
        // stored entry.
        m_uses.splice(m_uses.end(), m_uses, it->use);
        return it->picture;
    }

    auto waiting = m_waiting.find(key);
    const bool start = waiting == m_waiting.end();
    if (start)
        waiting = m_waiting.insert(key, {});
    waiting->push_back(Waiter { receiver, receiver != nullptr, completion });
    if (!start)
        return std::nullopt;

    {
        QMutexLocker lock(&m_queueMutex);
        // The first asker's time and tile decide the picture that later askers of the same key
        // share.
        m_queue.push_back(Job { key, std::max(seconds, 0.0), extractionSize(tile, devicePixelRatio) });
    }
    startWorker();
    return std::nullopt;
}

void ClipFrameCache::startWorker()
{
    {
        QMutexLocker lock(&m_queueMutex);
        // One busy worker and one queued job start nobody, since that worker comes back for it; a
        // second queued job starts the second worker.
        if (m_runningWorkers >= kWorkers || m_runningWorkers >= int(m_queue.size()))
            return;
        ++m_runningWorkers;
    }
    m_pool.start([this, stop = m_stop.get_token()] { work(stop); });
}

void ClipFrameCache::work(std::stop_token stop)
{
    lowerCurrentThreadPriority();
    WorkerDecoder decoder;
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_queueMutex);
            if (m_queue.empty() || stop.stop_requested()) {
                // Counted down under the lock that saw the queue empty, so a job pushed afterwards
                // finds the lower count and starts a worker.
                --m_runningWorkers;
                return;
            }
            // Requests of the file this worker has open go first: its decoder may
            // read on instead of seeking.
            auto it = m_queue.begin();
            // With a custom extractor the decoder's path stays empty and jobs go in queue order.
            if (!decoder.path.isEmpty()) {
                const auto same = std::find_if(
                    m_queue.begin(), m_queue.end(), [&](const Job &queued) { return queued.key.path == decoder.path; });
                if (same != m_queue.end())
                    it = same;
            }
            job = std::move(*it);
            m_queue.erase(it);
        }
        // Decoding runs without the lock, so requests can be queued meanwhile.
        QImage image;
        try {
            image = m_extractor ? m_extractor(job.key.path, job.seconds, job.maxSize, stop)
                                : decoder.pictureAt(job.key.path, job.seconds, job.maxSize);
        } catch (...) {
            // Not a movie, unreadable, or no frame there: the tile keeps its placeholder.
            decoder.extractor.reset();
            decoder.path.clear();
            image = QImage();
        }
        if (stop.stop_requested()) {
            QMutexLocker lock(&m_queueMutex);
            --m_runningWorkers;
            return;
        }
        // A null image is posted too, so that finish can remove the key's waiters.
        QMetaObject::invokeMethod(
            this, [this, key = job.key, image = std::move(image)] { finish(key, image); }, Qt::QueuedConnection);
    }
}

void ClipFrameCache::finish(const ClipFrameKey &key, const QImage &image)
{
    // Taken out first, because a completion may call request and change m_waiting.
    std::vector<Waiter> waiters = m_waiting.take(key);
    if (image.isNull())
        return; // nothing kept or delivered: the next ask decodes again
    const QPixmap picture = QPixmap::fromImage(image);
    store(key, picture);
    for (const Waiter &waiter : waiters) {
        if (!waiter.completion || (waiter.hasReceiver && !waiter.receiver))
            continue;
        waiter.completion(picture);
    }
    Q_EMIT frameReady(key);
}

void ClipFrameCache::store(const ClipFrameKey &key, const QPixmap &picture)
{
    if (const auto it = m_stored.find(key); it != m_stored.end()) {
        m_storedBytes -= it->bytes;
        m_uses.erase(it->use);
        m_stored.erase(it);
    }
    // 128 × 72 at 32 bits counts 36,864 bytes.
    const qint64 bytes = qint64(picture.width()) * picture.height() * std::max(picture.depth(), 8) / 8;
    m_uses.push_back(key);
    m_stored.insert(key, Stored { picture, bytes, std::prev(m_uses.end()) });
    m_storedBytes += bytes;
    // The newest picture stays even when it alone exceeds the budget.
    while (m_storedBytes > m_budget && m_uses.size() > 1) {
        // Copied, as pop_front destroys the node.
        const ClipFrameKey oldest = m_uses.front();
        m_uses.pop_front();
        const auto it = m_stored.find(oldest);
        m_storedBytes -= it->bytes;
        m_stored.erase(it);
    }
}

void ClipFrameCache::dropQueued(QObject *receiver, const QSet<ClipFrameKey> &keep)
{
    QMutexLocker lock(&m_queueMutex);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (keep.contains(it->key)) {
            ++it;
            continue;
        }
        auto waiting = m_waiting.find(it->key);
        if (waiting != m_waiting.end()) {
            // A job stays queued while another asker still waits for it.
            std::erase_if(*waiting, [receiver](const Waiter &waiter) {
                return waiter.receiver == receiver || (waiter.hasReceiver && !waiter.receiver);
            });
            if (!waiting->empty()) {
                ++it;
                continue;
            }
            m_waiting.erase(waiting);
        }
        it = m_queue.erase(it);
    }
}

int ClipFrameCache::queuedCount() const
{
    QMutexLocker lock(&m_queueMutex);
    return int(m_queue.size());
}

void ClipFrameCache::waitForWorkers()
{
    m_pool.waitForDone();
}

} // namespace ombrix::editor
