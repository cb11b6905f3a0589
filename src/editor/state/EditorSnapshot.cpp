/*
 * Decides when two undo steps are equal and moves steps between the undo and redo stacks. Equality
 * walks the settings table, then the click mark flags, and push uses it to refuse a repeat.
 */
#include "editor/state/EditorSnapshot.h"

#include "foundation/Geometry.h"

namespace ombrix::editor {

namespace {

// Settings compare with their own equality; rectangles exactly (Qt's comparison of
// rectangles is fuzzy, and a nudge of a frame is an edit).
template <typename T> bool sameSetting(const T &a, const T &b)
{
    return a == b;
}

// A plain QRectF would still pick the template above; only optional rectangles land here.
bool sameSetting(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || exactlyEqual(*a, *b);
}

} // namespace

bool operator==(const EditorSnapshot &a, const EditorSnapshot &b)
{
#define OMBRIX_SAME_UNDO_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                          \
    OMBRIX_SETTING_IF(undo, if (!sameSetting(a.name, b.name)) return false;)
    OMBRIX_TAKE_SETTINGS(OMBRIX_SAME_UNDO_SETTING)
#undef OMBRIX_SAME_UNDO_SETTING
    return a.annotationFlags == b.annotationFlags;
}

bool UndoHistory::push(const EditorSnapshot &snapshot)
{
    // Returning before the redo stack is cleared keeps the forward steps when nothing changed.
    if (!m_undo.isEmpty() && m_undo.last() == snapshot)
        return false;
    // At 80 steps, 80 - 80 + 1 = 1 is dropped, so the append ends at 80 again. Undo and redo move
    // one step across and need no trim.
    if (m_undo.size() >= kMaxUndoDepth)
        m_undo.remove(0, m_undo.size() - kMaxUndoDepth + 1);
    m_undo.append(snapshot);
    m_redo.clear();
    return true;
}

std::optional<EditorSnapshot> UndoHistory::undo(const EditorSnapshot &current)
{
    if (m_undo.isEmpty())
        return std::nullopt;
    EditorSnapshot target = m_undo.takeLast();
    m_redo.append(current);
    return target;
}

std::optional<EditorSnapshot> UndoHistory::redo(const EditorSnapshot &current)
{
    if (m_redo.isEmpty())
        return std::nullopt;
    EditorSnapshot target = m_redo.takeLast();
    m_undo.append(current);
    return target;
}

void UndoHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
}

} // namespace ombrix::editor
