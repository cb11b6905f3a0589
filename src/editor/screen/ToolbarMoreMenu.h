#pragma once

#include "editor/screen/EditorModal.h"
#include "editor/screen/ToolbarChip.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;

namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::recording {
class TeleprompterController;
}

namespace ombrix::editor {

class EditorScreenState;
class EditorState;
class EditorVoiceover;

// The toolbar's side tools behind one "More" chip: the background picker and the
// camera smoothing popover, captions (generate, show or hide, edit), filler-word
// removal, the voiceover panel and the floating teleprompter. The actions and rules,
// apart from the widgets, so that they can be driven and tested alone.
namespace MoreMenu {

// "Generating captions…", "Generate captions", "Hide captions" or "Show captions".
QString captionsTitle(const EditorState &state);
QString captionsSymbol(const EditorState &state);
// Nothing while captions are generated; flips showing them (no undo step) when the
// take has some, else generates them.
void captionsPrimaryAction(EditorState &state);
// Mutes the fillers no cut or mute covers yet and says how many it found.
int removeFillerWords(EditorState &state, app::ToastCenter &toasts);
// An empty teleprompter script gets the voiceover's script, else a placeholder, from
// the top; then the panel shows or hides.
void toggleTeleprompter(recording::TeleprompterController &teleprompter, const QString &voiceoverScript);
// Removes the selected screen clip (never the last one); nothing when none is selected.
void removeSelectedClip(EditorState &state);

} // namespace MoreMenu

// The "More" chip and its menu, built each time it opens from the screen's state,
// and the host of the two popovers the menu opens below it: each shows while the
// screen presents its case, and dismissing it clears that case alone.
class ToolbarMoreButton final : public ToolbarChip {
    Q_OBJECT
public:
    // `voiceover` is the screen's voiceover binding (none: the voiceover row only
    // toggles the panel).
    ToolbarMoreButton(EditorScreenState &screen, EditorVoiceover *voiceover, QWidget *parent = nullptr);
    ~ToolbarMoreButton() override;

    // Makes the content of the background picker or of the smoothing popover; until
    // one is given, presenting that case shows nothing.
    using PopoverFactory = std::function<QWidget *(EditorState &state, QWidget *parent)>;
    void setPopoverFactory(EditorModal modal, PopoverFactory factory);

    QMenu *menu() const { return m_menu; }
    // Rebuilds the menu's rows from the state as it is now (done as it opens).
    void rebuildMenu();
    // The popover on show, if any.
    QWidget *popover() const { return m_popover; }

private:
    void openMenu();
    void presentedChanged();

    EditorScreenState &m_screen;
    QPointer<EditorVoiceover> m_voiceover;
    QMenu *m_menu = nullptr;
    QHash<int, PopoverFactory> m_factories;
    QPointer<QWidget> m_popover;
    std::optional<EditorModal> m_popoverCase;
};

} // namespace ombrix::editor
