#pragma once

#include "editor/model/TakeSettings.h"
#include "editor/model/ZoomRegion.h"
#include "library/ProjectSidecar.h"
#include "model/AudioClip.h"
#include "model/AudioEnhancerSettings.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"
#include "model/CutRegion.h"
#include "model/ExportAspectRatio.h"
#include "model/MacWindowChromeStyle.h"
#include "model/MuteRegion.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

// The two directions between the editor's timeline types and the project sidecar:
// building a sidecar from plain values (the editor's state or an export's render
// snapshot) and turning sidecar entries back into timeline items. Pure functions
// over values, usable from any thread; only new identifiers are random.
namespace ombrix::editor {

// Every value the construction reads, as plain values, so that a caller without an
// editor state (the export companion writer, from its render snapshot) builds the
// same document: the saved settings of the table in TakeSettings.h, with their
// initial values, and what the take itself says. The take's folder is the folder of
// `videoURL`.
struct SidecarInputs {
    QString exportKind = QString::fromLatin1(library::ProjectSidecar::kDraftExportKind);
    QUrl videoURL;
    double duration = 0;
    std::optional<QUrl> cursorTrackURL;
    bool drawsSyntheticCursor = false;
    OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_MEMBER_SAVED)
};

// The path of the take's folder: `videoURL`'s local path without its last
// component, as it stands (no trailing "/").
QString takeFolderPath(const QUrl &videoURL);

// The sidecar describing the inputs. Every field the reader takes is written, also
// when it holds the editor's default, so that a reopened take, or a take reloaded
// into a state that held another, gets back exactly what was saved; lists keep
// their order and nothing is sorted, filtered or clamped on the way out. File
// references are relative to the take's folder (a file elsewhere by its name).
library::ProjectSidecar makeProjectSidecar(const SidecarInputs &inputs);

// --- Entries, state item to sidecar ---------------------------------------------------
library::SidecarZoom sidecarEntry(const ZoomRegion &zoom);
library::SidecarRange sidecarEntry(const model::MuteRegion &mute);
library::SidecarRange sidecarEntry(const model::CutRegion &cut);
// `folderPath` is the take's folder that `file` is recorded relative to.
library::SidecarVoiceClip sidecarEntry(const model::AudioClip &clip, const QString &folderPath);
library::SidecarVideoOverlay sidecarEntry(const model::VideoOverlayClip &overlay, const QString &folderPath);
library::SidecarTimelineClip sidecarEntry(const model::Clip &clip);
library::SidecarCaption sidecarEntry(const model::CaptionSegment &caption);
library::SidecarAnnotation sidecarEntry(const model::ClickAnnotation &annotation);
library::SidecarCursorInteraction sidecarEntry(const model::CursorInteraction &interaction);
library::SidecarCursorStyleOverride sidecarEntry(const model::CursorStyleOverride &style);
library::SidecarSpeedRampPayload sidecarEntry(const model::SpeedRamp &ramp);

// --- Entries, sidecar to state item -----------------------------------------------------
// Items without an identity in the file get a new one each time.
ZoomRegion zoomRegionFromSidecar(const library::SidecarZoom &entry);
model::MuteRegion muteRegionFromSidecar(const library::SidecarRange &entry);
model::CutRegion cutRegionFromSidecar(const library::SidecarRange &entry);
model::Clip clipFromSidecar(const library::SidecarTimelineClip &entry); // negative head offset reads 0
model::CaptionSegment captionFromSidecar(const library::SidecarCaption &entry); // no word timings
model::ClickAnnotation annotationFromSidecar(const library::SidecarAnnotation &entry);
// Nothing for an unknown kind.
std::optional<model::CursorInteraction> cursorInteractionFromSidecar(const library::SidecarCursorInteraction &entry);
// Nothing for an unknown look or an empty span; the icon symbol goes through the
// accepted set.
std::optional<model::CursorStyleOverride> cursorStyleOverrideFromSidecar(
    const library::SidecarCursorStyleOverride &entry);
// Nothing for an empty span; the speed kept within 0.1...8.
std::optional<model::SpeedRamp> speedRampFromSidecar(const library::SidecarSpeedRampPayload &entry);
// The overlay with its media resolved inside the take's folder; nothing when the
// file reference leads out of it.
std::optional<model::VideoOverlayClip> videoOverlayFromSidecar(
    const library::SidecarVideoOverlay &entry, const QString &folderPath);

} // namespace ombrix::editor
