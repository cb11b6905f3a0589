/*
 * Turns the steps of an agent's plan into click marks, pointer gestures, zooms and a sampled
 * pointer track, and adds a voiceover or a held last frame to a take. The builders pair
 * plan->steps with plan->stepMoments() by index, so both lists have to be equally long.
 * applyActionPlanToTimeline stores marks before it looks at zooms, because the automatic zooms are
 * derived from the annotations the editor holds by then. The voiceover and hold helpers work in
 * two stages: one function writes a file under a free name and returns its path, another places
 * that path in the editor.
 */
#include "agent/AgentTimeline.h"
#include "foundation/ListOrderings.h"

#include "agent/AgentRequestPredicates.h"
#include "agent/StillFrameVideoWriter.h"
#include "agent/SyntheticCursorPath.h"
#include "editor/state/EditorState.h"
#include "library/LibraryError.h"
#include "media/FrameExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace ombrix::agent {

namespace {

// The agent export's own frame rate.
constexpr int kLastFrameHoldFps = 30;

// Pins a coordinate to the nearest edge of the frame: 1.2 gives 1 and -0.3 gives 0.
double unit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// The moment of a mark or a gesture on the timeline.
double timelineMoment(double moment, const AgentRequest &request)
{
    // The upper bound is at least 1, so it cannot fall below the lower bound of 0.1. With a
    // request of 8 s, a moment of 0 becomes 0.1 and one of 12 becomes 8; a request of 0.4 s still
    // lets marks sit as late as 1 s.
    return std::min(std::max(moment, 0.1), std::max(1.0, request.duration));
}

// Compares against normalized names, so callers pass step.normalizedAction(), not the raw action
// text. Navigation clicks are kept apart because they get a mark even without a point.
bool isPlainClick(const QString &action)
{
    return action == QLatin1String("click") || action == QLatin1String("double_click")
        || action == QLatin1String("right_click") || action == QLatin1String("press");
}

bool isNavigationClick(const QString &action)
{
    return action == QLatin1String("navigate_click") || action == QLatin1String("navigation_click");
}

bool isEmphasis(const QString &action)
{
    return action == QLatin1String("scroll") || action == QLatin1String("underline");
}

// A blank field does not stop the search: a label of two spaces with the target " Save " gives
// "Save". When the four fields are absent or blank the result is an empty string, and the mark is
// still made.
QString stepLabel(const AgentActionStep &step)
{
    for (const std::optional<QString> *text : { &step.label, &step.target, &step.match, &step.title }) {
        if (*text && !(*text)->trimmed().isEmpty())
            return (*text)->trimmed();
    }
    return {};
}

// Each mark gets a new id, so building the same plan twice gives marks that differ in id. That is
// why applyActionPlanToTimeline compares times when it merges.
model::ClickAnnotation mark(double time, double x, double y, const QString &label)
{
    model::ClickAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.time = time;
    annotation.cx = x;
    annotation.cy = y;
    annotation.label = label;
    return annotation;
}

editor::ZoomRegion zoom(double start, double end, double scale, double focusX, double focusY)
{
    // The fields are filled by position, so this list has to follow the order in which ZoomRegion
    // declares them. The last two values are the same for every zoom made here.
    return { QUuid::createUuid(), start, end, scale, focusX, focusY, false, 0.5 };
}

} // namespace

