/*
 * Takes small still pictures of recording sources on worker threads and keeps the latest ones in a
 * bounded cache. A request returns the stored picture at once and queues a fresh grab; the pump
 * starts queued grabs up to a fixed number at a time, and each result updates the cache, is
 * announced by a signal and lets the next grab start. The grab itself works out the target size,
 * opens the grabber that fits the kind of source and scales a single frame.
 */
#include "capture/SourceThumbnails.h"

#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"
#include "platform/ScreenCapture.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace ombrix::capture {

using recording::RecordingSource;

// Fits the source to `maxWidth` without enlarging it: 1600x800 with a limit of 320 has aspect 2
// and gives 320x160. The aspect is held at 0.1 or more, so a very tall 100x2000 source gives
// 100x1000 instead of 100x2000. A width below 1 or no height gives an invalid size, which callers
// test with isEmpty().
QSize thumbnailRequestSize(QSize sourceSize, qreal maxWidth)
{
    const double w = sourceSize.width();
    const double h = sourceSize.height();
    const int width = int(std::floor(std::min(maxWidth, w)));
    if (width < 1 || h <= 0)
        return {};
    const double aspect = std::max(w / h, 0.1);
    const int height = std::max(int(std::floor(width / aspect)), 2);
    return QSize(width, height);
}

QSize thumbnailSourceSize(const RecordingSource &source)
{
    if (const auto *display = source.display())
        return QSize(display->width, std::max(display->height, 1));
    if (const auto *window = source.window())
        return QSize(std::max(window->width, 2), std::max(window->height, 2));
    // What is neither a display nor a window is taken to be an application, measured by the
    // display it is on.
    const auto *application = source.application();
    const QSize pixels = application->platformDisplay.nativeGeometry.size();
    return QSize(pixels.width(), std::max(pixels.height(), 1));
}

// A size that comes out empty, a missing grabber, a grab without a frame and an exception all end
// in nullopt, so callers have one failure to handle.
std::optional<QImage> grabSourceThumbnail(
    platform::ScreenCapture &capture, const RecordingSource &source, qreal maxWidth)
{
    const QSize target = thumbnailRequestSize(thumbnailSourceSize(source), maxWidth);
    if (target.isEmpty())
        return std::nullopt;
    platform::GrabOptions options;
    options.drawCursor = false;
    std::unique_ptr<platform::FrameGrabber> grabber;
    try {
        if (const auto *display = source.display()) {
            for (const auto &excluded : display->excludedApplications)
                options.excludedProcessIDs << excluded.processID;
            grabber = capture.createDisplayGrabber(display->platformDisplay, options);
        } else if (const auto *window = source.window()) {
            grabber = capture.createWindowGrabber(window->platformWindow, options);
        } else if (const auto *application = source.application()) {
            grabber = capture.createApplicationGrabber(
                application->platformApplication, application->platformDisplay, options);
        }
        if (!grabber)
            return std::nullopt;
        const platform::GrabResult result = grabber->grab();
        if (result.status != platform::GrabResult::Status::Frame || result.frame.isNull())
            return std::nullopt;
        // The frame's view points into a pool buffer: scaling makes the copy that outlives it.
        QImage scaled = result.frame.image().scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return scaled.convertToFormat(QImage::Format_RGB32);
    } catch (...) {
        return std::nullopt;
    }
}

SourceThumbnailCache &SourceThumbnailCache::shared()
{
    static SourceThumbnailCache cache;
    return cache;
}

std::optional<QImage> SourceThumbnailCache::find(const QString &sourceID) const
{
    const auto it = m_images.constFind(sourceID);
    if (it == m_images.constEnd())
        return std::nullopt;
    return *it;
}

// m_order holds the same IDs as m_images, oldest first, and decides what is dropped when the cache
// is full. Storing a known ID again replaces its picture but keeps its place in that order, so a
// refreshed entry can still be the next to go.
void SourceThumbnailCache::insert(const QString &sourceID, const QImage &image)
{
    if (!m_images.contains(sourceID)) {
        while (m_order.size() >= kCapacity)
            m_images.remove(m_order.takeFirst());
        m_order.append(sourceID);
    }
    m_images.insert(sourceID, image);
}

void SourceThumbnailCache::clear()
{
    m_images.clear();
    m_order.clear();
}

SourceThumbnailLoader &SourceThumbnailLoader::shared()
{
    static SourceThumbnailLoader *loader = new SourceThumbnailLoader(
        [](const RecordingSource &source, qreal maxWidth) -> std::optional<QImage> {
            try {
                return grabSourceThumbnail(platform::ScreenCapture::system(), source, maxWidth);
            } catch (...) {
                return std::nullopt;
            }
        },
        SourceThumbnailCache::shared());
    return *loader;
}

SourceThumbnailLoader::SourceThumbnailLoader(Grab grab, SourceThumbnailCache &cache, QObject *parent)
    : QObject(parent)
    , m_grab(std::move(grab))
    , m_cache(cache)
{
}

bool SourceThumbnailLoader::isLoading(const QString &sourceID) const
{
    if (m_running.contains(sourceID))
        return true;
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const Job &job) { return job.source.id() == sourceID; });
}

// An ask for a source whose grab is under way adds no second job, and its `maxWidth` is not used.
// For one still waiting, the old job is replaced: with A, B queued, asking for B gives B, A and
// the newer width applies.
std::optional<QImage> SourceThumbnailLoader::request(const RecordingSource &source, qreal maxWidth)
{
    const QString id = source.id();
    const std::optional<QImage> cached = m_cache.find(id);
    // Every ask takes a new picture (the screen may have changed since the stored one
    // was taken); the stored one shows meanwhile.
    if (m_running.contains(id))
        return cached;
    // The newest asker goes first: it is the card that just came into view.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [&](const Job &job) { return job.source.id() == id; }),
        m_queue.end());
    m_queue.prepend(Job { source, maxWidth });
    pump();
    return cached;
}

void SourceThumbnailLoader::pump()
{
    while (m_running.size() < kConcurrentGrabs && !m_queue.isEmpty()) {
        Job job = m_queue.takeFirst();
        const QString id = job.source.id();
        m_running.append(id);
        // The worker gets its own copies of the grab function and the job, so it does not touch
        // the loader.
        Grab grab = m_grab;
        QFuture<std::optional<QImage>> grabbing
            = QtConcurrent::run(workerPool(), [grab, job]() noexcept -> std::optional<QImage> {
                  try {
                      return grab(job.source, job.maxWidth);
                  } catch (...) {
                      return std::nullopt;
                  }
              });
        onFutureResult(std::move(grabbing), this, [this, id](const std::optional<QImage> &image) {
            // Cleared before the signals, so that a slot asking for the same source again gets a
            // new grab queued.
            m_running.removeAll(id);
            if (image && !image->isNull()) {
                // Stored before the signal, so a slot that looks in the cache finds the new
                // picture. A failed grab leaves the earlier one in place.
                m_cache.insert(id, *image);
                Q_EMIT thumbnailReady(id, *image);
            } else {
                Q_EMIT thumbnailFailed(id);
            }
            // A place has come free; without this call, waiting jobs would stay put until the next
            // request.
            pump();
        });
    }
}

} // namespace ombrix::capture
