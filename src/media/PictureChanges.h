#pragma once

#include "media/Frame.h"
#include "media/Yuv420Conversion.h"

#include <QRegion>

#include <optional>
#include <vector>

namespace ombrix::media {

// How far a changed chroma sample of an 8-bit 4:2:0 picture reaches, in pixels around
// the 2 × 2 block it belongs to, once the library scaler converts the picture to
// 32-bit RGB at its own size: its unscaled path (even heights) shares each sample
// with its block alone; its filtering path (odd sizes) interpolates chroma from two
// samples either side, three pixels out. A luma sample gives its own pixel only.
inline constexpr int kChromaReach = 8;

// The square tiles (of `tile` pixels, a multiple of 8, counted from the top left)
// where the 32-bit RGB conversions of two decoded pictures at their own size may
// differ: found from their planes, each 8 × 8 block whose luma differs and every
// block within `chromaReach` of one whose chroma differs. A region of whole tiles cut
// to the picture. Nothing when the planes cannot tell: not both 8-bit 4:2:0 of one
// size with the same colour tags, or no buffers.
// Appends to `rects` one rectangle per run of changed tiles (`changed`, one entry a
// tile column) in the band of tiles at `top`, `bandHeight` high, cut to `width`: a
// band's rectangles sorted, apart and of one height, as tilesRegion() takes them.
void appendTileRuns(
    const std::vector<char> &changed, int tile, int top, int bandHeight, int width, std::vector<QRect> &rects);
// The region of rectangles appendTileRuns() gave, band by band.
QRegion tilesRegion(const std::vector<QRect> &rects);

// Whether changedRgbTiles() can compare `frame` with another like it.
bool hasComparablePlanes(const Frame &frame);
// `code` picks the instructions of the comparison (every choice gives the same tiles).
std::optional<QRegion> changedRgbTiles(const Frame &earlier, const Frame &later, int tile,
    int chromaReach = kChromaReach, VectorCode code = VectorCode::best);

} // namespace ombrix::media
