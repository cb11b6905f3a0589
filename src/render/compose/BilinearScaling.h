#pragma once

#include "media/Yuv420Conversion.h"

#include <QImage>
#include <QRect>
#include <QRectF>

namespace ombrix::render {

// Draws the `source` rectangle of an opaque `image` (Format_RGB32, at least 2 × 2
// pixels) stretched over `target` into `canvas` (a 32-bit canvas, coordinates in its
// pixels), replacing the pixels whose centres lie inside both `target` and `clip`:
// bilinear, each pass once (a source row is filtered across once for every canvas row
// that needs it, then pairs of such rows are blended down), in 1/64 steps. Samples
// outside the pixels the source rectangle touches take the nearest edge pixel.
//
// Qt's smooth drawImage computes all four neighbours for every canvas pixel; this is
// the same filter in about 0.6 of its time for the recording an export draws every
// frame. `best` uses AVX2 where the processor has it, `sse2` the 128-bit code (SSSE3,
// chosen at run time), `plain` neither; every choice gives the same pixels.
//
// Returns false, drawing nothing, for what it does not draw (another format, an empty
// or degenerate rectangle): the caller then draws through its painter. Thread safe.
bool drawOpaqueImageBilinear(QImage &canvas, const QRectF &target, const QImage &image, const QRectF &source,
    const QRect &clip, media::VectorCode code = media::VectorCode::best);

} // namespace ombrix::render
