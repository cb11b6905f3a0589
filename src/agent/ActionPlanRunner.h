#pragma once

#include "agent/AgentActionPlan.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace ombrix::platform {
class InputSynthesizer;
}

// The agent side of an action plan: the command-line tool's runner waits for the
// recorder's start stamp in the plan file and plays each step at its moment from it, then
// stamps its end. Under real control it moves the pointer along the same synthetic path
// the overlay draws (60 moves a second), presses and drags, scrolls and types on the
// recorded window; under virtual control the real pointer never moves and the runner only
// keeps the time.
namespace ombrix::agent {

// One thing the runner does, at a moment of the recording clock (seconds from the start).
struct RunnerEvent {
    enum class Type { move, press, release, keys, text, fail };
    double time = 0;
    Type type = Type::move;
    QPointF point; // unit coordinates, for move, press and release
    int button = 0;
    QString text; // keys, text; the message of a fail
    int step = -1; // the plan step it belongs to; -1 for moves between steps
    bool operator==(const RunnerEvent &) const = default;
};

// The whole play of a plan, ordered by time (events of one moment in the order they are
// sent). Pure. Steps the runner cannot play become a `fail` event at their moment.
QList<RunnerEvent> runnerSchedule(const AgentActionPlan &plan, int motionHz = 60);

// A unit point of the captured frame (or of the crop inside it) in root pixels of `area`.
QPoint rootPoint(QPointF unit, const QRect &area, const std::optional<QRectF> &crop);

struct RunnerClock {
    // Seconds since 1970, as the recorder's start stamp counts.
    std::function<double()> now;
    // Returns once now() reaches `time`, or earlier when `stop` is requested.
    std::function<void(double time, std::stop_token stop)> sleepUntil;
    // The real clock (the wall clock's reading at the first call, advanced by the
    // monotonic clock, so a wall clock step does not move the steps).
    static RunnerClock system();
};

// Where a real run acts.
struct RunnerWindow {
    // The recorded area's pixels in root coordinates now; nothing when it is gone.
    std::function<std::optional<QRect>()> geometry;
    // Brings the window to the front and gives it the focus; false when it cannot.
    std::function<bool()> raise;
    std::optional<QRectF> crop;
};

struct RunnerResult {
    // Empty when every step was played.
    QString error;
    // Seconds each event of a step was sent after its moment.
    QList<double> lateness;
};

struct RunnerOptions {
    QString planPath;
    // Nothing: virtual control, the runner only keeps the time.
    std::optional<RunnerWindow> window;
    platform::InputSynthesizer *input = nullptr;
    RunnerClock clock = RunnerClock::system();
    double startTimeoutSeconds = 15;
    double pollSeconds = 0.05;
};

// Plays the plan and stamps its end into the file ("action_runner_completed_at", and
// "action_runner_error" naming the step when a step could not be played). Blocks: run it
// on a thread of its own.
RunnerResult runActionPlan(const RunnerOptions &options, std::stop_token stop = {});

} // namespace ombrix::agent
