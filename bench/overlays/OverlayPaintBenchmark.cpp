// Per-frame cost of the preview's pointer and click overlays: what the pointer
// overlay works out from the editor state each time the playhead moves, and what
// painting the looks and marks costs (blurs and shadows are drawn offscreen on every
// paint).
#include "editor/canvas/ClickAnnotationsOverlay.h"
#include "editor/canvas/CursorHighlightOverlay.h"
#include "editor/state/EditorCursorHighlight.h"
#include "editor/state/EditorState.h"
#include "model/InteractionOverlayGeometry.h"
#include "render/compose/CursorHighlightPainter.h"
#include "render/compose/CursorRendering.h"
#include "render/compose/OverlayMarkPainter.h"

#include "../common/BenchMain.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace ombrix;

namespace {

// Sizes the generated take: 600 s at 60 points a second gives 36,000 pointer points, so a plan
// whose cost grows with the length of the track shows up in the times.
constexpr double kTakeSeconds = 600;
const QSize kCanvas(1280, 720);

// Builds the take that the plan and highlight benchmarks share. Both call it before their timing
// loop, so filling the state isn't part of the measured time.
std::unique_ptr<editor::EditorState> takeState(model::CursorVisualStyle look, bool motionBlur)
{
    auto state = std::make_unique<editor::EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    library::CursorTelemetry track;
    const auto count = static_cast<qint64>(kTakeSeconds * 60);
    // Sine and cosine at different rates keep the pointer moving on a curve, and 0.5 ± 0.4 holds
    // both coordinates between 0.1 and 0.9. Times here are whole milliseconds, cut off rather than
    // rounded: point 1 is at 16, point 2 at 33.
    for (qint64 i = 0; i < count; ++i) {
        const double s = i / 60.0;
        track.points.append(
            { static_cast<qint64>(s * 1000), 0.5 + 0.4 * std::sin(s * 3), 0.5 + 0.4 * std::cos(s * 2), false });
    }
    state->setCursorTrack(track);
    QList<model::Clip> clips;
    // Each clip keeps 55 s of every 60 (0 to 55, 60 to 115 and so on), so the take has cuts and
    // 550 s are kept in all.
    for (int i = 0; i < 10; ++i)
        clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 60.0, i * 60.0 + 55, 0.5 });
    state->setClips(clips);
    QList<model::CursorInteraction> gestures;
    // A gesture starts every 3 s and lasts 0.6 s. The last one runs from 597 to 597.6, still
    // inside the take. Every third is a long press, which makes 67 long presses and 133 taps.
    for (int i = 0; i < 200; ++i) {
        model::CursorInteraction gesture;
        gesture.id = QUuid::createUuid();
        gesture.kind = i % 3 == 0 ? model::CursorInteraction::Kind::longPress : model::CursorInteraction::Kind::tap;
        gesture.startTime = i * 3.0;
        gesture.endTime = i * 3.0 + 0.6;
        gestures.append(gesture);
    }
    state->setCursorInteractions(gestures);
    state->setCursorVisualStyle(look);
    state->setCursorMotionBlur(motionBlur);
    return state;
}

void BM_CursorHighlightPlan(benchmark::State &bench)
{
    const auto state = takeState(model::CursorVisualStyle(bench.range(0)), true);
    double t = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(editor::cursorHighlightPlan(*state, t));
        // Moves the playhead one 60 Hz frame per iteration, as playback would, and starts over
        // past 550 s, the length the ten clips keep.
        t += 1.0 / 60.0;
        if (t > 550)
            t = 0;
    }
}
BENCHMARK(BM_CursorHighlightPlan)
    ->Arg(int(model::CursorVisualStyle::pointer))
    ->Arg(int(model::CursorVisualStyle::ring))
    ->Arg(int(model::CursorVisualStyle::icon));

void BM_PaintCursorHighlight(benchmark::State &bench)
{
    // At 1 s the path's x changes by 1.2·cos 3, about -1.19 a second, and y by -0.8·sin 2, about
    // -0.73. That is close to the fastest this path can go.
    const auto state = takeState(model::CursorVisualStyle(bench.range(0)), true);
    // A moment where the pointer moves fast, so the ring and icon draw their trail.
    const std::optional<editor::CursorHighlightPlan> plan = editor::cursorHighlightPlan(*state, 1.0);
    // The plan is optional, and the loop below dereferences it, so an empty one has to leave here.
    if (!plan) {
        bench.SkipWithError("no pointer at the moment drawn");
        return;
    }
    // Reports the trail's length beside the time, since a look that draws no trail does less work
    // than one that does.
    bench.counters["trail"] = double(plan->trail.size());
    QImage canvas(kCanvas, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : bench) {
        // The painter lives for one iteration, so its setup and finish count in each time, and it
        // has let go of the canvas before the next one opens.
        QPainter painter(&canvas);
        render::paintCursorHighlight(painter, *plan, QSizeF(kCanvas));
    }
}
BENCHMARK(BM_PaintCursorHighlight)
    ->Arg(int(model::CursorVisualStyle::pointer))
    ->Arg(int(model::CursorVisualStyle::ring))
    ->Arg(int(model::CursorVisualStyle::icon))
    ->Unit(benchmark::kMicrosecond);

