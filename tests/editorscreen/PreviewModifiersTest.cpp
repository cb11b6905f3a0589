// The preview's camera, clip and caption pieces are the export's: the Part's camera
// formula against the compositor's zoom, the hard clip, and a caption drawn by the
// preview against an exported frame's caption.
#include "editor/screen/PreviewModifiers.h"
#include "editor/screen/CanvasGeometry.h"
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/compose/FrameGeometry.h"
#include "render/DecodedFrameImage.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// Compares the four numbers one by one with a tolerance, since the two sides reach the same
// rectangle by different arithmetic and an exact comparison could fail on rounding alone.
void expectSameRect(const QRectF &a, const QRectF &b)
{
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
    EXPECT_NEAR(a.width(), b.width(), 1e-9);
    EXPECT_NEAR(a.height(), b.height(), 1e-9);
}

} // namespace

TEST(PreviewModifiers, TheCameraIsTheExportsZoomAboutTheFocusThroughTheCrop)
{
    const QRectF pane(120, 80, 1600, 900); // top-down canvas points
    const double H = 1080;
    const std::optional<QRectF> crops[] = { std::nullopt, QRectF(0.2, 0.1, 0.5, 0.6) };
    for (const std::optional<QRectF> &crop : crops) {
        for (const double scale : { 1.0, 2.0, 3.0 }) {
            for (const double focus : { 0.0, 0.5, 1.0 }) {
                SCOPED_TRACE(
                    testing::Message() << "crop " << crop.has_value() << " scale " << scale << " focus " << focus);
                // The vertical focus is the mirror of the horizontal one, so at 0 and 1 the two
                // differ and a swapped axis shows up.
                const ZoomCamera camera { scale, focus, 1 - focus };
                const CameraTransformModifier modifier = CameraTransformModifier::of(pane, camera, crop);

                // The formula: scale max(z, 1), the focus re-expressed inside the crop,
                // offset ((s - 1)(0.5 - fx) W, (s - 1)(0.5 - fy) H).
                double fx = camera.focusX;
                double fy = camera.focusY;
                if (crop) {
                    // A focus outside the crop lands on its edge. With x 0.2 and width 0.5, a
                    // focus of 0 gives -0.4 and becomes 0, 0.5 gives 0.6, and 1 gives 1.6 and
                    // becomes 1.
                    fx = std::clamp((fx - crop->x()) / crop->width(), 0.0, 1.0);
                    fy = std::clamp((fy - crop->y()) / crop->height(), 0.0, 1.0);
                }
                const double s = std::max(scale, 1.0);
                EXPECT_NEAR(modifier.transform.scale, s, 1e-12);
                // At scale 2 with fx 0.6 the picture moves by 1 * -0.1 * 1600 = -160 points. At
                // scale 1 the factor s - 1 is 0, so the focus has no effect.
                EXPECT_NEAR(modifier.transform.offset.x(), (s - 1) * (0.5 - fx) * pane.width(), 1e-9);
                EXPECT_NEAR(modifier.transform.offset.y(), (s - 1) * (0.5 - fy) * pane.height(), 1e-9);

                // Where the export draws the frame: its zoom in its own bottom-up space.
                const QRectF upward(pane.x(), H - pane.y() - pane.height(), pane.width(), pane.height());
                // The pane's bottom-up y is 1080 - 80 - 900 = 100. The focus is measured from the
                // top, so it goes in as 1 - fy, and the result is flipped back with the same H
                // before it is compared.
                const QRectF exported = render::toTopDown(render::zoomedRect(upward, scale, fx, 1 - fy), H);
                expectSameRect(modifier.apply(pane), exported);
                expectSameRect(modifier.matrix(pane).mapRect(pane), exported);
                // The canvas's own editing layers agree.
                const CameraTransform canvas = cameraTransform(pane.size(), camera, crop);
                EXPECT_NEAR(canvas.scale, modifier.transform.scale, 1e-12);
                EXPECT_NEAR(canvas.offset.x(), modifier.transform.offset.x(), 1e-9);
                EXPECT_NEAR(canvas.offset.y(), modifier.transform.offset.y(), 1e-9);
            }
        }
    }
    // Scale 1 and no offset leave the content; the modifier itself clamps nothing.
    expectSameRect(CameraTransformModifier {}.apply(pane), pane);
    const CameraTransformModifier shrunk { { 0.5, QPointF(10, 0) } };
    // Scaling is about the rectangle's centre: 100 x 50 at half size is 50 x 25 at (25, 12.5), and
    // the offset then moves x to 35.
    expectSameRect(shrunk.apply(QRectF(0, 0, 100, 50)), QRectF(35, 12.5, 50, 25));
}