// The two crops map in opposite directions. A request crop of x 0.2 and width 0.5 takes the point
// 0.5 to 0.2 + 0.5 * 0.5 = 0.45 of the frame; the same numbers as a capture crop take it to (0.5 -
// 0.2) / 0.5 = 0.6. When both are usable the request's crop wins and the capture crop is ignored.
QPointF agentPointInVideo(double x, double y, const AgentRequest &request, const std::optional<QRectF> &captureCrop)
{
    const double ux = unit(x);
    const double uy = unit(y);
    if (request.cropRect && request.cropRect->width() > 0 && request.cropRect->height() > 0) {
        const QRectF &crop = *request.cropRect;
        return { unit(crop.x() + ux * crop.width()), unit(crop.y() + uy * crop.height()) };
    }
    if (captureCrop && captureCrop->width() > 0 && captureCrop->height() > 0) {
        const QRectF &crop = *captureCrop;
        // The size test above keeps the divisor positive. A point outside the crop lands on its
        // edge: x 0.1 with a crop starting at 0.2 and 0.5 wide gives -0.2, held at 0.
        return { unit((ux - crop.x()) / crop.width()), unit((uy - crop.y()) / crop.height()) };
    }
    return { ux, uy };
}

// A plain click at a browser target is left out here and becomes a tap in agentCursorInteractions
// instead, so it does not show up twice. A navigation click with a point and an action appears in
// both lists. step.action itself is not tested here, unlike in the gesture and zoom builders.
QList<model::ClickAnnotation> agentClickAnnotations(
    const std::optional<AgentActionPlan> &plan, const AgentRequest &request, const std::optional<QRectF> &captureCrop)
{
    QList<model::ClickAnnotation> marks;
    if (!plan)
        return marks;
    const QList<double> moments = plan->stepMoments();
    for (qsizetype i = 0; i < plan->steps.size(); ++i) {
        const AgentActionStep &step = plan->steps.at(i);
        const QString action = step.normalizedAction();
        const double time = timelineMoment(moments.at(i), request);
        if (isNavigationClick(action)) {
            // The fallback point is already in frame coordinates, so it bypasses the crop mapping.
            const QPointF point
                = step.hasPoint() ? agentPointInVideo(*step.x, *step.y, request, captureCrop) : QPointF(0.5, 0.085);
            marks.append(mark(time, point.x(), point.y(), stepLabel(step)));
        } else if (isPlainClick(action) && step.hasPoint() && !step.hasBrowserTarget()) {
            const QPointF point = agentPointInVideo(*step.x, *step.y, request, captureCrop);
            marks.append(mark(time, point.x(), point.y(), stepLabel(step)));
        }
    }
    return marks;
}

QList<model::CursorInteraction> agentCursorInteractions(
    const std::optional<AgentActionPlan> &plan, const AgentRequest &request, const std::optional<QRectF> &captureCrop)
{
    QList<model::CursorInteraction> gestures;
    if (!plan)
        return gestures;
    const QList<double> moments = plan->stepMoments();
    const double length = request.duration;
    for (qsizetype i = 0; i < plan->steps.size(); ++i) {
        const AgentActionStep &step = plan->steps.at(i);
        if (!step.action || !step.hasPoint())
            continue;
        const QString action = step.normalizedAction();
        const double t = timelineMoment(moments.at(i), request);
        const QPointF start = agentPointInVideo(*step.x, *step.y, request, captureCrop);
        model::CursorInteraction gesture;
        gesture.id = QUuid::createUuid();
        gesture.startTime = t;
        // Start and end begin at the same place, which is what a tap needs; the swipe branch alone
        // moves the end.
        gesture.startX = gesture.endX = start.x();
        gesture.startY = gesture.endY = start.y();
        if (isNavigationClick(action)) {
            gesture.kind = model::CursorInteraction::Kind::navigationTap;
            // The inner max lets a gesture near the end of the request run past it rather than
            // shrink to nothing. With a length of 10, a tap at 9.84 ends at 10, but one at 9.9
            // ends at 10.05, since 0.15 s is kept.
            gesture.endTime = std::min(t + 0.18, std::max(t + 0.15, length));
        } else if (isPlainClick(action) && step.hasBrowserTarget()) {
            gesture.kind = model::CursorInteraction::Kind::tap;
            const double hold = action == QLatin1String("double_click") ? 0.28 : 0.16;
            // Same rule with a shorter minimum: at t = 10 and a length of 10, a single tap ends at
            // 10.12 instead of 10.16.
            gesture.endTime = std::min(t + hold, std::max(t + 0.12, length));
        } else if (isDragLikeAction(action) && step.endX && step.endY) {
            gesture.kind = model::CursorInteraction::Kind::swipe;
            gesture.endTime = std::min(t + dragDuration(step), std::max(t + 0.15, length));
            const QPointF end = agentPointInVideo(*step.endX, *step.endY, request, captureCrop);
            gesture.endX = end.x();
            gesture.endY = end.y();
        } else {
            // Leaves before the append, so the half-filled gesture is dropped. A drag without both
            // end coordinates also ends up here.
            continue;
        }
        gestures.append(gesture);
    }
    return gestures;
}

