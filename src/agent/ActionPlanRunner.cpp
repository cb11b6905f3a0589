/*
 * Turns a decoded plan into a time-ordered list of input events and plays it against the
 * recorder's start stamp. runActionPlan() polls the plan file for the stamp, then decodes the
 * plan, has runnerSchedule() build the whole list, and sends each event at the stamp plus the
 * event's time. rootPoint() converts unit coordinates only at the moment of a move, using the
 * window area last looked up. Each return of runActionPlan() passes through one closure that
 * stamps the end into the file.
 */
#include "agent/ActionPlanRunner.h"

#include "agent/ActionPlanFile.h"
#include "agent/SyntheticCursorPath.h"
#include "platform/InputSynthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace ombrix::agent {

namespace {

using Type = RunnerEvent::Type;

// Seconds between press and release of a single click.
constexpr double kClickHold = 0.14;
// Seconds between neighbouring events of a double click, which therefore takes three gaps, 0.18 s
// in all.
constexpr double kDoubleClickGap = 0.06;
constexpr double kScrollStepSeconds = 1.0 / 60;
// Wheel clicks of a scroll without an end point, and per unit of its vertical travel.
constexpr int kDefaultScrollClicks = 5;
// A travel of 0.5, half the frame's height, gives 10 wheel clicks.
constexpr double kScrollClicksPerUnit = 20;

// The index counts from 0, as in the decoder's error places; a step without an action shows as
// "steps[2] (click)".
QString stepName(int index, const AgentActionStep &step)
{
    return QStringLiteral("steps[%1] (%2)").arg(index).arg(step.normalizedAction());
}

// Coordinates outside the frame are pulled to its edge instead of failing the step: -0.2 becomes 0
// and 1.3 becomes 1.
double clamp01(double value)
{
    return std::min(std::max(value, 0.0), 1.0);
}

// The discrete events of one step at moment `s`.
void appendStepEvents(QList<RunnerEvent> &events, const AgentActionStep &step, int index, double s)
{
    const QString action = step.normalizedAction();
    const auto add = [&](double time, Type type, QPointF point = {}, int button = 0, QString text = {}) {
        events.append({ time, type, point, button, std::move(text), index });
    };
    // Typing and key presses come before the point check because they need no position.
    if (action == QLatin1String("type") || action == QLatin1String("key")) {
        const bool typing = action == QLatin1String("type");
        const std::optional<QString> &value = typing ? step.text : step.keys;
        // Only a missing or empty value fails; spaces alone are valid text to type.
        if (!value || value->isEmpty()) {
            add(s, Type::fail, {}, 0,
                stepName(index, step)
                    + (typing ? QStringLiteral(": needs a \"text\" to type")
                              : QStringLiteral(": needs the \"keys\" to press")));
            return;
        }
        add(s, typing ? Type::text : Type::keys, {}, 0, *value);
        return;
    }
    // Without a point a step that names a page element fails, while one that names nothing adds no
    // events and is passed over silently. Everything below dereferences x and y, so it relies on
    // this check.
    if (!step.hasPoint()) {
        if (step.hasBrowserTarget())
            add(s, Type::fail, {}, 0,
                stepName(index, step)
                    + QStringLiteral(
                        ": names a page element but no point (x, y); this runner does not look into pages"));
        return;
    }
    const QPointF point(clamp01(*step.x), clamp01(*step.y));
    // A drag that lacks either end coordinate does not enter this branch; it is not a click
    // either, so it adds no events.
    if (isDragLikeAction(action) && step.endX && step.endY) {
        const double d = dragDuration(step);
        add(s, Type::move, point);
        add(s, Type::press, point, 1);
        // The move to the end point is added before the release of the same moment, and the stable
        // sort keeps that order, so the button goes up at the exact end.
        add(s + d, Type::move, QPointF(clamp01(*step.endX), clamp01(*step.endY)));
        add(s + d, Type::release, QPointF(clamp01(*step.endX), clamp01(*step.endY)), 1);
        return;
    }
    if (action == QLatin1String("scroll")) {
        add(s, Type::move, point);
        // An end above the start scrolls up. Buttons 4 and 5 are the X11 wheel up and wheel down.
        const bool up = step.endY && *step.endY < *step.y;
        // At least one click is sent: a travel of 0.01 rounds to 0 and is raised to 1. From y 0.8
        // to end y 0.3 it is 10 clicks up, the last one 9/60 = 0.15 s after the first.
        const int clicks = step.endY
            ? std::max(1, int(std::lround(std::abs(*step.endY - *step.y) * kScrollClicksPerUnit)))
            : kDefaultScrollClicks;
        for (int i = 0; i < clicks; ++i) {
            add(s + i * kScrollStepSeconds, Type::press, point, up ? 4 : 5);
            add(s + i * kScrollStepSeconds, Type::release, point, up ? 4 : 5);
        }
        return;
    }
    if (!isClickLikeAction(action))
        return; // "move", and the names only the application reads: the path alone
    add(s, Type::move, point);
    const int button = action == QLatin1String("right_click") ? 3 : 1;
    if (action == QLatin1String("double_click")) {
        // Press at 0, release at 0.06, press at 0.12 and release at 0.18 s from the step's moment.
        add(s, Type::press, point, button);
        add(s + kDoubleClickGap, Type::release, point, button);
        add(s + 2 * kDoubleClickGap, Type::press, point, button);
        add(s + 3 * kDoubleClickGap, Type::release, point, button);
        return;
    }
    add(s, Type::press, point, button);
    add(s + kClickHold, Type::release, point, button);
}

} // namespace

