/*
 * Tests the editing toolbar, its cursor and More menus, and the popovers that the More button
 * opens. Most tests change EditorState or trigger a chip or menu action, then read back the state,
 * the labels and the undo stack. Menus are filled on demand, so a test has to fill or rebuild one
 * again before it reads rows that depend on changed state. Layout tests build a whole EditorScreen
 * and let its events settle before they measure anything. Helpers at the top make clicks and
 * clips, flatten menus and host a toolbar on its own.
 */
#include "ScreenFixture.h"

#include "editor/screen/CursorMenu.h"
#include "editor/screen/EditingToolbar.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/MediaDropOverlay.h"
#include "editor/screen/ToolbarChip.h"
#include "editor/screen/ToolbarMoreMenu.h"
#include "editor/state/EditorState.h"
#include "model/ClickAnnotation.h"
#include "model/CursorRingStyle.h"
#include "recording/TeleprompterController.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"
#include "TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;

namespace {

// With no style given, animationStyle stays empty, which the menu tests treat as a click that
// follows the project defaults. Each call makes a new id, so two clicks at the same time remain
// distinct.
model::ClickAnnotation clickAt(double time, std::optional<CursorClickAnimationStyle> style = std::nullopt)
{
    model::ClickAnnotation a;
    a.id = QUuid::createUuid();
    a.time = time;
    a.animationStyle = style;
    return a;
}

// All clips made here name the same source file, the one whose duration the tests register with
// the fixture.
model::Clip screenClip(double start, double end)
{
    return model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), start, end, 0 };
}

// A flat copy of one menu action, which stays readable after the menu is filled again.
struct Row {
    QString section;
    QString title;
    QString symbol; // the icon's name, from the action's data
    bool enabled = true;
};

// The menu's rows after the sections that hold them.
QList<Row> rowsOf(QMenu &menu)
{
    // A separator's text names the section for the rows after it, until the next separator. Rows
    // ahead of the first separator get an empty section, and separators themselves are not counted
    // in row indexes.
    QList<Row> rows;
    QString section;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            section = action->text();
            continue;
        }
        rows.append({ section, action->text(), action->property("symbol").toString(), action->isEnabled() });
    }
    return rows;
}

// Needs the exact title and returns the first match, or null when there is none. Tests use the
// null to assert that a row is absent, so a row whose title changes with state has to be looked up
// by its current wording.
QAction *actionNamed(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Hosts a toolbar without the surrounding screen, over a 30 s recording split into clips 0 to 10
// and 10 to 30.
struct Bar {
    explicit Bar(ScreenFixture &take, bool withAddRecording = false)
    {
        take.setDuration(QStringLiteral("screen.mp4"), 30); // what the background probe finds
        EditorScreenInputs in = take.inputs();
        // The callback captures this, so a Bar has to stay at the address where it was built.
        // Without the flag no callback is set, and the toolbar is expected to leave out the Add
        // Recording chip.
        if (withAddRecording)
            in.onAddRecording = [this](EditorState &) { ++addRecordingCalls; };
        screen = std::make_unique<EditorScreenState>(in, take.screenServices());
        screen->state().setDuration(30);
        screen->state().setTrimEnd(30);
        screen->state().setClips({ screenClip(0, 10), screenClip(10, 30) });
        toolbar = std::make_unique<EditingToolbar>(*screen, nullptr);
        toolbar->resize(900, 34);
        toolbar->show();
        QCoreApplication::processEvents();
    }
    EditorState &state() { return screen->state(); }
    bool shows(const QString &name)
    {
        // Visibility is asked relative to the toolbar, so the answer does not depend on whether
        // the toolbar's own window is showing. A name without a chip counts as not shown.
        ToolbarChip *chip = toolbar->chip(name);
        return chip && chip->isVisibleTo(toolbar.get());
    }

    int addRecordingCalls = 0;
    std::unique_ptr<EditorScreenState> screen;
    // Declared after screen so that it is destroyed first, because the toolbar is built on a
    // reference to the screen state.
    std::unique_ptr<EditingToolbar> toolbar;
};

} // namespace