QList<editor::ZoomRegion> agentEmphasisZooms(double duration, const std::optional<AgentActionPlan> &plan)
{
    QList<editor::ZoomRegion> regions;
    if (!plan)
        return regions;
    const QList<double> moments = plan->stepMoments();
    QList<double> times;
    for (qsizetype i = 0; i < plan->steps.size(); ++i) {
        if (plan->steps.at(i).action && isEmphasis(plan->steps.at(i).normalizedAction()))
            times.append(moments.at(i));
    }
    // Merging below looks back at the last region alone, so the times have to ascend even when the
    // plan's steps do not.
    std::stable_sort(times.begin(), times.end(), orderings::stepTimeLess);
    static constexpr double kFocus[4][2] = { { 0.5, 0.36 }, { 0.42, 0.5 }, { 0.6, 0.44 }, { 0.5, 0.58 } };
    for (const double time : times) {
        // A step at 5 s gives a zoom from 4.75 to 7.15; one in the first 0.45 s starts at 0.2
        // instead.
        const double start = std::max(time - 0.25, 0.2);
        const double end = std::min(start + 2.4, duration);
        // Zooms with 0.6 s or less left before the end are skipped. With a duration of 5, a step
        // at 4.7 would run from 4.45 to 5, and is dropped.
        if (!(start + 0.6 < end))
            continue;
        // Steps at 5 and 8 s give 4.75 to 7.15 and a second start of 7.75, which is within 1.6 s
        // of that end. They merge, and the end of 10.15 is cut to 4.75 + 5 = 9.75. The merged zoom
        // keeps the first one's start, scale and focus but gets a new id.
        if (!regions.isEmpty() && start <= regions.last().end + 1.6) {
            const editor::ZoomRegion last = regions.last();
            regions.last() = zoom(last.start, std::min({ std::max(last.end, end), last.start + 5.0, duration }),
                last.scale, last.focusX, last.focusY);
            continue;
        }
        // Indexed by the regions kept so far, so a merged step does not use up a focus point; the
        // fifth region returns to the first one.
        const auto &focus = kFocus[regions.size() % 4];
        regions.append(zoom(start, end, 1.28, focus[0], focus[1]));
    }
    // The regions are in time order, so the cut keeps the earliest five.
    return regions.mid(0, 5);
}

