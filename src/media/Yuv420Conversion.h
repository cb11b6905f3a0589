#pragma once

#include "media/Frame.h"

#include <QSize>

namespace ombrix::media {

// Which instructions a conversion uses: the best the processor has (AVX2 or SSE2 on
// x86-64, chosen at run time), SSE2 alone, or plain code; every choice gives the same
// result (tests compare them).
enum class VectorCode { best, sse2, plain };

// Converts a packed 32-bit B, G, R, x picture (a QImage in Format_RGB32 on a
// little-endian machine; the fourth byte is ignored) into `destination`, a 4:2:0 planar
// picture of the same size (Frame::video(size, PixelFormat::Yuv420p)), in BT.709
// limited range, and tags the destination so. The chroma filter is the bilinear one of
// the library scaler (Scaler::Quality::Fast): each chroma sample averages its two
// columns and weighs rows 2j - 1 … 2j + 2 as 1, 3, 3, 1, with edge rows repeated, so
// the result is within a level of that scaler's. Odd sizes are allowed (the chroma
// planes round up). Each row is read once for its chroma: its column pairs are summed
// into one of four rows kept per thread (made on a thread's first picture, grown for a
// wider one), and four such rows give a chroma row. Thread safe; no other allocation
// unless `destination` has no buffers yet.
void convertBgraToYuv420p(
    const uchar *bgra, int bytesPerLine, QSize size, Frame &destination, VectorCode code = VectorCode::best);

} // namespace ombrix::media
