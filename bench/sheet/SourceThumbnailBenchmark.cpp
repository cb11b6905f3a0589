// The new-recording sheet's source thumbnails on a 1920 × 1080 X display: one picture
// of a display and of a window (a new grabber, one frame, scaled to 360 wide), against
// the reference of one plain full-display grab with a grabber kept open, timed in the
// same run. Run under scripts/test-session; skips without a display.
#include "capture/SourceThumbnails.h"
#include "platform/ScreenCapture.h"

#include "../common/BenchMain.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

using namespace ombrix;

namespace {

platform::ScreenCapture &capture()
{
    // Built on the first call and kept until the process ends, so the benchmarks share one
    // instance and later calls just return a reference.
    static std::unique_ptr<platform::ScreenCapture> instance = platform::ScreenCapture::createX11();
    return *instance;
}

// The fields are filled by hand, not read from the server, so the numbers have to match the size
// of the running display.
recording::RecordingSource displaySource()
{
    recording::DisplaySource d;
    d.id = 1;
    d.width = 1920;
    d.height = 1080;
    d.platformDisplay.id = 1;
    d.platformDisplay.nativeGeometry = QRect(0, 0, 1920, 1080);
    return d;
}

// A 1280 × 720 window painted by the server.
class ServerPaintedWindow {
public:
    ServerPaintedWindow()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // The values must stand in the order of their mask bits, so the background pixel comes
        // before override-redirect. The 1 keeps a window manager from moving or framing the
        // window, which holds it at the 100, 100 that source() reports.
        const uint32_t values[] = { 0x3060c0, 1 };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 100, 100, 1280, 720, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);
        // xcb queues the requests above. Waiting for the reply to a later one flushes the queue
        // and shows that the server has handled the create and the map, so the first grab finds
        // the window. The reply itself is not used, just freed.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~ServerPaintedWindow() { xcb_disconnect(m_connection); }
    // Repeats the position and size given to xcb_create_window; the two must change together.
    recording::RecordingSource source() const
    {
        recording::WindowSource w;
        w.id = m_window;
        w.width = 1280;
        w.height = 720;
        w.platformWindow.id = m_window;
        w.platformWindow.nativeGeometry = QRect(100, 100, 1280, 720);
        w.platformWindow.onScreen = true;
        return w;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

void BM_ReferencePlainDisplayGrab(benchmark::State &state)
{
    platform::CaptureDisplay display = displaySource().display()->platformDisplay;
    // Made outside the loop, so its cost stays out of this time; BM_GrabberCreation measures it.
    auto grabber = capture().createDisplayGrabber(display, {});
    for (auto _ : state) {
        auto result = grabber->grab();
        if (result.status != platform::GrabResult::Status::Frame) {
            state.SkipWithError("grab failed");
            return;
        }
        benchmark::DoNotOptimize(result.frame.data);
    }
}

void BM_DisplayThumbnail(benchmark::State &state)
{
    const auto source = displaySource();
    for (auto _ : state) {
        auto image = capture::grabSourceThumbnail(capture(), source, 360);
        if (!image) {
            state.SkipWithError("thumbnail failed");
            return;
        }
        benchmark::DoNotOptimize(image->constBits());
    }
}

void BM_WindowThumbnail(benchmark::State &state)
{
    // Static because the library can call this function several times while it looks for an
    // iteration count; the window is then created once.
    static ServerPaintedWindow window;
    const auto source = window.source();
    for (auto _ : state) {
        auto image = capture::grabSourceThumbnail(capture(), source, 360);
        if (!image) {
            state.SkipWithError("thumbnail failed");
            return;
        }
        benchmark::DoNotOptimize(image->constBits());
    }
}

void BM_GrabberCreation(benchmark::State &state)
{
    platform::CaptureDisplay display = displaySource().display()->platformDisplay;
    for (auto _ : state) {
        // The grabber dies at the end of the loop body, so the time covers destruction as well as
        // creation.
        auto grabber = capture().createDisplayGrabber(display, {});
        benchmark::DoNotOptimize(grabber.get());
    }
}

void BM_SmoothScale1080pTo360(benchmark::State &state)
{
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    frame.fill(0xff336699);
    for (auto _ : state) {
        // 360 × 1080 / 1920 is 202.5, cut to 202 here.
        QImage scaled = frame.scaled(360, 202, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

BENCHMARK(BM_GrabberCreation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothScale1080pTo360)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePlainDisplayGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowThumbnail)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under scripts/test-session\n");
        return 0;
    }
    // Set before the application object is built, since Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
