/*
 * Drives the editor's keyboard handling through a real window and checks the effect on
 * EditorState. Most tests build an EditorWindow, which loads a known take; its press and type
 * helpers then send a key to whichever widget holds the window's focus and run the event loop
 * before the test reads the state. KeyProbe shows the other side, recording the keys that the
 * editor let through. The last test needs no window: it hands KeyInput values straight to
 * handleEditorKey and reads the returned flag, which is true when the key was used.
 */
#include "ScreenFixture.h"

#include "app/ui/AppCommands.h"
#include "editor/canvas/EditorKeyboardCatcher.h"
#include "editor/model/ZoomRegion.h"
#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// A focusable widget that records the keys that reach it.
class KeyProbe final : public QWidget {
public:
    explicit KeyProbe(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        resize(20, 20);
    }
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest sends a modifier as a key press of its own before the main key, so Ctrl+K arrives
        // as Control, then K. Dropping Shift and Control keeps the list to the main keys. The base
        // class is not called, so the event stays accepted and does not travel on to the parent
        // widget.
        if (event->key() != Qt::Key_Shift && event->key() != Qt::Key_Control)
            keys.push_back(event->key());
    }
};

// The editor screen in a window with the application's menu bar (its Edit menu has
// Ctrl+Z and Ctrl+Shift+Z), a take of three 10-second clips and a probe to type into.
struct EditorWindow {
    EditorWindow()
    {
        // The menu bar gets its shortcuts before the screen exists, so every test in this window
        // runs with both the Edit menu and the editor's own key handling in place.
        app::installAppCommands(window.menuBar(), {}, QStringLiteral("Ombrix"));
        screen = new EditorScreen(take.inputs(), take.screenServices());
        // The window takes ownership of the screen here, and the probe is a child of the screen,
        // so neither is deleted by hand.
        window.setCentralWidget(screen);
        probe = new KeyProbe(screen);
        probe->move(600, 20);
        window.resize(1000, 700);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QCoreApplication::processEvents();
        // The state is filled only after the window is up and its pending events have run, so
        // these values are the last ones written before a test starts. The tests rely on them:
        // playhead at 10, range 0 to 30, 30 frames a second, paused, nothing selected.
        EditorState &s = state();
        s.setDuration(30);
        s.setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 30, 0 } });
        s.setTrimStart(0);
        s.setTrimEnd(30);
        s.setNominalFrameRate(30);
        s.setZoomRegions({});
        s.setMuteRegions({});
        s.setCurrentTime(10);
        s.setPlaying(false);
        s.clearSelection();
    }
    EditorState &state() { return screen->state(); }
    // A press as the window delivers it: to its focus widget.
    void press(int key, Qt::KeyboardModifiers modifiers = {})
    {
        // focusWidget() is null until some child of the window has been given the focus; the
        // window itself then gets the key.
        QWidget *target = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }
    void type(char character, Qt::KeyboardModifiers modifiers = {})
    {
        // The character overload of keyClick also sends the character as the event's text, so 'i'
        // and 'I' differ in text although both are Key_I.
        QWidget *target = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(target, character, modifiers);
        QCoreApplication::processEvents();
    }

    // Declared before the window so that it is destroyed after it: the screen inside the window
    // was built from this fixture's inputs and services.
    ScreenFixture take;
    QMainWindow window;
    EditorScreen *screen = nullptr;
    KeyProbe *probe = nullptr;
};

} // namespace

