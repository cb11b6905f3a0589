#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/KovaDeepLink.h"
#include "editor/model/ZoomRegion.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingMeta.h"
#include "model/ClickAnnotation.h"
#include "model/CursorInteraction.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace ombrix::editor {
class EditorState;
}

// How an agent take is dressed for its export: the plan's clicks become click marks, its
// taps, navigation taps and drags become pointer gestures, its scrolls and underlines
// become zooms; under virtual control the plan also becomes the take's pointer track
// (sampled 60 times a second, written as "cursor.json"); a generated voiceover is laid on
// the voice lane. The builders are pure; the apply steps fill only what the editor lacks.
//
// Times: a step's moment comes from AgentActionPlan::stepMoments(); marks and gestures
// sit at that moment held inside 0.1 ... max(1, the request's duration), zooms at the
// moment itself. Points are unit coordinates of the video frame.
namespace ombrix::agent {

using AgentRequest = KovaDeepLink::AgentRecordingRequest;

// A plan point in the video: clamped into 0...1, then taken inside the request's crop
// when it has one of positive size, else (when given, of positive size) moved out of the
// display into the capture crop; each coordinate clamped again.
QPointF agentPointInVideo(double x, double y, const AgentRequest &request, const std::optional<QRectF> &captureCrop);

// Click marks of the plan, in step order: a click-like step (or one without action) at a
// point and without a page locator, a navigation click at its point, and a navigation
// click without point at (0.5, 0.085). Label: the first non-blank of label, target,
// match, title, trimmed.
QList<model::ClickAnnotation> agentClickAnnotations(
    const std::optional<AgentActionPlan> &plan, const AgentRequest &request, const std::optional<QRectF> &captureCrop);
// Gestures of steps with an action and a point: navigation taps (0.18 s), taps of steps a
// page locator names (0.28 s for double clicks, else 0.16 s) and swipes of drags with an
// end point (the drag's length); an end never past the request's duration, yet at least
// 0.12 s (taps) or 0.15 s after the start.
QList<model::CursorInteraction> agentCursorInteractions(
    const std::optional<AgentActionPlan> &plan, const AgentRequest &request, const std::optional<QRectF> &captureCrop);
// Zooms of scroll and underline steps within `duration`: 2.4 s from 0.25 s before each,
// near ones merged (up to 5 s), at most five, focus points taking turns.
QList<editor::ZoomRegion> agentEmphasisZooms(double duration, const std::optional<AgentActionPlan> &plan);

// Puts the plan's marks, gestures and zooms on the editor's timeline where it has none
// (marks are topped up by those of new tenths of a second); a self-demo scenario without
// plan gets default marks, and a take without any zoom default zooms. A request without
// scenario whose plan yields nothing leaves the editor untouched. No undo step, no save.
void applyActionPlanToTimeline(
    const AgentRequest &request, const std::optional<AgentActionPlan> &plan, editor::EditorState &state);

// The pointer track a virtually controlled take draws: moves through the plan's points,
// held 0.14 s for clicks (0.28 s double clicks) and over drags, sampled at 60 Hz from 0 to
// the later of the last keyframe and `duration`. Nothing without a step at a point.
std::optional<library::CursorTelemetry> agentCursorTrack(double duration, const std::optional<AgentActionPlan> &plan,
    const AgentRequest &request, const std::optional<QRectF> &captureCrop);

// The metadata of a take that draws the plan's pointer: it has a pointer track, a
// click capture and no captured system pointer; an absent style becomes "touch" for a
// simulator target ("pointer" otherwise), an absent click effect "pulse".
library::RecordingMeta withVirtualCursorFlags(library::RecordingMeta meta, const AgentRequest &request);

// --- the generated voiceover and the timeline length ---------------------------------
// `folder`/`base`.`ext` when free, else the first free of base-2 ... base-999, else base
// with a new UUID.
QString uniqueFilePath(const QString &folder, const QString &base, const QString &ext);
// Copies the voiceover into the take folder as "ai-voiceover.mp3" (the next free name),
// and a script that is not blank as "ai-voiceover-script.txt", untrimmed UTF-8. Returns
// the copy's path. Blocks on the disk; throws library::LibraryError.
QString copyGeneratedVoiceoverFiles(
    const QString &takeFolder, const QString &audioPath, const std::optional<QString> &script);
// Lays the copy on the voice lane as the one generated voiceover ("AI Voiceover", from 0,
// as long as the audio, else the request's duration, at least 0.1 s), turns the take's own
// sound down to at most 0.15 and the voice lane up to 1, and saves.
void placeGeneratedVoiceoverClip(editor::EditorState &state, const QString &copyPath,
    std::optional<double> audioSeconds, double requestSeconds, const std::optional<QString> &script);
// The picture for a voiceover that outlasts the recording: a still video of the
// recording's last frame, `holdSeconds` long, written into the take folder as
// "agent-hold.mp4" (the next free name). Returns its path. Blocks on the disk and the
// encoder: run it on a worker. Throws ombrix::Error (media::MediaError,
// StillFrameVideoWriterError).
QString writeLastFrameHold(
    const QString &takeFolder, const QString &recordingPath, double recordingSeconds, double holdSeconds);
// Puts that still after the take's picture on the screen lane (a clip of the whole
// recording first when the timeline has no clips), so that the picture lasts as long as
// the voiceover instead of ending with the recording. No undo step.
void appendLastFrameHold(editor::EditorState &state, const QString &holdPath, double holdSeconds);
// Lengthens the timeline (duration and trim end) to at least `seconds` when that is a
// finite number above 0.
void extendTimelineToCover(double seconds, editor::EditorState &state);
// Under virtual control, a measured voiceover more than 0.75 s longer than the capture:
// the sentence that refuses to stretch the capture; nothing otherwise.
std::optional<QString> voiceoverOverrunMessage(
    bool virtualControl, double captureSeconds, std::optional<double> audioSeconds);

} // namespace ombrix::agent
