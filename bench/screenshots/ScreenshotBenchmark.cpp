// A screenshot to file: the listing, one frame of the display, the PNG encode and the
// atomic write, for a 1920 × 1080 and a 3840 × 2160 display of screen-like content,
// with the longest stall of the GUI thread meanwhile (a 1 ms timer's largest gap).
// The reference, timed in the same run, is a plain PNG save of the same picture on
// the calling thread: the ratio says what the capture adds around the encode. The
// stall's reference is the same probe over an idle event loop: the difference is what
// the capture holds the GUI thread for. Under scripts/test-session the real
// X display (1920 × 1080) is measured too.
#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenshotService.h"
#include "common/BenchSupport.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/ToastCenter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace ombrix;

namespace {

// The screen picture of `size`: the 1080p working desktop, tiled.
QImage desktop(QSize size)
{
    const QImage tile = bench::screenFrame(7);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < size.height(); y += tile.height())
        for (int x = 0; x < size.width(); x += tile.width())
            painter.drawImage(x, y, tile);
    return image;
}

// A capture layer of one display that serves a fixed picture.
class PictureCapture final : public platform::ScreenCapture {
public:
    explicit PictureCapture(QImage picture)
        : m_picture(std::move(picture))
    {
    }
    platform::ShareableContent shareableContent(const QList<platform::ScreenScale> &) override
    {
        platform::CaptureDisplay display;
        display.id = 1;
        display.primary = true;
        display.nativeGeometry = QRect(QPoint(0, 0), m_picture.size());
        return { { display }, {}, {} };
    }
    bool hasComposite() const override { return true; }
    std::unique_ptr<platform::FrameGrabber> createDisplayGrabber(
        const platform::CaptureDisplay &, const platform::GrabOptions &) override
    {
        return std::make_unique<Grabber>(m_picture);
    }
    std::unique_ptr<platform::FrameGrabber> createWindowGrabber(
        const platform::CaptureWindow &, const platform::GrabOptions &) override
    {
        return nullptr;
    }
    std::unique_ptr<platform::FrameGrabber> createApplicationGrabber(
        const platform::CaptureApplication &, const platform::CaptureDisplay &, const platform::GrabOptions &) override
    {
        return nullptr;
    }

private:
    class Grabber final : public platform::FrameGrabber {
    public:
        explicit Grabber(const QImage &picture)
            : m_picture(std::make_shared<QImage>(picture))
        {
        }
        QSize frameSize() const override { return m_picture->size(); }
        bool readsOwnContent() const override { return true; }
        platform::GrabResult grab() override
        {
            platform::GrabResult result;
            result.status = platform::GrabResult::Status::Frame;
            result.frame.data = m_picture->constBits();
            result.frame.stride = m_picture->bytesPerLine();
            result.frame.size = m_picture->size();
            result.frame.buffer = m_picture;
            return result;
        }

    private:
        std::shared_ptr<QImage> m_picture;
    };
    QImage m_picture;
};

// Watches the GUI thread while it lives: the largest gap between ticks of a 1 ms timer.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

void runCapture(benchmark::State &state, platform::ScreenCapture &capture)
{
    app::ToastCenter toasts;
    int written = 0;
    capture::ScreenshotEnvironment environment;
    environment.toasts = &toasts;
    environment.screenCapture = [&capture]() -> platform::ScreenCapture & { return capture; };
    environment.pointerPosition = [] { return std::optional<QPointF>(QPointF(10, 10)); };
    environment.openCropper = [&written](const QString &path) {
        ++written;
        QFile::remove(path);
    };
    qint64 longest = 0;
    for (auto _ : state) {
        StallProbe probe;
        QCoro::waitFor(capture::ScreenshotService::capture(QStringLiteral("Screenshots"), environment));
        longest = std::max(longest, probe.longestMs());
    }
    if (written != int(state.iterations()) || !toasts.toasts().isEmpty())
        state.SkipWithError("a capture failed");
    state.counters["gui_stall_ms"] = double(longest);
}

void BM_ReferencePlainPNGSave(benchmark::State &state)
{
    const QImage picture = desktop(QSize(int(state.range(0)), int(state.range(1))));
    for (auto _ : state) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        benchmark::DoNotOptimize(data.data());
    }
}

// The stall reference: the same probe over an idle event loop for 100 ms, which shows
// what the machine's scheduling alone gives.
void BM_ReferenceIdleEventLoop(benchmark::State &state)
{
    qint64 longest = 0;
    for (auto _ : state) {
        StallProbe probe;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        longest = std::max(longest, probe.longestMs());
    }
    state.counters["gui_stall_ms"] = double(longest);
}

void BM_ScreenshotToFile(benchmark::State &state)
{
    PictureCapture capture(desktop(QSize(int(state.range(0)), int(state.range(1)))));
    runCapture(state, capture);
}

void BM_ScreenshotToFileOfTheXDisplay(benchmark::State &state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run under scripts/test-session");
        return;
    }
    try {
        runCapture(state, platform::ScreenCapture::system());
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(BM_ReferencePlainPNGSave)
    ->Args({ 1920, 1080 })
    ->Args({ 3840, 2160 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReferenceIdleEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ScreenshotToFile)
    ->Args({ 1920, 1080 })
    ->Args({ 3840, 2160 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScreenshotToFileOfTheXDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    if (!std::getenv("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    UserDefaults::resetStandard();
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink scoped(analytics);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
