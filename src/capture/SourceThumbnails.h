#pragma once

#include "capture/RecordingSource.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace ombrix::platform {
class ScreenCapture;
}

namespace ombrix::capture {

// Still pictures of capture sources for the new-recording sheet's cards: one frame of
// the source without the pointer, scaled down on a worker and kept per source id for
// the life of the process. A stored picture only stands in while a new one is taken:
// a card shows what recording the source would show now, not what it showed when the
// sheet first opened.

// The picture size asked for a source of `sourceSize` (whole points or pixels) at most
// `maxWidth` wide: width = min(maxWidth, w), aspect = max(w / h, 0.1), height =
// max(width / aspect, 2), whole parts. Empty when the width comes out below 1.
QSize thumbnailRequestSize(QSize sourceSize, qreal maxWidth);

// The size a source is measured by: a display's size in points (height at least 1);
// a window's size in points, each side at least 2; an application's display in
// native pixels (height at least 1).
QSize thumbnailSourceSize(const recording::RecordingSource &source);

// Grabs one frame of `source` and scales it to thumbnailRequestSize(). A display leaves
// out its excluded applications and the registered panels; a window shows its own
// content; an application its windows on its display. Blocking: call on a worker.
// Nothing when the source cannot be read.
std::optional<QImage> grabSourceThumbnail(
    platform::ScreenCapture &capture, const recording::RecordingSource &source, qreal maxWidth);

// The process-wide pictures by source id, at most kCapacity: storing one more drops
// the oldest stored. GUI thread only.
class SourceThumbnailCache {
public:
    static constexpr int kCapacity = 200;
    static SourceThumbnailCache &shared();

    std::optional<QImage> find(const QString &sourceID) const;
    void insert(const QString &sourceID, const QImage &image);
    int size() const { return int(m_images.size()); }
    bool contains(const QString &sourceID) const { return m_images.contains(sourceID); }
    void clear();

private:
    QHash<QString, QImage> m_images;
    // Ids in the order they were first stored.
    QList<QString> m_order;
};

// Takes the pictures that shown cards ask for: at most kConcurrentGrabs at a time,
// one in flight per source id (a second asker waits for the same picture), the rest
// queued newest-first so the cards in view come before those scrolled past. GUI
// thread only; grabs run on workers.
class SourceThumbnailLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kConcurrentGrabs = 2;
    using Grab = std::function<std::optional<QImage>(const recording::RecordingSource &, qreal maxWidth)>;

    // Grabs through platform::ScreenCapture::system() into the shared cache.
    static SourceThumbnailLoader &shared();
    SourceThumbnailLoader(Grab grab, SourceThumbnailCache &cache, QObject *parent = nullptr);

    // Takes a new picture of `source` (unless one is being taken already); thumbnailReady
    // (or thumbnailFailed) follows. Returns the stored picture, to show meanwhile, when
    // there is one.
    std::optional<QImage> request(const recording::RecordingSource &source, qreal maxWidth);
    bool isLoading(const QString &sourceID) const;
    int inFlight() const { return int(m_running.size()); }
    int queued() const { return int(m_queue.size()); }

Q_SIGNALS:
    void thumbnailReady(const QString &sourceID, const QImage &image);
    void thumbnailFailed(const QString &sourceID);

private:
    struct Job {
        recording::RecordingSource source;
        qreal maxWidth;
    };
    void pump();

    Grab m_grab;
    SourceThumbnailCache &m_cache;
    QList<Job> m_queue;
    QList<QString> m_running;
};

} // namespace ombrix::capture
