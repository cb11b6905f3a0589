#pragma once

#include <QImage>
#include <QList>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ombrix::render {

// Batched, cancellable picture generation for the frames of one stretch of output:
// the pictures of several output frames, each at its own source time, from one
// random-access image generator.

// One output frame's wish: the picture at `time` (seconds of the source).
struct TimedImageRequest {
    int frame = 0;
    double time = 0;
};

// The key of a time: seconds at timescale 60000, halves rounded away from zero. Keys
// at most kImageKeyTolerance apart name the same picture when an answer is matched.
qint64 imageTimeKey(double seconds);
inline constexpr qint64 kImageKeyTolerance = 2;

// What an image generator answers for one requested time.
struct GeneratedImage {
    enum class Result { succeeded, failed, cancelled, other };
    double requestedTime = 0; // as the generator reports it back
    Result result = Result::succeeded;
    QImage image; // null: none
    std::exception_ptr error; // the generator's own error, when it has one
};

// Answers one time. Called from the batch's worker, one call at a time.
using ImageGenerator = std::function<GeneratedImage(double seconds)>;

// Collects the answers of one batch. Open until the first answer that finishes it
// (the last expected one, a failure that may not be skipped, a cancellation), then
// finished: later answers are ignored and the result is fixed. Thread safe.
class ImageBatchCollector {
public:
    ImageBatchCollector(std::map<qint64, std::vector<int>> framesByKey, bool allowsMissingImages, int remaining);

    void handle(const GeneratedImage &answer);
    // The frame indices waiting for `key`, or for the nearest key at most
    // kImageKeyTolerance away (the lower one on a tie); none otherwise.
    std::vector<int> framesOfKey(qint64 key) const;
    bool isFinished() const;
    // Waits until the batch is finished; the pictures, or the batch's error thrown.
    // `onStop` runs once when `stop` is requested meanwhile (it makes the generator
    // answer cancelled), and the wait goes on until that answer finishes the batch.
    std::map<int, QImage> wait(std::stop_token stop, const std::function<void()> &onStop);

private:
    const std::vector<int> *lookup(qint64 key) const;
    void finish(std::exception_ptr error);

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    std::map<qint64, std::vector<int>> m_framesByKey;
    bool m_allowsMissingImages = false;
    int m_remaining = 0;
    std::map<int, QImage> m_images;
    std::exception_ptr m_error;
    bool m_isFinished = false;
};

// The pictures of `requests` by frame index. Requests are de-duplicated by time key
// and one worker walks the keys in ascending order through `generator`, checking
// `stop` between pictures. With allowsMissingImages a failed or empty answer leaves
// its frames without a picture; without it the batch throws the answer's error (else
// ExportError(pixelBuffer)). A cancelled answer, or `stop`, ends the batch with
// ExportError(cancelled). No requests: an empty result, the generator never called.
std::map<int, QImage> generateImages(const ImageGenerator &generator, const QList<TimedImageRequest> &requests,
    bool allowsMissingImages, std::stop_token stop = {});

} // namespace ombrix::render
