// The engine's utilities: the bounded wait, the failure text, the analytics
// properties of a take and the names of its queues.
#include "capture/ScreenRecorder.h"

#include "api/Configuration.h"
#include "capture/CaptureLog.h"
#include "capture/RecordingSourceKind.h"
#include "foundation/Detached.h"

#include <coroutine>

namespace ombrix::capture {

OMBRIX_LOG_AREA(lcCaptureEngine, "Ombrix.Capture")

using app::AppAnalytics;

namespace {

// Set once by whichever of the operation and the timer ends first; the other finds
// it set and leaves the waiting caller alone. Both run on the caller's thread.
struct Latch {
    bool done = false;
    std::coroutine_handle<> waiter;
    TimerHandle timer;

    void release()
    {
        if (done)
            return;
        done = true;
        timer.cancel();
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

struct LatchAwaiter {
    std::shared_ptr<Latch> latch;
    bool await_ready() const noexcept { return latch->done; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { latch->waiter = handle; }
    void await_resume() const noexcept { }
};

// Runs the operation to its end, also after the caller has given up waiting; the
// task frees itself when it ends.
QCoro::Task<void> runOperation(std::shared_ptr<Latch> latch, std::function<QCoro::Task<void>()> operation)
{
    try {
        auto task = operation();
        co_await std::move(task);
    } catch (...) {
        // The waits of a stop go on whatever their operations report; the log keeps it.
        logEscapedException(lcCaptureEngine(), QStringLiteral("a bounded step"), std::current_exception());
    }
    latch->release();
}

} // namespace

QCoro::Task<void> ScreenRecorder::withTimeout(
    Clock &clock, Milliseconds limit, std::function<QCoro::Task<void>()> operation)
{
    auto latch = std::make_shared<Latch>();
    if (operation) {
        // Detached: it lives on until the operation ends; it catches what escapes.
        auto running = runOperation(latch, std::move(operation));
        static_cast<void>(running);
    } else {
        latch->release();
    }
    if (!latch->done)
        latch->timer = clock.schedule(std::max(limit, Milliseconds(0)), [latch] { latch->release(); });
    LatchAwaiter awaiter { latch };
    co_await awaiter;
}

QString ScreenRecorder::errorText(const AppAnalytics::ErrorInfo &error)
{
    QString text = error.description;
    if (error.domain.isEmpty())
        return text;
    text += QStringLiteral(" (%1 %2)").arg(error.domain).arg(error.code);
    if (const AppAnalytics::ErrorInfo *cause = error.underlying.get())
        text += QStringLiteral(" underlying: %1 %2").arg(cause->domain).arg(cause->code);
    return text;
}

// | key                    | value                                   | present              |
// | "source_kind"          | the source's kind, else the metadata's, | always               |
// |                        | else "unknown"                          |                      |
// | "include_system_audio",| the options' flags                      | always               |
// | "include_webcam",      |                                         |                      |
// | "include_microphone",  |                                         |                      |
// | "show_system_cursor"   |                                         |                      |
// | "fps"                  | the frame rate given, else the          | when it is 1 or more |
// |                        | metadata's                              |                      |
// | "cursor_visual_style", | the options' preference, else the       | when one is set      |
// | "cursor_click_style"   | metadata's                              |                      |
// | "duration_bucket",     | from the metadata                       | with metadata        |
// | "has_system_audio", "has_webcam", "has_microphone", "has_cursor"                       |
AppAnalytics::Properties ScreenRecorder::recordingAnalyticsProperties(
    std::optional<recording::RecordingSourceKind> sourceKind, const std::optional<library::RecordingMeta> &meta,
    const recording::RecordingOptions &options, std::optional<int> frameRate)
{
    AppAnalytics::Properties p;
    QString kind = QStringLiteral("unknown");
    if (sourceKind)
        kind = recording::rawValue(*sourceKind);
    else if (meta && meta->sourceKind)
        kind = *meta->sourceKind;
    p.insert(QStringLiteral("source_kind"), kind);
    p.insert(QStringLiteral("include_system_audio"), options.includeSystemAudio);
    p.insert(QStringLiteral("include_webcam"), options.includeWebcam);
    p.insert(QStringLiteral("include_microphone"), options.includeMicrophone);
    p.insert(QStringLiteral("show_system_cursor"), options.showSystemCursor);

    std::optional<int> fps = frameRate;
    if (!fps && meta)
        fps = meta->fps;
    if (fps && *fps >= 1)
        p.insert(QStringLiteral("fps"), *fps);

    const auto preferred = [](const std::optional<QString> &fromOptions, const std::optional<QString> &fromMeta) {
        return fromOptions ? fromOptions : fromMeta;
    };
    if (auto style = preferred(
            options.preferredCursorVisualStyle, meta ? meta->preferredCursorVisualStyle : std::optional<QString>()))
        p.insert(QStringLiteral("cursor_visual_style"), *style);
    if (auto style = preferred(options.preferredCursorClickAnimationStyle,
            meta ? meta->preferredCursorClickAnimationStyle : std::optional<QString>()))
        p.insert(QStringLiteral("cursor_click_style"), *style);

    if (meta) {
        p.insert(QStringLiteral("duration_bucket"), AppAnalytics::durationBucketForMilliseconds(meta->durationMs));
        p.insert(QStringLiteral("has_system_audio"), meta->hasSystemAudio);
        p.insert(QStringLiteral("has_webcam"), meta->hasWebcam);
        p.insert(QStringLiteral("has_microphone"), meta->hasMicrophone);
        p.insert(QStringLiteral("has_cursor"), meta->hasCursor);
    }
    return p;
}

QString ScreenRecorder::queueLabel(const QString &suffix)
{
    return api::infoPlistString(QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.ombrix.desktop")) + suffix;
}

} // namespace ombrix::capture
