// The preview draws what the export writes: the canvas's picture at 1280 x 720 and the
// frame an export at the reference size (1920 x 1080) writes, brought to 1280 x 720,
// of a take with a wallpaper, chrome, radius, crop, a follow-cursor zoom, a drawn
// cursor, a click and a caption, at three times around the zoom. (An export at
// another size differs from both where the export's look uses whole pixels: the
// chrome bar's 34-pixel floor, the shadow's blur.)
#include "editor/model/ZoomRegion.h"
#include "editor/screen/PreviewComposer.h"
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

QImage sourcePicture()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(244, 245, 248));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 380, 1080), QColor(222, 226, 236));
    p.fillRect(QRect(460, 120, 1360, 400), QColor(60, 118, 228));
    p.fillRect(QRect(460, 580, 640, 400), QColor(250, 180, 70));
    p.fillRect(QRect(1180, 580, 640, 400), QColor(90, 188, 138));
    for (int i = 0; i < 10; ++i)
        p.fillRect(QRect(40, 80 + i * 80, 300, 30), QColor(190, 198, 214));
    return image;
}

// The mean difference of all channels, as a fraction of full scale.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            sum += std::abs(qRed(p[column]) - qRed(q[column])) + std::abs(qGreen(p[column]) - qGreen(q[column]))
                + std::abs(qBlue(p[column]) - qBlue(q[column]));
        }
    }
    return sum / (3.0 * 255 * x.width() * x.height());
}

} // namespace

TEST(PreviewParity, TheCanvasAndTheExportedFrameMatchAroundAZoom)
{
    EditorState state(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/parity/screen.mp4")), std::nullopt);
    state.setDuration(20);
    state.setTrimEnd(20);
    state.setBackground(model::BackgroundStyle::bone);
    state.setShowWindowChrome(true);
    state.setWindowTitle(QStringLiteral("Parity"));
    state.setCornerRadius(18);
    state.setCropRect(QRectF(0.05, 0.05, 0.9, 0.9));
    state.setZoomRegions({ { QUuid::createUuid(), 8, 12, 2, 0.5, 0.5, true, 0.5 } });
    state.setCaptions({ { QUuid::createUuid(), 0, 20, QStringLiteral("Pick the preset you like"), {} } });
    QList<library::CursorTelemetryPoint> points;
    for (int i = 0; i <= 20 * 60; ++i)
        points.append({ qint64(i * 1000 / 60), 0.35 + 0.05 * std::sin(i / 60.0), 0.4, i == 9 * 60 });
    library::CursorTelemetry track;
    track.points = points;
    state.setCursorTrack(track);
    state.setDrawsSyntheticCursor(true);
    state.setAnnotations({ { QUuid::createUuid(), 9, 0.35, 0.4, {}, model::AnnotationColor::accent, true, {}, {} } });

    auto inputs = std::make_shared<const exporting::SnapshotInputs>(
        exporting::readSnapshotInputs(state, std::nullopt, app::Appearance::Light));
    const render::SceneRenderSnapshot exported = exporting::sampleSnapshot(*inputs);
    const QSize size(1280, 720);
    const QSize reference(1920, 1080);
    const render::FrameCompositor exporter(exported, reference, 60, 0, 0, render::exportLayers(exported, reference));
    auto source = std::make_shared<render::DecodedFrameImage>();
    source->image = sourcePicture();

    PreviewFrameComposer preview;
    // Outside the zoom, easing into it, inside it.
    for (double t : { 3.0, 7.7, 10.0 }) {
        SCOPED_TRACE(t);
        source->time = t;
        QImage written(reference, QImage::Format_RGB32);
        exporter.render(written, source.get(), t);
        const QImage frame = written.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

        PreviewFrameRequest request;
        request.inputs = inputs;
        request.canvas = QSizeF(1920, 1080);
        request.pixels = size;
        request.t = t;
        request.camera = state.zoomCamera(t);
        request.source = source;
        const QImage canvas = preview.compose(request);
        ASSERT_EQ(canvas.size(), size);
        EXPECT_LT(meanDifference(canvas, frame), 0.02);
    }
}
