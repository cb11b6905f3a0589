#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QRegion>

#include <memory>

namespace ombrix::media {

// Converts and scales pictures with libswscale, on slice threads. Keeps one prepared
// conversion and rebuilds it when the sizes, formats or colour details change, so a
// Scaler reused for a stream of frames costs nothing extra per frame.
//
// Colour: YUV sources use the matrix and range they are tagged with (untagged: BT.709
// from 720 lines up, BT.601 below, limited range); RGB to YUV writes BT.709 limited
// range and tags the destination frame so.
// Not thread safe: one Scaler per thread.
class Scaler {
public:
    enum class Quality {
        Fast, // bilinear
        Good, // bicubic; the default, as FFmpeg's own scale filter
        Smooth, // area averaging, for strong downscales (thumbnails)
    };
    struct Options {
        Quality quality = Quality::Good;
        // Slice threads; 0 picks from the cores (at most 8).
        int threads = 0;
    };

    Scaler();
    explicit Scaler(Options options);
    ~Scaler();
    Scaler(Scaler &&) noexcept;
    Scaler &operator=(Scaler &&) noexcept;

    // Converts `source` into `destination`, whose size and pixel format must be set
    // (Frame::video). Buffers are allocated when `destination` has none.
    void convert(const Frame &source, Frame &destination);
    // Converts into caller memory (a QImage's bits, a mapped buffer).
    void convert(const Frame &source, uchar *data, int bytesPerLine, QSize size, PixelFormat format);
    // Converts caller memory (a BGRA screen grab, a QImage) into `destination`.
    void convert(const uchar *data, int bytesPerLine, QSize size, PixelFormat format, Frame &destination);
    // Converts caller memory into caller memory, both packed (a region of one QImage
    // scaled into another, no copy on either side).
    void convert(const uchar *source, int sourceBytesPerLine, QSize sourceSize, PixelFormat sourceFormat,
        uchar *destination, int destinationBytesPerLine, QSize destinationSize, PixelFormat destinationFormat);
    // Converts only the pixels of `source` inside `region` (and a few around them, to
    // whole 16-pixel columns and row pairs) into caller memory of `source`'s own size in
    // packed `format`, leaving the rest as it is: each pixel it writes is the one a
    // whole conversion gives. For an 8-bit 4:2:0 source whose width is a multiple of 16
    // and whose height is even (the library converts each pixel from its own samples
    // there) into 32-bit BGRA; false, writing nothing, for anything else.
    bool convertRegion(const Frame &source, uchar *data, int bytesPerLine, const QRegion &region, PixelFormat format);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
