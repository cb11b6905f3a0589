// What the timeline panel costs to paint on a 60-minute take: a full repaint of a
// 1600 x 240 panel mid-take at zoom 1 and 8, at pixel ratios 1 and 2, and one step of
// the playhead (which repaints only the old and the new line). The reference, timed
// beside every paint, is one copy of a picture of the panel's size onto the target;
// "per_copy" is the paint's time in such copies, "ms" the paint's own time.
#include "editor/canvas/EditorTimelineView.h"
#include "editor/state/EditorState.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// Logical size. At pixel ratio 2 the target image is 3200 x 480 pixels.
const QSize kPanel(1600, 240);

// Fills every kind of lane along the whole hour, so that any scroll position has something to
// paint. The spacings multiply out to 3600 s each: 120 clips at 30 s, 60 overlays at 60 s, 80
// voice clips at 45 s, 300 zooms at 12 s and 150 mutes at 24 s. Change a count and its spacing
// together, or part of the timeline goes empty.
std::unique_ptr<EditorState> hourLongTake()
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    state->setDuration(3600);
    QList<model::Clip> clips;
    for (int i = 0; i < 120; ++i)
        clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 30.0, i * 30.0 + 29, 1 });
    state->setClips(clips);
    QList<model::VideoOverlayClip> overlays;
    for (int i = 0; i < 60; ++i) {
        model::VideoOverlayClip clip;
        clip.id = QUuid::createUuid();
        // Overlay 1 starts at 67 s in lane 1 and overlay 2 at 134 s in lane 2. The last one starts
        // at 3554 s and ends at 3589 s, still inside the take.
        clip.startTime = i * 60.0 + (i % 3) * 7;
        clip.duration = 35;
        clip.lane = i % 3;
        overlays.append(clip);
    }
    state->setVideoOverlays(overlays);
    QList<model::AudioClip> voices;
    for (int i = 0; i < 80; ++i) {
        model::AudioClip clip;
        clip.id = QUuid::createUuid();
        clip.startTime = i * 45.0;
        clip.duration = 30;
        clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/mic.m4a"));
        voices.append(clip);
    }
    state->setVoiceClips(voices);
    QList<ZoomRegion> zooms;
    for (int i = 0; i < 300; ++i)
        zooms.append({ QUuid::createUuid(), i * 12.0, i * 12.0 + 4, 2, 0.5, 0.5, i % 2 == 0, 0 });
    state->setZoomRegions(zooms);
    QList<model::MuteRegion> mutes;
    for (int i = 0; i < 150; ++i)
        mutes.append({ QUuid::createUuid(), i * 24.0 + 5, i * 24.0 + 8 });
    state->setMuteRegions(mutes);
    state->setTrimStart(30);
    state->setTrimEnd(3590);
    // The middle of the take, to go with the scroll position the fixture picks.
    state->setCurrentTime(1800);
    return state;
}

// A shown timeline view on the hour-long take, zoomed and scrolled to the middle. The view gets a
// bare pointer to the state, so state is declared first and outlives it.
struct TimelineFixture {
    explicit TimelineFixture(double zoom)
        : state(hourLongTake())
    {
        view.setState(state.get());
        view.resize(kPanel);
        view.show();
        QCoreApplication::processEvents();
        view.setZoomScale(zoom);
        QScrollBar *bar = view.horizontalScrollBar();
        // Half of the maximum puts the middle of the content in the middle of the panel. The zoom
        // has to be set before this, because the maximum depends on how wide the content is.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<EditorState> state;
    EditorTimelineView view;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Args: zoom, pixel ratio.
void BM_TimelineFullRepaint(benchmark::State &bench)
{
    const double zoom = double(bench.range(0));
    const double ratio = double(bench.range(1));
    TimelineFixture fixture(zoom);
    QImage target(kPanel * ratio, QImage::Format_ARGB32_Premultiplied);
    // Makes painting work in logical units, so the panel covers the whole target at either ratio.
    target.setDevicePixelRatio(ratio);
    QImage picture(kPanel * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 60, 90));
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        // The copy runs with the benchmark's timer paused and is timed by its own clock. Taking it
        // in turn with the paint exposes both to the same load on the machine.
        const auto copyStart = std::chrono::steady_clock::now();
        {
            // The inner block ends the painter before the clock is read, and before render() opens
            // another one on the same image.
            QPainter painter(&target);
            painter.drawImage(0, 0, picture);
        }
        reference += secondsSince(copyStart);
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        fixture.view.viewport()->render(&target);
        total += secondsSince(start);
    }
    // Both sums cover the same iterations, so their quotient is the ratio of the averages: 30 ms
    // of paints over 10 ms of copies gives 3.
    bench.counters["per_copy"] = total / reference;
    // The total is in seconds; kAvgIterations divides it by the number of iterations, leaving
    // milliseconds per paint.
    bench.counters["ms"] = benchmark::Counter(total * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimelineFullRepaint)
    ->Args({ 1, 1 })
    ->Args({ 8, 1 })
    ->Args({ 1, 2 })
    ->Args({ 8, 2 })
    ->Unit(benchmark::kMillisecond);

// One playhead step of 1/30 s while playing: the state's time changes and the two
// strips of the old and the new line are repainted.
void BM_TimelinePlayheadStep(benchmark::State &bench)
{
    const double zoom = double(bench.range(0));
    TimelineFixture fixture(zoom);
    EditorTimelineView &view = fixture.view;
    QImage target(kPanel, QImage::Format_ARGB32_Premultiplied);
    // One full paint before the loop, so that work done only on a first paint is not charged to a
    // playhead step.
    view.viewport()->render(&target);
    QImage picture(kPanel, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(30, 60, 90));
    // Turns a playhead position in the scrolled content into the narrow viewport strip around its
    // line. With position 1000.6 and scroll 200, x is 800.6 and the strip covers columns 798 to
    // 801, leaving a margin for a line drawn between pixels.
    const auto strip = [&view](double position) {
        const double x = position - view.horizontalScrollBar()->value();
        return QRect(int(std::floor(x - 1)) - 1, 20, 4, int(view.geometry().lanesViewportHeight));
    };
    double t = fixture.state->currentTime();
    double reference = 0;
    double total = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const auto copyStart = std::chrono::steady_clock::now();
        {
            QPainter painter(&target);
            painter.drawImage(0, 0, picture);
        }
        reference += secondsSince(copyStart);
        bench.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // Must be read before the time changes; afterwards the view reports only the new position.
        const double before = view.playheadPosition();
        t += 1.0 / 30;
        fixture.state->setCurrentTime(t);
        // Both strips are built after the step, so they use the same scroll offset. Uniting them
        // in a region means that pixels shared by the two are painted once.
        QRegion region(strip(before));
        region += strip(view.playheadPosition());
        view.viewport()->render(&target, QPoint(), region);
        total += secondsSince(start);
    }
    bench.counters["per_copy"] = total / reference;
    bench.counters["ms"] = benchmark::Counter(total * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimelinePlayheadStep)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // An exported platform wins, so the benchmark can also run on a real display. This has to come
    // before the application object is created, since Qt picks its platform then.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
