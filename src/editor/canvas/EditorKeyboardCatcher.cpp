/*
 * Turns key events into editor actions. The catcher filters the events of the whole application;
 * handle() turns down those for another window, for a hidden editor or while a text input has the
 * focus, and passes the rest to handleEditorKey(). Qt sends a shortcut check ahead of the key
 * press, so the action runs at the check and its result is kept in m_decision, which the matching
 * press uses up without acting a second time. A key that is not claimed goes on to its receiver.
 */
#include "editor/canvas/EditorKeyboardCatcher.h"

#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace ombrix::editor {

namespace {

constexpr double kMinimumKeptLength = 0.5;

// Compares with all the bindings the platform has for the command, not just the first.
bool bindingMatches(QKeySequence::StandardKey standard, const KeyInput &input)
{
    const QKeySequence pressed(QKeyCombination(input.modifiers, Qt::Key(input.key)));
    return QKeySequence::keyBindings(standard).contains(pressed);
}

void stepPlayhead(EditorState &state, bool forward, Qt::KeyboardModifiers modifiers)
{
    double step = state.nominalFrameRate() > 0 ? 1 / state.nominalFrameRate() : 0.1;
    // Shift is tested first, so Shift with Ctrl steps 1 s, not 10. The result is held inside the
    // trim range: from 4 s with the out-point at 12 s, a 10 s step forward lands on 12.
    if (modifiers & Qt::ShiftModifier)
        step = 1;
    else if (modifiers & Qt::ControlModifier)
        step = 10;
    const double time = state.currentTime() + (forward ? step : -step);
    state.setCurrentTime(std::max(state.trimStart(), std::min(time, state.trimEnd())));
}

} // namespace

KeyInput KeyInput::from(const QKeyEvent &event)
{
    KeyInput input;
    input.key = event.key();
    // Other modifiers are dropped, among them the keypad flag, so keypad arrows act like the plain
    // ones.
    input.modifiers = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    input.text = event.text();
    return input;
}

bool handleEditorKey(const KeyInput &input, EditorState &state)
{
    if (input.key == Qt::Key_Space) {
        // As the play button: from the out-point it starts again at the in-point.
        togglePlayback(state);
        return true;
    }
    if (input.key == Qt::Key_Backspace || input.key == Qt::Key_Delete)
        return state.deleteSelection();
    if (input.key == Qt::Key_Left || input.key == Qt::Key_Right) {
        stepPlayhead(state, input.key == Qt::Key_Right, input.modifiers);
        return true;
    }
    if (input.modifiers & Qt::ControlModifier) {
        const bool shift = input.modifiers & Qt::ShiftModifier;
        const bool isZ = input.key == Qt::Key_Z;
        // Tested before undo, whose branch takes the remaining Z presses with Ctrl. An empty stack
        // leaves the key unclaimed.
        if (bindingMatches(QKeySequence::Redo, input) || (isZ && shift)) {
            if (state.redoStack().isEmpty())
                return false;
            state.redo();
            return true;
        }
        if (bindingMatches(QKeySequence::Undo, input) || isZ) {
            if (state.undoStack().isEmpty())
                return false;
            state.undo();
            return true;
        }
        // Ends the other Ctrl combinations here, so the letter commands below do not see them.
        return false;
    }
    if (input.text == QLatin1String("i")) {
        state.pushUndo();
        // Stays 0.5 s before the out-point but not below 0: with the out-point at 10 s and the
        // playhead at 9.8, the in-point becomes 9.5.
        state.setTrimStart(std::max(0.0, std::min(state.currentTime(), state.trimEnd() - kMinimumKeptLength)));
        return true;
    }
    if (input.text == QLatin1String("o")) {
        state.pushUndo();
        // The mirror case: with the in-point at 2 s and the playhead at 2.1, the out-point becomes
        // 2.5.
        state.setTrimEnd(
            std::max(state.trimStart() + kMinimumKeptLength, std::min(state.currentTime(), state.duration())));
        return true;
    }
    if (input.text == QLatin1String("z")) {
        state.addZoomAtPlayhead(state.currentTime());
        return true;
    }
    if (input.text == QLatin1String("s"))
        return state.splitSelectionAtPlayhead(state.currentTime());
    return false;
}

EditorKeyboardCatcher::EditorKeyboardCatcher(EditorState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("editorKeyboardCatcher"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    qApp->installEventFilter(this);
}

EditorKeyboardCatcher::~EditorKeyboardCatcher()
{
    qApp->removeEventFilter(this);
}

void EditorKeyboardCatcher::setState(EditorState *state)
{
    m_state = state;
    requestInitialFocus();
}

void EditorKeyboardCatcher::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    requestInitialFocus();
}

void EditorKeyboardCatcher::requestInitialFocus()
{
    if (m_didInitialFocus || !isVisible())
        return;
    // Set before the timer fires, so a second request in the meantime queues nothing.
    m_didInitialFocus = true;
    QTimer::singleShot(0, this, [this] {
        // Not in a shown window yet: the next showing tries again.
        if (!isVisible() || window() == this) {
            m_didInitialFocus = false;
            return;
        }
        setFocus(Qt::OtherFocusReason);
    });
}

bool EditorKeyboardCatcher::isTextInputFocused() const
{
    // Walks up from the focus widget, since the focus may sit on an inner part of a text input.
    // Reaching the catcher ends the walk, as focus on it means that no text is being typed.
    for (const QWidget *w = window()->focusWidget(); w; w = w->parentWidget()) {
        if (w == this)
            return false;
        if (isTextInputWidget(w))
            return true;
    }
    return false;
}

bool isTextInputWidget(const QWidget *w)
{
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w)
        || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    const auto *combo = qobject_cast<const QComboBox *>(w);
    return combo && combo->isEditable();
}

// The timestamp and the repeat flag keep a decision from matching a later press of the same key.
bool EditorKeyboardCatcher::sameKey(const Decision &d, const QKeyEvent &event)
{
    return d.key == event.key() && d.modifiers == event.modifiers() && d.text == event.text()
        && d.autoRepeat == event.isAutoRepeat() && d.timestamp == event.timestamp();
}

// The receiver must be a widget, which eventFilter() checks beforehand, because it is cast here
// without a test.
bool EditorKeyboardCatcher::handle(QObject *receiver, const QKeyEvent &event)
{
    // A hidden editor (another screen of the window is up) handles nothing.
    if (!m_state || !isVisible())
        return false;
    // Keys reach a window first and then its focus widget: the widget's delivery is
    // the one that counts, and only in the editor's window.
    const QWidget *target = static_cast<const QWidget *>(receiver);
    if (target->window() != window())
        return false;
    if (isTextInputFocused())
        return false;
    return handleEditorKey(KeyInput::from(event), *m_state);
}

bool EditorKeyboardCatcher::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        // A release ends the pair, so a decision whose press never came is not kept.
        m_decision.reset();
        return false;
    }
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (type == QEvent::KeyPress && m_decision && sameKey(*m_decision, *key)) {
        // Decided at the shortcut check that came first.
        const bool handled = m_decision->handled;
        m_decision.reset();
        return handled;
    }
    const bool handled = handle(watched, *key);
    if (type == QEvent::ShortcutOverride) {
        // Refused keys are recorded too, so the matching press is answered from here and does not
        // try the action again.
        m_decision
            = Decision { key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->timestamp(), handled };
        // Claimed: no shortcut of the window sees the key, and its press is swallowed.
        if (handled)
            key->accept();
        return handled;
    }
    return handled;
}

} // namespace ombrix::editor