void BM_PaintClickMarks(benchmark::State &bench)
{
    const auto style = model::CursorClickAnimationStyle(bench.range(0));
    QImage canvas(kCanvas, QImage::Format_ARGB32_Premultiplied);
    const double progress[] = { 0.1, 0.4, 0.8 };
    for (auto _ : bench) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // One iteration paints three marks, at x 200, 500 and 800, each at a different stage of
        // the animation. The time is therefore for all three, and includes working out their
        // layers.
        for (int i = 0; i < 3; ++i) {
            const QPointF centre(200.0 + 300 * i, 360);
            for (const model::OverlayMarkLayer &layer : model::clickRingLayers(style, progress[i]))
                render::paintMarkLayer(painter, centre, layer, Qt::red);
        }
    }
}
BENCHMARK(BM_PaintClickMarks)
    ->Arg(int(model::CursorClickAnimationStyle::ripple))
    ->Arg(int(model::CursorClickAnimationStyle::pulse))
    ->Arg(int(model::CursorClickAnimationStyle::bounce))
    ->Unit(benchmark::kMicrosecond);

// What an export adds per 1080p frame for the pointer and its effects: a moving
// icon look with its trail, a click and a long press, at a zoom of 1 and 2. The
// reference, timed beside every frame, is drawing one 1080p picture onto the frame
// (the least a compositor does); "per_frame_copy" is the overlay time in such draws.
void BM_ExportPointerAndEffects(benchmark::State &bench)
{
    const double zoom = double(bench.range(0));
    render::SceneRenderSnapshot snapshot;
    // The inclusive bound gives 3,601 samples, from 0 to 60 s, so there are still samples after
    // the latest time drawn. Unlike the telemetry above, these times are in seconds.
    for (int i = 0; i <= 60 * 60; ++i) {
        const double s = i / 60.0;
        snapshot.cursorSamples.append({ s, 0.5 + 0.4 * std::sin(s * 3), 0.5 + 0.4 * std::cos(s * 2) });
    }
    snapshot.cursorVisualStyle = model::CursorVisualStyle::icon;
    snapshot.cursorMotionBlur = true;
    // Every second has a click on the whole second and a long press from 0.1 to 0.6 s after it.
    // The press starts and ends at one point, so it stays in place.
    for (int i = 0; i < 60; ++i) {
        model::ClickAnnotation click;
        click.id = QUuid::createUuid();
        click.time = i;
        click.cx = 0.3;
        click.cy = 0.4;
        snapshot.annotations.append(click);
        model::CursorInteraction press;
        press.id = QUuid::createUuid();
        press.kind = model::CursorInteraction::Kind::longPress;
        press.startTime = i + 0.1;
        press.endTime = i + 0.6;
        press.startX = press.endX = 0.6;
        press.startY = press.endY = 0.5;
        snapshot.cursorInteractions.append(press);
    }
    const QSize size(1920, 1080);
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 60, 90));
    // The content takes 90% of the frame each way, with 5% margins: 96 of 1920 and 54 of 1080.
    const QRectF content(96, 54, 1728, 972);
    // Starts 0.2 s in, when the first click is 0.2 s old and the first press is 0.1 s into its
    // hold, so the first frame already has effects due.
    double t = 0.2;
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        // The reference draw is kept out of the benchmark's own time and measured with a separate
        // clock. Running it beside each frame exposes both sums to the same machine load.
        bench.PauseTiming();
        const auto copyStart = std::chrono::steady_clock::now();
        {
            // The inner scope ends this painter before the clock is read and before the next
            // painter opens on the same frame. The opaque picture also covers the overlays left by
            // the previous iteration.
            QPainter painter(&frame);
            painter.drawImage(0, 0, picture);
        }
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&frame);
        render::drawSyntheticPointer(painter, snapshot, t, content, zoom);
        render::drawCursor(painter, snapshot, t, content, zoom);
        render::drawClickAnnotations(painter, snapshot, t, content, zoom);
        render::drawCursorInteractions(painter, snapshot, t, content, zoom);
        // Ended by hand so that finishing the paint falls inside the measured span; the destructor
        // would run only after the clock had been read.
        painter.end();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t += 1.0 / 30;
        if (t > 59)
            t = 0.2;
    }
    // Both sums cover the same iterations, so their ratio needs no division by the frame count:
    // 0.5 would mean that the overlays cost half a picture draw.
    bench.counters["per_frame_copy"] = total / reference;
}
BENCHMARK(BM_ExportPointerAndEffects)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // before the benchmarks run. Offscreen needs no display, and a value already set in the
    // environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
