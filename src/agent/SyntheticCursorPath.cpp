/*
 * Makes up a pointer track for an action plan and samples it at a fixed rate. The plan's steps
 * become keyframes and press intervals, and the sampler reads both at each tick to give a position
 * and a pressed flag. Coordinates are clamped to 0 to 1, and times are in seconds until a sample
 * turns them into milliseconds. Both position lookups rely on keyframes in time order, so the path
 * is sorted once it is built.
 */
#include "agent/SyntheticCursorPath.h"
#include "foundation/ListOrderings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace ombrix::agent {

namespace {

double clamp01(double value)
{
    return std::min(std::max(value, 0.0), 1.0);
}

QPointF between(const SyntheticCursorKeyframe &a, const SyntheticCursorKeyframe &b, double time)
{
    // The floor of 0.001 avoids a division by zero when two keyframes share a time; u is then 0
    // and the result is a's position.
    const double u = (time - a.time) / std::max(b.time - a.time, 0.001);
    // Eases in and out, with no speed at either end: a quarter of the time covers about 0.16 of
    // the way, half the time covers half.
    const double s = u * u * (3 - 2 * u);
    return { a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s };
}

} // namespace

void appendCursorKeyframe(SyntheticCursorKeyframes &keyframes, double time, double x, double y)
{
    keyframes.append({ std::max(time, 0.0), clamp01(x), clamp01(y) });
}

double syntheticCursorMoveDuration(std::optional<double> moveSeconds, QPointF from, QPointF to)
{
    if (moveSeconds)
        return std::max(std::min(*moveSeconds, 0.65), 0.18);
    const double distance = std::hypot(clamp01(to.x()) - clamp01(from.x()), clamp01(to.y()) - clamp01(from.y()));
    // Longer moves take longer, within limits: a distance of 0.5 takes 0.44 s, no distance at all
    // takes 0.22 s, and anything beyond about 0.73 takes 0.56 s.
    return std::max(std::min(0.52 * distance + 0.18, 0.56), 0.22);
}

void appendMove(SyntheticCursorKeyframes &keyframes, double x, double y, double time, std::optional<double> moveSeconds)
{
    const double tx = clamp01(x);
    const double ty = clamp01(y);
    if (!keyframes.isEmpty()) {
        const SyntheticCursorKeyframe last = keyframes.last();
        const double departure
            = std::max(last.time, time - syntheticCursorMoveDuration(moveSeconds, { last.x, last.y }, { tx, ty }));
        // Holds the pointer at rest until it has to leave; without this keyframe it would creep
        // towards the target during the whole gap. With the last keyframe at 1.0 s and a 0.44 s
        // move due at 3.0 s, the hold lasts until 2.56 s. When the gap is shorter than the move,
        // no hold is added and the move fills the gap.
        if (last.time + 0.001 < departure)
            appendCursorKeyframe(keyframes, departure, last.x, last.y);
        appendCursorKeyframe(keyframes, time, tx, ty);
        return;
    }
    // The first move has no earlier position, so a starting point is made up to one side of the
    // target: x 0.5 starts at 0.78, x 0.9 at 0.62.
    const double sx = tx < 0.65 ? std::min(tx + 0.28, 0.92) : std::max(tx - 0.28, 0.08);
    const double sy = ty < 0.65 ? std::min(ty + 0.22, 0.86) : std::max(ty - 0.22, 0.12);
    const double lead = !moveSeconds ? 0.58 : *moveSeconds >= 0.65 ? 0.65 : std::max(*moveSeconds, 0.35);
    // A target earlier than the lead gives a negative time here, which is raised to 0, so the
    // approach is shortened.
    appendCursorKeyframe(keyframes, time - lead, sx, sy);
    appendCursorKeyframe(keyframes, time, tx, ty);
}

void sortCursorKeyframes(SyntheticCursorKeyframes &keyframes)
{
    std::stable_sort(keyframes.begin(), keyframes.end(), [](const auto &a, const auto &b) {
        return orderings::pointerKeyframeLess({ a.time, a.x, a.y }, { b.time, b.x, b.y });
    });
}

QPointF cursorKeyframePosition(const SyntheticCursorKeyframes &keyframes, double time)
{
    if (keyframes.isEmpty())
        return { 0.5, 0.5 };
    if (time <= keyframes.first().time)
        return { keyframes.first().x, keyframes.first().y };
    for (qsizetype i = 0; i + 1 < keyframes.size(); ++i) {
        const SyntheticCursorKeyframe &a = keyframes.at(i);
        const SyntheticCursorKeyframe &b = keyframes.at(i + 1);
        if (a.time <= time && time <= b.time)
            return between(a, b, time);
    }
    return { keyframes.last().x, keyframes.last().y };
}