// Covers the chips that come and go: Add Recording depends on a callback, Clicks on annotations
// and the remove chips on the selection.
TEST(UiEditingToolbar, ChipsFollowTheClicksTheCallbackAndTheSelections)
{
    ScreenFixture take;
    {
        // A separate scope, so this toolbar without a callback is gone before the one with a
        // callback is built on the same fixture.
        Bar bar(take);
        EXPECT_FALSE(bar.shows(QStringLiteral("Add Recording")));
    }
    Bar bar(take, true);
    EditorState &state = bar.state();
    ASSERT_TRUE(bar.shows(QStringLiteral("Add Recording")));
    bar.toolbar->chip(QStringLiteral("Add Recording"))->click();
    EXPECT_EQ(bar.addRecordingCalls, 1);

    // Clicks: only with recorded clicks, its tooltip counting them.
    EXPECT_FALSE(bar.shows(QStringLiteral("Clicks")));
    state.setAnnotations({ clickAt(2) });
    ASSERT_TRUE(bar.shows(QStringLiteral("Clicks")));
    // The pointer is kept while the annotations change, so the next tooltip check also shows that
    // this same chip is updated in place.
    ToolbarChip *clicks = bar.toolbar->chip(QStringLiteral("Clicks"));
    EXPECT_EQ(clicks->toolTip(), QStringLiteral("1 click detected · toggle overlay"));
    state.setAnnotations({ clickAt(2), clickAt(4) });
    EXPECT_EQ(clicks->toolTip(), QStringLiteral("2 clicks detected · toggle overlay"));
    const bool overlay = state.showAnnotations();
    // Showing or hiding the overlay is expected to leave the undo stack at this size, unlike the
    // edits tested further down.
    const qsizetype steps = state.undoStack().size();
    clicks->click();
    EXPECT_EQ(state.showAnnotations(), !overlay);
    EXPECT_EQ(clicks->symbol(), CursorMenu::clicksSymbol(!overlay));
    EXPECT_EQ(state.undoStack().size(), steps);

    // Nothing selected: no remove chip; the cursor menu is always there.
    state.clearSelection();
    for (const QString &name : { QStringLiteral("Remove Mute"), QStringLiteral("editor.removeVoiceClip"),
             QStringLiteral("editor.removeScreenClip"), QStringLiteral("Remove Face") })
        EXPECT_FALSE(bar.shows(name)) << name.toStdString();
    EXPECT_TRUE(bar.shows(QStringLiteral("editor.cursorMenu")));

    // A selected mute: its chip removes it and goes.
    state.setMuteRegions({ model::MuteRegion { QUuid::createUuid(), 3, 5 } });
    // Setting the regions does not give the test an id to use, so it reads the id back from the
    // state before selecting.
    state.selectMute(state.muteRegions()[0].id);
    ASSERT_TRUE(bar.shows(QStringLiteral("Remove Mute")));
    bar.toolbar->chip(QStringLiteral("Remove Mute"))->click();
    EXPECT_TRUE(state.muteRegions().isEmpty());
    EXPECT_FALSE(bar.shows(QStringLiteral("Remove Mute")));

    // Remove Clip removes the selected screen clip, never the last one.
    state.selectScreenClip(state.clips()[0].id);
    ToolbarChip *removeScreen = bar.toolbar->chip(QStringLiteral("editor.removeScreenClip"));
    ASSERT_TRUE(bar.shows(QStringLiteral("editor.removeScreenClip")));
    removeScreen->click();
    // Two clips become one. The survivor is selected again below, because the first removal took
    // the selected clip away.
    ASSERT_EQ(state.clips().size(), 1);
    state.selectScreenClip(state.clips()[0].id);
    removeScreen->click();
    // The click on the last clip is ignored and its chip stays visible, so the selection is kept
    // too.
    EXPECT_EQ(state.clips().size(), 1);
    EXPECT_TRUE(bar.shows(QStringLiteral("editor.removeScreenClip")));
}

// Both chips act at the current time, so each step moves the playhead first.
TEST(UiEditingToolbar, SliceAndAddZoomAtThePlayhead)
{
    ScreenFixture take;
    Bar bar(take);
    EditorState &state = bar.state();
    // At 0.04 s from the edge of the clip under it nothing splits.
    state.setCurrentTime(9.96);
    // 9.96 lies in the clip from 0 to 10, only 0.04 s before its end. A cut there would leave a
    // sliver, and the count stays at 2.
    bar.toolbar->chip(QStringLiteral("Slice"))->click();
    EXPECT_EQ(state.clips().size(), 2);
    state.setCurrentTime(5);
    // 5 is well inside the first clip, which splits in two and makes three clips with the
    // untouched second one.
    bar.toolbar->chip(QStringLiteral("Slice"))->click();
    EXPECT_EQ(state.clips().size(), 3);

    const qsizetype zooms = state.zoomRegions().size();
    state.setCurrentTime(3);
    bar.toolbar->chip(QStringLiteral("Add Zoom"))->click();
    ASSERT_EQ(state.zoomRegions().size(), zooms + 1);
    // The new region is expected at the end of the list and selected at once, so that it can be
    // edited without another click.
    EXPECT_EQ(state.selectedZoomID(), state.zoomRegions().last().id);
}

