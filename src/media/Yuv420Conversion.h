#pragma once

#include "media/Frame.h"

#include <QRect>
#include <QSize>

namespace ombrix::media {

// Which instructions a conversion uses: the best the processor has (AVX2 or SSE2 on
// x86-64, chosen at run time), SSE2 alone, or plain code; every choice gives the same
// result (tests compare them).
enum class VectorCode { best, sse2, plain };
// Whether `code` runs 256-bit vectors on this processor (AVX2).
bool takesAvx2(VectorCode code);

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
// The same conversion of only the samples that the pixels of `area` enter (the luma
// of its even-aligned 2 × 2 blocks, the chroma of those and of the rows next to them):
// with the rest of `destination` converted from the same picture before, the result is
// the whole picture's conversion. Tags the destination as the whole conversion does.
void convertBgraToYuv420p(const uchar *bgra, int bytesPerLine, QSize size, const QRect &area, Frame &destination,
    VectorCode code = VectorCode::best);
// Copies the planes and colour tags of one 4:2:0 picture into another of its size
// (giving `to` buffers when it has none).
void copyYuv420p(const Frame &from, Frame &to);

} // namespace ombrix::media
