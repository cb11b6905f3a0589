/*
 * Turns an agent-record request into the window or display on which a plan is played. One listing
 * of the X windows feeds both the choice of source and the search for an application's front
 * window. The result holds callbacks: a window's area is looked up again by id at each call, while
 * a display's area is fixed when it is chosen. Each early return fills `error`.
 */
#include "agent/RunnerTarget.h"

#include "agent/AgentSourceResolution.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowActivation.h"
#include "recording/SourceCatalog.h"

#include <memory>

namespace ombrix::agent {

namespace {

// A window that has closed since, or a listing that fails, gives nothing, so a capture error does
// not escape through the runner's callback.
std::optional<QRect> windowArea(platform::ScreenCapture &capture, quint32 id)
{
    try {
        for (const platform::CaptureWindow &window : capture.shareableContent({}).windows) {
            if (window.id == id)
                return window.nativeGeometry;
        }
    } catch (const platform::CaptureError &) {
    }
    return std::nullopt;
}

} // namespace

std::optional<RunnerTarget> x11RunnerTarget(const KovaDeepLink::AgentRecordingRequest &request, QString *error)
{
    std::shared_ptr<platform::ScreenCapture> capture;
    platform::ShareableContent content;
    try {
        capture = platform::ScreenCapture::createX11();
        content = capture->shareableContent({});
    } catch (const platform::CaptureError &failure) {
        *error = failure.userMessage();
        return std::nullopt;
    }
    const recording::SourceCatalog::OwnProcess own = recording::SourceCatalog::OwnProcess::current();
    // The queries come before the snapshot, because `includeOwnApp` is an input to building it.
    const AgentSourceQueries queries = agentSourceQueries(request, own.bundleIdentifier);
    const recording::SourceCatalog::Snapshot snapshot
        = recording::SourceCatalog::build(content, own, queries.includeOwnApp);
    const std::optional<recording::RecordingSource> source = chooseAgentSource(request, snapshot, queries);
    if (!source) {
        *error = QStringLiteral("no window, application or display matches the request");
        return std::nullopt;
    }

    RunnerTarget target;
    target.window.crop = request.cropRect;
    std::optional<quint32> windowID;
    if (const recording::WindowSource *window = source->window()) {
        windowID = window->id;
    } else if (const recording::ApplicationSource *application = source->application()) {
        // The application's frontmost window (the listing runs front to back).
        for (const platform::CaptureWindow &candidate : content.windows) {
            if (candidate.processID == application->id) {
                windowID = candidate.id;
                break;
            }
        }
        if (!windowID) {
            *error = QStringLiteral("the application %1 shows no window").arg(application->name);
            return std::nullopt;
        }
    }
    if (windowID) {
        const quint32 id = *windowID;
        // The callback shares ownership of `capture`, which therefore lives on after this function
        // returns.
        target.window.geometry = [capture, id] { return windowArea(*capture, id); };
        target.window.raise = [id] { return platform::WindowActivation::system().focusWindow(id); };
        target.description = QStringLiteral("window 0x%1 “%2”").arg(QString::number(id, 16), source->title());
        return target;
    }
    // Windows returned above, and so did applications with or without a window, so what is left is
    // a display.
    const QRect area = source->display()->platformDisplay.nativeGeometry;
    target.window.geometry = [area]() -> std::optional<QRect> { return area; };
    // A display has nothing to raise, so this reports success at once.
    target.window.raise = [] { return true; };
    target.description = QStringLiteral("display “%1”").arg(source->title());
    return target;
}

} // namespace ombrix::agent
