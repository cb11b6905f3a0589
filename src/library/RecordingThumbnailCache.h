#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QThreadPool;

namespace ombrix::library {

struct RecordingThumbnailCacheOptions {
    // Makes the poster of one video; may throw. Runs on a worker.
    using Extractor = std::function<QImage(const QString &videoPath)>;
    // The media layer's frame extractor when null.
    Extractor extractor;
    // The worker pool when null.
    QThreadPool *pool = nullptr;
};

// Poster frames of takes for the library's rows and the home screen's cards: one
// picture per screen video, 0.5 s into it, upright and fitted into 320 x 200 pixels,
// made once per process and kept in memory (no limit, no eviction; a changed video
// keeps its old poster until the application restarts).
//
// At most one extraction runs per video at a time, on a worker pool; every view that
// asks while it runs waits for the same one and is told when it is ready. A video
// that cannot be read leaves its waiters without a picture and nothing cached; the
// next request tries again. The bookkeeping is GUI-thread only.
class RecordingThumbnailCache final : public QObject {
    Q_OBJECT
public:
    using Extractor = RecordingThumbnailCacheOptions::Extractor;
    using Completion = std::function<void(const QImage &poster)>;

    static constexpr double kPosterSeconds = 0.5;
    static constexpr QSize kMaximumPosterSize { 320, 200 };

    using Options = RecordingThumbnailCacheOptions;

    explicit RecordingThumbnailCache(Options options = {}, QObject *parent = nullptr);
    ~RecordingThumbnailCache() override;

    // The process-wide cache, made on first use (on the GUI thread) and kept.
    static RecordingThumbnailCache &shared();

    // The poster of `videoPath` when it is cached.
    std::optional<QImage> cachedPoster(const QString &videoPath) const;
    // Its poster is being made right now.
    bool isLoading(const QString &videoPath) const;

    // Hands the poster to `completion` on the GUI thread: at once (before returning)
    // when it is cached, else when the extraction ends, starting one unless it is
    // already running. Nothing is called when the extraction fails or `context` (when
    // given) is destroyed first, or the video is a link, a pipe or a device (never
    // decoded). `completion` must not throw. Returns whether the poster was cached.
    bool requestPoster(const QString &videoPath, QObject *context, Completion completion);

    // The default extractor: the frame at 0.5 s, display transform applied, fitted
    // into 320 x 200.
    static QImage extractPoster(const QString &videoPath);

Q_SIGNALS:
    // A poster was cached.
    void posterReady(const QString &videoPath);

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        Completion completion;
    };
    void finish(const QString &videoPath, const std::optional<QImage> &poster);
    static QString key(const QString &videoPath);

    Extractor m_extractor;
    QThreadPool *m_pool;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_loading;
    QHash<QString, QList<Waiter>> m_waiters;
};

} // namespace ombrix::library
