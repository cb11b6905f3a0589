/*
 * Compares the desktop background widget with the renderer used for export. Setting a style or
 * size starts a render whose result arrives through the event loop, so each test waits with
 * waitForImage before it reads image() or grabs the widget. The picture is then checked against
 * DesktopBackgroundRenderer::makeImage for the same style, size and scale. The grid test does the
 * same for the small preset tiles, which are views of the same kind.
 */
#include "editor/panels/DesktopBackgroundView.h"
#include "ImageDifference.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "TempHome.h"

#include <QGridLayout>
#include <QImageWriter>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace ombrix;
using editor::BackgroundThumbnail;
using editor::DesktopBackgroundView;
using model::BackgroundStyle;

namespace {

// Waits (on the event loop, for the worker's result) until the view shows its render.
bool waitForImage(DesktopBackgroundView &view)
{
    // No signal follows when nothing is being rendered, so waiting then would run into the
    // timeout. The result is false if no image arrives within ten seconds.
    if (!view.isRendering())
        return true;
    QSignalSpy ready(&view, &DesktopBackgroundView::imageReady);
    return ready.wait(10000);
}

QImage grabbed(QWidget &widget)
{
    // The image has the widget's logical size at scale 1. It starts transparent and the window
    // background is not drawn, so places the widget leaves unpainted keep alpha 0.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(UiDesktopBackgroundView, ShowsTheExportPictureForEveryStyle)
{
    QTemporaryDir dir;
    QImage photo(90, 60, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 200));
    QImageWriter(dir.filePath("photo.png")).write(photo);
    const QUrl photoURL = QUrl::fromLocalFile(dir.filePath("photo.png"));

    for (const BackgroundStyle style : model::kAllBackgroundStyles) {
        const QString name = model::rawValue(style);
        DesktopBackgroundView view;
        // The photo is set for every style, as it is passed to makeImage for every style below, so
        // both sides get the same input.
        view.setCustomImageURL(photoURL);
        view.setStyle(style);
        view.resize(640, 360);
        view.show();
        ASSERT_TRUE(waitForImage(view)) << name.toStdString();
        const QImage grab = grabbed(view);
        test::saveScreenshot(&view, QStringLiteral("background-") + name);
        const auto exported = render::DesktopBackgroundRenderer::makeImage(style, photoURL, 640, 360, 1, true);
        // This style has no picture: the renderer returns nothing and the widget's centre pixel
        // stays transparent.
        if (style == BackgroundStyle::none) {
            EXPECT_FALSE(exported);
            EXPECT_EQ(grab.pixelColor(320, 180).alpha(), 0);
            continue;
        }
        ASSERT_TRUE(exported) << name.toStdString();
        // A difference of one step per channel is accepted between the painted widget and the
        // rendered image.
        EXPECT_LE(test::maxChannelDifference(grab, *exported), 1) << name.toStdString();
    }
}

TEST(UiDesktopBackgroundView, KeepsTheLastImageUntilTheNewOneIsReady)
{
    DesktopBackgroundView view;
    view.setStyle(BackgroundStyle::obsidian);
    view.resize(200, 120);
    view.show();
    ASSERT_TRUE(waitForImage(view));
    // This copy keeps its pixels when the view later takes a new image, so it can stand for the
    // old picture.
    const QImage before = view.image();
    view.setStyle(BackgroundStyle::chalk);
    EXPECT_EQ(view.image(), before) << "the old picture stays while the new one renders";
    ASSERT_TRUE(waitForImage(view));
    EXPECT_NE(view.image(), before);
    // A burst of changes ends on the last one asked for.
    view.setStyle(BackgroundStyle::bone);
    // wait() returns on the first imageReady, so that first signal must already belong to the
    // second style. A result delivered for the first one would fail the comparison below.
    view.setStyle(BackgroundStyle::venturaRed);
    ASSERT_TRUE(waitForImage(view));
    EXPECT_EQ(view.image(),
        *render::DesktopBackgroundRenderer::makeImage(
            BackgroundStyle::venturaRed, std::nullopt, 200, 120, view.devicePixelRatioF(), true));
}

TEST(UiDesktopBackgroundView, TileGrid)
{
    QWidget grid;
    auto *layout = new QGridLayout(&grid);
    // The pointers only give access by index; the tiles belong to their cells and the cells to
    // grid, which deletes them all.
    std::vector<BackgroundThumbnail *> tiles;
    int index = 0;
    for (const BackgroundStyle style : model::kBackgroundPresets) {
        auto *cell = new QWidget(&grid);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        auto *tile = new BackgroundThumbnail(style, std::nullopt, cell);
        tile->setFixedSize(112, 70);
        column->addWidget(tile);
        column->addWidget(new QLabel(model::displayName(style), cell), 0, Qt::AlignHCenter);
        // Five tiles to a row: index 7 goes to row 1, column 2.
        layout->addWidget(cell, index / 5, index % 5);
        tiles.push_back(tile);
        ++index;
    }
    grid.show();
    for (BackgroundThumbnail *tile : tiles)
        ASSERT_TRUE(waitForImage(*tile));
    test::saveScreenshot(&grid, QStringLiteral("background-tiles"));

    // Tiles carry no grain: the tile equals the grainless render.
    const QImage bone = grabbed(*tiles[1]);
    EXPECT_LE(
        test::maxChannelDifference(bone,
            *render::DesktopBackgroundRenderer::makeImage(BackgroundStyle::bone, std::nullopt, 112, 70, 1, false)),
        1);
    // The empty tile: near-white with a darker dashed outline and symbol.
    const QImage empty = grabbed(*tiles[0]);
    EXPECT_GT(empty.pixelColor(3, 3).lightness(), 220);
    // An opacity of 0.92 gives 234.6, rounded to 235.
    EXPECT_EQ(empty.pixelColor(3, 3).alpha(), qRound(0.92 * 255));
    int darkest = 255;
    // The window covers x 47 to 65 and y 26 to 44, 19 pixels each way around (56, 35), the centre
    // of the 112 × 70 tile.
    for (int y = 26; y < 45; ++y)
        for (int x = 47; x < 66; ++x)
            darkest = std::min(darkest, empty.pixelColor(x, y).lightness());
    EXPECT_LT(darkest, 200) << "the symbol sits centred";
}
