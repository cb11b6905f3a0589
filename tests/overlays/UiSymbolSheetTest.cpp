/*
 * Checks that the symbols used for the pointer can be loaded and leave visible pixels, and saves a
 * sheet of them for viewing. The test and the sheet widget read the same list of names, so a name
 * added there is both checked and drawn.
 */
#include "OverlayBackdrop.h"

#include "services/ui/SymbolImage.h"

#include <QPainter>

#include <gtest/gtest.h>

#include "TempHome.h"

using namespace ombrix;

namespace {

// Paints the pointer's symbols large, for a look at their drawing.
class SymbolSheet : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        int x = 8;
        for (const QString &name : kNames) {
            painter.drawPixmap(x, 8, app::SymbolImage::pixmap(name, QSize(96, 96), Qt::black, devicePixelRatioF()));
            // Below each large symbol comes a dark strip with a small white one, centred by (96 -
            // 26) / 2 = 35 across and (40 - 26) / 2 = 7 down.
            painter.fillRect(QRect(x, 112, 96, 40), QColor(80, 96, 132));
            painter.drawPixmap(
                x + 35, 119, app::SymbolImage::pixmap(name, QSize(26, 26), Qt::white, devicePixelRatioF()));
            x += 104;
        }
    }

public:
    inline static const QStringList kNames { QStringLiteral("sparkle"), QStringLiteral("hand.tap.fill"),
        QStringLiteral("scope"), QStringLiteral("hand.draw.fill"), QStringLiteral("character.cursor.ibeam") };
};

} // namespace

TEST(UiPointerSymbols, EverySymbolOfThePointerExistsAndDraws)
{
    for (const QString &name : SymbolSheet::kNames) {
        const QImage image = app::SymbolImage::pixmap(name, QSize(24, 24), Qt::black).toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_FALSE(overlays::test::fullyTransparent(image)) << name.toStdString();
    }
    SymbolSheet sheet;
    // Each column takes 96 plus a gap of 8, so five names need 8 + 5 * 104 = 528 pixels.
    sheet.resize(8 + 104 * int(SymbolSheet::kNames.size()), 160);
    test::saveScreenshot(&sheet, QStringLiteral("pointer-symbols"));
}
