/*
 * Paints rounded, outlined blocks from two cached end pixmaps and a plainly filled middle, so a
 * long block needs no antialiased path of its own. draw() snaps the rectangle to device pixels,
 * gets matching ends from ends(), then either joins cropped ends or fills the body between them.
 * The cache is keyed by appearance and pixel height but not by width, so stretching a block
 * sideways reuses its ends.
 */
#include "editor/canvas/TimelineBlockPainter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// Limit on cached looks; past it, the least recently used one is dropped.
constexpr size_t kBlockEndsKept = 24;
// Few enough scanlines for one band that the raster engine fills it on the painting
// thread, also under an antialiased clip (a few spans a row).
constexpr int kBandRows = 24;

// At ratio 2, 10.3 becomes round(20.6) / 2 = 10.5.
double snapToPixels(double value, double ratio)
{
    return std::round(value * ratio) / ratio;
}

} // namespace

void fillRectInBands(QPainter &painter, const QRectF &rect, const QBrush &brush)
{
    const QTransform t = painter.deviceTransform();
    const double top = t.m22() * rect.top() + t.dy();
    const double bottom = t.m22() * rect.bottom() + t.dy();
    // Banding needs device rows that run parallel to the rectangle's top edge and increase
    // downwards, so rotated, sheared or flipped painters get a single fill, as do rectangles of at
    // most one band.
    if (t.type() > QTransform::TxScale || t.m22() <= 0 || bottom - top <= kBandRows) {
        painter.fillRect(rect, brush);
        return;
    }
    // Band edges on whole device rows, taken back to the painter's coordinates.
    double from = rect.top();
    // Starts at the first multiple of 24 strictly below the top. Device rows 10 to 60 are filled
    // as 10 to 24, 24 to 48 and, after the loop, 48 to 60. Since inner edges fall on whole rows,
    // neighbouring bands never blend in the same row.
    for (double row = std::floor(top / kBandRows + 1) * kBandRows; row < bottom; row += kBandRows) {
        const double to = (row - t.dy()) / t.m22();
        painter.fillRect(QRectF(rect.left(), from, rect.width(), to - from), brush);
        from = to;
    }
    painter.fillRect(QRectF(rect.left(), from, rect.width(), rect.bottom() - from), brush);
}

// Looks up or renders the two ends for one look. The reference points into m_ends, so it must be
// used before the next call, which may erase or add entries.
const TimelineBlockPainter::Ends &TimelineBlockPainter::ends(
    const QColor &fill, const QColor &stroke, double strokeWidth, double radius, int heightPixels, double ratio)
{
    // Hundredths make a stable integer key: radii of 4 and 4.001 both give 400 and share an entry.
    const int radiusKey = int(std::lround(radius * 100));
    const int strokeKey = int(std::lround(strokeWidth * 100));
    // A counter stands in for a clock: the entry used last holds the highest number, and eviction
    // picks the lowest.
    ++m_uses;
    for (Ends &e : m_ends) {
        if (e.fill == fill.rgba() && e.stroke == stroke.rgba() && e.heightPixels == heightPixels
            && e.radiusHundredths == radiusKey && e.strokeHundredths == strokeKey && e.ratio == ratio) {
            e.lastUse = m_uses;
            return e;
        }
    }
    if (m_ends.size() >= kBlockEndsKept) {
        const auto oldest = std::min_element(
            m_ends.begin(), m_ends.end(), [](const Ends &a, const Ends &b) { return a.lastUse < b.lastUse; });
        m_ends.erase(oldest);
    }
    Ends e;
    e.fill = fill.rgba();
    e.stroke = stroke.rgba();
    e.heightPixels = heightPixels;
    e.radiusHundredths = radiusKey;
    e.strokeHundredths = strokeKey;
    e.ratio = ratio;
    e.lastUse = m_uses;
    // One end is as wide as the corner and its outline, on whole device pixels.
    const int endPixels = int(std::ceil((radius + strokeWidth) * ratio));
    e.width = endPixels / ratio;
    const double height = heightPixels / ratio;
    // Both ends come from one rounded block just wider than two ends.
    QPixmap whole(endPixels * 2 + 2, heightPixels);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    {
        // The enclosing scope ends this painter before the pixmap is copied from.
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF box(0, 0, (endPixels * 2 + 2) / ratio, height);
        // A pen is centred on its path, so moving the path in by half the stroke keeps the outline
        // inside the box. The radius shrinks equally: 4 with a stroke of 1 is drawn at 3.5, and
        // its outer edge curves at 4.
        const double inset = strokeWidth / 2;
        p.setPen(strokeWidth > 0 ? QPen(stroke, strokeWidth) : QPen(Qt::NoPen));
        p.setBrush(fill);
        const double r = std::max(radius - inset, 0.0);
        p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), r, r);
    }
    e.left = whole.copy(0, 0, endPixels, heightPixels);
    // Skips the two spare middle columns: with 10-pixel ends, the right one starts at column 12 of
    // 22.
    e.right = whole.copy(endPixels + 2, 0, endPixels, heightPixels);
    e.left.setDevicePixelRatio(ratio);
    e.right.setDevicePixelRatio(ratio);
    m_ends.push_back(std::move(e));
    return m_ends.back();
}

