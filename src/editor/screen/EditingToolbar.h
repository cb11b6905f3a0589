#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace ombrix::editor {

class EditorScreenState;
class EditorState;
class EditorVoiceover;
class ToolbarChip;
class ToolbarMoreButton;
class VoiceTakeControl;

// The editing toolbar: one row of chips that record a voice or a face take, add a
// zoom at the playhead, append a further recording, slice at the playhead, show or
// hide the click overlay, remove the selected timeline item and open the cursor menu,
// followed by the More chip. The row keeps its full width inside a sideways strip
// without scroll bars: the vertical wheel scrolls it, a focused chip and the chip a
// new selection brings scroll into view, and an 18-point fade marks the trailing
// edge. Each chip follows only the signals of what it shows; the cursor menu is built
// as it opens. GUI thread.
class EditingToolbar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemSpacing = 10;
    static constexpr int kRowMargin = 4;
    static constexpr int kEdgeFadeWidth = 18;

    // `voiceover` is the screen's voiceover binding: the Record Voice chip and the More
    // menu's voiceover and teleprompter rows use it (none: no Record Voice chip).
    EditingToolbar(EditorScreenState &screen, EditorVoiceover *voiceover, QWidget *parent = nullptr);
    ~EditingToolbar() override;

    // The face take's chip (its owner makes it); until then the row has none.
    void setFaceTakeControl(QWidget *control);
    // Replaces the voice take's control (the Record Voice chip and its meter).
    void setVoiceTakeControl(QWidget *control);
    // The voice take's control, none without a voiceover binding.
    VoiceTakeControl *voiceTakeControl() const { return m_voiceControl; }

    ToolbarMoreButton &moreButton() const { return *m_more; }
    // Takes the More chip out of the row for a bar that places it on its own (the
    // caller owns it then; moreButton() still names it).
    ToolbarMoreButton *releaseMoreButton();
    QMenu &cursorMenu() const { return *m_cursorMenu; }
    // The chip by its accessible name ("Add Zoom", "Remove Mute", …) or object name.
    ToolbarChip *chip(const QString &name) const;
    // The width the row wants; the strip scrolls when it is narrower.
    int rowWidth() const;
    int scrollOffset() const;
    // How often the row's chips were repainted (tests of the playhead's cost).
    int repaintCount() const { return m_repaints; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Fade;
    ToolbarChip *addChip(const QString &symbol, const QString &title, const QString &toolTip);
    void updateClicks();
    void updateSelectionChips();
    void revealChip(ToolbarChip *chip);
    void updateCursorLabel();
    void placeFade();

    EditorScreenState &m_screen;
    QPointer<EditorState> m_state;
    QPointer<EditorVoiceover> m_voiceover;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QWidget *m_voiceSlot = nullptr;
    QWidget *m_faceSlot = nullptr;
    VoiceTakeControl *m_voiceControl = nullptr;
    ToolbarChip *m_addRecording = nullptr;
    ToolbarChip *m_clicks = nullptr;
    ToolbarChip *m_removeMute = nullptr;
    ToolbarChip *m_removeVoice = nullptr;
    ToolbarChip *m_removeScreen = nullptr;
    ToolbarChip *m_removeFace = nullptr;
    ToolbarChip *m_cursor = nullptr;
    QMenu *m_cursorMenu = nullptr;
    ToolbarMoreButton *m_more = nullptr;
    Fade *m_fade = nullptr;
    int m_repaints = 0;
};

} // namespace ombrix::editor
