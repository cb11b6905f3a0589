#pragma once

#include <QBrush>
#include <QColor>
#include <QPixmap>
#include <QRectF>

#include <vector>

class QPainter;

namespace ombrix::editor {

// Fills `rect` as bands a few device rows high, exactly as one fill would: the raster
// engine hands a translucent fill of many scanlines (fewer under an antialiased clip)
// to its worker threads and waits for them, which on a busy machine costs far more
// than the fill. Bands split on whole device rows, so no pixel changes.
void fillRectInBands(QPainter &painter, const QRectF &rect, const QBrush &brush);

// Draws the timeline's rounded blocks (clips, zoom segments) fast enough for a long
// take: each block is its two rounded ends, pictures made once per look and height,
// and a body of plain rectangles between them. A block drawn as one antialiased
// rounded shape costs a path fill of its whole height, which the raster engine hands
// to its worker threads once a shape spans enough scanlines; hundreds of those per
// paint spend more on handing over than on filling.
class TimelineBlockPainter {
public:
    // A rounded block of `rect` (snapped to the device pixel grid), filled and outlined
    // inside its border with a `strokeWidth` line.
    void draw(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &stroke, double strokeWidth,
        double radius, double devicePixelRatio);

private:
    struct Ends {
        QRgb fill = 0;
        QRgb stroke = 0;
        int heightPixels = 0;
        int radiusHundredths = 0;
        int strokeHundredths = 0;
        double ratio = 0;
        double width = 0; // of one end, in points
        QPixmap left;
        QPixmap right;
        quint64 lastUse = 0;
    };
    const Ends &ends(const QColor &fill, const QColor &stroke, double strokeWidth, double radius, int heightPixels,
        double devicePixelRatio);

    std::vector<Ends> m_ends;
    quint64 m_uses = 0;
};

} // namespace ombrix::editor