void TimelineBlockPainter::draw(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &stroke,
    double strokeWidth, double radius, double ratio)
{
    ratio = std::max(ratio, 1.0);
    const double left = snapToPixels(rect.left(), ratio);
    const double top = snapToPixels(rect.top(), ratio);
    // Keeps at least one device pixel, so a very short block stays visible: 10.1 to 10.2 at ratio
    // 1 becomes 10 to 11.
    const double right = std::max(snapToPixels(rect.right(), ratio), left + 1 / ratio);
    const double bottom = std::max(snapToPixels(rect.bottom(), ratio), top + 1 / ratio);
    const int heightPixels = int(std::lround((bottom - top) * ratio));
    // Limited after snapping, so it fits the height actually drawn: a radius of 8 on a height of
    // 12 becomes 6.
    radius = std::min(radius, (bottom - top) / 2);
    const Ends &e = ends(fill, stroke, strokeWidth, radius, heightPixels, ratio);
    const double width = right - left;
    const double height = bottom - top;
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    // The pieces are cut on the device grid, and smoothing could blur their joins. The caller's
    // hints are put back at the end.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (width < 2 * e.width) {
        // Narrower than its two ends: the outer halves of each.
        const double half = width / 2;
        // The odd pixel goes to the right end: 7 pixels split into 3 and 4. Target rectangles are
        // in painter units, while source rectangles count the pixmap's own pixels.
        const double halfPixels = std::floor(half * ratio);
        painter.drawPixmap(
            QRectF(left, top, halfPixels / ratio, height), e.left, QRectF(0, 0, halfPixels, heightPixels));
        const double rest = width * ratio - halfPixels;
        painter.drawPixmap(QRectF(right - rest / ratio, top, rest / ratio, height), e.right,
            QRectF(e.right.width() - rest, 0, rest, heightPixels));
    } else {
        painter.drawPixmap(QPointF(left, top), e.left);
        painter.drawPixmap(QPointF(right - e.width, top), e.right);
        const double bodyLeft = left + e.width;
        const double bodyWidth = width - 2 * e.width;
        if (bodyWidth > 0) {
            fillRectInBands(painter, QRectF(bodyLeft, top, bodyWidth, height), fill);
            if (strokeWidth > 0) {
                // Whole device rows of the outline, then the fraction as a fainter row,
                // as the antialiased outline covers them.
                const double rows = strokeWidth * ratio;
                // A stroke of 1 at ratio 1.5 covers 1.5 rows: one solid row, then one at half the
                // stroke's alpha.
                const double whole = std::floor(rows) / ratio;
                if (whole > 0) {
                    painter.fillRect(QRectF(bodyLeft, top, bodyWidth, whole), stroke);
                    painter.fillRect(QRectF(bodyLeft, bottom - whole, bodyWidth, whole), stroke);
                }
                const double fraction = rows - std::floor(rows);
                // Ignores remainders too faint to see, including those left by floating-point
                // rounding.
                if (fraction > 0.01) {
                    QColor faint = stroke;
                    faint.setAlphaF(float(stroke.alphaF() * fraction));
                    const double row = 1 / ratio;
                    painter.fillRect(QRectF(bodyLeft, top + whole, bodyWidth, row), faint);
                    painter.fillRect(QRectF(bodyLeft, bottom - whole - row, bodyWidth, row), faint);
                }
            }
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

} // namespace ombrix::editor
