/*
 * Drives the captions editing sheet through clicks and key presses and checks what it shows and
 * what it hands back. A list goes in through open(), the sheet edits its own working copy, and
 * Save passes that copy to the callback, which appends it to commits, while a signal spy counts
 * the requests to close. Rows are looked up by caption id, and an id whose row is not built gives
 * null. The order is original first, then show, then a turn of the event loop before any row is
 * used. Hiding and showing again starts a new round of editing from the original.
 */
#include "PanelFixture.h"

#include "editor/panels/CaptionsEditorSheet.h"
#include "editor/panels/PanelParts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using editor::CaptionsEditorSheet;
using editor::test::caption;
using model::CaptionSegment;

namespace {

// The sheet under test with recorders for its two outputs, the save callback and closeRequested.
// The callback captures this, so the object has to stay where it was built.
struct Sheet {
    Sheet()
        : view([this](const QList<CaptionSegment> &edited) { commits.append(edited); })
        , closed(&view, &CaptionsEditorSheet::closeRequested)
    {
    }
    void open(const QList<CaptionSegment> &captions)
    {
        // The original is set before the sheet is shown, because each showing fills the working
        // copy from it. processEvents then lets the pending show and layout events run, so rows
        // and heights can be read on return.
        view.setOriginal(captions);
        view.show();
        QCoreApplication::processEvents();
    }
    void reopen()
    {
        // show() does nothing on a widget that is already visible, so the sheet is hidden first to
        // get a real new showing.
        view.hide();
        view.show();
        QCoreApplication::processEvents();
    }

    // Members are built in this order and destroyed in reverse. commits comes first so that the
    // callback has a list to append to for as long as view lives, and closed comes last because
    // its constructor connects to view.
    QList<QList<CaptionSegment>> commits;
    CaptionsEditorSheet view;
    QSignalSpy closed;
};

// Tests keep the returned list, since its ids are the keys for finding rows and its values are
// what the working copy is compared with.
QList<CaptionSegment> threeCaptions()
{
    return { caption(0, 1.5, QStringLiteral("Welcome to the tour")), caption(1.5, 3.04, QStringLiteral("Click Export")),
        caption(65.26, 70, QStringLiteral("That is all")) };
}

} // namespace

