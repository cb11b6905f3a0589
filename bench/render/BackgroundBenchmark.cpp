// Cost of the pictures a render makes once and reuses: the wallpaper behind every
// frame, rendered uncached at export sizes. The reference, timed in the same run, is
// one plain diagonal gradient filled over the same canvas beside every render;
// "per_gradient_fill" is the wallpaper's time in such fills.
#include "model/BackgroundStyle.h"
#include "render/compose/DesktopBackgroundRenderer.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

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

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
