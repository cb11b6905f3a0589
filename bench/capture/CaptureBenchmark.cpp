// Frame grabs of a 1920 × 1080 X display: what the capture keeps up with. Needs an X
// display with Composite (run it under scripts/test-session); skips without one.
#include "platform/CapturePanelRegistry.h"
#include "platform/ScreenCapture.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

using namespace ombrix::platform;

namespace {

ScreenCapture &capture()
{
    // Created at the first call, which main() makes inside its try block, so a display that cannot
    // be opened is caught there. The benchmarks then share this one instance.
    static std::unique_ptr<ScreenCapture> instance = ScreenCapture::createX11();
    return *instance;
}

CaptureDisplay fullScreen()
{
    // The size is fixed rather than asked of the server; the byte count in run() relies on the
    // same 1920 × 1080.
    CaptureDisplay d;
    d.id = 1;
    d.nativeGeometry = QRect(0, 0, 1920, 1080);
    return d;
}

// An unmanaged window painted by the server, standing in for a floating panel.
class ServerPaintedWindow {
public:
    ServerPaintedWindow(QRect rect, uint32_t colour)
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // X reads these values in ascending order of their mask bits, whatever order the mask
        // names them in: the background pixel first, then override-redirect, which keeps a window
        // manager from placing or framing the window.
        const uint32_t values[] = { colour, 1 };
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(rect.x()),
            int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);
        // Waiting for any reply makes the server handle the earlier create and map requests first,
        // so the window exists before its id is used. The reply is malloc'd and belongs to the
        // caller.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // Closing the connection also destroys the window, so no separate destroy request is needed.
    ~ServerPaintedWindow() { xcb_disconnect(m_connection); }
    quint32 id() const { return m_window; }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

void run(benchmark::State &state, FrameGrabber &grabber, size_t held)
{
    std::deque<VideoFrame> inFlight;
    int64_t frames = 0;
    for (auto _ : state) {
        GrabResult result = grabber.grab();
        if (result.status != GrabResult::Status::Frame) {
            state.SkipWithError("grab failed");
            return;
        }
        benchmark::DoNotOptimize(result.frame.data);
        // Frames wait downstream (the writer's queue) while the next ones are grabbed.
        inFlight.push_back(std::move(result.frame));
        // With `held` at 4, the fifth push drops the oldest frame, so four stay alive during the
        // next grab.
        if (inFlight.size() > held)
            inFlight.pop_front();
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // Four bytes a pixel: 8,294,400 bytes a frame.
    state.SetBytesProcessed(frames * 1920 * 1080 * 4);
}

void BM_DisplayGrab1080p(benchmark::State &state)
{
    GrabOptions options;
    options.drawCursor = state.range(0) != 0;
    auto grabber = capture().createDisplayGrabber(fullScreen(), options);
    run(state, *grabber, 4);
}
// Real time counts the waits on the X server, which this process's CPU time would miss.
BENCHMARK(BM_DisplayGrab1080p)->Arg(0)->Arg(1)->ArgName("cursor")->UseRealTime()->MinTime(2.0);

// The same with two registered panels, whose areas are rebuilt from the windows below.
void BM_DisplayGrab1080pWithPanels(benchmark::State &state)
{
    ServerPaintedWindow bar(QRect(760, 980, 400, 56), 0x202020);
    ServerPaintedWindow bubble(QRect(1600, 760, 240, 240), 0x3080ff);
    CapturePanelRegistry::shared().add(bar.id());
    CapturePanelRegistry::shared().add(bubble.id());
    auto grabber = capture().createDisplayGrabber(fullScreen(), {});
    run(state, *grabber, 4);
    // Reached after a failed grab too, since run() returns normally; otherwise the shared registry
    // would keep the ids of destroyed windows.
    CapturePanelRegistry::shared().remove(bar.id());
    CapturePanelRegistry::shared().remove(bubble.id());
}
BENCHMARK(BM_DisplayGrab1080pWithPanels)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("DISPLAY")) {
        std::printf("bench_capture: DISPLAY is not set; run it under scripts/test-session. Skipped.\n");
        // Ends with 0, so a machine without a display counts as skipped, not failed.
        return 0;
    }
    try {
        if (!capture().hasComposite())
            std::printf("bench_capture: the X server has no Composite; panels are not left out.\n");
    } catch (const std::exception &e) {
        std::printf("bench_capture: no X display (%s). Skipped.\n", e.what());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
