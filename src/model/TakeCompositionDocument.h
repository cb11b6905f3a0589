#pragma once

#include "model/CompositionDocument.h"

#include <QList>
#include <QString>
#include <QUuid>

// The composition document of an open take, as the editor asks for it: its screen
// lane only (the main video as the one asset, its clips as the segments of one
// screen layer) with the take's trims. Zooms, overlays, voice, mutes, captions and
// cursor stay in the editor's own lanes.
namespace ombrix::model {

// The length the take's one asset is given: the larger of the measured duration and
// the furthest clip out-point (the measured duration alone without clips), floored at
// 0.001 s, so the asset is never shorter than what a clip reads and never empty. A
// NaN anywhere falls back to the other value, and to 0.001 s at worst.
double takeSourceDuration(const QList<Clip> &clips, double measuredDuration);

// CompositionDocument::singleRecording over `clips` as they are, with `mainFileName`
// (the last path component of the take's video, "screen.mp4" for a capture), the
// source duration above and the trims as given. Reads nothing else, never fails; the
// asset and layer ids are new on every call.
CompositionDocument compositionDocumentForTake(const QUuid &recordingID, const QString &mainFileName,
    double measuredDuration, const QList<Clip> &clips, double trimStart, double trimEnd);

} // namespace ombrix::model
