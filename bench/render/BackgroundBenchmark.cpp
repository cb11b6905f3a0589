// Cost of the pictures a render makes once and reuses: the wallpaper behind every
// frame, rendered uncached at export sizes, and the window chrome and caption pictures. The reference, timed in the
// same run, is one plain diagonal gradient filled over the same canvas beside every render; "per_gradient_fill" is the
// wallpaper's time in such fills.
#include "model/BackgroundStyle.h"
#include "render/compose/CaptionRendering.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/WindowChrome.h"
#include "render/SceneRenderSnapshot.h"

#include "../common/BenchMain.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace ombrix;

namespace {

const QSize kSizes[] = { { 1920, 1080 }, { 3840, 2160 } };

double gradientFillSeconds(QImage &canvas)
{
    const auto start = std::chrono::steady_clock::now();
    QPainter painter(&canvas);
    QLinearGradient gradient(QPointF(0, 0), QPointF(canvas.width(), canvas.height()));
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Qt::darkBlue);
    painter.fillRect(canvas.rect(), gradient);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WallpaperRender(benchmark::State &bench)
{
    const QSize size = kSizes[bench.range(0)];
    const auto style = model::BackgroundStyle(bench.range(1));
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        // The reference runs beside each render, so both see the same machine load.
        bench.PauseTiming();
        reference += gradientFillSeconds(canvas);
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        render::DesktopBackgroundRenderer::draw(painter, style, std::nullopt, QRectF(canvas.rect()), true);
        painter.end();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bench.counters["per_gradient_fill"] = total / reference;
    bench.SetLabel(model::rawValue(style).toStdString() + " " + std::to_string(size.width()) + "x"
        + std::to_string(size.height()));
}
BENCHMARK(BM_WallpaperRender)
    ->ArgsProduct({ { 0, 1 },
        { int(model::BackgroundStyle::chalk), int(model::BackgroundStyle::obsidian),
            int(model::BackgroundStyle::sonomaPurple) } })
    ->Unit(benchmark::kMillisecond);

void BM_WallpaperCachedImage(benchmark::State &bench)
{
    const QSize size = kSizes[bench.range(0)];
    for (auto _ : bench)
        benchmark::DoNotOptimize(render::DesktopBackgroundRenderer::makeImage(
            model::BackgroundStyle::bone, std::nullopt, size.width(), size.height()));
}
BENCHMARK(BM_WallpaperCachedImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the window chrome and a burned-in caption add to an exported 1080p frame once
// their pictures are made (a still camera, one caption shown). The reference, timed
// beside every frame, is drawing one 1080p picture onto the frame (the least a
// compositor does); "per_frame_copy" is the chrome and caption time in such draws.
void BM_ChromeAndCaptionPerFrame(benchmark::State &bench)
{
    const QSize size(1920, 1080);
    render::SceneRenderSnapshot snapshot;
    snapshot.showWindowChrome = true;
    snapshot.chromeStyle = model::MacWindowChromeStyle::translucent;
    snapshot.windowTitle = QStringLiteral("Quarterly planning — notes.md");
    snapshot.showCaptions = true;
    for (int i = 0; i < 20; ++i)
        snapshot.captions.append({ QUuid::createUuid(), i * 3.0, i * 3.0 + 2.5,
            QStringLiteral("Caption %1: pick the team that owns the release and confirm the schedule").arg(i), {} });
    render::CaptionRenderCache captions(snapshot, size);
    QImage frame(size, QImage::Format_RGB32);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(30, 60, 90));
    const QRectF bar(192, 108, 1536, 37.8);
    const QRectF canvas(QPointF(0, 0), QSizeF(size));
    double t = 0;
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        QPainter painter(&frame);
        const auto copyStart = std::chrono::steady_clock::now();
        painter.drawImage(0, 0, picture);
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
        const auto start = std::chrono::steady_clock::now();
        render::drawWindowChrome(painter, snapshot, bar, 1);
        render::drawCaption(painter, snapshot, &captions, t, canvas);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t += 1.0 / 30;
    }
    bench.counters["per_frame_copy"] = reference > 0 ? total / reference : 0;
    bench.counters["ms_per_frame"] = bench.iterations() ? 1000 * total / double(bench.iterations()) : 0;
}
BENCHMARK(BM_ChromeAndCaptionPerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
