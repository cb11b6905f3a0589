#pragma once

#include <QImage>

#include <memory>

namespace ombrix::render {

// One decoded source picture: upright, in Format_RGB32 (Format_ARGB32_Premultiplied
// for a source with alpha), with the source time it shows. Immutable once made and
// shared by reference between the decoder, the providers, overlays and compositors;
// any number of threads may read it. Its pixels often live in a decoder's picture
// pool: nobody writes into `image` (that would detach a private copy), and the
// buffer goes back to the pool when the last holder lets go.
struct DecodedFrameImage {
    // Seconds on the source file's clock: the frame's presentation time, or the
    // requested time for a picture that the image generator made.
    double time = 0;
    QImage image;
};

using DecodedFramePtr = std::shared_ptr<const DecodedFrameImage>;

} // namespace ombrix::render
