#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QKeyEvent;

namespace ombrix::editor {

class EditorState;

// A key press as the editor's shortcuts read it: the key, Ctrl and Shift (Alt and Meta
// are ignored), and the text it types.
struct KeyInput {
    int key = 0;
    Qt::KeyboardModifiers modifiers; // Ctrl and Shift only
    QString text;

    static KeyInput from(const QKeyEvent &event);
};

// The editor's single-key shortcuts, applied to the open take; true when the key was
// used (a key that did nothing passes on to the rest of the application):
//   Space (with any modifiers)     play or pause
//   Backspace, Delete              delete the selection (passes on when nothing is)
//   Left, Right                    one frame (0.1 s without a frame rate), Shift 1 s,
//                                  Ctrl 10 s; the playhead stays in the kept range
//   Ctrl+Z, Ctrl+Shift+Z           undo, redo (passes on when there is nothing to)
//   any other Ctrl key             passes on
//   "i", "o"                       the kept range starts or ends at the playhead
//   "z"                            a zoom at the playhead
//   "s"                            split at the playhead (passes on when nothing splits)
// The letters are exact: "I" does nothing.
bool handleEditorKey(const KeyInput &input, EditorState &state);

// A widget the user types into: a line edit, text edit, plain text edit, spin box or
// editable combo box.
bool isTextInputWidget(const QWidget *widget);

// The editor's keyboard shortcuts for the whole editor window: an invisible widget
// behind the editor screen that watches every key press of the application while it
// exists (an application event filter) and hands those typed into the editor's window
// to handleEditorKey(). The keys it uses go no further; it also claims them before the
// window's shortcuts (the Edit menu's Undo and Redo among them), so that one press acts
// once. It stays out of the way while a text field, text view, spin box or editable
// combo box has the focus, and takes the focus itself once, when first shown.
class EditorKeyboardCatcher final : public QWidget {
    Q_OBJECT

public:
    explicit EditorKeyboardCatcher(EditorState *state, QWidget *parent = nullptr);
    ~EditorKeyboardCatcher() override;

    void setState(EditorState *state);
    EditorState *state() const { return m_state; }
    // Whether the focus of the catcher's window lies in a text input.
    bool isTextInputFocused() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void requestInitialFocus();
    bool handle(QObject *receiver, const QKeyEvent &event);

    // What was decided for the shortcut check of a press, so that the press itself
    // (delivered right after it) is not handled twice.
    struct Decision {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat = false;
        quint64 timestamp = 0;
        bool handled = false;
    };
    static bool sameKey(const Decision &decision, const QKeyEvent &event);

    QPointer<EditorState> m_state;
    bool m_didInitialFocus = false;
    std::optional<Decision> m_decision;
};

} // namespace ombrix::editor
