/*
 * Drives the dialog that picks a recording source with clicks, key presses and model calls, then
 * reads the outcome back from its widgets and model. A test sets the fixture's `failure` or
 * `catalog` where it needs to and calls openSheet(); the sheet stays in its loading state until
 * finishLoads(), so the sources can be checked only after that. A failed load leads to the
 * permission panel, a successful one to the chooser with its search field and grid of cards. Tests
 * that open a second sheet delete the first one before they do.
 */
#include "SheetFixture.h"

#include "capture/ui/SourceThumbnailView.h"
#include "recording/ui/SourceGridView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace ombrix;
using namespace ombrix::test;
using recording::NewRecordingSheet;
using recording::RecordingSourceKind;
using recording::SourceCard;
using AreaState = NewRecordingSheet::AreaState;

namespace {

// TEST_F takes the suite name from the fixture class, so this empty subclass gives the tests a
// suite of their own.
class UiNewRecordingSheet : public SheetFixture { };

// Keeps the grid's order, so comparing with a list checks order as well as content. It reads
// sources() and not builtCards(), which leaves out what has not been scrolled into view.
QList<QString> shownIDs(const NewRecordingSheet &sheet)
{
    QList<QString> ids;
    for (const auto &source : sheet.grid()->sources())
        ids << source.id();
    return ids;
}

} // namespace

TEST_F(UiNewRecordingSheet, ShowsASpinnerUntilTheSourcesArrive)
{
    openSheet(RecordingSourceKind::window);
    EXPECT_EQ(sheet->areaState(), AreaState::loading);
    EXPECT_TRUE(sheet->loadingSpinner()->isVisible());
    saveScreenshot(sheet, QStringLiteral("new-recording-loading"));
    finishLoads();
    EXPECT_EQ(sheet->areaState(), AreaState::chooser);
    EXPECT_FALSE(sheet->loadingSpinner()->isVisible());
    // The kind given to openSheet() has to survive the load; pill 1 is the one for windows.
    EXPECT_EQ(sheet->model().kind(), RecordingSourceKind::window);
    EXPECT_TRUE(sheet->kindPills()[1]->isSelected());
    EXPECT_TRUE(sheet->searchField()->isVisible());
    EXPECT_EQ(sheet->searchField()->lineEdit()->placeholderText(), QStringLiteral("Search windows"));
}

TEST_F(UiNewRecordingSheet, PanelExplainsTheFailure)
{
    struct Case {
        platform::CaptureError error;
        QString explanation;
    };
    // Unavailable gets fixed advice, and the error's own text is dropped. ConnectionLost puts its
    // text after a fixed prefix.
    const QList<Case> cases = {
        { platform::CaptureError(platform::CaptureError::Kind::Unavailable, QStringLiteral("No X display.")),
            QStringLiteral("Ombrix records the screen through X11. Log in to an X11 session (or run XWayland), then "
                           "press Recheck.") },
        { platform::CaptureError(
              platform::CaptureError::Kind::ConnectionLost, QStringLiteral("The X server went away.")),
            QStringLiteral("Could not load sources: The X server went away.") },
    };
    for (const Case &c : cases) {
        failure = c.error;
        openSheet();
        finishLoads();
        EXPECT_EQ(sheet->areaState(), AreaState::permissionPanel);
        EXPECT_EQ(sheet->permissionExplanation(), c.explanation);
        EXPECT_EQ(sheet->primaryPermissionButton()->text(), QStringLiteral("Try Again"));
        EXPECT_EQ(sheet->relaunchButton()->text(), QStringLiteral("Quit & Reopen Ombrix"));
        // The screenshot name is fixed, so only one of the cases saves under it.
        if (c.error.kind() == platform::CaptureError::Kind::Unavailable) {
            settle(30);
            saveScreenshot(sheet, QStringLiteral("new-recording-panel"));
        }
        delete sheet.data();
    }
}