void applyActionPlanToTimeline(
    const AgentRequest &request, const std::optional<AgentActionPlan> &plan, editor::EditorState &state)
{
    const bool scenario = request.scenario && !request.scenario->trimmed().isEmpty();
    // No capture crop is passed here, so points are moved by the request's own crop alone, if it
    // has one.
    const QList<model::ClickAnnotation> marks = agentClickAnnotations(plan, request, std::nullopt);
    const QList<model::CursorInteraction> gestures = agentCursorInteractions(plan, request, std::nullopt);
    // Scroll and underline steps give neither marks nor gestures, so they need a test of their
    // own; without it, a plan made up of them would leave through the return below and get no
    // zooms.
    const bool emphasis = plan && std::any_of(plan->steps.begin(), plan->steps.end(), [](const AgentActionStep &step) {
        return step.action && isEmphasis(step.normalizedAction());
    });
    if (!scenario && marks.isEmpty() && gestures.isEmpty() && !emphasis)
        return;
    // At least 1 s, so the default marks and zooms computed from it have positive times and
    // lengths.
    const double d = std::max(1.0, std::max(request.duration, state.duration()));

    const QList<model::ClickAnnotation> existing = state.annotations();
    if (existing.isEmpty()) {
        if (!marks.isEmpty()) {
            state.setAnnotations(marks);
        } else if (!plan) {
            // Reached with a scenario alone, since without plan and scenario the function has
            // already returned. A d of 10 puts the marks at 2, 4.5 and 7 s; from about 11.5 s on
            // they stay at 2, 5 and 8.
            state.setAnnotations({ mark(std::min(0.2 * d, 2.0), 0.18, 0.28, QStringLiteral("Select")),
                mark(std::min(0.45 * d, 5.0), 0.72, 0.16, QStringLiteral("Tools")),
                mark(std::min(0.7 * d, 8.0), 0.64, 0.84, QStringLiteral("Timeline")) });
        }
    } else if (marks.size() > existing.size()) {
        // A tenth of a second, rounded half away from zero, says whether a mark is new.
        const auto key = [](double time) { return qint64(std::round(time * 10)); };
        // With an existing mark at 2.04 (key 20), a new one at 1.96 also rounds to 20 and is
        // skipped, while 2.06 gives 21 and is added. The set holds the existing marks alone, so
        // two new marks in one tenth are both kept.
        QSet<qint64> taken;
        for (const model::ClickAnnotation &annotation : existing)
            taken.insert(key(annotation.time));
        QList<model::ClickAnnotation> merged = existing;
        for (const model::ClickAnnotation &annotation : marks) {
            if (!taken.contains(key(annotation.time)))
                merged.append(annotation);
        }
        if (merged.size() != existing.size())
            state.setAnnotations(merged);
    }

    // Gestures are set as a whole or not at all; unlike marks, they are not merged into existing
    // ones.
    if (state.cursorInteractions().isEmpty() && !gestures.isEmpty())
        state.setCursorInteractions(gestures);

    if (state.zoomRegions().isEmpty()) {
        // Reads the annotations back from the editor, so marks set above count as well as earlier
        // ones. The list of zooms is then asked for again to see whether this made any.
        state.applyAutoZoomFromClicks(state.annotations());
        if (state.zoomRegions().isEmpty()) {
            const QList<editor::ZoomRegion> zooms = agentEmphasisZooms(d, plan);
            if (!zooms.isEmpty()) {
                state.setZoomRegions(zooms);
            } else {
                // A d of 20 gives zooms from 0.8 to 3.2 and from 5 to 7.4.
                const double second = std::min(0.5 * d, 5.0);
                state.setZoomRegions({ zoom(0.8, std::min(d, 3.2), 1.3, 0.5, 0.4),
                    zoom(second, std::min(second + 2.4, d), 1.3, 0.5, 0.5) });
            }
        }
    }
}

