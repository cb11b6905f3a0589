// One picture of the editor's preview canvas at 1280 x 720, composed by the export's
// compositor as the preview's worker does: a 1080p source picture with a wallpaper,
// window chrome, corner radius, crop, a follow-cursor zoom at its full scale, a ring
// cursor with a click, an image overlay with a border and a caption. The target is 8 ms on one core (`taskset -c 0`).
// The reference, timed beside it in the same run, is one smooth scaled draw of the
// source picture onto the target: what any preview of the take pays at the least;
// "per_draw" is the picture's time in such draws, "ms" its own time.
#include "editor/screen/PreviewComposer.h"
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QImage sourcePicture()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    for (int y = 0; y < 1080; y += 40) {
        for (int x = 0; x < 1920; x += 40)
            p.fillRect(x, y, 40, 40, QColor((x * 7) % 255, (y * 3) % 255, (x + y) % 255));
    }
    return image;
}

std::unique_ptr<EditorState> take()
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    state->setDuration(60);
    state->setTrimEnd(60);
    state->setBackground(model::BackgroundStyle::bone);
    state->setShowWindowChrome(true);
    state->setWindowTitle(QStringLiteral("Walkthrough"));
    state->setCornerRadius(14);
    state->setCropRect(QRectF(0.05, 0.05, 0.9, 0.9));
    state->setZoomRegions({ { QUuid::createUuid(), 10, 20, 2, 0.3, 0.4, true, 0.5 } });
    state->setCaptions({ { QUuid::createUuid(), 12, 16, QStringLiteral("Open the settings and pick a preset"), {} } });
    QList<library::CursorTelemetryPoint> points;
    for (int i = 0; i <= 60 * 60; ++i)
        points.append(
            { qint64(i * 1000 / 60), 0.3 + 0.1 * std::sin(i / 90.0), 0.4 + 0.1 * std::cos(i / 70.0), i % 180 == 0 });
    library::CursorTelemetry track;
    track.points = points;
    state->setCursorTrack(track);
    state->setDrawsSyntheticCursor(true);
    return state;
}

void BM_PreviewFrame(benchmark::State &bench)
{
    const std::unique_ptr<EditorState> state = take();
    PreviewFrameRequest request;
    request.inputs = std::make_shared<const exporting::SnapshotInputs>(
        exporting::readSnapshotInputs(*state, std::nullopt, app::Appearance::Light));
    request.canvas = QSizeF(1920, 1080);
    request.pixels = QSize(1280, 720);
    request.t = 14;
    request.camera = { 2, 0.3, 0.4 };
    auto source = std::make_shared<render::DecodedFrameImage>();
    source->image = sourcePicture();
    source->time = 14;
    request.source = source;
    // A logo in the bottom-right corner, rounded, with the thin white border.
    render::OverlayFrame logo;
    logo.clip.id = QUuid::createUuid();
    logo.clip.startTime = 0;
    logo.clip.duration = 60;
    logo.clip.mediaKind = model::VideoOverlayClip::MediaKind::image;
    logo.clip.normalizedFrame = QRectF(0.72, 0.66, 0.22, 0.26);
    logo.clip.cornerRadius = 24;
    logo.clip.borderStyle = model::VideoOverlayClip::BorderStyle::thinWhite();
    auto logoPicture = std::make_shared<render::DecodedFrameImage>();
    logoPicture->image = QImage(512, 512, QImage::Format_ARGB32_Premultiplied);
    logoPicture->image.fill(QColor(230, 120, 40));
    logo.picture = logoPicture;
    request.overlays = std::make_shared<const render::OverlayFrames>(render::OverlayFrames { logo });
    PreviewFrameComposer frames;
    frames.compose(request); // the compositor, its background and the pointer track are made once

    QImage target(request.pixels, QImage::Format_RGB32);
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const auto drawStart = std::chrono::steady_clock::now();
        {
            QPainter painter(&target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(request.pixels)), source->image);
        }
        reference += secondsSince(drawStart);
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const QImage picture = frames.compose(request);
        benchmark::DoNotOptimize(picture.constBits());
        total += secondsSince(start);
    }
    bench.counters["per_draw"] = total / reference;
    bench.counters["ms"] = benchmark::Counter(total * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