TEST_F(UiNewRecordingSheet, PrimaryButtonWaitsWhileRequesting)
{
    failure = platform::CaptureError(platform::CaptureError::Kind::Unavailable, QStringLiteral("No X display."));
    openSheet();
    finishLoads();
    QPushButton *primary = sheet->primaryPermissionButton();
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(primary->text(), QStringLiteral("Waiting…"));
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_TRUE(sheet->recheckButton()->isEnabled());
    // This click lands on a disabled button, which Qt ignores. `loads` stays at 1, the load from
    // opening the sheet: asking for permission does not reload until it is granted.
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(loads, 1);
    // Never granted: after the waits the settings are opened and the button is back.
    clock.advance(6s);
    EXPECT_EQ(primary->text(), QStringLiteral("Try Again"));
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(settingsOpened, 1);
    // The relaunch goes through the permission object.
    QTest::mouseClick(sheet->relaunchButton(), Qt::LeftButton);
    EXPECT_EQ(relaunches, 1);
    // Granted meanwhile: the request reloads, and the chooser replaces the panel.
    failure.reset();
    // Both changes are needed: the probe has to report the grant, and the load has to stop
    // failing, or the reload would lead back to the panel.
    probeGrants = true;
    QTest::mouseClick(primary, Qt::LeftButton);
    finishLoads();
    EXPECT_EQ(sheet->areaState(), AreaState::chooser);
}

TEST_F(UiNewRecordingSheet, RecheckAndRefreshKeepTheSelection)
{
    failure = platform::CaptureError(platform::CaptureError::Kind::ConnectionLost, QStringLiteral("gone"));
    openSheet();
    finishLoads();
    failure.reset();
    QTest::mouseClick(sheet->recheckButton(), Qt::LeftButton);
    finishLoads();
    ASSERT_EQ(sheet->areaState(), AreaState::chooser);
    // Nothing has been picked yet, so this is the sheet's own default after its first successful
    // load.
    EXPECT_EQ(sheet->model().selectedID(), QStringLiteral("display:1"));
    sheet->model().selectKind(RecordingSourceKind::window);
    // Neither the default selection nor the first window, so finding it after the refresh shows
    // that the choice was kept and not made afresh.
    sheet->model().selectSource(QStringLiteral("window:12"));
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    finishLoads();
    // One failed load on opening, one from Recheck, one from Refresh.
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(sheet->model().selectedID(), QStringLiteral("window:12"));
    EXPECT_EQ(sheet->model().kind(), RecordingSourceKind::window);
}

TEST_F(UiNewRecordingSheet, EscapeAndCloseStartNothing)
{
    for (bool escape : { true, false }) {
        openSheet();
        finishLoads();
        // Created before the dialog is closed, or the signal would be missed. The exact count also
        // catches a dialog that finishes twice.
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        EXPECT_EQ(finished.count(), 1);
        // A closed sheet is hidden but not yet destroyed, which these two checks rely on; the test
        // deletes it itself.
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(sheet->model().isClosed());
        delete sheet.data();
    }
    EXPECT_TRUE(starts.empty());
}

TEST_F(UiNewRecordingSheet, SearchFiltersTheGrid)
{
    openSheet(RecordingSourceKind::window);
    finishLoads();
    QLineEdit *field = sheet->searchField()->lineEdit();
    struct Case {
        RecordingSourceKind kind;
        QString text;
        QList<QString> ids;
        // Compared only when `ids` is empty, so cases with results leave it unset.
        std::optional<QString> empty;
    };
    // Matching ignores case and outer spaces, so "  WRITER " finds both windows of that app. The
    // text is matched as one phrase: "release notes" finds window:11, while the same words swapped
    // find nothing.
    const QList<Case> cases = {
        { RecordingSourceKind::window, "",
            { "window:10", "window:11", "window:12", "window:13", "window:14", "window:15", "window:16" }, {} },
        { RecordingSourceKind::window, "   ",
            { "window:10", "window:11", "window:12", "window:13", "window:14", "window:15", "window:16" }, {} },
        { RecordingSourceKind::window, "  WRITER ", { "window:10", "window:11" }, {} }, // by the app's name
        { RecordingSourceKind::window, "release notes", { "window:11" }, {} },
        { RecordingSourceKind::window, "notes release", {}, QStringLiteral("No windows match") },
        { RecordingSourceKind::application, "ma", { "app:502:1" }, {} },
        { RecordingSourceKind::application, "zzz", {}, QStringLiteral("No apps match") },
        { RecordingSourceKind::display, "zzz", { "display:1" }, {} }, // displays are never filtered
    };
    for (const Case &c : cases) {
        if (sheet->model().kind() != c.kind)
            sheet->model().selectKind(c.kind);
        // The search field is hidden for displays, so the last case types nothing. The test has
        // not cleared the "zzz" typed by the case before it, and the display is listed all the
        // same.
        if (c.kind != RecordingSourceKind::display) {
            field->clear();
            QTest::keyClicks(field, c.text);
        }
        EXPECT_EQ(shownIDs(*sheet), c.ids) << c.text.toStdString();
        if (c.ids.isEmpty()) {
            EXPECT_EQ(sheet->grid()->emptyMessage(), c.empty) << c.text.toStdString();
        }
        EXPECT_EQ(sheet->searchField()->isVisible(), c.kind != RecordingSourceKind::display);
        // The button follows the raw text, not the trimmed one: three spaces filter nothing but
        // still show it.
        EXPECT_EQ(sheet->searchField()->clearButton()->isVisible(),
            !c.text.isEmpty() && c.kind != RecordingSourceKind::display);
    }
    // The clear button empties the raw text, spaces too.
    sheet->model().selectKind(RecordingSourceKind::window);
    field->setText(QStringLiteral("  "));
    QTest::mouseClick(sheet->searchField()->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->model().searchText().isEmpty());

    // No windows at all reads the same message.
    catalog.windows.clear();
    sheet->model().loadSources();
    finishLoads();
    // The search text was emptied above, so the message comes from the empty catalog and not from
    // a filter.
    EXPECT_EQ(sheet->grid()->emptyMessage(), QStringLiteral("No windows match"));
}

