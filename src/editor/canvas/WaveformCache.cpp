/*
 * Turns audio files into lists of peak levels and keeps them in memory and on disk. A request
 * tries the in-memory lists, then the disk file, and otherwise queues one decoding on a single
 * worker thread; the result comes back through a queued call to finish(), which stores it and runs
 * the waiting completions. The lists and the table of waiters are touched only on the owner's
 * thread and so have no lock. Both stores go by the same key, so a file whose size or modification
 * time changes gets new entries.
 */
#include "editor/canvas/WaveformCache.h"

#include "foundation/Paths.h"
#include "foundation/ThreadPriority.h"
#include "media/AudioReader.h"
#include "model/ClipSourceDurationCache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ombrix::editor {

namespace {

constexpr int kPeakSampleRate = 22050;
constexpr int kReadChunk = 8192;

} // namespace

// Covers the same four fields as the defaulted operator==, so equal keys hash alike.
size_t qHash(const WaveformKey &key, size_t seed)
{
    return qHashMulti(seed, key.canonicalPath, key.count, key.size, key.modifiedMs);
}

std::vector<float> extractWaveformPeaks(const QString &path, int count, std::stop_token stop)
{
    std::vector<float> peaks;
    try {
        // The duration sets the bucket size; the shared cache keeps it for the
        // timeline's windows, which must not open the file while painting.
        const std::optional<double> seconds = model::defaultSourceDurationProbe()(path);
        if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
            return peaks;
        model::ClipSourceDurationCache::shared().duration(path);

        media::AudioFormat format;
        format.sampleRate = kPeakSampleRate;
        format.channels = 1;
        format.sampleFormat = media::SampleFormat::Float;
        media::AudioReader reader(path, format);

        const auto total = static_cast<long long>(*seconds * kPeakSampleRate);
        // Ten seconds are 220500 samples; a count of 1000 makes buckets of 220, giving 1002 full
        // ones and a last one of 60 samples. The outer max keeps a bucket at one sample or more
        // for very short files, the inner one avoids dividing by zero.
        const long long perBucket = std::max<long long>(total / std::max(count, 1), 1);
        peaks.reserve(size_t(std::max(count, 0)) + 4);
        std::vector<float> buffer(kReadChunk);
        // Both values carry over from one read to the next, because a bucket's end need not fall
        // on a chunk's end.
        float running = 0;
        long long filled = 0;
        while (!stop.stop_requested()) {
            const int read = reader.read(buffer.data(), kReadChunk);
            if (read <= 0)
                break;
            for (int i = 0; i < read; ++i) {
                running = std::max(running, std::fabs(buffer[size_t(i)]));
                if (++filled == perBucket) {
                    peaks.push_back(std::min(running, 1.0f));
                    running = 0;
                    filled = 0;
                }
            }
        }
        if (stop.stop_requested())
            return {};
        // The samples after the last full bucket form a shorter one of their own.
        if (filled >= 1)
            peaks.push_back(std::min(running, 1.0f));
    } catch (...) {
        // Unreadable, no audio track, or a read error part-way: what was read stands,
        // and nothing at all when the file did not open.
    }
    return peaks;
}

std::optional<std::vector<float>> readWaveformFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // requestPeaks() takes a rejected file as a miss, and a decoding that yields peaks then
    // replaces it at the same path.
    if (bytes.isEmpty() || bytes.size() % qsizetype(sizeof(float)) != 0)
        return std::nullopt;
    std::vector<float> peaks(size_t(bytes.size()) / sizeof(float));
    std::memcpy(peaks.data(), bytes.constData(), size_t(bytes.size()));
    return peaks;
}

bool writeWaveformFile(const QString &path, const std::vector<float> &peaks)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto bytes = qint64(peaks.size() * sizeof(float));
    // Leaving without commit() makes QSaveFile discard what was written, so an earlier file at
    // this path stays as it was.
    if (file.write(reinterpret_cast<const char *>(peaks.data()), bytes) != bytes)
        return false;
    return file.commit();
}

WaveformCache::WaveformCache(QString diskFolder, Extractor extractor, QObject *parent)
    : QObject(parent)
    , m_diskFolder(std::move(diskFolder))
    , m_extractor(std::move(extractor))
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("WaveformCache"));
}

