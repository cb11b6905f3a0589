/*
 * Generates pictures for a batch of timed requests on one worker thread and returns them by frame
 * index. The worker passes its answers to a collector, which under a mutex stores pictures, counts
 * down what is outstanding and settles a single outcome, while the caller blocks until that is
 * set. A stop request goes through the worker too, which turns it into a cancelled answer.
 */
#include "render/frames/ImageBatch.h"

#include "render/ExportError.h"

#include <cmath>
#include <thread>

namespace ombrix::render {

using exporting::ExportError;

// Keys count 1/60000 s, rounded to the nearest, so times with tiny floating-point differences meet
// in one key: 0.5 s gives 30000 and 1/30 s gives 2000.
qint64 imageTimeKey(double seconds)
{
    return qint64(std::llround(seconds * 60000.0));
}

ImageBatchCollector::ImageBatchCollector(
    std::map<qint64, std::vector<int>> framesByKey, bool allowsMissingImages, int remaining)
    : m_framesByKey(std::move(framesByKey))
    , m_allowsMissingImages(allowsMissingImages)
    , m_remaining(remaining)
{
    // With nothing outstanding no answer would ever end the batch, so it starts finished and a
    // wait returns at once.
    if (m_remaining < 1)
        m_isFinished = true;
}

// Tries the exact key, then the nearest one within the tolerance. The pointer leads into the
// collector's own map; callers hold the mutex.
const std::vector<int> *ImageBatchCollector::lookup(qint64 key) const
{
    if (auto it = m_framesByKey.find(key); it != m_framesByKey.end())
        return &it->second;
    const std::vector<int> *best = nullptr;
    // One past the tolerance, so a key exactly at the limit still beats it.
    qint64 bestDistance = kImageKeyTolerance + 1;
    // Ascending keys: on a tie the lower key keeps the picture.
    for (auto it = m_framesByKey.lower_bound(key - kImageKeyTolerance);
         it != m_framesByKey.end() && it->first <= key + kImageKeyTolerance; ++it) {
        const qint64 distance = std::abs(it->first - key);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &it->second;
        }
    }
    return best;
}

std::vector<int> ImageBatchCollector::framesOfKey(qint64 key) const
{
    std::lock_guard lock(m_mutex);
    const std::vector<int> *frames = lookup(key);
    return frames ? *frames : std::vector<int> {};
}

bool ImageBatchCollector::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_isFinished;
}

// Call with the mutex held; a null error means success. Waking the waiter is left to the caller.
void ImageBatchCollector::finish(std::exception_ptr error)
{
    m_isFinished = true;
    m_error = std::move(error);
}

void ImageBatchCollector::handle(const GeneratedImage &answer)
{
    {
        std::lock_guard lock(m_mutex);
        // The first outcome stands: answers arriving later are dropped.
        if (m_isFinished)
            return;
        const auto failure = [&] {
            return answer.error ? answer.error : std::make_exception_ptr(ExportError(ExportError::Kind::pixelBuffer));
        };
        // Cleared once an error has ended the batch. Otherwise a failure on the last outstanding
        // answer would count down to 0 and the success call below would overwrite its error.
        bool counts = true;
        switch (answer.result) {
        case GeneratedImage::Result::cancelled:
            finish(std::make_exception_ptr(ExportError(ExportError::Kind::cancelled)));
            counts = false;
            break;
        // When missing images are allowed, the frames simply get no entry, but the answer still
        // counts.
        case GeneratedImage::Result::failed:
            if (!m_allowsMissingImages) {
                finish(failure());
                counts = false;
            }
            break;
        case GeneratedImage::Result::other:
            finish(failure());
            counts = false;
            break;
        case GeneratedImage::Result::succeeded:
            if (answer.image.isNull()) {
                if (!m_allowsMissingImages) {
                    finish(std::make_exception_ptr(ExportError(ExportError::Kind::pixelBuffer)));
                    counts = false;
                }
            } else if (const std::vector<int> *frames = lookup(imageTimeKey(answer.requestedTime))) {
                for (int frame : *frames)
                    m_images[frame] = answer.image;
            }
            break;
        }
        if (counts && --m_remaining < 1)
            finish(nullptr);
        if (!m_isFinished)
            return;
    }
    m_finished.notify_all();
}

std::map<int, QImage> ImageBatchCollector::wait(std::stop_token stop, const std::function<void()> &onStop)
{
    // Registered before the lock is taken, because an already requested stop runs the callback
    // right here. The callback does not finish the batch itself: the wait goes on until a handled
    // answer does.
    std::stop_callback callback(stop, [&] {
        onStop();
        m_finished.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return m_isFinished; });
    if (m_error)
        std::rethrow_exception(m_error);
    return m_images;
}

std::map<int, QImage> generateImages(const ImageGenerator &generator, const QList<TimedImageRequest> &requests,
    bool allowsMissingImages, std::stop_token stop)
{
    if (requests.isEmpty())
        return {};
    // Requests with equal keys are generated once: frames 4 and 5, both at 0.5 s, give key 30000
    // with {4, 5} and one outstanding answer, hence the count of keys, not requests, below.
    std::map<qint64, std::vector<int>> framesByKey;
    std::map<qint64, double> timeOfKey;
    for (const TimedImageRequest &request : requests) {
        const qint64 key = imageTimeKey(request.time);
        framesByKey[key].push_back(request.frame);
        timeOfKey[key] = request.time; // a later request with the same key replaces it
    }
    ImageBatchCollector collector(std::move(framesByKey), allowsMissingImages, int(timeOfKey.size()));
    std::stop_source workerStop;
    // Declared after everything it refers to, so it is joined first. The function therefore
    // returns only when a running generator call has ended, even after a stop.
    std::jthread worker([&, token = workerStop.get_token()] {
        for (const auto &[key, seconds] : timeOfKey) {
            if (collector.isFinished())
                return;
            // The caller's own token too: a stop asked before the wait below is listening
            // must still end the batch as cancelled.
            if (token.stop_requested() || stop.stop_requested()) {
                collector.handle({ seconds, GeneratedImage::Result::cancelled, {}, nullptr });
                return;
            }
            GeneratedImage answer;
            try {
                answer = generator(seconds);
            } catch (...) {
                // An exception leaving the thread would terminate the process; as a failed answer
                // it follows the missing-image rule instead.
                answer = { seconds, GeneratedImage::Result::failed, {}, std::current_exception() };
            }
            collector.handle(answer);
        }
    });
    return collector.wait(stop, [&] { workerStop.request_stop(); });
}

} // namespace ombrix::render