TEST(UiEditorKeyboard, TheScreenTakesTheFocusOnceAndEveryRowActs)
{
    EditorWindow editor;
    EditorState &state = editor.state();
    QWidget *catcher = editor.screen->findChild<EditorKeyboardCatcher *>();
    ASSERT_TRUE(catcher);
    // The test has not called setFocus, so the catcher must have taken the focus by itself.
    EXPECT_EQ(editor.window.focusWidget(), catcher);

    // Space toggles, with Ctrl or Shift too.
    editor.press(Qt::Key_Space);
    EXPECT_TRUE(state.isPlaying());
    editor.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(state.isPlaying());
    editor.press(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_TRUE(state.isPlaying());
    state.setPlaying(false);

    // "z" adds a zoom at the playhead (selected); Backspace deletes it.
    editor.type('z');
    ASSERT_EQ(state.zoomRegions().size(), 1);
    // The new region is selected at once, which is why the Backspace below finds something to
    // delete.
    EXPECT_EQ(state.selectedZoomID(), state.zoomRegions().front().id);
    editor.press(Qt::Key_Backspace);
    EXPECT_TRUE(state.zoomRegions().isEmpty());
    // Delete (forward) deletes a selected mute.
    const model::MuteRegion mute { QUuid::createUuid(), 2, 3 };
    state.setMuteRegions({ mute });
    state.selectMute(mute.id);
    editor.press(Qt::Key_Delete);
    EXPECT_TRUE(state.muteRegions().isEmpty());

    // "s" splits the clip under the playhead.
    editor.type('s');
    // The playhead is still at 10, inside the single clip that covers 0 to 30, so the split leaves
    // two.
    EXPECT_EQ(state.clips().size(), 2);

    // "i" at 5 s with the range ending at 5.2 s keeps half a second: 4.7.
    state.setCurrentTime(5);
    state.setTrimEnd(5.2);
    // Counted after the setters above, so the difference of one belongs to the key press alone.
    const qsizetype steps = state.undoStack().size();
    editor.type('i');
    EXPECT_DOUBLE_EQ(state.trimStart(), 4.7);
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    // "o" before trimStart + 0.5 ends the range there.
    state.setTrimStart(2);
    state.setTrimEnd(30);
    state.setCurrentTime(2.1);
    editor.type('o');
    EXPECT_DOUBLE_EQ(state.trimEnd(), 2.5);
    // The letters are exact: "I" and "O" do nothing.
    state.setTrimEnd(30);
    // At 12 a capital that was acted on would show: the start would move from 2 to 12, or the end
    // from 30 to 12.
    state.setCurrentTime(12);
    editor.type('I', Qt::ShiftModifier);
    editor.type('O', Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(state.trimStart(), 2);
    EXPECT_DOUBLE_EQ(state.trimEnd(), 30);
}

TEST(UiEditorKeyboard, SpaceAtTheOutPointPlaysFromTheInPointAsThePlayButtonDoes)
{
    EditorWindow editor;
    EditorState &state = editor.state();
    state.setTrimStart(4);
    state.setTrimEnd(20);
    // Both the end itself and a playhead 0.03 s before it count as being at the end, while 19.9
    // below, 0.1 s before it, does not.
    for (const double at : { 20.0, 19.97 }) {
        SCOPED_TRACE(at);
        state.setPlaying(false);
        state.setCurrentTime(at);
        // A seek request carries its own ID, so comparing IDs tells a request to seek from a
        // playhead that was merely set.
        const std::optional<QUuid> before = state.seekRequestID();
        editor.press(Qt::Key_Space);
        EXPECT_TRUE(state.isPlaying());
        EXPECT_NE(state.seekRequestID(), before);
        EXPECT_DOUBLE_EQ(state.requestedSeekTime(), 4);
        EXPECT_DOUBLE_EQ(state.currentTime(), 4);
    }
    // Further from the end it plays on from the playhead, without a seek.
    state.setPlaying(false);
    state.setCurrentTime(19.9);
    const std::optional<QUuid> before = state.seekRequestID();
    editor.press(Qt::Key_Space);
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(state.seekRequestID(), before);
    EXPECT_DOUBLE_EQ(state.currentTime(), 19.9);
}

TEST(UiEditorKeyboard, ArrowsStepByFrameSecondOrTenSecondsInsideTheRange)
{
    EditorWindow editor;
    EditorState &state = editor.state();
    struct Case {
        std::string name;
        double frameRate;
        int key;
        Qt::KeyboardModifiers modifiers;
        double from, to;
    };
    // Range cases with numbers: Ctrl+Left from 4 would give -6 and stops at 2; Ctrl+Right from 25
    // would give 35 and stops at 28. With both modifiers Shift wins, so the step is 1 and not 10.
    const std::vector<Case> cases = {
        { "a frame at 30 fps", 30, Qt::Key_Right, {}, 10, 10 + 1.0 / 30 },
        { "0.1 s without a frame rate", 0, Qt::Key_Right, {}, 10, 10.1 },
        { "Shift: a second", 30, Qt::Key_Left, Qt::ShiftModifier, 10, 9 },
        { "Ctrl: ten seconds", 30, Qt::Key_Right, Qt::ControlModifier, 10, 20 },
        { "both: a second", 30, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 10, 11 },
        { "Alt is ignored", 30, Qt::Key_Right, Qt::AltModifier, 10, 10 + 1.0 / 30 },
        { "held at trimStart", 30, Qt::Key_Left, Qt::ControlModifier, 4, 2 },
        { "held at trimEnd", 30, Qt::Key_Right, Qt::ControlModifier, 25, 28 },
    };
    state.setTrimStart(2);
    state.setTrimEnd(28);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Frame rate and playhead are set again for each case, so no case depends on where the one
        // before it ended.
        state.setNominalFrameRate(c.frameRate);
        state.setCurrentTime(c.from);
        editor.press(c.key, c.modifiers);
        EXPECT_NEAR(state.currentTime(), c.to, 1e-9);
        EXPECT_TRUE(editor.probe->keys.empty());
    }
    // Moving the playhead is not an edit, so none of the steps above may leave an undo entry.
    EXPECT_TRUE(state.undoStack().isEmpty());
}

TEST(UiEditorKeyboard, UndoActsOnceAndKeysItDoesNotUsePassOn)
{
    EditorWindow editor;
    EditorState &state = editor.state();
    // Each pushUndo saves the state before the inset changes. After the loop the live inset is 0.3
    // and the stack holds three entries, the newest with 0.2. If both the menu and the editor
    // handled one Ctrl+Z, the inset would drop to 0.1.
    for (double inset : { 0.1, 0.2, 0.3 }) {
        state.pushUndo();
        state.setInset(inset);
    }
    // One press of Ctrl+Z, one step, whatever the Edit menu's shortcut would do.
    editor.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(state.inset(), 0.2);
    editor.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(state.inset(), 0.3);
    // Ends only because each press takes an entry off the stack. The press after the loop meets an
    // empty stack and must change nothing.
    while (!state.undoStack().isEmpty())
        editor.press(Qt::Key_Z, Qt::ControlModifier);
    const double bottom = state.inset();
    editor.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(state.inset(), bottom);

    // Keys the table leaves alone reach the focus widget.
    editor.probe->setFocus();
    QCoreApplication::processEvents();
    editor.press(Qt::Key_Backspace); // nothing selected
    editor.press(Qt::Key_K, Qt::ControlModifier); // Ctrl+S is the header's save
    editor.type('x');
    EXPECT_EQ(editor.probe->keys, (std::vector<int> { Qt::Key_Backspace, Qt::Key_K, Qt::Key_X }));
    // Also with the focus elsewhere the editor's keys act; they do not arrive there.
    editor.press(Qt::Key_Space);
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(editor.probe->keys.size(), 3u);
}

TEST(UiEditorKeyboard, TextInputsAnotherWindowAndAClosedEditorGetNothingHandled)
{
    EditorWindow editor;
    EditorState &state = editor.state();
    // A child of the screen, so the fields lie in the editor's own window and the focus widget
    // alone decides who gets the key.
    auto *fields = new QWidget(editor.screen);
    auto *layout = new QVBoxLayout(fields);
    auto *line = new QLineEdit;
    auto *plain = new QPlainTextEdit;
    auto *spin = new QSpinBox;
    auto *combo = new QComboBox;
    combo->setEditable(true);
    for (QWidget *w : std::initializer_list<QWidget *> { line, plain, spin, combo })
        layout->addWidget(w);
    fields->setGeometry(100, 100, 300, 200);
    fields->show();
    for (QWidget *field : std::initializer_list<QWidget *> { line, plain, spin, combo }) {
        SCOPED_TRACE(field->metaObject()->className());
        field->setFocus();
        QCoreApplication::processEvents();
        // Outside a text field these three keys would start playback, add a zoom and step the
        // playhead back, which are the three things checked below.
        editor.press(Qt::Key_Space);
        editor.type('z');
        editor.press(Qt::Key_Left);
        EXPECT_FALSE(state.isPlaying());
        EXPECT_TRUE(state.zoomRegions().isEmpty());
        EXPECT_DOUBLE_EQ(state.currentTime(), 10);
    }
    // Space and z were typed as text; Left only moved the cursor.
    EXPECT_EQ(line->text().toStdString(), " z");
    EXPECT_EQ(plain->toPlainText().toStdString(), " z");

    // Another window of the application.
    QWidget other;
    auto *otherProbe = new KeyProbe(&other);
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    otherProbe->setFocus();
    QTest::keyClick(otherProbe, Qt::Key_Space);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(otherProbe->keys, std::vector<int> { Qt::Key_Space });

    // A catcher that went away handles nothing more.
    EditorState loose(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    auto *catcher = new EditorKeyboardCatcher(&loose, &other);
    // A child added to a window that is already visible stays hidden until it is shown.
    catcher->show();
    QTest::keyClick(otherProbe, Qt::Key_Space);
    EXPECT_TRUE(loose.isPlaying());
    delete catcher;
    QTest::keyClick(otherProbe, Qt::Key_Space);
    // A second toggle would have paused it, so still playing means that the deleted catcher no
    // longer saw the key.
    EXPECT_TRUE(loose.isPlaying());
    // Of three presses the probe got two: the one before the catcher existed and the one after it
    // was deleted. The one between was consumed.
    EXPECT_EQ(otherProbe->keys, (std::vector<int> { Qt::Key_Space, Qt::Key_Space }));
}

TEST(EditorKeys, TheTableReadsOnlyCtrlAndShift)
{
    EditorState state(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    state.setDuration(20);
    state.setTrimEnd(20);
    // Builds the input by hand, so key code, modifiers and text can be combined freely. Ctrl with
    // a letter usually arrives with a control character as its text, such as a tab for Ctrl+I.
    const auto key = [](int k, Qt::KeyboardModifiers m, QString text) { return KeyInput { k, m, text }; };
    // Any other Ctrl key passes on, as does Ctrl+Z with nothing to undo.
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13")), state));
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_I, Qt::ControlModifier, QStringLiteral("\t")), state));
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a")), state));
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, {}), state));
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_X, {}, QStringLiteral("x")), state));
    EXPECT_FALSE(handleEditorKey(key(Qt::Key_S, Qt::ShiftModifier, QStringLiteral("S")), state));
    EXPECT_TRUE(state.undoStack().isEmpty());
    // Alt and Meta do not count.
    QKeyEvent altI(QEvent::KeyPress, Qt::Key_I, Qt::AltModifier | Qt::MetaModifier, QStringLiteral("i"));
    EXPECT_EQ(KeyInput::from(altI).modifiers, Qt::KeyboardModifiers());
    state.setCurrentTime(3);
    // With Alt and Meta stripped this is a plain "i": the start moves to the playhead at 3, well
    // clear of the half second kept before the end at 20.
    EXPECT_TRUE(handleEditorKey(KeyInput::from(altI), state));
    EXPECT_DOUBLE_EQ(state.trimStart(), 3);
}
