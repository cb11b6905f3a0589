// Dragging the recording's frame on the editor's preview over a paused 1080p take (a
// wallpaper, window chrome and rounded corners, the preview column at 1280 x 720): one
// press on the frame overlay, 300 pointer moves, one release. Each step is the move
// sent to the overlay, the frame written to the take, the picture the canvas composes
// for it on its worker, and the canvas's repaint; the step's time runs until the
// repaint is done.
// - "drag_median_ms", "drag_p95_ms": the steps, over every iteration;
// - "scrub_median_ms": the reference, timed in the same run: one scrub step of the same
//   canvas (a new playhead time, its picture and the repaint), and "drag_over_scrub",
//   the ratio of the medians;
// - "target_median_ms": 16, on two cores.
// Run on all cores and pinned: `taskset -c 0,1 build/bench/bench_editor_frame_drag`.
#include "editor/preview/FakePreviewPlayer.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/screen/RecordingFrameOverlay.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

constexpr int kSteps = 300;

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The editor's state and preview column over a placeholder take, with the player
// showing a 1080p picture.
struct DragScene {
    QTemporaryDir dir;
    VirtualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<app::ToastCenter> toasts;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<PreviewColumn> column;
    RecordingFrameOverlay *overlay = nullptr;
    FakePreviewPlayer *player = nullptr;

    DragScene()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        toasts = std::make_unique<app::ToastCenter>(clock);
        const QString video = dir.filePath(QStringLiteral("screen.mp4"));
        files::writeAtomically(video, QByteArray(1024, '\0'));
        EditorScreenInputs inputs;
        inputs.meta.id = QUuid::createUuid();
        inputs.meta.durationMs = 60000;
        inputs.videoURL = QUrl::fromLocalFile(video);
        EditorScreenServices services;
        services.clock = &clock;
        services.defaults = defaults.get();
        services.toasts = toasts.get();
        services.editor.mediaDuration = [](const QString &) -> std::optional<double> { return 60.0; };
        const QImage picture = bench::screenFrame(0, false);
        services.previewPlayers = [this, picture]() -> std::unique_ptr<PreviewPlayer> {
            auto made = std::make_unique<FakePreviewPlayer>(clock);
            made->setPictureImage(picture);
            player = made.get();
            return made;
        };
        screen = std::make_unique<EditorScreenState>(inputs, services);
        column = std::make_unique<PreviewColumn>(*screen, screen->previewPlayers());
        column->resize(1280, 720);
        overlay = new RecordingFrameOverlay(column->canvas());
        column->show();
        player->becomeReady(60);
        EditorState &state = screen->state();
        state.setDuration(60);
        state.setTrimEnd(60);
        state.setCurrentTime(10);
        state.setBackground(model::BackgroundStyle::bone);
        state.setShowWindowChrome(true);
        state.setCornerRadius(14);
        state.setRecordingFrame(QRectF(0.2, 0.2, 0.6, 0.6));
        state.setRecordingFrameSelected(true);
        settle();
    }

    PreviewCanvas &canvas() const { return column->canvas(); }

    // Until the newest picture asked for is on show.
    void settle() const
    {
        QElapsedTimer deadline;
        deadline.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        } while ((canvas().isComposing() || canvas().picture().isNull()) && deadline.elapsed() < 10000);
    }

    // One step: the event or change, its picture, the repaint; milliseconds.
    template <typename Change> double step(Change change) const
    {
        QElapsedTimer timer;
        timer.start();
        change();
        settle();
        canvas().repaint();
        return double(timer.nsecsElapsed()) / 1e6;
    }

    void send(QEvent::Type type, QPointF onCanvas, Qt::MouseButton button, Qt::MouseButtons buttons) const
    {
        const QPointF local = onCanvas - QPointF(overlay->pos());
        QMouseEvent event(type, local, overlay->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
    }
};

void BM_RecordingFrameDrag(benchmark::State &state)
{
    DragScene scene;
    std::vector<double> drags;
    std::vector<double> scrubs;
    int round = 0;
    for (auto _ : state) {
        EditorState &take = scene.screen->state();
        // Each round from another place: the first change's undo step differs from the last.
        take.setRecordingFrame(QRectF(0.2, 0.2 - 0.01 * round++, 0.6, 0.6));
        scene.settle();
        const qsizetype steps = take.undoStack().size();
        const QPointF press = scene.overlay->displayedRect().center();
        scene.send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QElapsedTimer all;
        all.start();
        for (int i = 1; i <= kSteps; ++i) {
            // Out 150 pixels and back, a little down: the frame stays clear of the snaps.
            const double out = i <= kSteps / 2 ? i : kSteps - i;
            const QPointF at = press + QPointF(out, (i % 40) * 0.5);
            drags.push_back(scene.step([&] { scene.send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }));
        }
        scene.send(QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
        state.SetIterationTime(double(all.nsecsElapsed()) / 1e9);
        if (take.undoStack().size() != steps + 1) {
            state.SkipWithError("a drag is not one undo step");
            break;
        }

        state.PauseTiming();
        for (int i = 1; i <= kSteps; ++i)
            scrubs.push_back(scene.step([&] { take.setCurrentTime(10 + i / 30.0); }));
        state.ResumeTiming();
    }
    const double dragMedian = percentile(drags, 0.5);
    const double scrubMedian = percentile(scrubs, 0.5);
    state.counters["drag_median_ms"] = dragMedian;
    state.counters["drag_p95_ms"] = percentile(drags, 0.95);
    state.counters["scrub_median_ms"] = scrubMedian;
    state.counters["drag_over_scrub"] = scrubMedian > 0 ? dragMedian / scrubMedian : 0;
    state.counters["target_median_ms"] = 16;
    if (const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty())
        scene.column->grab().save(dir + QStringLiteral("/recording-frame-drag-bench.png"));
}
BENCHMARK(BM_RecordingFrameDrag)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