TEST_F(UiNewRecordingSheet, AClickSelectsACardAndCardsShowIconsAndThumbnails)
{
    openSheet(RecordingSourceKind::window);
    finishLoads();
    sheet->model().selectKind(RecordingSourceKind::window);
    settle();
    SourceCard *card = sheet->grid()->cardFor(QStringLiteral("window:12"));
    ASSERT_TRUE(card);
    // On a card 200 wide and 160 high this is the point (100, 148), near the bottom edge; without
    // a position mouseClick() would hit the centre.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() - 12));
    EXPECT_EQ(sheet->model().selectedID(), QStringLiteral("window:12"));
    EXPECT_TRUE(card->isSelected());
    // The icon and the picture may arrive after the card is built, so both are waited for.
    ASSERT_TRUE(waitUntil([&] { return card->hasIcon() && card->thumbnail()->hasImage(); }));
    EXPECT_TRUE(sheet->sourceIcons().contains(QStringLiteral("window:12")));
    // Checked after the wait above, because a missing icon proves nothing while none has arrived.
    EXPECT_FALSE(sheet->grid()->cardFor(QStringLiteral("window:10"))->hasIcon()) << "no icon: the fallback tile";
    // The symbol is worked out from the source alone, so it can be asked for window:12 although
    // that card has an icon.
    EXPECT_EQ(SourceCard::fallbackSymbol(card->source()), QStringLiteral("macwindow"));
    settle();
    saveScreenshot(sheet, QStringLiteral("new-recording-light"));
    // The sheet stays open across the change, so the second picture shows a visible dialog taking
    // on the new appearance.
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    settle(50);
    saveScreenshot(sheet, QStringLiteral("new-recording-dark"));
}

TEST_F(UiNewRecordingSheet, CardsAreBuiltOnlyWhenInView)
{
    // Replaced by sixty windows, ids 100 to 159, too many to be in view together. The upper bounds
    // of 60 below come from this number.
    catalog.windows.clear();
    for (quint32 id = 100; id < 160; ++id)
        catalog.windows << sheetWindow(id, QStringLiteral("Window %1").arg(id), QStringLiteral("Many"));
    openSheet(RecordingSourceKind::window);
    finishLoads();
    settle();
    const int built = int(sheet->grid()->builtCards().size());
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 60);
    EXPECT_LT(thumbnailCache.size(), 60) << "only shown cards ask for pictures";
    // There is no settle() after the scroll: the last card has to be available as soon as the bar
    // has moved.
    sheet->grid()->verticalScrollBar()->setValue(sheet->grid()->verticalScrollBar()->maximum());
    EXPECT_TRUE(sheet->grid()->cardFor(QStringLiteral("window:159")));
}

TEST_F(UiNewRecordingSheet, ClosingMidLoadIsHarmless)
{
    openSheet();
    // Clicked while the first load is still pending, so the sheet is deleted with its loading
    // unfinished.
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    delete sheet.data();
    // Lets the pending work finish after its sheet is gone; it must not reach the deleted object.
    finishLoads();
    EXPECT_TRUE(starts.empty());
    openSheet();
    QTest::keyClick(sheet, Qt::Key_Escape);
    finishLoads();
    // Here the sheet still exists but is closed, and the late result has to be dropped: the model
    // keeps no snapshot.
    EXPECT_FALSE(sheet->model().snapshot());
}
