#pragma once

#include <QString>

#include <functional>
#include <optional>

// The progress a render shows while it writes frames: how often it reports, the
// fraction it reports and the time-remaining line beside it. Pure.
namespace ombrix::render {

// A progress report: an optional line and a fraction 0...1. Called from render
// threads; whoever shows it hops to its own thread.
using RenderProgressCallback = std::function<void(const std::optional<QString> &message, double fraction)>;

// Frames between reports: max(fps / 2, 1), the division truncated (24 -> 12, 30 -> 15,
// 60 -> 30, 1 to 3 -> 1).
int reportInterval(int fps);

// Seconds as the renderer says them: "about 42s", "about 2m 5s", "about 11m",
// "about 1h 3m" (rounded up to whole seconds; under ten minutes seconds stay, from
// then on they round up into minutes).
QString durationText(double seconds);

// "estimating time remaining" during the first second or below 2 %; "finishing up"
// from 99.5 % or when the estimate is 1 s or less (or not finite); otherwise
// durationText(estimate) + " remaining". The fraction is kept within 0...1 (NaN as 1).
QString renderTimeRemainingText(double elapsedSeconds, double fraction);

// The report of a one-piece render after frame `index` of `totalFrames`, or nothing
// when the frame is not a multiple of the report interval (frame 0 always reports).
struct FrameReport {
    QString message;
    double fraction = 0;
};
std::optional<FrameReport> frameProgressReport(int index, int fps, int totalFrames, double elapsedSeconds);

} // namespace ombrix::render
