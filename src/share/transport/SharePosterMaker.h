#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

// The poster of a hosted share: one JPEG frame from early in the exported video, at
// most 1280 pixels on its longer side, in a temporary file the caller owns. A missing
// poster is no error: the caller uploads without a thumbnail.
namespace ombrix::share::SharePosterMaker {

// The longest side of a poster, in pixels.
inline constexpr double maxDimension = 1280.0;

struct Poster {
    QString filePath; // "ombrix-share-poster-" + UUID + ".jpg" in the share temporary folder
    std::int64_t sizeBytes = 0; // as the file system reports it; 0 when it cannot be read
    int width = 0;
    int height = 0;

    friend bool operator==(const Poster &, const Poster &) = default;
};

// The poster of `videoPath`: the frame on screen at min(duration / 2, 1.5 s), upright,
// decoded at most 2560 x 2560, downscaled and written as JPEG (quality 82). Runs on a
// worker; never throws: an unreadable or non-video file, a frame that cannot be
// decoded or a failed write gives nothing. Each call makes a new file.
QCoro::Task<std::optional<Poster>> makePoster(QString videoPath);
// The same work on the calling thread (blocking).
std::optional<Poster> makePosterNow(const QString &videoPath);

// The image itself when its longer side is at most 1280 pixels; otherwise scaled so
// that it is, each side rounded to the nearest pixel (halves away from zero), with
// smooth filtering and without alpha.
QImage downscale(const QImage &image);
// Writes `image` as JPEG at quality 82 through a QSaveFile (nothing is left on
// failure); false when encoding or writing fails.
bool writeJPEG(const QImage &image, const QString &path);

} // namespace ombrix::share::SharePosterMaker