QPointF CursorKeyframeWalker::position(double time)
{
    // The index only moves forward, which makes a growing series of times one pass over the
    // keyframes. A time that goes back has to restart the search, or the pair holding it would be
    // missed.
    if (time < m_lastTime)
        m_index = 0;
    m_lastTime = time;
    if (m_keyframes.isEmpty())
        return { 0.5, 0.5 };
    if (time <= m_keyframes.first().time)
        return { m_keyframes.first().x, m_keyframes.first().y };
    // The first pair a, b with a.time <= time <= b.time: pairs before the index ended
    // before an earlier (smaller) time, so none of them can hold this one.
    while (m_index + 1 < m_keyframes.size()) {
        const SyntheticCursorKeyframe &a = m_keyframes.at(m_index);
        const SyntheticCursorKeyframe &b = m_keyframes.at(m_index + 1);
        if (a.time <= time && time <= b.time)
            return between(a, b, time);
        ++m_index;
    }
    // Leaves the index on the last pair; the floor is for a single keyframe, where size - 2 would
    // be -1.
    m_index = std::max<qsizetype>(0, m_keyframes.size() - 2);
    return { m_keyframes.last().x, m_keyframes.last().y };
}

bool isCursorPressed(const SyntheticCursorPresses &presses, double time)
{
    return std::any_of(
        presses.begin(), presses.end(), [time](const auto &p) { return p.start <= time && time <= p.end; });
}

QList<library::CursorTelemetryPoint> sampleSyntheticCursorTrack(
    int from, int to, int rate, const SyntheticCursorKeyframes &keyframes, const SyntheticCursorPresses &presses)
{
    QList<library::CursorTelemetryPoint> samples;
    if (rate <= 0 || to < from)
        return samples;
    // Both ends are included: 0 to 60 at a rate of 30 gives 61 samples, covering 0 to 2 s.
    samples.reserve(to - from + 1);
    CursorKeyframeWalker walker(keyframes);
    // The sample times only grow, so the presses are walked once, in the order they
    // begin: a time is pressed when a press begun at or before it ends at or after it,
    // that is when the latest end among the presses begun so far reaches it. A press
    // that ends before it begins (or holds a NaN) never holds a time, so it is left out.
    SyntheticCursorPresses begun;
    begun.reserve(presses.size());
    std::copy_if(presses.begin(), presses.end(), std::back_inserter(begun),
        [](const SyntheticCursorPressInterval &press) { return press.start <= press.end; });
    std::stable_sort(begun.begin(), begun.end(),
        [](const SyntheticCursorPressInterval &a, const SyntheticCursorPressInterval &b) { return a.start < b.start; });
    qsizetype next = 0;
    double latestEnd = -std::numeric_limits<double>::infinity();
    for (int i = from; i <= to; ++i) {
        const double t = double(i) / rate;
        const QPointF p = walker.position(t);
        // The maximum matters when presses overlap: with 1.0 to 2.0 and 1.2 to 1.34, the latest
        // end at 1.5 is still 2.0, so the sample is pressed although the later press is over.
        for (; next < begun.size() && begun.at(next).start <= t; ++next)
            latestEnd = std::max(latestEnd, begun.at(next).end);
        samples.append({ qint64(std::round(t * 1000)), clamp01(p.x()), clamp01(p.y()), latestEnd >= t });
    }
    return samples;
}

SyntheticCursorPath overlayCursorPath(const AgentActionPlan &plan)
{
    SyntheticCursorPath path;
    const QList<double> moments = plan.stepMoments();
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const AgentActionStep &step = plan.steps.at(i);
        if (!step.hasPoint())
            continue;
        const double s = moments.at(i);
        const QString action = step.normalizedAction();
        if (isDragLikeAction(action) && step.endX && step.endY) {
            const double d = dragDuration(step);
            // The approach to the drag's start ignores the step's move time.
            appendMove(path.keyframes, *step.x, *step.y, s, std::nullopt);
            // Appended directly, because appendMove could add a hold at the start point; this way
            // the pointer travels for the whole press, from s to s + d.
            appendCursorKeyframe(path.keyframes, std::max(0.0, s + d), *step.endX, *step.endY);
            path.presses.append({ s, s + d });
            continue;
        }
        // A drag without an end point also comes here and is treated as a plain move.
        appendMove(path.keyframes, *step.x, *step.y, s, step.moveSeconds);
        if (isClickLikeAction(action))
            path.presses.append({ s, s + (action == QLatin1String("double_click") ? 0.28 : 0.14) });
    }
    // A drag may end after the next step's moment, so keyframes can have been appended out of time
    // order.
    sortCursorKeyframes(path.keyframes);
    return path;
}

} // namespace ombrix::agent
