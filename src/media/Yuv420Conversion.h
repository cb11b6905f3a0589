#pragma once

#include "media/Frame.h"

#include <QSize>

namespace ombrix::media {

// Converts a packed 32-bit B, G, R, x picture (a QImage in Format_RGB32 on a
// little-endian machine; the fourth byte is ignored) into `destination`, a 4:2:0 planar
// picture of the same size (Frame::video(size, PixelFormat::Yuv420p)), in BT.709
// limited range, and tags the destination so. The chroma filter is the bilinear one of
// the library scaler (Scaler::Quality::Fast): each chroma sample averages its two
// columns and weighs rows 2j - 1 … 2j + 2 as 1, 3, 3, 1, with edge rows repeated, so
// the result is within a level of that scaler's. SSE2 vector code on x86-64 (every such
// processor has it), plain code elsewhere and for the last columns.
// Odd sizes are allowed (the chroma planes round up). Thread safe; no allocation
// unless `destination` has no buffers yet.
void convertBgraToYuv420p(const uchar *bgra, int bytesPerLine, QSize size, Frame &destination);

} // namespace ombrix::media
