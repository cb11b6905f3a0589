/*
 * Turns a video into a small JPEG in the share temporary folder. makePosterNow probes the file,
 * picks a time, extracts one frame and passes it through downscale and writeJPEG; an exception or
 * a failed step on the way becomes an empty result. makePoster runs the same function on a worker.
 * Calls share no state here, as each writes to its own fresh path.
 */
#include "share/transport/SharePosterMaker.h"

#include "foundation/Async.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"
#include "share/transport/ShareTemporaryFiles.h"

#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace ombrix::share::SharePosterMaker {

namespace {

// One frame is wanted: two decoder threads make it about as fast as one per core, and
// each thread more holds frames of its own (a 1080p poster took 39 MB more with two,
// 126 MB with thirteen).
constexpr int kDecoderThreads = 2;

} // namespace

QImage downscale(const QImage &image)
{
    const int longest = std::max(image.width(), image.height());
    if (longest <= maxDimension)
        return image;
    const double scale = maxDimension / longest;
    // A 2560 x 1440 frame has scale 0.5 and becomes 1280 x 720. For 4000 x 1 the short side rounds
    // to 0, so it is raised to 1.
    const int width = std::max(1, static_cast<int>(std::lround(scale * image.width())));
    const int height = std::max(1, static_cast<int>(std::lround(scale * image.height())));
    const QImage opaque = image.hasAlphaChannel() || image.format() != QImage::Format_RGB32
        ? image.convertToFormat(QImage::Format_RGB32)
        : image;
    QImage scaled = opaque.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // If scaling gives nothing, the full-size image goes on, so the result can then exceed the
    // limit.
    return scaled.isNull() ? image : scaled;
}

bool writeJPEG(const QImage &image, const QString &path)
{
    if (image.isNull())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(82);
    if (!writer.write(image)) {
        // The encoder may have written part of the data; cancelling discards it and leaves a file
        // already at the path as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<Poster> makePosterNow(const QString &videoPath)
{
    try {
        const std::optional<media::MediaInfo> info = media::MediaProbe::probe(videoPath);
        if (!info || !info->durationSeconds || !info->hasVideo)
            return std::nullopt;
        // A 2 s video gives 1.0 s, a 60 s one 1.5 s, a negative duration 0.
        const double seconds = std::max(0.0, std::min(*info->durationSeconds / 2, 1.5));
        media::FrameExtractor::Options options;
        options.maxSize = QSize(2 * int(maxDimension), 2 * int(maxDimension));
        options.applyDisplayTransform = true;
        options.threads = kDecoderThreads;
        media::FrameExtractor extractor(videoPath, options);
        const QImage frame = extractor.imageAt(seconds);
        if (frame.isNull())
            return std::nullopt;
        const QImage poster = downscale(frame);
        const QString path = newShareTemporaryPath(QStringLiteral("ombrix-share-poster-"), QStringLiteral(".jpg"));
        if (!writeJPEG(poster, path))
            return std::nullopt;
        // The size is read after the commit, when the finished file is in place.
        return Poster { path, localFileSize(path), poster.width(), poster.height() };
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<Poster>> makePoster(QString videoPath)
{
    auto job = [path = std::move(videoPath)] { return makePosterNow(path); };
    auto making = runOnWorker(std::move(job));
    co_return co_await std::move(making);
}

} // namespace ombrix::share::SharePosterMaker