TEST(CaptionsEditorSheet, CountAndTimeTexts)
{
    EXPECT_EQ(CaptionsEditorSheet::countText(0), QStringLiteral("0 captions"));
    EXPECT_EQ(CaptionsEditorSheet::countText(1), QStringLiteral("1 caption"));
    EXPECT_EQ(CaptionsEditorSheet::countText(2), QStringLiteral("2 captions"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Times round to whole tenths before they are split into minutes and seconds. So 59.96 becomes
    // 600 tenths and carries over to 01:00.0, while 59.94 becomes 599 and stays at 00:59.9.
    // Minutes do not roll into hours, and negative times and NaN show as zero. The tenths stop at
    // the largest 64-bit integer: 9223372036854775807 is 15372286728091293 minutes and 7 tenths,
    // the text expected for 1e300.
    const struct {
        double seconds;
        const char *text;
    } times[] = { { 0, "00:00.0" }, { 3.04, "00:03.0" }, { 65.26, "01:05.3" }, { 600, "10:00.0" }, { -2, "00:00.0" },
        { 59.96, "01:00.0" }, { 59.94, "00:59.9" }, { 3600, "60:00.0" }, { nan, "00:00.0" },
        { 1e300, "15372286728091293:00.7" } };
    for (const auto &row : times)
        EXPECT_EQ(editor::panels::captionTimeText(row.seconds), QString::fromLatin1(row.text)) << row.seconds;
}

TEST(UiCaptionsEditorSheet, EmptyTakeShowsTheEmptyStateAndSavesAnEmptyList)
{
    Sheet sheet;
    sheet.open({});
    EXPECT_FALSE(sheet.view.emptyState()->isHidden());
    EXPECT_TRUE(sheet.view.scrollArea()->isHidden());
    EXPECT_EQ(sheet.view.countLabel()->text(), QStringLiteral("0 captions"));
    sheet.view.saveButton()->click();
    // The size is asserted before first() is called, because first() needs a list with at least
    // one element. One commit holding an empty list differs from no commit at all: saving nothing
    // still calls the callback.
    ASSERT_EQ(sheet.commits.size(), 1);
    EXPECT_TRUE(sheet.commits.first().isEmpty());
    EXPECT_EQ(sheet.closed.size(), 1);
}

TEST(UiCaptionsEditorSheet, EditsAndRemovalsStayInTheCopyUntilSave)
{
    Sheet sheet;
    const QList<CaptionSegment> original = threeCaptions();
    sheet.open(original);
    EXPECT_EQ(sheet.view.countLabel()->text(), QStringLiteral("3 captions"));
    EXPECT_TRUE(sheet.view.emptyState()->isHidden());

    QPlainTextEdit *second = sheet.view.fieldFor(original.at(1).id);
    ASSERT_NE(second, nullptr);
    // Selecting everything first lets a single Delete clear the whole text.
    second->selectAll();
    QTest::keyClick(second, Qt::Key_Delete); // the caption is emptied, not removed
    sheet.view.removeButtonFor(original.at(0).id)->click();
    // Three captions less the removed one gives 2, so the emptied caption still counts.
    EXPECT_EQ(sheet.view.countLabel()->text(), QStringLiteral("2 captions"));

    // Cancel drops it all; the next showing starts from the original again.
    sheet.view.cancelButton()->click();
    EXPECT_TRUE(sheet.commits.isEmpty());
    EXPECT_EQ(sheet.closed.size(), 1);
    sheet.reopen();
    // The comparison covers both edits made before Cancel: the emptied text and the removed first
    // caption are back.
    EXPECT_EQ(sheet.view.working(), original);
    EXPECT_EQ(sheet.view.countLabel()->text(), QStringLiteral("3 captions"));

    // Save hands the copy on as edited, the emptied caption included.
    sheet.view.fieldFor(original.at(1).id)->selectAll();
    // The field is looked up by id again after reopening, and the earlier pointer is not used,
    // since the rows may have been built anew.
    QTest::keyClick(sheet.view.fieldFor(original.at(1).id), Qt::Key_Delete);
    // The cursor of a freshly filled field stands at the start, so the typed character lands in
    // front of the text: "!That is all".
    QTest::keyClicks(sheet.view.fieldFor(original.at(2).id), QStringLiteral("!"));
    sheet.view.saveButton()->click();
    ASSERT_EQ(sheet.commits.size(), 1);
    const QList<CaptionSegment> saved = sheet.commits.first();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.at(1).text, QString());
    // Emptying the text leaves the id, the start and the word list of the caption as they were.
    EXPECT_EQ(saved.at(1).id, original.at(1).id);
    EXPECT_EQ(saved.at(1).start, original.at(1).start);
    EXPECT_EQ(saved.at(1).words, original.at(1).words);
    EXPECT_EQ(saved.at(2).text, QStringLiteral("!That is all"));

    // Removing every caption turns the body into the empty state at once.
    sheet.reopen();
    // The loop runs over the test's own list, so removing rows from the sheet does not disturb it.
    // The sheet was given no new original after Save, so all three ids have rows again.
    for (const CaptionSegment &c : original)
        sheet.view.removeButtonFor(c.id)->click();
    EXPECT_FALSE(sheet.view.emptyState()->isHidden());
    EXPECT_EQ(sheet.view.countLabel()->text(), QStringLiteral("0 captions"));
}

TEST(UiCaptionsEditorSheet, KeysSaveBreakTheLineAndCancel)
{
    // Each row names a key and what it must cause. Return saves and closes, with or without Ctrl,
    // and so does the keypad's Enter; Escape closes without a commit; Shift+Return does neither
    // and edits the text.
    const struct {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        bool saves;
        bool closes;
    } keys[] = {
        { "Return", Qt::NoModifier, Qt::Key_Return, true, true },
        { "Enter", Qt::NoModifier, Qt::Key_Enter, true, true },
        { "Ctrl+Return", Qt::ControlModifier, Qt::Key_Return, true, true },
        { "Shift+Return", Qt::ShiftModifier, Qt::Key_Return, false, false },
        { "Escape", Qt::NoModifier, Qt::Key_Escape, false, true },
    };
    for (const auto &row : keys) {
        // A new sheet for each key keeps the counts at 0 or 1, with nothing carried over from the
        // row before.
        Sheet sheet;
        const QList<CaptionSegment> original = threeCaptions();
        sheet.open(original);
        QPlainTextEdit *field = sheet.view.fieldFor(original.at(0).id);
        ASSERT_NE(field, nullptr) << row.name;
        // With the cursor at the end, the line break of Shift+Return is appended, which gives the
        // text expected below.
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, row.key, row.modifiers);
        EXPECT_EQ(sheet.commits.size(), row.saves ? 1 : 0) << row.name;
        EXPECT_EQ(sheet.closed.size(), row.closes ? 1 : 0) << row.name;
        if (!row.closes) {
            EXPECT_EQ(sheet.view.working().first().text, QStringLiteral("Welcome to the tour\n")) << row.name;
        }
    }
}

