/*
 * Makes poster images of videos on a worker pool and keeps them in a map keyed by cleaned absolute
 * path. requestPoster() answers from the map, or queues the caller and starts an extraction whose
 * watcher brings the result back to this object's thread. finish() then ends the loading state,
 * stores the picture, calls the queued completions and emits posterReady(). The maps and the
 * loading set have no lock, so the worker lambda works on its own copies of the extractor and the
 * path.
 */
#include "library/RecordingThumbnailCache.h"

#include "foundation/FileUtil.h"
#include "foundation/WorkerPool.h"
#include "library/LibraryLog.h"
#include "media/FrameExtractor.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

namespace ombrix::library {

RecordingThumbnailCache::RecordingThumbnailCache(Options options, QObject *parent)
    : QObject(parent)
    , m_extractor(options.extractor ? std::move(options.extractor) : Extractor(&extractPoster))
    , m_pool(options.pool ? options.pool : workerPool())
{
}

RecordingThumbnailCache::~RecordingThumbnailCache() = default;

RecordingThumbnailCache &RecordingThumbnailCache::shared()
{
    // Never destroyed: views may ask for posters until the process ends.
    static auto *instance = new RecordingThumbnailCache;
    return *instance;
}

QString RecordingThumbnailCache::key(const QString &videoPath)
{
    // The path is cleaned as text: "/t/a/../b/screen.mp4" and "/t/b/screen.mp4" share an entry,
    // while a symbolic link and its target keep separate ones.
    return QDir::cleanPath(QFileInfo(videoPath).absoluteFilePath());
}

std::optional<QImage> RecordingThumbnailCache::cachedPoster(const QString &videoPath) const
{
    const auto it = m_cache.constFind(key(videoPath));
    if (it == m_cache.constEnd())
        return std::nullopt;
    return *it;
}

bool RecordingThumbnailCache::isLoading(const QString &videoPath) const
{
    return m_loading.contains(key(videoPath));
}

bool RecordingThumbnailCache::requestPoster(const QString &videoPath, QObject *context, Completion completion)
{
    const QString path = key(videoPath);
    if (const auto it = m_cache.constFind(path); it != m_cache.constEnd()) {
        if (completion)
            completion(*it);
        return true;
    }
    // Queued before the loading test, so that a request joining a running extraction is served as
    // well. The flag is needed because a QPointer to a destroyed context reads null, just like one
    // for which no context was given.
    m_waiters[path].append({ QPointer<QObject>(context), context != nullptr, std::move(completion) });
    if (m_loading.contains(path))
        return false; // another view started the same poster; it serves this one too
    m_loading.insert(path);

    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Connected before setFuture(), so that a job that ends quickly cannot finish unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        const std::optional<QImage> poster = watcher->result();
        watcher->deleteLater();
        finish(path, poster);
    });
    watcher->setFuture(QtConcurrent::run(m_pool, [extractor = m_extractor, path]() -> std::optional<QImage> {
        // A take's movie is its own file: a link (of a damaged take), a pipe or a device
        // is never decoded.
        if (const files::EntryKind kind = files::entryKind(path);
            kind == files::EntryKind::link || kind == files::EntryKind::other)
            return std::nullopt;
        // Exceptions become an empty result here; otherwise result() would throw them again inside
        // the watcher's slot.
        try {
            QImage image = extractor(path);
            if (image.isNull())
                return std::nullopt;
            return image;
        } catch (const std::exception &error) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("no poster for %1: %2")
                                                .arg(QFileInfo(path).fileName(), QString::fromUtf8(error.what()));
            return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    }));
    return false;
}

void RecordingThumbnailCache::finish(const QString &videoPath, const std::optional<QImage> &poster)
{
    // Both entries go before any callback runs, so a request made after a failure starts afresh.
    m_loading.remove(videoPath);
    const QList<Waiter> waiters = m_waiters.take(videoPath);
    if (!poster)
        return;
    // Stored before the completions run: one that asks for this video again is answered from the
    // cache at once.
    m_cache.insert(videoPath, *poster);
    for (const Waiter &waiter : waiters) {
        // A view that went away in the meantime is not called.
        if ((waiter.context || !waiter.hasContext) && waiter.completion)
            waiter.completion(*poster);
    }
    Q_EMIT posterReady(videoPath);
}

QImage RecordingThumbnailCache::extractPoster(const QString &videoPath)
{
    media::FrameExtractor::Options options;
    options.maxSize = kMaximumPosterSize;
    options.applyDisplayTransform = true;
    // Many posters may be made at once: each keeps to a couple of decoder threads.
    options.threads = 2;
    media::FrameExtractor extractor(videoPath, options);
    return extractor.imageAt(kPosterSeconds);
}

} // namespace ombrix::library
