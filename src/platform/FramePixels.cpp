/*
 * Sets alpha, fills, copies and blends 32-bit pixels held in strided rows. copy and blendOver
 * place a source at a point through the same clipping helper, while copyOpaque aligns both
 * surfaces at the top left and covers the smaller width and height. The stride counts bytes, so a
 * row address is computed before the cast and the x offset is added after it, in pixels. No state
 * is kept between calls; the buffers must cover the sizes they declare.
 */
#include "platform/FramePixels.h"

#include <algorithm>
#include <cstring>

namespace ombrix::platform::pixels {

namespace {

// The part of `source` placed at `at` that lies inside `target`, as the target
// rectangle; `sourceOrigin` receives the matching top-left in the source.
QRect clipped(const QSize &target, QPoint at, const QSize &source, QPoint &sourceOrigin)
{
    const QRect placed(at, source);
    const QRect visible = placed.intersected(QRect(QPoint(0, 0), target));
    // A 10x10 source at (-3, 2) in a 100x100 target shows 7 columns from target (0, 2), and its
    // origin becomes (3, 0).
    sourceOrigin = visible.topLeft() - at;
    return visible;
}

inline std::uint32_t *row(Surface s, int y)
{
    return reinterpret_cast<std::uint32_t *>(s.data + y * s.stride);
}
inline const std::uint32_t *row(ConstSurface s, int y)
{
    return reinterpret_cast<const std::uint32_t *>(s.data + y * s.stride);
}

} // namespace

void forceOpaque(Surface surface)
{
    const int width = surface.size.width();
    for (int y = 0; y < surface.size.height(); ++y) {
        std::uint32_t *p = row(surface, y);
        for (int x = 0; x < width; ++x)
            p[x] |= 0xff000000u;
    }
}

void fill(Surface surface, QRect rect, std::uint32_t pixel)
{
    // With no overlap the rectangle becomes null, whose bottom is -1, so the inclusive loop below
    // never runs.
    rect = rect.intersected(QRect(QPoint(0, 0), surface.size));
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::fill_n(row(surface, y) + rect.left(), rect.width(), pixel);
}

void copy(Surface target, QPoint at, ConstSurface source)
{
    QPoint from;
    const QRect to = clipped(target.size, at, source.size, from);
    if (to.isEmpty())
        return;
    // Rows go through memcpy, so source and target must not overlap in memory.
    const size_t bytes = size_t(to.width()) * 4;
    for (int y = 0; y < to.height(); ++y)
        std::memcpy(row(target, to.top() + y) + to.left(), row(source, from.y() + y) + from.x(), bytes);
}

void copyOpaque(Surface target, ConstSurface source, bool swapRedBlue)
{
    const int width = std::min(target.size.width(), source.size.width());
    const int height = std::min(target.size.height(), source.size.height());
    for (int y = 0; y < height; ++y) {
        std::uint32_t *d = row(target, y);
        const std::uint32_t *s = row(source, y);
        if (swapRedBlue) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = s[x];
                // Exchanges the lowest and third bytes: 0x00332211 becomes 0xff112233.
                d[x] = 0xff000000u | ((p & 0xffu) << 16) | (p & 0xff00u) | ((p >> 16) & 0xffu);
            }
        } else {
            for (int x = 0; x < width; ++x)
                d[x] = s[x] | 0xff000000u;
        }
    }
}

void blendOver(Surface target, QPoint at, ConstSurface source)
{
    QPoint from;
    const QRect to = clipped(target.size, at, source.size, from);
    for (int y = 0; y < to.height(); ++y) {
        std::uint32_t *d = row(target, to.top() + y) + to.left();
        const std::uint32_t *s = row(source, from.y() + y) + from.x();
        for (int x = 0; x < to.width(); ++x) {
            const std::uint32_t src = s[x];
            const std::uint32_t alpha = src >> 24;
            if (alpha == 255) {
                d[x] = src;
                continue;
            }
            if (alpha == 0)
                continue;
            const std::uint32_t inverse = 255 - alpha;
            const std::uint32_t dst = d[x];
            // Two channels at a time, rounded division by 255.
            std::uint32_t rb = (dst & 0x00ff00ffu) * inverse + 0x00800080u;
            rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
            std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inverse + 0x00800080u;
            ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
            // The sum needs no clamp because premultiplied channels never exceed alpha. Source
            // 0x80800000 over white has inverse 127, each target channel scales to 127, and the
            // result is 0xffff7f7f.
            d[x] = src + (rb | ag);
        }
    }
}

} // namespace ombrix::platform::pixels
