#include "render/compose/ExportLayers.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/FrameCompositor.h"
#include "render/DecodedFrameImage.h"
#include "render/SceneRenderSnapshot.h"

#include "RenderTestSupport.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;
using render::test::saveImage;

namespace {

const QSize kCanvas(640, 360);

SceneRenderSnapshot take(model::CursorVisualStyle look)
{
    SceneRenderSnapshot s;
    s.trimStart = 0;
    s.trimEnd = 10;
    s.inset = 0.1;
    s.cornerRadius = 12;
    s.cursorSamples = { { 0, 0.5, 0.5 }, { 10, 0.5, 0.5 } };
    s.cursorVisualStyle = look;
    s.showCursorRing = true;
    return s;
}

QImage composed(const SceneRenderSnapshot &s, double t)
{
    QImage picture(QSize(1280, 720), QImage::Format_RGB32);
    picture.fill(QColor(236, 238, 242));
    const DecodedFrameImage source { t, picture };
    const FrameCompositor compositor(s, kCanvas, 30, 0, 300, exportLayers(s, kCanvas));
    QImage out(kCanvas, QImage::Format_RGB32);
    compositor.render(out, &source, t);
    return out;
}

// Where `a` differs from `b`.
QRect difference(const QImage &a, const QImage &b)
{
    QRect bounds;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                bounds = bounds.united(QRect(x, y, 1, 1));
    return bounds;
}

} // namespace

// The export's frames carry the pointer, clicks and gestures where the recording
// shows them, at the camera's zoom.
TEST(ExportLayers, FramesShowThePointerAndItsEffectsAtTheZoom)
{
    using Look = model::CursorVisualStyle;
    const Look looks[] = { Look::pointer, Look::ring, Look::icon };
    for (const Look look : looks) {
        SceneRenderSnapshot s = take(look);
        SceneRenderSnapshot hidden = s;
        hidden.showCursorRing = false;
        model::ClickAnnotation click;
        click.id = QUuid::createUuid();
        click.time = 0.8;
        click.cx = 0.3;
        click.cy = 0.4;
        click.color = model::AnnotationColor::red;
        s.annotations = { click };
        s.cursorClickAnimationStyle = model::CursorClickAnimationStyle::ripple;
        hidden.annotations = s.annotations;
        const std::string name = model::rawValue(look).toStdString();

        const QImage flat = composed(s, 1);
        const QRect pointer = difference(flat, composed(hidden, 1));
        ASSERT_FALSE(pointer.isEmpty()) << name;
        // The recording's centre: the frame is centred on the canvas.
        EXPECT_TRUE(pointer.adjusted(-2, -2, 2, 2).contains(QPoint(320, 180))) << name;

        s.zoomRegions = { test::zoom(0, 10, 2, 0.5, 0.5) };
        hidden.zoomRegions = s.zoomRegions;
        const QImage zoomed = composed(s, 1);
        const QRect pointerZoomed = difference(zoomed, composed(hidden, 1));
        EXPECT_NEAR(pointerZoomed.width(), 2 * pointer.width(), 4) << name;
        EXPECT_NEAR(pointerZoomed.height(), 2 * pointer.height(), 4) << name;
        EXPECT_TRUE(pointerZoomed.adjusted(-2, -2, 2, 2).contains(QPoint(320, 180))) << name;

        saveImage(flat, QStringLiteral("export-frame-%1").arg(model::rawValue(look)));
        saveImage(zoomed, QStringLiteral("export-frame-%1-zoom2").arg(model::rawValue(look)));
    }
}

// The window bar across the top of the recording's frame and the caption over
// everything near the canvas's bottom edge.
TEST(ExportLayers, FramesShowTheWindowChromeAndTheCaption)
{
    SceneRenderSnapshot s = take(model::CursorVisualStyle::pointer);
    s.showWindowChrome = true;
    s.chromeStyle = model::MacWindowChromeStyle::dark;
    s.windowTitle = QStringLiteral("Release checklist — Ombrix");
    s.showCaptions = true;
    s.captions = { { QUuid::createUuid(), 0.5, 2, QStringLiteral("Pick the team that owns the release"), {} } };
    SceneRenderSnapshot plain = s;
    plain.showWindowChrome = false;
    plain.showCaptions = false;
    const QImage framed = composed(s, 1);
    saveImage(framed, QStringLiteral("export-frame-chrome-caption"));
    const QImage bare = composed(plain, 1);
    // The bar: dark rows across the top of the frame, over the light recording.
    int barTop = -1;
    for (int y = 0; y < 180 && barTop < 0; ++y)
        if (framed.pixelColor(320, y).lightness() < 80)
            barTop = y;
    ASSERT_GE(barTop, 0);
    EXPECT_GT(bare.pixelColor(320, barTop).lightness(), 150);
    EXPECT_GT(framed.pixelColor(320, barTop + 40).lightness(), 150) << "the recording below the bar";
    // The caption box's bottom edge 36 px above the canvas's bottom.
    EXPECT_LT(framed.pixelColor(320, 360 - 36 - 1).lightness(), 120);
    EXPECT_GT(framed.pixelColor(320, 360 - 36 + 1).lightness(), 150);
    EXPECT_GT(bare.pixelColor(320, 360 - 36 - 1).lightness(), 150);
    SceneRenderSnapshot later = s;
    EXPECT_EQ(composed(later, 2.5).pixelColor(320, 300), composed(plain, 2.5).pixelColor(320, 300))
        << "the caption has ended";
}

// The export's wallpaper comes in the RGB32 the compositor draws from, as the cache
// keeps it: every compositor of an export shares that one picture, and it shows the
// same pixels as the premultiplied render the editor's view gets.
TEST(ExportLayers, TheWallpaperIsTheCachedPictureInTheFormatTheCompositorDrawsFrom)
{
    SceneRenderSnapshot s = take(model::CursorVisualStyle::pointer);
    s.background = model::BackgroundStyle::obsidian;
    const QSize size(96, 54);
    const CompositorLayers layers = exportLayers(s, size);
    ASSERT_TRUE(layers.background);
    const std::optional<QImage> first = layers.background(s, size);
    const std::optional<QImage> second = exportLayers(s, size).background(s, size);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->format(), QImage::Format_RGB32);
    EXPECT_EQ(first->constBits(), second->constBits()) << "one picture for every compositor";
    const QImage drawnFrom = first->convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(drawnFrom.constBits(), first->constBits()) << "the compositor keeps no copy of its own";
    const auto premultiplied
        = DesktopBackgroundRenderer::makeImage(s.background, std::nullopt, size.width(), size.height(), 1, true);
    ASSERT_TRUE(premultiplied);
    EXPECT_EQ(premultiplied->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(*first, premultiplied->convertToFormat(QImage::Format_RGB32));
}
