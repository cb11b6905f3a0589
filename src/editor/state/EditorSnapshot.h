#pragma once

#include "editor/state/ZoomRegion.h"
#include "model/AudioClip.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/Clip.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"
#include "model/ExportAspectRatio.h"
#include "model/MacWindowChromeStyle.h"
#include "model/MuteRegion.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ombrix::editor {

// The per-click settings an undo step brings back, by annotation id. The list of
// annotations itself is not undone: marks added since keep their settings.
struct AnnotationUndoFlags {
    bool enabled = true;
    std::optional<model::CursorClickAnimationStyle> animationStyle;
    std::optional<bool> clickSoundEnabled;

    friend bool operator==(const AnnotationUndoFlags &, const AnnotationUndoFlags &) = default;
};

// One undo step: a copy of the undoable part of an editor state. Equality is field by
// field (lists element by element, the map by keys and values, rectangles exactly),
// so an unchanged state is never recorded twice in a row.
//
// Besides the timeline lanes, trims and canvas look it keeps the speed ramps, the
// cursor style overrides and the captions, which edits change behind an undo step
// of their own, and each click mark's animation style and sound switch beside its
// enabled flag. Outside undo stay: cut regions, the ring style, motion blur, click
// sounds and their gain, camera smoothing, the reactive face camera, volumes and
// music, the visibility of captions and marks, the gestures, the other fields of
// click marks, voice polish, selections and playback.
struct EditorSnapshot {
    QList<model::Clip> clips;
    QList<ZoomRegion> zoomRegions;
    QList<model::MuteRegion> muteRegions;
    QList<model::AudioClip> voiceClips;
    QList<model::VideoOverlayClip> videoOverlays;
    // By annotation id; where ids repeat, the first mark's settings are kept.
    QHash<QUuid, AnnotationUndoFlags> annotationFlags;
    double trimStart = 0;
    double trimEnd = 0;
    std::optional<QRectF> cropRect;
    model::BackgroundStyle background = model::BackgroundStyle::bone;
    std::optional<QUrl> customBackgroundURL;
    double inset = 0;
    double cornerRadius = 0;
    std::optional<QRectF> recordingFrame;
    model::ExportAspectRatio exportAspect = model::ExportAspectRatio::automatic;
    bool showWindowChrome = false;
    model::MacWindowChromeStyle chromeStyle = model::MacWindowChromeStyle::automatic;
    QString windowTitle;
    bool showCursorRing = true;
    model::CursorVisualStyle cursorVisualStyle = model::CursorVisualStyle::ring;
    model::CursorClickAnimationStyle cursorClickAnimationStyle = model::CursorClickAnimationStyle::pulse;
    QString cursorIconSymbol; // sanitized when captured
    bool automaticZoomsSuppressed = false;
    QList<model::SpeedRamp> speedRamps;
    QList<model::CursorStyleOverride> cursorStyleOverrides;
    QList<model::CaptionSegment> captions;

    friend bool operator==(const EditorSnapshot &a, const EditorSnapshot &b);
};

// At most this many undo steps are kept.
inline constexpr qsizetype kMaxUndoDepth = 80;

// The two stacks of snapshots, oldest first. A new step is refused when it equals
// the latest one; otherwise it is appended (dropping the oldest beyond 80 steps) and
// the redo stack is emptied. Stepping back or forward trades the current state for
// the top of one stack and pushes the current state on the other.
class UndoHistory {
public:
    const QList<EditorSnapshot> &undoStack() const { return m_undo; }
    const QList<EditorSnapshot> &redoStack() const { return m_redo; }
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }

    // False when the step equals the latest one and nothing was recorded.
    bool push(const EditorSnapshot &snapshot);
    // The snapshot to restore, with `current` pushed on the redo (undo) stack; nothing
    // (and no change) when the stack to take from is empty.
    std::optional<EditorSnapshot> undo(const EditorSnapshot &current);
    std::optional<EditorSnapshot> redo(const EditorSnapshot &current);
    void clear();

private:
    QList<EditorSnapshot> m_undo;
    QList<EditorSnapshot> m_redo;
};

} // namespace ombrix::editor