QList<RunnerEvent> runnerSchedule(const AgentActionPlan &plan, int motionHz)
{
    QList<RunnerEvent> events;
    // The pointer's path between the steps, sampled; the steps' own events come after,
    // so that at one moment the sampled move precedes a press.
    const SyntheticCursorPath path = overlayCursorPath(plan);
    // A motionHz of 0 or less leaves out the sampled path; the steps' own moves remain.
    if (!path.keyframes.isEmpty() && motionHz > 0) {
        CursorKeyframeWalker walker(path.keyframes);
        const double first = path.keyframes.first().time;
        const double last = path.keyframes.last().time;
        std::optional<QPointF> sent;
        // Time is derived from a whole sample number, so rounding errors do not add up. With a
        // first keyframe at 0.51 s and 60 Hz, sampling starts at k = 31, about 0.517 s.
        for (qint64 k = qint64(std::ceil(first * motionHz)); double(k) / motionHz <= last; ++k) {
            const double t = double(k) / motionHz;
            const QPointF p = walker.position(t);
            // A resting pointer sends nothing. The comparison is with the last point sent, not the
            // last sample, so a very slow drift still gets through once it adds up.
            if (sent && std::abs(p.x() - sent->x()) < 1e-6 && std::abs(p.y() - sent->y()) < 1e-6)
                continue;
            events.append({ t, Type::move, p, 0, {}, -1 });
            sent = p;
        }
    }
    const QList<double> moments = plan.stepMoments();
    for (qsizetype i = 0; i < plan.steps.size(); ++i)
        appendStepEvents(events, plan.steps.at(i), int(i), moments.at(i));
    // The sort has to be stable: moves, presses and releases of one moment must keep the order in
    // which they were appended. Sorting is needed because steps can overlap, as when a drag
    // outlasts the wait before the next step.
    std::stable_sort(
        events.begin(), events.end(), [](const RunnerEvent &a, const RunnerEvent &b) { return a.time < b.time; });
    return events;
}

QPoint rootPoint(QPointF unit, const QRect &area, const std::optional<QRectF> &crop)
{
    double cx = clamp01(unit.x());
    double cy = clamp01(unit.y());
    // The point is relative to the crop, so it is first mapped into the whole frame: 1 in a crop
    // at 0.25 with width 0.5 becomes 0.75. An empty crop is ignored.
    if (crop && crop->width() > 0 && crop->height() > 0) {
        cx = crop->x() + cx * crop->width();
        cy = crop->y() + cy * crop->height();
    }
    // The last pixel of the area for 1, not the one past it.
    const double x = area.x() + std::min(cx * area.width(), double(area.width() - 1));
    const double y = area.y() + std::min(cy * area.height(), double(area.height() - 1));
    // floor() and not a plain cast, which would round towards zero: on an area left of the origin,
    // -99.5 must become -100.
    return { int(std::floor(x)), int(std::floor(y)) };
}

RunnerClock RunnerClock::system()
{
    using namespace std::chrono;
    struct Origin {
        steady_clock::time_point steady = steady_clock::now();
        double wall = duration<double>(system_clock::now().time_since_epoch()).count();
    };
    // Shared by both functions below, so now() and sleepUntil() count from the same pair of
    // readings and outlive this call together.
    const auto origin = std::make_shared<Origin>();
    RunnerClock clock;
    clock.now = [origin] { return origin->wall + duration<double>(steady_clock::now() - origin->steady).count(); };
    clock.sleepUntil = [origin](double time, std::stop_token stop) {
        // Wall time is converted to a monotonic deadline; a time already past gives a deadline
        // behind now, and the wait returns at once.
        const auto deadline
            = origin->steady + duration_cast<steady_clock::duration>(duration<double>(time - origin->wall));
        // Short slices, so a stop is noticed within 50 ms.
        while (!stop.stop_requested()) {
            const auto now = steady_clock::now();
            if (now >= deadline)
                return;
            std::this_thread::sleep_until(std::min(deadline, now + milliseconds(50)));
        }
    };
    return clock;
}

