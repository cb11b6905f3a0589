/*
 * Checks that the editor screen opens its panels from the screen state and that closing a panel
 * writes back to that state. Each test puts an EditorScreen in a main window, sets a modal or the
 * captions flag on EditorScreenState, and then looks for the panel in the widget tree. The
 * popovers hang on the toolbar's More button; the captions sheet is a dialog that works on its own
 * list and commits to EditorState on Return only.
 */
#include "ScreenFixture.h"

#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/panels/CameraSmoothingPopover.h"
#include "editor/panels/CaptionsEditorSheet.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/ToolbarMoreMenu.h"
#include "editor/state/EditorState.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

TEST(UiEditorPanelsHost, TheMoreMenuPopoversHoldThePickerAndTheZoomPanel)
{
    ScreenFixture take;
    QMainWindow window;
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    window.setCentralWidget(screen);
    window.resize(1100, 760);
    window.show();
    auto *more = screen->findChild<ToolbarMoreButton *>();
    ASSERT_TRUE(more);
    EditorScreenState &state = screen->screenState();
    state.setModalPresented(EditorModal::bgPicker, true);
    // The popover is looked up with no event processing in between, so setting the modal has to
    // open it directly.
    ASSERT_TRUE(more->popover());
    EXPECT_TRUE(more->popover()->findChild<BackgroundPickerPopover *>());
    QTest::qWait(300); // the tiles' pictures
    ombrix::test::saveScreenshot(more->popover(), QStringLiteral("editor-more-picker"));
    // Set while the picker is still open: the second modal takes the first one's place, so the
    // popover is asked for again rather than kept in a variable.
    state.setModalPresented(EditorModal::cameraSmoothing, true);
    ASSERT_TRUE(more->popover());
    EXPECT_TRUE(more->popover()->findChild<CameraSmoothingPopover *>());
    ombrix::test::saveScreenshot(more->popover(), QStringLiteral("editor-more-smoothing"));
    more->popover()->close();
    // Closing the popover itself must clear the presented modal, or the state would go on naming a
    // panel that is gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.presented());
}

TEST(UiEditorPanelsHost, TheCaptionsSheetEditsTheTakesCaptionsAndCommitsThem)
{
    ScreenFixture take;
    QMainWindow window;
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    window.setCentralWidget(screen);
    window.resize(1100, 760);
    window.show();
    EditorState &editor = screen->state();
    const QList<model::CaptionSegment> captions { caption(0, 1, QStringLiteral("Hello")),
        caption(1, 2, QStringLiteral("drop me")), caption(2, 3, QStringLiteral("Bye")) };
    editor.setCaptions(captions);
    // Counted after setCaptions, so the later comparison covers only what the sheet adds.
    const qsizetype steps = editor.undoStack().size();
    EditorScreenState &state = screen->screenState();

    state.setCaptionsEditorOpen(true);
    QDialog *dialog = screen->captionsSheet();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto *sheet = dialog->findChild<CaptionsEditorSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->working(), captions);
    QPlainTextEdit *field = sheet->fieldFor(captions.at(1).id);
    ASSERT_TRUE(field);
    field->selectAll();
    // The middle caption loses its text. Saving drops a caption left empty, so three become two,
    // and the IDs show that the first and the last survived.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Return); // Return saves
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.captionsEditorOpen());
    EXPECT_FALSE(screen->captionsSheet());
    ASSERT_EQ(editor.captions().size(), 2);
    EXPECT_EQ(editor.captions().at(0).id, captions.at(0).id);
    EXPECT_EQ(editor.captions().at(1).id, captions.at(2).id);
    // However many captions changed, one save is one undo step.
    EXPECT_EQ(editor.undoStack().size(), steps + 1);

    // Escape drops the edits.
    state.setCaptionsEditorOpen(true);
    // The first sheet closed with its dialog, so the new one has to be looked up again.
    sheet = screen->captionsSheet()->findChild<CaptionsEditorSheet *>();
    // Removes the caption from the sheet's working list only; the editor still has both after
    // Escape.
    sheet->removeCaption(captions.at(0).id);
    QTest::keyClick(sheet->fieldFor(captions.at(2).id), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.captionsEditorOpen());
    EXPECT_EQ(editor.captions().size(), 2);
}