// Checks the static helpers that turn state into a label, an icon and a time, without building a
// menu.
TEST(CursorMenu, LabelTitlesAndClickTimes)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    // The order of the cases matters. Touch wins even with the pointer hidden, then a hidden
    // pointer reads "Cursor Off" whatever its style, and only a visible one is named by style.
    // Both pointer sizes share a title and an icon.
    const struct {
        CursorVisualStyle style;
        bool visible;
        const char *title;
        const char *symbol;
        bool active;
    } labels[] = {
        { CursorVisualStyle::touch, false, "Touch", "hand.tap", true },
        { CursorVisualStyle::pointer, false, "Cursor Off", "cursorarrow.slash", false },
        { CursorVisualStyle::ring, true, "Highlight", "cursorarrow.click.2", true },
        { CursorVisualStyle::pointer, true, "Pointer", "cursorarrow", true },
        { CursorVisualStyle::largePointer, true, "Pointer", "cursorarrow", true },
        { CursorVisualStyle::icon, true, "Icon", "sparkle", true },
    };
    for (const auto &row : labels) {
        state.setCursorVisualStyle(row.style);
        state.setShowCursorRing(row.visible);
        EXPECT_EQ(CursorMenu::title(state), QString::fromLatin1(row.title)) << row.title;
        EXPECT_EQ(CursorMenu::symbol(state), QString::fromLatin1(row.symbol)) << row.title;
        EXPECT_EQ(CursorMenu::isActive(state), row.active) << row.title;
    }
    // Seconds are cut, not rounded, so 75.9 becomes 75 = 1 x 60 + 15 and 59.999 stays at 0:59.
    // Minutes do not roll over into hours, which gives 60:00 for 3600, and a negative time is
    // shown as zero.
    const struct {
        double seconds;
        const char *text;
    } times[] = { { 75.9, "1:15" }, { 5, "0:05" }, { 3600, "60:00" }, { -3, "0:00" }, { 59.999, "0:59" } };
    for (const auto &row : times)
        EXPECT_EQ(CursorMenu::formatClickTime(row.seconds), QString::fromLatin1(row.text)) << row.seconds;
}

// Follows one menu through several states. Each choice is triggered through its action, as a user
// would do it, and is then checked against the state and the undo stack.
TEST(UiCursorMenu, SectionsChecksAndOneUndoStepPerChoice)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    state.setSourceCursorCanBeReplaced(true);
    state.applyCursorVisualStyle(CursorVisualStyle::touch);
    QMenu menu;
    CursorMenu::fill(menu, state);
    QList<Row> rows = rowsOf(menu);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0].section, QStringLiteral("Cursor"));
    EXPECT_EQ(rows[0].title, QStringLiteral("Touch mode hides the pointer"));
    // The hint is an ordinary row that is disabled, so it can be read but not chosen.
    EXPECT_FALSE(rows[0].enabled);
    QStringList styles;
    for (const Row &row : rows) {
        if (row.section == QStringLiteral("Style"))
            styles << row.title;
    }
    EXPECT_EQ(styles,
        (QStringList { QStringLiteral("Pointer"), QStringLiteral("Cursor Highlight"), QStringLiteral("Touch") }));
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("Amber")));
    // Index 4 comes after the single Cursor row and the three Style rows, so it is the first
    // colour. The section title warns that choosing a colour here also changes the style.
    EXPECT_EQ(rows[4].section, QStringLiteral("Color — switches to Highlight"));

    // Blue under touch: the preset, the highlight style, the pointer on; one step undone alone.
    const qsizetype steps = state.undoStack().size();
    actionNamed(menu, QStringLiteral("Blue"))->trigger();
    EXPECT_EQ(state.cursorRingStyle(), model::CursorRingStyle::blue());
    EXPECT_EQ(state.cursorVisualStyle(), CursorVisualStyle::ring);
    EXPECT_TRUE(state.showCursorRing());
    // Three settings changed with one choice, yet the stack grew by one. Otherwise a single undo
    // would leave the cursor in a mix of old and new settings.
    EXPECT_EQ(state.undoStack().size(), steps + 1);

    // Each change of the look is its own undo step.
    CursorMenu::fill(menu, state);
    // Filling the same menu again replaces its rows, since index 4 still finds the first colour.
    // Under the highlight style the title no longer warns of a switch.
    EXPECT_EQ(rowsOf(menu)[4].section, QStringLiteral("Highlight color"));
    actionNamed(menu, QStringLiteral("Visible"))->trigger();
    EXPECT_FALSE(state.showCursorRing());
    CursorMenu::fill(menu, state);
    actionNamed(menu, QStringLiteral("Ripple"))->trigger();
    EXPECT_EQ(state.cursorClickAnimationStyle(), CursorClickAnimationStyle::ripple);
    // The three steps are Blue, Visible and Ripple, one for each action triggered so far.
    EXPECT_EQ(state.undoStack().size(), steps + 3);
    // Takes back Ripple alone, so the pointer hidden by the step before it has to stay hidden.
    state.undo();
    EXPECT_FALSE(state.showCursorRing());
    EXPECT_NE(state.cursorClickAnimationStyle(), CursorClickAnimationStyle::ripple);
    // Takes back Visible. The highlight style from the Blue step has to survive, since that step
    // is still on the stack.
    state.undo();
    EXPECT_TRUE(state.showCursorRing());
    EXPECT_EQ(state.cursorVisualStyle(), CursorVisualStyle::ring);

    // A custom size checks no colour; brush checks no effect; icon shows its section.
    model::CursorRingStyle custom = model::CursorRingStyle::blue();
    // Still blue in colour, but the changed size makes it differ from the preset, so no colour row
    // may carry the check mark.
    custom.size = 44;
    state.setCursorRingStyle(custom);
    state.setCursorClickAnimationStyle(CursorClickAnimationStyle::brush);
    state.setCursorVisualStyle(CursorVisualStyle::icon);
    CursorMenu::fill(menu, state);
    rows = rowsOf(menu);
    for (const Row &row : rows) {
        // The section reads "Color — switches to Highlight" or "Highlight color" depending on the
        // style, and "olor" matches both spellings of the first letter.
        if (row.section.contains(QStringLiteral("olor")) || row.section == QStringLiteral("Click Effect")) {
            EXPECT_NE(row.symbol, QStringLiteral("checkmark.circle.fill")) << row.title.toStdString();
        }
    }
    EXPECT_EQ(rows.last().section, QStringLiteral("Icon"));
}

