#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QImage>
#include <QRegion>

#include <memory>
#include <stop_token>

namespace ombrix::media {

class PicturePool;

// Turns decoded pictures into upright QImages: the pixel aspect ratio and the display
// transform are applied and the result is fitted into a maximum size, in one libswscale
// pass (plus a quarter-turn copy for rotated video). Opaque sources give Format_RGB32,
// sources with alpha Format_ARGB32_Premultiplied.
// Not thread safe: one converter per reader.
class FrameImageConverter {
public:
    struct Geometry {
        DisplayTransform displayTransform;
        Rational sampleAspectRatio { 1, 1 };
        // No limit when empty.
        QSize maxSize;
    };

    // `threads`: slice threads of its libswscale passes; 0 picks from the cores.
    explicit FrameImageConverter(int threads = 0);
    ~FrameImageConverter();
    FrameImageConverter(FrameImageConverter &&) noexcept;
    FrameImageConverter &operator=(FrameImageConverter &&) noexcept;

    // The size toImage() gives for a stored picture of `codedSize`.
    static QSize outputSize(QSize codedSize, const Geometry &geometry);
    // Throws MediaError when the picture cannot be converted.
    QImage toImage(const Frame &frame, const Geometry &geometry);
    // The same picture in a buffer of `pool` (an opaque, upright source is scaled
    // straight into it). Waits while the pool is full; throws MediaError(Cancelled)
    // when `stop` is requested meanwhile.
    QImage toImage(const Frame &frame, const Geometry &geometry, PicturePool &pool, std::stop_token stop);
    // Brings `image`, which holds toImage() of an earlier picture of the stream, to
    // `frame`'s picture where the two differ (inside `changed`), converting only
    // there: the result is toImage(frame) byte for byte. For a picture converted
    // upright at its own size where the scaler can convert a part exactly
    // (Scaler::convertRegion); false, writing nothing, otherwise. `image` must be
    // unshared (a write into a shared one would detach it).
    bool updateImage(const Frame &frame, const Geometry &geometry, QImage &image, const QRegion &changed);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
