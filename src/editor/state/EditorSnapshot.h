#pragma once

#include "editor/model/TakeSettings.h"
#include "model/CursorClickAnimationStyle.h"

#include <QHash>
#include <QList>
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

// One undo step: a copy of the settings the table of TakeSettings.h marks as
// undoable, and each click mark's settings by id. Equality is field by field (lists
// element by element, the map by keys and values, rectangles exactly), so an
// unchanged state is never recorded twice in a row.
//
// Besides the timeline lanes, trims and canvas look the undoable settings include
// the speed ramps, the cursor style overrides and the captions, which edits change
// behind an undo step of their own. The list of click marks itself is not undone;
// each mark gets back its enabled flag, animation style and sound switch.
struct EditorSnapshot {
    OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_MEMBER_UNDO)
    // By annotation id; where ids repeat, the first mark's settings are kept.
    QHash<QUuid, AnnotationUndoFlags> annotationFlags;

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