// The menu offers its actions for the click closest to the playhead, within half a second. The
// clicks at 11.5 and 12.5 set up a tie, and the one at 20 has its overlay turned off.
TEST(UiCursorMenu, TheNearestClickIsBouncedAndReset)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    state.setDuration(30);
    const model::ClickAnnotation early = clickAt(11.5);
    const model::ClickAnnotation late = clickAt(12.5);
    model::ClickAnnotation off = clickAt(20);
    off.enabled = false;
    state.setAnnotations({ early, late, off });
    QMenu menu;

    state.setCurrentTime(5);
    CursorMenu::fill(menu, state);
    // The playhead is at 5 and the closest click is 6.5 s away, so a row explains why there is
    // nothing to bounce.
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("No click within 0.5s of playhead")));

    // Two clicks exactly 0.5 s away: the earlier in the list.
    state.setCurrentTime(12);
    CursorMenu::fill(menu, state);
    // |12 - 11.5| and |12 - 12.5| are both 0.5, so the limit is inclusive and the first of the two
    // wins. Its time of 11.5 is shown as 0:11 because seconds are cut.
    QAction *bounce = actionNamed(menu, QStringLiteral("Bounce nearest click (0:11)"));
    ASSERT_TRUE(bounce);
    // The click has no style of its own yet, so there is nothing to reset.
    EXPECT_FALSE(actionNamed(menu, QStringLiteral("Reset click to project defaults")));
    bounce->trigger();
    // The action writes to the first annotation in the state. The local copy named early is not
    // changed, so the test reads the state again.
    EXPECT_EQ(state.annotations()[0].animationStyle, CursorClickAnimationStyle::bounce);
    CursorMenu::fill(menu, state);
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("Bounced (click at 0:11)")));
    QAction *reset = actionNamed(menu, QStringLiteral("Reset click to project defaults"));
    ASSERT_TRUE(reset);
    reset->trigger();
    // Reset empties the style instead of storing the current default, so the click goes on
    // following the project setting.
    EXPECT_FALSE(state.annotations()[0].animationStyle);
    CursorMenu::fill(menu, state);
    EXPECT_FALSE(actionNamed(menu, QStringLiteral("Reset click to project defaults")));

    // A click whose overlay is off is still found.
    state.setCurrentTime(20.2);
    CursorMenu::fill(menu, state);
    // 20.2 is 0.2 s from the click at 20, which qualifies although its enabled flag is false.
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("Bounce nearest click (0:20)")));
}

