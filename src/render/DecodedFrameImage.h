#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <optional>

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
    // The decoder that made it (0: one that does not number its pictures) and its
    // number among that decoder's pictures.
    std::uint64_t decoder = 0;
    std::uint64_t number = 0;
    // Where it may differ from the same decoder's picture `since`, in square tiles of
    // `tile` pixels, when the decoder was asked to find that.
    struct Changes {
        std::uint64_t since = 0;
        int tile = 0;
        QRegion tiles;
    };
    std::optional<Changes> changes;
};

using DecodedFramePtr = std::shared_ptr<const DecodedFrameImage>;

} // namespace ombrix::render