RunnerResult runActionPlan(const RunnerOptions &options, std::stop_token stop)
{
    RunnerResult result;
    const RunnerClock &clock = options.clock;
    // Writes the end stamp on success and on failure alike; passing no error also removes an error
    // left by an earlier run.
    const auto finish = [&](std::optional<QString> error) {
        if (error)
            result.error = *error;
        stampActionRunnerEnd(options.planPath, clock.now(), error);
        return result;
    };

    // The recorder's start stamp.
    const double waitEnd = clock.now() + options.startTimeoutSeconds;
    std::optional<double> startedAt;
    // The file is read before the time is checked, so even a timeout of 0 gets one look. Any stamp
    // above 0 ends the wait, so stamps of an earlier run must be cleared beforehand.
    for (;;) {
        if (const std::optional<QJsonObject> object = readActionPlanObject(options.planPath))
            startedAt = recordingStartedAt(*object);
        if (startedAt || stop.stop_requested() || clock.now() >= waitEnd)
            break;
        // The sleep is capped at waitEnd, so a long poll interval does not stretch the timeout.
        clock.sleepUntil(std::min(clock.now() + options.pollSeconds, waitEnd), stop);
    }
    if (stop.stop_requested())
        return finish(QStringLiteral("the runner was stopped before the recording started"));
    if (!startedAt)
        return finish(QStringLiteral("no recording start stamp (\"recording_started_at\") within %1 s")
                          .arg(options.startTimeoutSeconds));

    // Decoded only after the stamp has appeared, so edits made to the plan during the wait still
    // count.
    AgentActionPlan plan;
    try {
        plan = readActionPlan(options.planPath);
    } catch (const Error &error) {
        return finish(QStringLiteral("the plan cannot be read: %1").arg(error.userMessage()));
    }
    const QList<RunnerEvent> events = runnerSchedule(plan);

    std::optional<QRect> area;
    if (options.window) {
        area = options.window->geometry();
        if (!area)
            return finish(QStringLiteral("the window to drive is gone"));
        options.window->raise();
    }

    // The step the window was last looked up for. A step's events share one lookup, and the
    // sampled moves with step -1 use the latest area.
    int geometryStep = -1;
    for (const RunnerEvent &event : events) {
        // Tested before the wait and before the check for virtual control: an unplayable step ends
        // the run in both modes, without waiting for its moment.
        if (event.type == Type::fail)
            return finish(event.text);
        const AgentActionStep *step = event.step >= 0 ? &plan.steps.at(event.step) : nullptr;
        // Before each step the window is looked at again: it may have moved or closed.
        if (options.window && step && event.step != geometryStep) {
            geometryStep = event.step;
            area = options.window->geometry();
            if (!area)
                return finish(stepName(event.step, *step) + QStringLiteral(": the window is gone"));
        }
        // Each wait aims at an absolute time, so one late event does not push back those after it;
        // overdue events go out at once.
        clock.sleepUntil(*startedAt + event.time, stop);
        // sleepUntil() returns early on a stop, so this check keeps an event from being sent ahead
        // of its time.
        if (stop.stop_requested())
            return finish(QStringLiteral("the runner was stopped"));
        if (!options.window || !options.input)
            continue; // virtual control: only the time
        platform::InputSynthesizer &input = *options.input;
        try {
            switch (event.type) {
            case Type::move:
                input.movePointer(rootPoint(event.point, *area, options.window->crop));
                break;
            case Type::press:
                input.pressButton(event.button);
                break;
            case Type::release:
                input.releaseButton(event.button);
                break;
            case Type::keys:
                input.sendKeys(event.text);
                break;
            case Type::text:
                input.typeText(event.text);
                break;
            // Already returned above; listed so that the switch covers each event type.
            case Type::fail:
                break;
            }
        } catch (const Error &error) {
            return finish(
                (step ? stepName(event.step, *step) + QStringLiteral(": ") : QString()) + error.userMessage());
        }
        // Sampled moves are left out, so the list holds only events that belong to a step.
        if (step)
            result.lateness.append(clock.now() - (*startedAt + event.time));
    }
    if (options.input && options.window)
        options.input->flush();
    return finish(std::nullopt);
}

} // namespace ombrix::agent