// Rows are addressed by index: 0 wallpaper, 1 zoom, 2 captions, 3 edit captions, 4 filler words, 5
// voiceover, 6 teleprompter. The indexes hold in every state tested here, because rows that do not
// apply are disabled instead of removed.
TEST(UiToolbarMoreMenu, RowsFollowTheCaptionsAndThePresentedPanel)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    ToolbarMoreButton more(*screen, nullptr);
    // Rebuilds before reading, so the list reflects the current state. Disabled rows are marked
    // with "(off)", which lets one string comparison cover both the title and the enabled flag.
    const auto titles = [&] {
        more.rebuildMenu();
        QStringList list;
        for (QAction *action : more.menu()->actions())
            list << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return list;
    };
    EXPECT_EQ(titles(),
        (QStringList { QStringLiteral("Wallpaper…"), QStringLiteral("Zoom…"), QStringLiteral("Generate captions"),
            QStringLiteral("Edit captions… (off)"), QStringLiteral("Remove filler words (off)"),
            QStringLiteral("Voiceover…"), QStringLiteral("Teleprompter") }));
    EXPECT_EQ(MoreMenu::captionsSymbol(state), QStringLiteral("captions.bubble"));
    state.setGeneratingCaptions(true);
    // Takes rows 2 to 4, the three that deal with captions. While captions are being generated
    // none of them can be triggered.
    EXPECT_EQ(titles().mid(2, 3),
        (QStringList { QStringLiteral("Generating captions… (off)"), QStringLiteral("Edit captions… (off)"),
            QStringLiteral("Remove filler words (off)") }));
    state.setGeneratingCaptions(false);

    // Shown captions: hidden without regenerating, then offered again.
    model::CaptionSegment segment { QUuid::createUuid(), 1, 3, QStringLiteral("um so this"),
        { { 1, 1.3, QStringLiteral("um") }, { 1.5, 2, QStringLiteral("so") }, { 2.2, 3, QStringLiteral("this") } } };
    // The word times matter for the filler step below: "um" runs from 1 to 1.3 and the next word
    // begins at 1.5, so it stands apart from its neighbour.
    state.setCaptions({ segment });
    state.setShowCaptions(true);
    EXPECT_EQ(titles()[2], QStringLiteral("Hide captions"));
    EXPECT_EQ(MoreMenu::captionsSymbol(state), QStringLiteral("captions.bubble.fill"));
    more.menu()->actions()[2]->trigger();
    // Hiding changes only the flag. The captions are kept, so the row offers to show them again
    // and not to generate them.
    EXPECT_FALSE(state.showCaptions());
    EXPECT_FALSE(state.isGeneratingCaptions());
    EXPECT_EQ(titles()[2], QStringLiteral("Show captions"));

    // One filler, then none left.
    more.menu()->actions()[4]->trigger();
    // The first trigger muted the only filler, so the second one finds nothing left to mute and
    // says so.
    more.rebuildMenu();
    more.menu()->actions()[4]->trigger();
    const QStringList toasts = take.toastTitles();
    // Guards the index size() - 2 below. Reading from the end keeps the check independent of
    // toasts that came earlier.
    ASSERT_GE(toasts.size(), 2);
    EXPECT_EQ(toasts[toasts.size() - 2], QStringLiteral("Muted 1 filler"));
    EXPECT_EQ(toasts.last(), QStringLiteral("No isolated fillers found"));

    // The voiceover row reads Hide only while its panel is presented; Wallpaper toggles.
    more.rebuildMenu();
    more.menu()->actions()[0]->trigger();
    EXPECT_EQ(screen->presented(), EditorModal::bgPicker);
    EXPECT_EQ(titles()[5], QStringLiteral("Voiceover…"));
    // One panel is presented at a time, so choosing Zoom replaces the wallpaper picker without
    // closing it first.
    more.menu()->actions()[1]->trigger();
    EXPECT_EQ(screen->presented(), EditorModal::cameraSmoothing);
    more.rebuildMenu();
    more.menu()->actions()[5]->trigger();
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
    EXPECT_EQ(titles()[5], QStringLiteral("Hide voiceover"));
    // The object name identifies the row while its title switches between Voiceover and Hide
    // voiceover.
    EXPECT_EQ(more.menu()->actions()[5]->objectName(), QStringLiteral("editor.voiceoverToggle"));
}

// Checks that the presented case and the popover stay in step in both directions: presenting opens
// it, and closing it clears the case.
TEST(UiToolbarMoreMenu, APopoverShowsWhileItsCaseIsPresentedAndItsDismissalClearsIt)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    QWidget window;
    // The window owns the button and is declared after screen, so the button is destroyed before
    // the state it refers to.
    auto *more = new ToolbarMoreButton(*screen, nullptr, &window);
    window.show();
    // Content is registered per case. The factory creates it as a child of the parent it is
    // handed, which then owns it.
    more->setPopoverFactory(EditorModal::bgPicker, [](EditorState &, QWidget *parent) {
        auto *content = new QWidget(parent);
        content->setFixedSize(120, 80);
        return content;
    });
    screen->toggleModal(EditorModal::cameraSmoothing);
    EXPECT_FALSE(more->popover()); // no content for it yet
    // Another case is still presented, and toggling this one replaces it, so a single call is
    // enough to open the popover.
    screen->toggleModal(EditorModal::bgPicker);
    ASSERT_TRUE(more->popover());
    EXPECT_TRUE(more->popover()->isVisible());
    more->popover()->close(); // a click outside
    // Lets work queued by the close run before the presented case is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->presented());
    screen->toggleModal(EditorModal::bgPicker);
    ASSERT_TRUE(more->popover());
    screen->toggleModal(EditorModal::voiceover);
    QCoreApplication::processEvents();
    EXPECT_FALSE(more->popover());
    // The old popover goes away because another case took over. Its dismissal must not clear the
    // presented case here, or the voiceover panel would vanish as soon as it was asked for.
    EXPECT_EQ(screen->presented(), EditorModal::voiceover);
}

