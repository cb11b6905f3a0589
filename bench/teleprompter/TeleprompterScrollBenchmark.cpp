// One auto-scroll frame of the teleprompter with a 10,000-word script at size 30:
// drawing the cached strips at a new offset, against the reference of laying the
// script out and rendering (blurring) what is on screen from nothing, which is what
// every frame would cost without the cache.
#include "recording/TeleprompterText.h"
#include "recording/ui/TeleprompterOverlayView.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace ombrix;
using namespace ombrix::recording;

namespace {

const QSizeF kArea(784, 198);

QString script()
{
    static const QStringList pool { QStringLiteral("walkthrough"), QStringLiteral("the"), QStringLiteral("product"),
        QStringLiteral("shows"), QStringLiteral("how"), QStringLiteral("a"), QStringLiteral("timeline"),
        QStringLiteral("export"), QStringLiteral("works,"), QStringLiteral("today.") };
    QStringList words;
    for (int i = 0; i < 10000; ++i)
        words << pool[i % pool.size()];
    return teleprompterDisplayText(words.join(QLatin1Char(' ')));
}

void BM_ScrollFrame(benchmark::State &bench)
{
    TeleprompterScriptRenderer renderer;
    renderer.setContent(script(), 30, kArea, 0.2, 1.0);
    QImage target(kArea.toSize(), QImage::Format_ARGB32_Premultiplied);
    const double maxOffset = renderer.contentHeight() - kArea.height();
    double offset = 0;
    for (auto _ : bench) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        renderer.paint(painter, {}, offset);
        // 42 points a second at 60 frames a second.
        offset += 0.7;
        if (offset > maxOffset)
            offset = 0;
    }
    bench.counters["content_height"] = renderer.contentHeight();
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_ReferenceFrameFromNothing(benchmark::State &bench)
{
    const QString text = script();
    QImage target(kArea.toSize(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bench) {
        TeleprompterScriptRenderer renderer;
        renderer.setContent(text, 30, kArea, 0.2, 1.0);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        renderer.paint(painter, {}, 1000);
    }
}
BENCHMARK(BM_ReferenceFrameFromNothing)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
