// The scrub bridge: the timeline's drag callbacks become the displayed time (fast,
// without seeking) and the preview's interactive seek (slower, coalesced there).
#include "editor/screen/EditorScreenState.h"

#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "foundation/Clock.h"

namespace ombrix::editor {

void EditorScreenState::beginScrub()
{
    EditorState &editor = state();
    bool resume = editor.isPlaying();
    if (!resume && m_previewCoord) {
        const std::optional<bool> running = m_previewCoord->playerIsRunning();
        resume = running ? *running : m_previewCoord->resumesAfterInteractiveSeek();
    }
    editor.setResumePlaybackAfterTimelineScrub(resume);
    if (m_previewCoord)
        m_previewCoord->beginInteractiveSeek(resume);
}

void EditorScreenState::setLiveDisplayTime(double t)
{
    setLiveEditorDisplayTime(t);
}

void EditorScreenState::showScrubTime(double t)
{
    // The views read this value directly; nothing animates it.
    setLiveDisplayTime(t);
}

void EditorScreenState::scrubPreview(double t)
{
    setLiveDisplayTime(t);
    EditorState &editor = state();
    if (m_previewCoord) {
        m_previewCoord->updateInteractiveSeek(t);
        return;
    }
    requestSeek(editor, t);
    // Playback that was running stays flagged as playing until a preview takes over.
    if (editor.resumePlaybackAfterTimelineScrub())
        editor.setPlaying(true);
}

void EditorScreenState::endScrub()
{
    const std::optional<double> remembered = m_liveEditorDisplayTime;
    EditorState &editor = state();
    if (editor.resumePlaybackAfterTimelineScrub())
        editor.setResumePlaybackAfterTimelineScrub(false);
    if (m_previewCoord)
        m_previewCoord->endInteractiveSeek();
    // Not cancelled by a later drag: the equality test keeps it from clearing that
    // drag's time.
    clock().schedule(
        kLiveTimeLinger, [this, remembered] { clearLiveDisplayTimeIfUnchanged(remembered); }, this);
}

void EditorScreenState::clearLiveDisplayTimeIfUnchanged(const std::optional<double> &remembered)
{
    if (m_liveEditorDisplayTime == remembered)
        setLiveEditorDisplayTime(std::nullopt);
}

} // namespace ombrix::editor