// Tests the placement as plain geometry, with a gap of 4 between chip and popover and no window
// involved.
TEST(ToolbarPopovers, APopoverOpensWhereItFitsOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1040); // a 1920 x 1080 screen less its panel
    // Below is tried first: 200 + 26 + 4 = 230. In the second case 790 + 560 passes 1040, so it
    // goes above, 760 - 4 - 560 = 196. In the third, 510 is free below and 496 above, so below
    // wins and is pushed up to 1040 - 900 = 140. In the last, x is pulled back to 1920 - 300 =
    // 1620.
    const struct {
        const char *name;
        QRect anchor;
        QSize size;
        QPoint at;
    } cases[] = {
        { "room below: below the chip", { 100, 200, 60, 26 }, { 300, 400 }, { 100, 230 } },
        { "no room below: above it", { 1200, 760, 60, 26 }, { 420, 560 }, { 1200, 196 } },
        { "room on neither side: the roomier one, kept on the screen", { 100, 500, 60, 26 }, { 300, 900 },
            { 100, 140 } },
        { "at the right edge: moved left", { 1880, 200, 40, 26 }, { 300, 100 }, { 1620, 230 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = popoverPosition(c.anchor, c.size, screen, 4);
        EXPECT_EQ(at, c.at);
        // Holds for every case, including the one too tall for either side, where the popover
        // covers its chip instead of leaving the screen.
        EXPECT_TRUE(screen.contains(QRect(at, c.size)));
    }
}

// The offered text fills the script only when it holds nothing, so a script the user has written
// is not replaced by opening the panel.
TEST(ToolbarMoreMenu, TheTeleprompterIsSeededOnlyWhenEmpty)
{
    ScreenFixture take;
    recording::TeleprompterEnvironment environment;
    environment.clock = &take.clock;
    environment.defaults = &take.defaults;
    recording::TeleprompterController teleprompter(environment);
    // Neither the script nor the offered text has content, so the placeholder line is used.
    MoreMenu::toggleTeleprompter(teleprompter, QString());
    EXPECT_EQ(teleprompter.script(), QStringLiteral("Paste your script here."));
    EXPECT_EQ(teleprompter.scrollOffset(), 0);
    EXPECT_TRUE(teleprompter.isVisible());
    // The panel is already visible, so this second toggle hides it.
    MoreMenu::toggleTeleprompter(teleprompter, QStringLiteral("Hello"));
    EXPECT_FALSE(teleprompter.isVisible());

    recording::TeleprompterController spaces(environment);
    spaces.setScript(QStringLiteral("   "));
    spaces.setScrollOffset(40);
    MoreMenu::toggleTeleprompter(spaces, QStringLiteral("Hello"));
    // Three spaces count as a script. The check is for an empty string, not a blank one, and the
    // offered text is ignored.
    EXPECT_EQ(spaces.script(), QStringLiteral("   "));
    recording::TeleprompterController fresh(environment);
    MoreMenu::toggleTeleprompter(fresh, QStringLiteral("Read this"));
    EXPECT_EQ(fresh.script(), QStringLiteral("Read this"));
}

// Covers two separate things: a strip too narrow for its chips scrolls instead of squeezing them,
// and playback does not make it repaint.
TEST(UiEditingToolbar, ANarrowStripScrollsByTheWheelAndThePlayheadRepaintsNothing)
{
    ScreenFixture take;
    Bar bar(take, true);
    bar.toolbar->resize(160, 34);
    QCoreApplication::processEvents();
    // Without more content than the 160 pixels available, the wheel check below would have nothing
    // to scroll.
    ASSERT_GT(bar.toolbar->rowWidth(), 160);
    EXPECT_EQ(bar.toolbar->scrollOffset(), 0);
    QWidget *viewport = bar.toolbar->findChild<QScrollArea *>()->viewport();
    // The wheel turns vertically by -240, two notches of 120, while the strip moves sideways. An
    // ordinary mouse wheel is therefore enough to reach the hidden chips.
    QWheelEvent wheel(QPointF(40, 10), viewport->mapToGlobal(QPointF(40, 10)), QPoint(), QPoint(0, -240), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    EXPECT_GT(bar.toolbar->scrollOffset(), 0);

    // A chip keeps its width however narrow the strip.
    ToolbarChip *slice = bar.toolbar->chip(QStringLiteral("Slice"));
    EXPECT_EQ(slice->width(), slice->sizeHint().width());

    // Gives paints still pending from the resize and the scroll time to finish, so they are not
    // counted below.
    QTest::qWait(20);
    const int repaints = bar.toolbar->repaintCount();
    for (int i = 0; i < 30; ++i) {
        // Steps the playhead from 1 s to about 1.97 s in thirtieths, running events after each
        // step so that a repaint it caused would be counted.
        bar.state().setCurrentTime(1 + i / 30.0);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(bar.toolbar->repaintCount(), repaints);
}

namespace {

// Where a chip lies in a strip's viewport.
QRect rectIn(QScrollArea &strip, QWidget &chip)
{
    // Mapping to the viewport takes the scroll position into account, so x is negative for a chip
    // scrolled out on the left.
    return QRect(chip.mapTo(strip.viewport(), QPoint(0, 0)), chip.size());
}

// One layout pass can post requests for another, for instance when a chip appears and the strip
// then has to scroll to it. Three rounds let such chains finish before positions are read.
void settleStrips()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

} // namespace

// A selection adds its remove chip to the row, which may lie beyond the visible part. The test
// runs both kinds of selection at two window sizes and checks that the strip brings the chip into
// view.
TEST(UiEditingToolbar, TheChipASelectionBringsIsInViewAtTheEditorsSizes)
{
    const struct {
        QSize screen;
        const char *name;
    } sizes[] = {
        { { 660, 600 }, "minimum" }, // the smallest window beside the library's list
        { { 920, 700 }, "normal" },
    };
    // Each entry pairs a chip with the state change that makes it appear. The mute has to be
    // created first, because the setup has none.
    const struct {
        const char *chip;
        std::function<void(EditorState &)> select;
    } selections[] = {
        { "editor.removeScreenClip", [](EditorState &state) { state.selectScreenClip(state.clips()[1].id); } },
        { "Remove Mute",
            [](EditorState &state) {
                state.setMuteRegions({ model::MuteRegion { QUuid::createUuid(), 3, 5 } });
                state.selectMute(state.muteRegions()[0].id);
            } },
    };
    for (const auto &size : sizes) {
        for (const auto &selection : selections) {
            SCOPED_TRACE(std::string(size.name) + " " + selection.chip);
            ScreenFixture take;
            take.setDuration(QStringLiteral("screen.mp4"), 30);
            EditorScreenInputs in = take.inputs();
            // An empty callback is enough to make the Add Recording chip appear. Together with the
            // Clicks chip from the annotation below, it lengthens the row.
            in.onAddRecording = [](EditorState &) {};
            EditorScreen screen(in, take.screenServices());
            EditorState &state = screen.state();
            state.setDuration(30);
            state.setTrimEnd(30);
            state.setClips({ screenClip(0, 10), screenClip(10, 30) });
            state.setAnnotations({ clickAt(4.2) });
            screen.resize(size.screen);
            screen.show();
            settleStrips();
            auto *toolbar = screen.findChild<EditingToolbar *>();
            ASSERT_TRUE(toolbar);
            auto *outer = screen.findChild<QScrollArea *>(QStringLiteral("transport.toolbarStrip"));
            ASSERT_TRUE(outer);
            // The toolbar has a scroll area of its own inside the transport strip, so a chip can
            // be cut off by either one and both are checked.
            QScrollArea *inner = toolbar->findChild<QScrollArea *>();
            ASSERT_TRUE(inner);

            // The user had scrolled the strip back to its start before selecting.
            inner->horizontalScrollBar()->setValue(0);
            selection.select(state);
            settleStrips();
            ToolbarChip *chip = toolbar->chip(QString::fromLatin1(selection.chip));
            ASSERT_TRUE(chip && chip->isVisibleTo(toolbar));
            // Inside both strips and clear of the trailing fade.
            const QRect seen = inner->viewport()->rect().adjusted(0, 0, -EditingToolbar::kEdgeFadeWidth, 0);
            EXPECT_TRUE(seen.contains(rectIn(*inner, *chip))) << rectIn(*inner, *chip).x() << " of " << seen.width();
            EXPECT_TRUE(outer->viewport()->rect().contains(rectIn(*outer, *chip)));
            if (QString::fromLatin1(selection.chip) == QStringLiteral("editor.removeScreenClip"))
                ombrix::test::saveScreenshot(&screen, QStringLiteral("editor-selected-clip-") + size.name);
            // A click on it acts.
            const qsizetype clips = state.clips().size();
            const qsizetype mutes = state.muteRegions().size();
            // childAt returns the deepest widget at that point, which may be a child of the chip.
            // Any other widget would mean that something covers the chip and takes its clicks.
            QWidget *under = screen.childAt(chip->mapTo(&screen, chip->rect().center()));
            EXPECT_TRUE(under == chip || chip->isAncestorOf(under))
                << (under ? under->metaObject()->className() : "none");
            QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
            settleStrips();
            // The sum serves both kinds of selection. Removing the clip goes from 2 + 0 to 1, and
            // removing the mute from 2 + 1 to 2.
            EXPECT_EQ(state.clips().size() + state.muteRegions().size(), clips + mutes - 1);

            // With nothing selected the strip keeps where the user scrolled it.
            inner->horizontalScrollBar()->setValue(0);
            state.clearSelection();
            settleStrips();
            // Only a selection may move the strip. Clearing it must not make the strip jump away
            // from where the user left it.
            EXPECT_EQ(toolbar->scrollOffset(), 0);
        }
    }
}

// The More button leads to the panels that have no chip in view, so it has to be reachable at both
// sizes without scrolling.
TEST(UiEditingToolbar, MoreStaysInViewAtTheEditorsSizes)
{
    const struct {
        QSize screen;
        const char *name;
    } sizes[] = {
        { { 660, 600 }, "minimum" }, // the smallest window beside the library's list
        { { 920, 700 }, "default" }, // the window's first size beside the list
    };
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        ScreenFixture take;
        take.setDuration(QStringLiteral("screen.mp4"), 30);
        EditorScreenInputs in = take.inputs();
        in.onAddRecording = [](EditorState &) {};
        EditorScreen screen(in, take.screenServices());
        screen.state().setDuration(30);
        screen.state().setTrimEnd(30);
        screen.resize(size.screen);
        screen.show();
        settleStrips();
        auto *more = screen.findChild<ToolbarMoreButton *>();
        ASSERT_TRUE(more && more->isVisibleTo(&screen));
        // The whole button is mapped into the screen and has to fit. isVisibleTo would also be
        // true for a button lying past the window's edge.
        EXPECT_TRUE(screen.rect().contains(QRect(more->mapTo(&screen, QPoint(0, 0)), more->size())));
        // Not in the strip that scrolls, where the end of the row lies out of view.
        auto *strip = screen.findChild<QScrollArea *>(QStringLiteral("transport.toolbarStrip"));
        ASSERT_TRUE(strip);
        EXPECT_FALSE(strip->isAncestorOf(more));
        ombrix::test::saveScreenshot(&screen, QStringLiteral("editor-more-in-view-") + size.name);
    }
}

// Symbols are requested by string, so a wrong name shows up only at run time. A failure prints the
// name that does not resolve.
TEST(EditingToolbarSymbols, EveryNameResolves)
{
    const QStringList names { "plus.magnifyingglass", "plus.circle.fill", "scissors", "cursorarrow.click",
        "cursorarrow.click.2", "cursorarrow.slash", "cursorarrow", "hand.tap", "sparkle", "hand.tap.fill", "scope",
        "speaker.slash", "mic.slash", "film.stack", "video.slash", "ellipsis", "photo.fill", "captions.bubble",
        "captions.bubble.fill", "text.cursor", "speaker.slash.circle", "waveform.badge.plus", "waveform.badge.minus",
        "text.badge.plus", "text.badge.minus", "checkmark.circle.fill", "circle", "circle.fill", "circle.dotted",
        "smallcircle.filled.circle", "eye.slash", "circle.dashed", "arrow.uturn.backward" };
    for (const QString &name : names)
        EXPECT_TRUE(app::SymbolImage::exists(name)) << name.toStdString();
}

// Writes images of the toolbar, the menus and the drop overlay in both appearances. Nothing is
// compared, so it makes no assertions and is skipped unless a folder is given.
TEST(UiEditingToolbar, Screenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        ScreenFixture take;
        Bar bar(take, true);
        bar.state().setAnnotations({ clickAt(4.2) });
        bar.state().setCurrentTime(4);
        // Selecting a clip and adding an annotation bring in the Remove Clip and Clicks chips, so
        // the image shows a full row.
        bar.state().selectScreenClip(bar.state().clips()[0].id);
        QWidget frame;
        frame.setPalette(app::KovaTheme::widgetPalette(appearance));
        frame.setAutoFillBackground(true);
        // Qt hides a widget when its parent changes, so this has to come before frame.show(),
        // which then shows both together.
        bar.toolbar->setParent(&frame);
        bar.toolbar->move(8, 8);
        bar.toolbar->resize(1040, 34);
        frame.resize(1056, 50);
        frame.show();
        QCoreApplication::processEvents();
        frame.grab().save(dir + QStringLiteral("/editing-toolbar-") + suffix + QStringLiteral(".png"));
        bar.toolbar->resize(420, 34);
        frame.resize(436, 50);
        QCoreApplication::processEvents();
        frame.grab().save(dir + QStringLiteral("/editing-toolbar-narrow-") + suffix + QStringLiteral(".png"));
        // The Bar owns the toolbar through a unique_ptr. Left as a child, it would be deleted by
        // the frame as well, which is destroyed before the Bar.
        bar.toolbar->setParent(nullptr);

        const auto saveMenu = [&](QMenu &menu, const QString &name) {
            menu.setPalette(app::KovaTheme::widgetPalette(appearance));
            // The menu is never popped up, so it is given its natural size here before it is
            // grabbed.
            menu.adjustSize();
            menu.grab().save(dir + QLatin1Char('/') + name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
        };
        const struct {
            CursorVisualStyle style;
            const char *name;
        } styles[]
            = { { CursorVisualStyle::pointer, "cursor-menu-pointer" }, { CursorVisualStyle::ring, "cursor-menu-ring" },
                  { CursorVisualStyle::touch, "cursor-menu-touch" }, { CursorVisualStyle::icon, "cursor-menu-icon" } };
        for (const auto &row : styles) {
            bar.state().setCursorVisualStyle(row.style);
            QMenu menu;
            CursorMenu::fill(menu, bar.state());
            saveMenu(menu, QString::fromLatin1(row.name));
        }
        // The menu's rows follow the state, so it is rebuilt after the changes made above.
        bar.toolbar->moreButton().rebuildMenu();
        saveMenu(*bar.toolbar->moreButton().menu(), QStringLiteral("more-menu"));

        QWidget dropFrame;
        dropFrame.setPalette(app::KovaTheme::widgetPalette(appearance));
        dropFrame.setAutoFillBackground(true);
        dropFrame.resize(640, 360);
        // Declared after its parent and therefore destroyed first. It leaves the parent's child
        // list in time, so dropFrame does not try to delete an object on the stack.
        MediaDropOverlay overlay(&dropFrame);
        overlay.setGeometry(dropFrame.rect());
        dropFrame.show();
        QCoreApplication::processEvents();
        dropFrame.grab().save(dir + QStringLiteral("/media-drop-") + suffix + QStringLiteral(".png"));
    }
    // Clears the process-wide override, so tests that run later do not stay in the dark
    // appearance.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