TEST(UiCaptionsEditorSheet, ALongTakeBuildsOnlyTheRowsOnScreenAndFieldsGrowToFourLines)
{
    Sheet sheet;
    QList<CaptionSegment> captions;
    // Caption i runs from 2i to 2i + 1.8 seconds, so the last one, number 999, covers 1998 to
    // 1999.8.
    for (int i = 0; i < 1000; ++i)
        captions.append(caption(i * 2.0, i * 2.0 + 1.8, QStringLiteral("Caption number %1").arg(i)));
    captions[0].text = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    captions[1].text = QStringLiteral("one\ntwo");
    sheet.open(captions);
    // The bound is loose on purpose of the check: how many rows fit depends on the sheet's height
    // and the font, but it must stay far below 1000.
    EXPECT_LT(sheet.view.fields().size(), 100);
    EXPECT_EQ(sheet.view.fieldFor(captions.last().id), nullptr);

    // Five lines show four and scroll inside the field; two lines show two.
    QPlainTextEdit *five = sheet.view.fieldFor(captions.at(0).id);
    QPlainTextEdit *two = sheet.view.fieldFor(captions.at(1).id);
    QPlainTextEdit *one = sheet.view.fieldFor(captions.at(2).id);
    ASSERT_TRUE(five && two && one);
    // Heights are taken from the field's parent widget, and the one-line row is the measure for
    // the others.
    const int line = one->parentWidget()->height();
    EXPECT_GT(two->parentWidget()->height(), line);
    EXPECT_GT(five->parentWidget()->height(), two->parentWidget()->height());
    EXPECT_GT(five->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(one->verticalScrollBar()->maximum(), 0);
    // Typing a line break grows the field at once.
    one->moveCursor(QTextCursor::End);
    // The field now holds two lines, so it must be exactly as tall as the row that started with
    // two.
    QTest::keyClick(one, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(one->parentWidget()->height(), two->parentWidget()->height());

    // Scrolled to the end, the last caption has its row and the first none.
    QScrollBar *bar = sheet.view.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The rows are read straight after the scroll bar moves, with no turn of the event loop
    // between, so they have to be swapped while its value changes. The field pointers taken above
    // are not used from here on.
    EXPECT_NE(sheet.view.fieldFor(captions.last().id), nullptr);
    EXPECT_EQ(sheet.view.fieldFor(captions.first().id), nullptr);
    QTest::keyClicks(sheet.view.fieldFor(captions.last().id), QStringLiteral("X"));
    EXPECT_EQ(sheet.view.working().last().text, QStringLiteral("XCaption number 999"));
}

TEST(UiCaptionsEditorSheet, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // The scope is opened before any sheet is built, and being declared first it ends after
        // them, so each sheet lives wholly within one appearance.
        panels::test::AppearanceScope scope(appearance);
        {
            // The inner block destroys the empty sheet before the full one is built.
            Sheet sheet;
            sheet.open({});
            panels::test::screenshot(sheet.view, QStringLiteral("captions-empty"), appearance);
        }
        Sheet sheet;
        QList<CaptionSegment> captions = threeCaptions();
        captions.append(caption(71, 75.5,
            QStringLiteral("A longer caption that needs more than one line in its field because it keeps going on "
                           "about the export settings and the share link")));
        for (int i = 0; i < 12; ++i)
            captions.append(
                caption(80 + i * 3.0, 82 + i * 3.0, QStringLiteral("Step %1 of the walkthrough").arg(i + 1)));
        // One caption is left without text so that the picture also shows an empty field. The list
        // holds 16 captions by now: three, the long one and twelve steps.
        captions[2].text.clear();
        sheet.open(captions);
        panels::test::screenshot(sheet.view, QStringLiteral("captions-full"), appearance);
    }
}
