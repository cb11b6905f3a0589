#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <vector>

namespace ombrix::editor {

// One timeline thumbnail: a media file at a time bucketed to tenths of a second and a
// tile width bucketed to 20-point steps. Nearly equal requests share one picture; the
// tile height takes no part.
struct ClipFrameKey {
    QString path;
    qint64 bucket = 0;
    qint64 widthBucket = 0;

    friend bool operator==(const ClipFrameKey &, const ClipFrameKey &) = default;
};
size_t qHash(const ClipFrameKey &key, size_t seed = 0);

// The timeline's thumbnails. Requests, the stored pictures and the completions live on
// the thread that owns the cache (the GUI thread); the frames are decoded on the
// cache's own two workers at the lowest priority, each keeping its decoder open while
// it works through one file. Stored pictures are kept, least recently used first out,
// within a budget of bytes; an evicted picture is decoded again when asked.
class ClipFrameCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultBudgetBytes = 64ll * 1024 * 1024;
    static constexpr double kTimeTolerance = 0.25;
    static constexpr int kWorkers = 2;

    // Decodes one picture no larger than `maxSize`; a null image is a failure. The
    // default opens the file once per worker and file and answers from a keyframe
    // within kTimeTolerance when one lies that close.
    using Extractor = std::function<QImage(const QString &path, double seconds, QSize maxSize, std::stop_token stop)>;
    using Completion = std::function<void(const QPixmap &picture)>;

    explicit ClipFrameCache(
        qint64 budgetBytes = kDefaultBudgetBytes, Extractor extractor = {}, QObject *parent = nullptr);
    ~ClipFrameCache() override;

    // The application's cache, created on first use on the GUI thread.
    static ClipFrameCache &shared();

    // Stops the workers, waits for the ones running and lets the pictures go; queued and
    // later requests are never answered. The shared cache does this when the
    // application object goes, so no worker outlives the thread pools it asks about and
    // no picture outlives the application. GUI thread.
    void shutDown();

    static ClipFrameKey keyFor(const QString &path, double seconds, double tileWidth);
    // The pixel size a tile's picture is decoded at: twice the tile (at least 40 × 28)
    // and never fewer pixels than the tile covers on the screen.
    static QSize extractionSize(QSizeF tile, double devicePixelRatio);

    // The stored picture of the key when there is one (its completion does not run).
    // Otherwise nothing, and the frame is decoded once however many ask meanwhile:
    // every waiting completion whose `receiver` still lives runs with the picture on
    // this thread. A failed decoding delivers nothing and is tried again when asked.
    std::optional<QPixmap> request(const QString &path, double seconds, QSizeF tile, double devicePixelRatio,
        QObject *receiver, const Completion &completion);

    // Forgets the queued (not started) requests of `receiver` whose keys are not in
    // `keep`: the tiles that asked for them have scrolled away.
    void dropQueued(QObject *receiver, const QSet<ClipFrameKey> &keep);

    qint64 storedBytes() const { return m_storedBytes; }
    int storedCount() const { return int(m_stored.size()); }
    bool contains(const ClipFrameKey &key) const { return m_stored.contains(key); }
    // Keys waiting for or in decoding.
    int pendingCount() const { return int(m_waiting.size()); }
    int queuedCount() const;
    // Blocks until the workers are idle; the completions still need the event loop.
    void waitForWorkers();

Q_SIGNALS:
    void frameReady(const ClipFrameKey &key);

private:
    struct Waiter {
        QPointer<QObject> receiver;
        bool hasReceiver = false;
        Completion completion;
    };
    struct Job {
        ClipFrameKey key;
        double seconds = 0;
        QSize maxSize;
    };
    struct Stored {
        QPixmap picture;
        qint64 bytes = 0;
        std::list<ClipFrameKey>::iterator use;
    };

    void startWorker();
    void work(std::stop_token stop);
    void finish(const ClipFrameKey &key, const QImage &image);
    void store(const ClipFrameKey &key, const QPixmap &picture);

    qint64 m_budget;
    Extractor m_extractor;
    QHash<ClipFrameKey, Stored> m_stored;
    std::list<ClipFrameKey> m_uses; // least recently used first
    qint64 m_storedBytes = 0;
    QHash<ClipFrameKey, std::vector<Waiter>> m_waiting;

    mutable QMutex m_queueMutex;
    std::deque<Job> m_queue; // guarded by m_queueMutex
    int m_runningWorkers = 0; // guarded by m_queueMutex
    std::stop_source m_stop;
    QThreadPool m_pool;
};

} // namespace ombrix::editor
