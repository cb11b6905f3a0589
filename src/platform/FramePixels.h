#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

// Pixel kernels of the frame grabbers over 32-bit BGRA rows (one uint32 per pixel,
// 0xAARRGGBB on little-endian machines). Every function clips to the destination;
// none allocates.
namespace ombrix::platform::pixels {

struct Surface {
    uchar *data = nullptr;
    qsizetype stride = 0;
    QSize size;
};

struct ConstSurface {
    const uchar *data = nullptr;
    qsizetype stride = 0;
    QSize size;
};

// Sets the alpha byte of every pixel to 255 (X servers leave it 0 at depth 24).
void forceOpaque(Surface surface);
void fill(Surface surface, QRect rect, std::uint32_t pixel);
// Copies `source` to `at` in `target`.
void copy(Surface target, QPoint at, ConstSurface source);
// Copies `source` to the top-left of `target` with every alpha byte set to 255; with
// `swapRedBlue` the source's bytes are R, G, B, x (a stream in RGBx order).
void copyOpaque(Surface target, ConstSurface source, bool swapRedBlue);
// Draws premultiplied `source` over `target` at `at` (Porter-Duff source-over).
void blendOver(Surface target, QPoint at, ConstSurface source);
// Copies or blends: blend when the source carries alpha (a 32-bit deep window).
inline void draw(Surface target, QPoint at, ConstSurface source, bool sourceHasAlpha)
{
    if (sourceHasAlpha)
        blendOver(target, at, source);
    else
        copy(target, at, source);
}

} // namespace ombrix::platform::pixels
