/*
 * Reduces two pictures to their single worst channel error, which a test can hold against one
 * tolerance; a size mismatch scores above the 255 that a channel can reach.
 */
#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace ombrix::test {

// The largest difference of any channel between two pictures, compared as
// premultiplied ARGB (256 when their sizes differ).
inline int maxChannelDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    // Both go to one 32-bit layout, so scan lines can be read as QRgb whatever format came in;
    // fully transparent pixels then compare equal whatever colour they held.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            worst = std::max(
                { worst, std::abs(qRed(p[column]) - qRed(q[column])), std::abs(qGreen(p[column]) - qGreen(q[column])),
                    std::abs(qBlue(p[column]) - qBlue(q[column])), std::abs(qAlpha(p[column]) - qAlpha(q[column])) });
        }
    }
    return worst;
}

} // namespace ombrix::test
