#include "editor/state/EditorSnapshot.h"

#include "foundation/Geometry.h"

namespace ombrix::editor {

namespace {

bool sameRect(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || exactlyEqual(*a, *b);
}

} // namespace

bool operator==(const EditorSnapshot &a, const EditorSnapshot &b)
{
    return a.clips == b.clips && a.zoomRegions == b.zoomRegions && a.muteRegions == b.muteRegions
        && a.voiceClips == b.voiceClips && a.videoOverlays == b.videoOverlays && a.annotationFlags == b.annotationFlags
        && a.trimStart == b.trimStart && a.trimEnd == b.trimEnd && sameRect(a.cropRect, b.cropRect)
        && a.background == b.background && a.customBackgroundURL == b.customBackgroundURL && a.inset == b.inset
        && a.cornerRadius == b.cornerRadius && sameRect(a.recordingFrame, b.recordingFrame)
        && a.exportAspect == b.exportAspect && a.showWindowChrome == b.showWindowChrome
        && a.chromeStyle == b.chromeStyle && a.windowTitle == b.windowTitle && a.showCursorRing == b.showCursorRing
        && a.cursorVisualStyle == b.cursorVisualStyle && a.cursorClickAnimationStyle == b.cursorClickAnimationStyle
        && a.cursorIconSymbol == b.cursorIconSymbol && a.automaticZoomsSuppressed == b.automaticZoomsSuppressed
        && a.speedRamps == b.speedRamps && a.cursorStyleOverrides == b.cursorStyleOverrides && a.captions == b.captions;
}

bool UndoHistory::push(const EditorSnapshot &snapshot)
{
    if (!m_undo.isEmpty() && m_undo.last() == snapshot)
        return false;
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
