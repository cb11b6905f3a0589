#include "editor/canvas/TimelineBlockPainter.h"
#include "ImageDifference.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace ombrix;
using editor::TimelineBlockPainter;

namespace {

QImage canvas(double ratio)
{
    QImage image(QSize(120, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(235, 233, 228));
    return image;
}

// The same block as one antialiased rounded shape, outlined inside its border.
QImage reference(
    const QRectF &rect, const QColor &fill, const QColor &stroke, double width, double radius, double ratio)
{
    QImage image = canvas(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(stroke, width));
    p.setBrush(fill);
    const double r = std::min(radius, rect.height() / 2) - width / 2;
    p.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), r, r);
    return image;
}

} // namespace

// Ends pictured once and a body of rectangles draw what one rounded shape draws, for
// wide and narrow blocks, outlined or not, at both pixel ratios; pictures are reused.
TEST(UiTimelineBlockPainter, DrawsWhatOneRoundedShapeDraws)
{
    const QColor fill = QColor::fromRgbF(0.21f, 0.34f, 0.62f, 0.28f);
    const QColor stroke = QColor::fromRgbF(0.21f, 0.34f, 0.62f, 0.75f);
    struct Case {
        QRectF rect;
        double stroke;
        double radius;
    };
    const Case cases[] = { { QRectF(10, 5, 90, 28), 1, 5 }, { QRectF(10, 5, 12, 28), 1, 5 },
        { QRectF(10, 5, 90, 30), 0, 3 }, { QRectF(10, 5, 40, 24), 1.5, 6 } };
    TimelineBlockPainter painter;
    for (const double ratio : { 1.0, 2.0 }) {
        for (const Case &c : cases) {
            for (int pass = 0; pass < 2; ++pass) {
                QImage drawn = canvas(ratio);
                {
                    QPainter p(&drawn);
                    painter.draw(p, c.rect, fill, c.stroke > 0 ? stroke : Qt::transparent, c.stroke, c.radius, ratio);
                }
                const QImage expected
                    = reference(c.rect, fill, c.stroke > 0 ? stroke : Qt::transparent, c.stroke, c.radius, ratio);
                EXPECT_LE(test::maxChannelDifference(drawn, expected), 40)
                    << "width " << c.rect.width() << " ratio " << ratio << " pass " << pass;
            }
        }
    }
}
