// The preview's pane is drawn by the export's compositor: crop, corner radius and the
// window chrome's square top reach it through the render snapshot, so the preview's
// frame has the export's shape.
#include "render/compose/FrameCompositor.h"
#include "render/DecodedFrameImage.h"
#include "render/SceneRenderSnapshot.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace ombrix::editor {
namespace {

constexpr QSize kSize(400, 300);

// Quadrants red, green, blue, yellow, with the middle quarter white.
render::DecodedFrameImage quadrants()
{
    QImage image(kSize, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = kSize.width() / 2;
    const int h = kSize.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, w, h, Qt::green);
    p.fillRect(0, h, w, h, Qt::blue);
    p.fillRect(w, h, w, h, Qt::yellow);
    p.fillRect(kSize.width() / 4, kSize.height() / 4, w, h, Qt::white);
    p.end();
    return { 0, image };
}

// The recording over the whole canvas; with a background when `framed`, so that its
// corners are cut to the radius.
QImage compose(std::optional<QRectF> crop, double radius, bool framed = false)
{
    render::SceneRenderSnapshot snapshot;
    snapshot.videoSize = QSizeF(kSize);
    snapshot.background = framed ? model::BackgroundStyle::obsidian : model::BackgroundStyle::none;
    if (framed)
        snapshot.recordingFrame = QRectF(0, 0, 1, 1);
    snapshot.cropRect = crop;
    snapshot.cornerRadius = radius;
    snapshot.trimEnd = 1;
    const render::FrameCompositor compositor(snapshot, kSize, 30, 0, 30);
    QImage target(kSize, QImage::Format_ARGB32_Premultiplied);
    const render::DecodedFrameImage source = quadrants();
    compositor.render(target, &source, 0.5);
    return target;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
        && std::abs(a.blue() - b.blue()) < 24;
}

TEST(PreviewFrameShape, cropShowsItsPartOfTheSource)
{
    const QImage middle = compose(QRectF(0.25, 0.25, 0.5, 0.5), 0);
    for (const QPoint at : { QPoint(10, 10), QPoint(390, 10), QPoint(10, 290), QPoint(390, 290), QPoint(200, 150) })
        EXPECT_TRUE(near(middle.pixelColor(at), Qt::white)) << at.x() << "," << at.y();

    // A full-size crop and an empty one are no crop at all.
    for (const std::optional<QRectF> &crop : { std::optional<QRectF>(), std::optional<QRectF>(QRectF(0, 0, 1, 1)),
             std::optional<QRectF>(QRectF(0.2, 0.2, 0, 0.5)) }) {
        const QImage whole = compose(crop, 0);
        EXPECT_TRUE(near(whole.pixelColor(20, 20), Qt::red));
        EXPECT_TRUE(near(whole.pixelColor(380, 20), Qt::green));
        EXPECT_TRUE(near(whole.pixelColor(20, 280), Qt::blue));
        EXPECT_TRUE(near(whole.pixelColor(380, 280), Qt::yellow));
    }
}

TEST(PreviewFrameShape, radiusZeroIsSquare)
{
    const QImage square = compose(std::nullopt, 0, true);
    EXPECT_TRUE(near(square.pixelColor(0, 0), Qt::red));
    EXPECT_TRUE(near(square.pixelColor(399, 299), Qt::yellow));
    const QImage rounded = compose(std::nullopt, 40, true);
    EXPECT_FALSE(near(rounded.pixelColor(1, 1), Qt::red)) << "a rounded corner cuts the source";
    EXPECT_TRUE(near(rounded.pixelColor(40, 40), Qt::red));
}

} // namespace
} // namespace ombrix::editor
