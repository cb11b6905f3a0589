#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QShortcut;

namespace ombrix::editor {

class EditorScreenState;

// The editor's top row: the way back to the recordings, the take's title (its own
// title, else its date; cut at the end when the row is short), the "Cinematic"
// badge of a cinematic take, and the readout of the displayed time against the kept
// range's length. Escape closes the editor (the pending save first) unless a text
// input, a menu or a popup has the focus; Ctrl+S saves the take now.
//
// The row follows the screen: a playhead tick or a scrub changes only the readout's
// text, a new record only the title.
class EditorHeader final : public QWidget {
    Q_OBJECT
public:
    explicit EditorHeader(EditorScreenState &screen, QWidget *parent = nullptr);
    ~EditorHeader() override;

    QString titleText() const;
    // The readout as shown: "<time> / <length>".
    QString readoutText() const;
    bool isBadgeShown() const;
    QAbstractButton *backButton() const;
    // Escape closes the editor now (no text input, menu or popup holds the focus).
    bool escapeCloses() const;

private:
    class BackButton;
    class TitleLabel;
    class Badge;
    class Readout;

    void updateTitle();
    void updateReadout();
    void updateBadge();
    void updateEscape();

    EditorScreenState &m_screen;
    BackButton *m_back = nullptr;
    QWidget *m_chevron = nullptr;
    TitleLabel *m_title = nullptr;
    Badge *m_badge = nullptr;
    Readout *m_readout = nullptr;
    QShortcut *m_escape = nullptr;
    QShortcut *m_save = nullptr;
};

} // namespace ombrix::editor