// Uses the plan's moments as they are, not held inside the request's duration as marks are. A step
// later than `duration` therefore lengthens the track.
std::optional<library::CursorTelemetry> agentCursorTrack(double duration, const std::optional<AgentActionPlan> &plan,
    const AgentRequest &request, const std::optional<QRectF> &captureCrop)
{
    if (!plan || plan->steps.isEmpty())
        return std::nullopt;
    const QList<double> moments = plan->stepMoments();
    SyntheticCursorKeyframes keyframes;
    SyntheticCursorPresses presses;
    for (qsizetype i = 0; i < plan->steps.size(); ++i) {
        const AgentActionStep &step = plan->steps.at(i);
        if (!step.hasPoint())
            continue;
        const double t = moments.at(i);
        const QPointF at = agentPointInVideo(*step.x, *step.y, request, captureCrop);
        const double mx = unit(at.x());
        const double my = unit(at.y());
        const QString action = step.normalizedAction();
        if (isDragLikeAction(action) && step.endX && step.endY) {
            const double g = dragDuration(step);
            // The drag reaches its end at t + g and rests there for another 0.12 s, while the
            // press covers the movement alone. With t = 3 and g = 0.8 the end keyframes are at 3.8
            // and 3.92 and the press is 3 to 3.8.
            appendMove(keyframes, mx, my, t, std::nullopt);
            const QPointF end = agentPointInVideo(*step.endX, *step.endY, request, captureCrop);
            appendCursorKeyframe(keyframes, t + g, end.x(), end.y());
            appendCursorKeyframe(keyframes, t + g + 0.12, end.x(), end.y());
            presses.append({ t, t + g });
            continue;
        }
        appendMove(keyframes, mx, my, t, step.moveSeconds);
        if (isClickLikeAction(action)) {
            const double hold = action == QLatin1String("double_click") ? 0.28 : 0.14;
            // A second keyframe at the same place holds the pointer still until the press is over.
            appendCursorKeyframe(keyframes, t + hold, mx, my);
            presses.append({ t, t + hold });
        }
    }
    if (keyframes.isEmpty())
        return std::nullopt;
    sortCursorKeyframes(keyframes);
    SyntheticCursorKeyframes kept;
    kept.reserve(keyframes.size());
    for (const SyntheticCursorKeyframe &keyframe : std::as_const(keyframes)) {
        // Needs the sorted order. Of keyframes less than 1 ms apart the later in the list wins, so
        // the sampler gets no two at practically the same time: 2.0000 and 2.0004 leave the
        // second.
        if (!kept.isEmpty() && std::abs(keyframe.time - kept.last().time) < 0.001)
            kept.last() = keyframe;
        else
            kept.append(keyframe);
    }
    const double end = std::max(kept.last().time, duration);
    // Rounded up so that the last keyframe is not cut off: an end of 4.01 s is 240.6 samples,
    // hence 241. A very short take still gets 60.
    const int samples = std::max(int(std::ceil(std::max(end, 1.0) * 60)), 1);
    library::CursorTelemetry track;
    track.sampleHz = 60;
    track.points = sampleSyntheticCursorTrack(0, samples, 60, kept, presses);
    return track;
}

library::RecordingMeta withVirtualCursorFlags(library::RecordingMeta meta, const AgentRequest &request)
{
    meta.hasCursor = true;
    meta.clickCaptureActive = true;
    meta.capturedSystemCursor = false;
    if (!meta.preferredCursorVisualStyle) {
        meta.preferredCursorVisualStyle
            = agentRequestTargetsSimulator(request) ? QStringLiteral("touch") : QStringLiteral("pointer");
    }
    if (!meta.preferredCursorClickAnimationStyle)
        meta.preferredCursorClickAnimationStyle = QStringLiteral("pulse");
    return meta;
}

QString uniqueFilePath(const QString &folder, const QString &base, const QString &ext)
{
    const QDir dir(folder);
    const QString first = dir.filePath(base + QLatin1Char('.') + ext);
    // exists() follows links and is false for a dangling one, so the link test is needed to treat
    // that name as taken. Nothing is created here; the caller makes the file.
    if (!QFileInfo::exists(first) && !QFileInfo(first).isSymLink())
        return first;
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ext));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
    return dir.filePath(
        QStringLiteral("%1-%2.%3").arg(base, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), ext));
}