WaveformCache::~WaveformCache()
{
    // The order matters: the stop request lets a running extractor that checks its token end
    // early, clear() drops the queued jobs, and the wait keeps the members alive until no job uses
    // them.
    m_stop.request_stop();
    m_pool.clear();
    m_pool.waitForDone();
}

WaveformCache &WaveformCache::shared()
{
    static WaveformCache instance;
    return instance;
}

std::optional<WaveformKey> WaveformCache::keyFor(const QString &path, int count)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    WaveformKey key;
    key.canonicalPath = info.canonicalFilePath();
    key.count = count;
    key.size = info.size();
    key.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return key;
}

QString WaveformCache::diskFolder() const
{
    if (!m_diskFolder.isEmpty())
        return m_diskFolder;
    return Paths::caches() + QStringLiteral("/Ombrix/Waveforms");
}

QString WaveformCache::diskFilePath(const WaveformKey &key) const
{
    // The newlines keep the fields apart: without them size 12 with time 3 and size 1 with time 23
    // would both end in 123.
    const QByteArray identity
        = key.canonicalPath.toUtf8() + '\n' + QByteArray::number(key.size) + '\n' + QByteArray::number(key.modifiedMs);
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    return diskFolder() + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".wf")
        + QString::number(key.count);
}

std::optional<std::vector<float>> WaveformCache::requestPeaks(
    const QString &path, int count, QObject *receiver, const Completion &completion)
{
    const std::optional<WaveformKey> key = keyFor(path, count);
    if (!key)
        return std::nullopt;
    // On a hit in memory or on disk the completion runs inside this call and receiver is not
    // consulted, so the caller must be ready for it before requestPeaks() returns.
    if (const auto it = m_lists.constFind(*key); it != m_lists.constEnd()) {
        if (completion)
            completion(*it);
        return *it;
    }
    if (std::optional<std::vector<float>> stored = readWaveformFile(diskFilePath(*key))) {
        m_lists.insert(*key, *stored);
        if (completion)
            completion(*stored);
        return stored;
    }

    // Everyone who asks while the file is decoding waits for the one decoding.
    auto waiting = m_waiting.find(*key);
    // An entry in m_waiting, even one without waiters, marks the key as being decoded until
    // finish() removes it.
    const bool start = waiting == m_waiting.end();
    if (start)
        waiting = m_waiting.insert(*key, {});
    // A QPointer that was null from the start looks like one whose object was deleted. The flag
    // tells them apart: finish() runs the first kind and skips the second.
    if (completion)
        waiting->push_back(Waiter { receiver, receiver != nullptr, completion });
    if (!start)
        return std::nullopt;

    const WaveformKey job = *key;
    const QString diskFile = diskFilePath(job);
    m_pool.start([this, job, path, diskFile, extractor = m_extractor, stop = m_stop.get_token()] {
        lowerCurrentThreadPriority();
        std::vector<float> peaks = extractor(path, job.count, stop);
        if (stop.stop_requested())
            return;
        // A disk cache that cannot be written only costs a decoding next launch.
        if (!peaks.empty())
            writeWaveformFile(diskFile, peaks);
        // An empty list is posted too, so that finish() removes the waiting entry; otherwise later
        // requests would wait for a decoding that is already over.
        QMetaObject::invokeMethod(
            this, [this, job, peaks = std::move(peaks)] { finish(job, peaks); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void WaveformCache::finish(const WaveformKey &key, const std::vector<float> &peaks)
{
    // Taken out before any completion runs, so a completion may call requestPeaks() again without
    // disturbing the loop below.
    std::vector<Waiter> waiters = m_waiting.take(key);
    if (peaks.empty())
        return; // neither kept nor delivered: the next ask tries again
    m_lists.insert(key, peaks);
    for (const Waiter &waiter : waiters) {
        if (waiter.hasReceiver && !waiter.receiver)
            continue;
        waiter.completion(peaks);
    }
    Q_EMIT peaksReady(key.canonicalPath, key.count);
}

void WaveformCache::waitForWorker()
{
    m_pool.waitForDone();
}

} // namespace ombrix::editor
