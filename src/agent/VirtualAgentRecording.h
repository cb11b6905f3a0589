#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/KovaDeepLink.h"
#include "agent/StillFrameVideoWriter.h"
#include "foundation/Error.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

namespace ombrix::library {
class RecordingLibrary;
}

// The takes Ombrix makes of itself for an agent without filming the screen: the scripted
// demo (a drawn screen for every frame, animated by the action plan) and the still take
// (one picture of the main window, or the drawn editor still, for the whole take). Each
// writes "screen.mp4" (H.264, 30 fps, no audio) and "meta.json" into a new take folder
// and has no pointer track of its own: the agent export lays the plan's pointer, clicks
// and zooms over it. A take that fails or is stopped removes its folder.
namespace ombrix::agent {

enum class VirtualRecordingErrorKind {
    snapshotFailed = 1, // "Could not snapshot the Ombrix window for virtual composition."
    cloneFrameFailed = 7, // "Could not render the Ombrix clone frame for virtual composition."
};

// Domain "KovaAgentVirtualRecording"; the codes are the kinds' values.
class VirtualRecordingError final : public KindedError<VirtualRecordingErrorKind> {
public:
    using Kind = VirtualRecordingErrorKind;
    explicit VirtualRecordingError(Kind kind);
    QString errorDomain() const override { return QStringLiteral("KovaAgentVirtualRecording"); }
};

inline constexpr int kVirtualTakeFPS = 30;

// The request's title trimmed, or "Ombrix agent demo" when that is blank or absent.
QString virtualTakeTitle(const std::optional<QString> &title);
// At least 1 s; a duration that is not a number counts as 1 s.
double virtualTakeDuration(double requested);
// The meta of a virtual take whose first (fitted) frame is `firstFrame` pixels large.
library::RecordingMeta virtualTakeMeta(
    const QUuid &id, QSize firstFrame, double duration, const QString &title, const QDateTime &createdAt);

struct VirtualTakeOptions {
    // Pixels per point of the drawn screens (the primary screen's).
    qreal pixelRatio = 1;
    // The writer's encoder and stop.
    StillFrameWriteOptions writer;
};

// The scripted demo of `request` (its duration raised to 1 s) with the plan as read
// (none when it names none or it does not read): drawn, framed and fitted to 1920 × 1080
// on a worker, saved in `library` on the GUI thread. Throws VirtualRecordingError
// (cloneFrameFailed), StillFrameVideoWriterError or the library's errors.
QCoro::Task<library::RecordingMeta> recordScriptedVirtualDemo(library::RecordingLibrary &library,
    KovaDeepLink::AgentRecordingRequest request, std::optional<AgentActionPlan> plan, QString title,
    VirtualTakeOptions options = {});

// A take of `picture` (already framed) for `duration` seconds. Throws
// VirtualRecordingError (snapshotFailed) for a null picture, StillFrameVideoWriterError
// or the library's errors.
QCoro::Task<library::RecordingMeta> recordStillFrameVirtualTake(library::RecordingLibrary &library, QImage picture,
    QString title, double duration, VirtualTakeOptions options = {});

} // namespace ombrix::agent