QString copyGeneratedVoiceoverFiles(
    const QString &takeFolder, const QString &audioPath, const std::optional<QString> &script)
{
    using library::LibraryError;
    if (!QDir().mkpath(takeFolder))
        throw LibraryError(LibraryError::Kind::folderCreationFailed, takeFolder, QStringLiteral("it cannot be made"));
    const QString destination = uniqueFilePath(takeFolder, QStringLiteral("ai-voiceover"), QStringLiteral("mp3"));
    QFile source(audioPath);
    // QFile::copy does not overwrite, so a name taken in the meantime ends in this error and
    // leaves the other file alone.
    if (!source.copy(destination))
        throw LibraryError(LibraryError::Kind::copyFailed, destination, source.errorString());
    if (script && !script->trimmed().isEmpty()) {
        const QString scriptPath
            = uniqueFilePath(takeFolder, QStringLiteral("ai-voiceover-script"), QStringLiteral("txt"));
        // QSaveFile puts the text in place at commit(), so a failed write leaves no partial
        // script. The voiceover copied before it stays in the folder when this throws.
        QSaveFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(script->toUtf8()) < 0 || !file.commit())
            throw LibraryError(LibraryError::Kind::writeFailed, scriptPath, file.errorString());
    }
    return destination;
}

void placeGeneratedVoiceoverClip(editor::EditorState &state, const QString &copyPath,
    std::optional<double> audioSeconds, double requestSeconds, const std::optional<QString> &script)
{
    // The minimum can lower the volume but not raise it: 0.1 stays 0.1.
    state.setOriginalAudioVolume(std::min(state.originalAudioVolume(), 0.15f));
    state.setVoiceTrackVolume(1.0f);
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.duration = std::max(audioSeconds.value_or(requestSeconds), 0.1);
    clip.url = QUrl::fromLocalFile(copyPath);
    clip.volume = 1.0f;
    clip.label = QStringLiteral("AI Voiceover");
    clip.script = script;
    // Saving comes last so that the volumes and the new clip are stored together.
    state.replaceGeneratedVoiceover(clip);
    state.save();
}

QString writeLastFrameHold(
    const QString &takeFolder, const QString &recordingPath, double recordingSeconds, double holdSeconds)
{
    QImage last;
    {
        media::FrameExtractor frames(recordingPath);
        last = frames.imageAt(recordingSeconds);
    }
    const QString path = uniqueFilePath(takeFolder, QStringLiteral("agent-hold"), QStringLiteral("mp4"));
    StillFrameVideoWriter::writeFrames(last, holdSeconds, kLastFrameHoldFps, path, {});
    return path;
}

void appendLastFrameHold(editor::EditorState &state, const QString &holdPath, double holdSeconds)
{
    QList<model::Clip> clips = state.clips();
    // Without this first clip the still would be the timeline's only clip and take the recording's
    // place. Both clips carry bare file names, not paths.
    if (clips.isEmpty())
        clips.append({ QUuid::createUuid(), state.videoURL().fileName(), 0, state.duration(), 0 });
    clips.append({ QUuid::createUuid(), QFileInfo(holdPath).fileName(), 0, holdSeconds, 0 });
    state.setClips(clips);
}

void extendTimelineToCover(double seconds, editor::EditorState &state)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return;
    // Taking the larger value means a timeline that is already longer keeps its duration.
    state.setDuration(std::max(state.duration(), seconds));
    state.setTrimEnd(std::max(state.trimEnd(), state.trimStart() + seconds));
}

std::optional<QString> voiceoverOverrunMessage(
    bool virtualControl, double captureSeconds, std::optional<double> audioSeconds)
{
    if (!virtualControl || !audioSeconds || !std::isfinite(*audioSeconds))
        return std::nullopt;
    // A capture of 10 s accepts audio up to 10.75 s; 10.8 s gives the message. Without a measured
    // length there is nothing to compare, and the result is empty.
    if (!(captureSeconds + 0.75 < *audioSeconds))
        return std::nullopt;
    return QStringLiteral("Generated voiceover is longer than the captured browser video (%1s audio for %2s capture). "
                          "Rerun with a longer --duration or a shorter script; Ombrix will not stretch the source "
                          "clip into a dead tail.")
        .arg(QString::number(*audioSeconds, 'f', 1), QString::number(captureSeconds, 'f', 1));
}

} // namespace ombrix::agent