TEST(PreviewModifiers, TheNativeClipFramesAndCutsHardOrPassesThrough)
{
    const QRectF content(10, 10, 40, 30);
    const NativeRecordingPreviewClip off { false, QSizeF(5, 5) };
    const NativeRecordingPreviewClip on { true, QSizeF(20, 10) };
    EXPECT_EQ(off.frame(content), content); // whatever the size holds
    // The frame is centred on the content: the centre is (30, 25), so a 20 x 10 frame starts at
    // (20, 20).
    EXPECT_EQ(on.frame(content), QRectF(20, 20, 20, 10));

    // Cut to a frame that ends between pixels: no pixel is blended.
    for (const bool enabled : { true, false }) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred on (30, 25), this frame runs from 19.75 to 40.25 across and from 19.25 to 30.75
        // down. Counting the pixels whose centres lie inside gives columns 20 to 39 and rows 19 to
        // 30, hence the 20 * 12 below.
        const NativeRecordingPreviewClip clip { enabled, QSizeF(20.5, 11.5) };
        clip.clip(p, content);
        // The fill covers the whole image, so only the clip can leave a pixel unpainted.
        // Antialiasing is on, so a soft clip edge would show as partial alpha.
        p.fillRect(QRectF(0, 0, 64, 64), Qt::black);
        p.end();
        int opaque = 0;
        int blended = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                opaque += alpha == 255 ? 1 : 0;
                blended += alpha > 0 && alpha < 255 ? 1 : 0;
            }
        }
        EXPECT_EQ(blended, 0);
        EXPECT_EQ(opaque, enabled ? 20 * 12 : 64 * 64) << enabled;
    }
}

TEST(PreviewModifiers, CaptionPlateSizes)
{
    // The 1280 row fits a font of 0.03 of the width and paddings of 0.65 and 0.38 of the font. At
    // 600 those factors would give 18, 15.6 and 9.12, all under the expected floors; at 1734 the
    // font would be 52.02, just over the cap, so 2400 gives the same sizes.
    const struct {
        double width;
        double size, horizontal, vertical;
    } cases[] = {
        { 600, 24, 18, 10 }, // the floors
        { 1280, 38.4, 24.96, 14.592 },
        { 1734, 52, 33.8, 19.76 }, // the cap
        { 2400, 52, 33.8, 19.76 },
    };
    for (const auto &row : cases) {
        const CaptionOverlayText plate { QStringLiteral("Pick the preset you like"), row.width * 9 / 16, row.width };
        EXPECT_NEAR(plate.fontSize(), row.size, 1e-9) << row.width;
        EXPECT_NEAR(plate.horizontalPadding(), row.horizontal, 1e-9) << row.width;
        EXPECT_NEAR(plate.verticalPadding(), row.vertical, 1e-9) << row.width;
    }
    EXPECT_DOUBLE_EQ(render::kCaptionCornerRadius, 12);
    EXPECT_DOUBLE_EQ(render::kCaptionBoxAlpha, 0.68);
    // The height places the plate but does not change it.
    const CaptionOverlayText wide { QStringLiteral("Pick the preset you like"), 720, 1280 };
    const CaptionOverlayText tall { QStringLiteral("Pick the preset you like"), 1000, 1280 };
    // Stops the test here if either layout is empty, because the next lines dereference both.
    ASSERT_TRUE(wide.layout() && tall.layout());
    EXPECT_EQ(wide.layout()->backgroundRect.size(), tall.layout()->backgroundRect.size());
    EXPECT_EQ(wide.layout()->font, tall.layout()->font);
    EXPECT_FALSE((CaptionOverlayText { QStringLiteral("  "), 720, 1280 }.layout()));
}

TEST(PreviewModifiers, APreviewCaptionIsTheExportedFramesCaption)
{
    EditorState state(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/caption/screen.mp4")), std::nullopt);
    state.setDuration(10);
    state.setTrimEnd(10);
    state.setBackground(model::BackgroundStyle::bone);
    const QString words = QStringLiteral("Open the share menu and pick a preset that suits the page you post it on");
    state.setCaptions({ { QUuid::createUuid(), 2, 6, words, {} } });
    state.setShowCaptions(true);
    const auto inputs = exporting::readSnapshotInputs(state, std::nullopt, app::Appearance::Light);
    const render::SceneRenderSnapshot snapshot = exporting::sampleSnapshot(inputs);
    auto source = std::make_shared<render::DecodedFrameImage>();
    source->image = QImage(1920, 1080, QImage::Format_RGB32);
    source->image.fill(QColor(70, 120, 200));

    // The widths fall in different ranges of the plate sizes: 1280 gives a 38.4 font, 600 the
    // floor of 24.
    for (const QSize size : { QSize(1280, 720), QSize(600, 338) }) {
        SCOPED_TRACE(size.width());
        // The caption runs from 2 to 6, so 4 is well inside it; the source frame carries the same
        // time as the render calls.
        source->time = 4;
        render::CompositorLayers withCaption = render::exportLayers(snapshot, size);
        render::CompositorLayers without = withCaption;
        // Dropping this one layer leaves everything else equal, so the caption alone can account
        // for a difference between the two renders.
        without.captions = nullptr;
        const render::FrameCompositor exporter(snapshot, size, 30, 0, 0, withCaption);
        const render::FrameCompositor bare(snapshot, size, 30, 0, 0, without);
        QImage exported(size, QImage::Format_RGB32);
        exporter.render(exported, source.get(), 4);
        QImage preview(size, QImage::Format_RGB32);
        bare.render(preview, source.get(), 4);
        // Without this check the final comparison would also pass if neither path drew a caption.
        ASSERT_NE(preview, exported); // the caption shows
        QPainter p(&preview);
        // Painted over the bare frame at the full output size, height before width. The comparison
        // after it is exact, so a single differing pixel fails.
        CaptionOverlayText { words, double(size.height()), double(size.width()) }.paint(p);
        p.end();
        EXPECT_EQ(preview, exported);
    }
}
