/*
 * Checks how the library sidebar lists takes, projects and screenshots, and what its menus, alerts
 * and clicks do to the stored files. Two plain tests compare pure row and symbol functions against
 * tables. The rest share a fixture that opens a real library and wires it, a selection store,
 * toasts, a settable clock and a fake poster cache into a browser, then a sidebar, then a list
 * area. Tests save takes, call build(), act through mouse, menu or state object, and then read
 * back rows, rendered pixels, toasts and files on disk. Work that finishes later needs event
 * processing or a bounded wait before its result is checked.
 */
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryRows.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "library/ui/ScreenshotShelf.h"

#include "capture/ScreenshotService.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "library/LibraryTestSupport.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingTexts.h"
#include "library/RecordingThumbnailCache.h"
#include "services/KovaTheme.h"
#include "services/ui/PulseDot.h"

#include "ReadOnlyFolder.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>

namespace ombrix::test {
void saveScreenshot(QWidget *widget, const QString &name);
}

namespace ombrix::library::test {

using namespace std::chrono_literals;

namespace {

// Fills the image with the pane colour first because DrawChildren alone leaves out the widget's
// own window background. The image has the widget's logical size, so a widget coordinate is also a
// pixel coordinate.
QImage render(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(app::KovaTheme::color(app::KovaTheme::Color::paneBackground));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Flattens rows into strings so that a whole list can be compared at once. An open project P with
// two takes gives "[P 2+]", closed it gives "[P 2]"; a take inside it gets two leading spaces, and
// a take with no title reads "?".
QStringList texts(const QList<LibraryRow> &rows)
{
    QStringList out;
    for (const LibraryRow &row : rows) {
        switch (row.kind) {
        case LibraryRowKind::take:
            out << (row.indented ? QStringLiteral("  ") : QString())
                    + row.meta().sourceTitle.value_or(QStringLiteral("?"));
            break;
        case LibraryRowKind::projectHeader:
            out << QStringLiteral("[%1 %2%3]").arg(row.project().name).arg(row.count).arg(row.expanded ? "+" : "");
            break;
        case LibraryRowKind::projectsHeader:
            out << QStringLiteral("Projects");
            break;
        default:
            // Message and screenshot lines have no special form here, so they appear with the text
            // the list itself would show.
            out << row.displayText();
        }
    }
    return out;
}

// Separators become "--", so a comparison also covers how the entries are grouped.
QStringList menuTexts(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return out;
}

// Matches the full text, including the "…" where there is one. The result is nullptr both when no
// entry has the title and when the entry opens no submenu.
QMenu *submenu(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

QAction *item(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

} // namespace

TEST(LibraryRowsTest, TheTabsListTheirLines)
{
    RecordingMeta a = take(utc(2026, 3, 14, 9, 0, 0), QStringLiteral("A"));
    RecordingMeta b = take(utc(2026, 3, 13, 9, 0, 0), QStringLiteral("B"));
    // The ids are stored as b, a and one that belongs to no take. Expecting "A" before "B"
    // therefore proves library order rather than project order, and a count of 2 proves that the
    // unknown id is left out.
    Project p { QUuid::createUuid(), QStringLiteral("P"), { b.id, a.id, QUuid::createUuid() }, {} };
    // The odd capitals show that the Screenshots project is recognised whatever its letter case.
    // It also holds a take, yet its count comes from the files: two paths give 2, and no paths
    // give 0.
    Project shots { QUuid::createUuid(), QStringLiteral("sCreenShots"), { a.id }, {} };
    Project empty { QUuid::createUuid(), QStringLiteral("Empty"), {}, {} };
    const QSet<QUuid> both { a.id, b.id };

    const struct {
        const char *name;
        // Filled by position: the tab, the takes left by the search, whether the library is empty,
        // the projects, the ids of open projects, the screenshot paths and the ids of all takes.
        // The last flag, for takes still being read, is set in one case and left at its default in
        // the others.
        LibraryRowsInput input;
        QStringList lines;
    } cases[] = {
        { "an empty library", { SidebarTab::recordings, {}, true, {}, {}, {}, {} }, { "No recordings yet" } },
        { "takes not read yet", { SidebarTab::recordings, {}, true, {}, {}, {}, {}, true }, {} },
        { "a search that hides every take", { SidebarTab::recordings, {}, false, {}, {}, {}, both }, { "No matches" } },
        { "takes in library order", { SidebarTab::recordings, { a, b }, false, {}, {}, {}, both }, { "A", "B" } },
        { "no projects", { SidebarTab::projects, { a }, false, {}, {}, {}, both }, { "Projects", "No projects yet" } },
        { "closed projects count their takes, not ghost ids",
            { SidebarTab::projects, { a }, false, { p, empty }, {}, {}, both }, { "Projects", "[P 2]", "[Empty 0]" } },
        { "an open project lists its matching takes in library order",
            { SidebarTab::projects, { a, b }, false, { p, empty }, { p.id, empty.id }, {}, both },
            { "Projects", "[P 2+]", "  A", "  B", "[Empty 0+]", "Drop a recording here" } },
        { "the search narrows an open project but not its count",
            { SidebarTab::projects, { b }, false, { p }, { p.id }, {}, both }, { "Projects", "[P 2+]", "  B" } },
        { "the Screenshots project lists files, unnarrowed",
            { SidebarTab::projects, {}, false, { shots }, { shots.id }, { "/s/One.png", "/s/Two.png" }, both },
            { "Projects", "[sCreenShots 2+]", "One", "Two" } },
        { "no screenshots yet", { SidebarTab::projects, { a }, false, { shots }, { shots.id }, {}, both },
            { "Projects", "[sCreenShots 0+]", "Press Ctrl+1 to take a screenshot" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(texts(buildLibraryRows(c.input)), c.lines) << c.name;
}

// The kind is matched exactly. "imported" and "Window" come close to known kinds but still fall
// back to the display symbol, as does a missing kind.
TEST(LibraryRowsTest, SourceSymbols)
{
    const struct {
        std::optional<QString> kind;
        const char *symbol;
    } cases[] = {
        { QStringLiteral("display"), "display" },
        { QStringLiteral("window"), "macwindow" },
        { QStringLiteral("application"), "app.dashed" },
        { QStringLiteral("import"), "film" },
        { QStringLiteral("imported"), "display" },
        { QStringLiteral("Window"), "display" },
        { std::nullopt, "display" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordingSourceSymbol(c.kind), QString::fromUtf8(c.symbol))
            << c.kind.value_or("<none>").toStdString();
}

// Owns everything a sidebar needs, with a fresh library for each test. Members are destroyed in
// reverse order, so the sidebar and browser go before the posters, pool, selection and library
// they were given; keep that order when adding a member.
class UiRecordingListTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // Dates and numbers are formatted by the default locale, which is process-wide, so it is
        // pinned to keep texts independent of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // One thread makes the posters one after another.
        pool.setMaxThreadCount(1);
    }
    // The poster cache is declared after the pool and so is destroyed before it. Waiting here lets
    // the running jobs end while the cache still exists.
    void TearDown() override { pool.waitForDone(); }

    // Saves a take stamped with the clock's current time, then moves the clock on by a minute, so
    // two calls never give the same creation time. The returned value is a copy: later renames
    // reach the library's record, not this one.
    RecordingMeta addTake(const QString &title, std::optional<QString> kind = std::nullopt)
    {
        RecordingMeta meta = take(clock.wallNow(), title);
        // 61500 ms is 1 minute and 1.5 seconds.
        meta.durationMs = 61500;
        meta.sourceKind = std::move(kind);
        library->saveMeta(meta);
        clock.advance(60s);
        return meta;
    }

    std::unique_ptr<RecordingLibrary> library = open();
    RecordingSelectionStore selection;
    QThreadPool pool;
    // Posters: a flat colour per video, made on the test's pool.
    RecordingThumbnailCache posters { { [](const QString &) {
                                           QImage image(320, 200, QImage::Format_RGB32);
                                           image.fill(QColor(40, 120, 200));
                                           return image;
                                       },
        &pool } };
    // Stands in for closing the editor. Empty unless a test sets it.
    std::function<void()> discard;
    std::unique_ptr<LibraryBrowser> browser;
    std::unique_ptr<LibrarySidebar> sidebar;
    // Set by build() and not deleted by the fixture. It is only usable while the sidebar it was
    // handed to is alive.
    RecordingListArea *area = nullptr;

    // `settle`: the events the building posted are handled before it returns.
    void build(bool settle = true)
    {
        // The browser comes first because the list area takes references to both it and the
        // sidebar. It receives the library pointer as it is now, so a test that replaces the
        // library must do so before build().
        browser = std::make_unique<LibraryBrowser>(
            LibraryBrowser::Stores { library.get(), &selection, &toasts, &clock, [this] {
                                        // Looked up when the browser calls it, not when it is
                                        // built, so a test may assign `discard` after build().
                                        if (discard)
                                            discard();
                                    } });
        LibrarySidebar::Stores stores;
        stores.library = library.get();
        stores.selectionStore = &selection;
        stores.toasts = &toasts;
        sidebar = std::make_unique<LibrarySidebar>(stores);
        area = new RecordingListArea(*browser, *sidebar, nullptr, posters);
        sidebar->setListArea(area);
        // A fixed size keeps line positions and sampled pixels the same from run to run. The
        // sidebar is shown so that the lines are laid out before tests ask for their rectangles.
        sidebar->resize(280, 560);
        sidebar->show();
        if (settle)
            QCoreApplication::processEvents();
    }
    RecordingListView &list() { return *area->list(); }
    // Goes from id to row to index to rectangle, in viewport coordinates. Ask again after a tab
    // change or an opened project, since the line may have moved.
    QRect lineOf(const QUuid &id) { return list().visualRect(list().rows().index(list().rows().rowOfTake(id))); }
    // Takes a viewport position. Events are processed afterwards because some results of a click,
    // such as a popover, may only arrive through the event loop.
    void click(const QPoint &at)
    {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    // Returns copies in the order the toast centre holds them, so the newest failure can be
    // checked by index.
    QList<app::ToastCenter::Toast> toastsOf(app::ToastCenter::Level level) const
    {
        QList<app::ToastCenter::Toast> found;
        for (const auto &toast : toasts.toasts())
            if (toast.level == level)
                found.append(toast);
        return found;
    }
};

TEST_F(UiRecordingListTest, EmptyMessagesFollowTheLibraryAndTheSearch)
{
    build();
    ASSERT_EQ(list().rows().rows().size(), 1);
    EXPECT_EQ(list().rows().rows()[0].text, QStringLiteral("No recordings yet"));
    // An empty library outranks the search: with no takes at all, "No matches" would mislead.
    sidebar->setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(list().rows().rows()[0].text, QStringLiteral("No recordings yet")) << "whatever is typed";

    // Saved while "zzz" is still the search text. No events are processed before the next check,
    // so the rows have to follow the library directly.
    const RecordingMeta demo = addTake(QStringLiteral("Demo"));
    EXPECT_EQ(list().rows().rows()[0].text, QStringLiteral("No matches"));
    sidebar->setSearchText(QString());
    ASSERT_EQ(list().rows().rowOfTake(demo.id), 0);
    EXPECT_EQ(list().rows().data(list().rows().index(0), Qt::AccessibleTextRole), QStringLiteral("Demo"))
        << "a screen reader reads the title";
}

TEST_F(UiRecordingListTest, ALibraryStillReadingItsTakesShowsNoEmptyMessage)
{
    // Written through the fixture's first library, so that the second one below finds a take on
    // disk to read.
    const RecordingMeta demo = addTake(QStringLiteral("Demo"));
    RecordingLibraryOptions options { std::nullopt, &clock, &toasts };
    options.startUp = RecordingLibraryOptions::StartUp::inBackground;
    // The new library is constructed before the old one is released, and it reads the takes in the
    // background.
    library = std::make_unique<RecordingLibrary>(options);
    // Processing events here could let the reading finish, and the loading state checked next
    // would be gone.
    build(false);
    ASSERT_TRUE(library->isLoadingTakes());
    EXPECT_TRUE(list().rows().rows().isEmpty()) << "not \"No recordings yet\" before the takes are read";
    // Up to 20 seconds, since the background start-up depends on the machine's speed.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !library->isStartingUp(); }, 20000));
    ASSERT_EQ(list().rows().rows().size(), 1);
    EXPECT_EQ(list().rows().rowOfTake(demo.id), 0);
}

TEST_F(UiRecordingListTest, OneClickSelectsAndTheButtonsFollowHoverAndPopovers)
{
    const RecordingMeta a = addTake(QStringLiteral("A"));
    const RecordingMeta b = addTake(QStringLiteral("B"));
    build();
    LibraryBrowserState &state = browser->state();

    // Aims 40 pixels left of the centre, at a part of the line where a click selects.
    click(lineOf(a.id).center() - QPoint(40, 0));
    ASSERT_TRUE(selection.selectedRecording());
    EXPECT_EQ(selection.selectedRecording()->id, a.id);

    // A to B with B's enter first: B stays hovered.
    state.updateHoveredRecording(true, a.id);
    state.updateHoveredRecording(true, b.id);
    // Enter and leave can arrive in either order. A leave therefore clears the hover only if it
    // names the line that is hovered now; otherwise this late leave from A would wipe out B.
    state.updateHoveredRecording(false, a.id);
    EXPECT_EQ(state.hoveredID(), b.id);
    state.updateHoveredRecording(false, b.id);
    EXPECT_EQ(state.hoveredID(), std::nullopt);

    // The pointer over A's line shows its buttons; its move button opens the popover,
    // which keeps the buttons while the pointer is elsewhere.
    QTest::mouseMove(list().viewport(), lineOf(a.id).center());
    EXPECT_EQ(state.hoveredID(), a.id);
    click(RecordingListView::moveButtonRect(lineOf(a.id)).center());
    EXPECT_EQ(state.movePopoverID(), a.id);
    ASSERT_NE(list().movePopover(), nullptr);
    EXPECT_EQ(list().movePopover()->width(), RowPopover::kWidth);
    // Now B is hovered, so A's buttons can only be showing because its popover is open.
    state.setHoveredID(b.id);
    EXPECT_TRUE(state.showsRowButtons(a.id));
    // The share button of A moves nothing; the move button of B moves the popover.
    state.toggleMovePopover(b.id);
    EXPECT_EQ(state.movePopoverID(), b.id);
    QCoreApplication::processEvents();
    ASSERT_NE(list().movePopover(), nullptr);
    EXPECT_EQ(list().movePopover()->recordingId(), b.id);
    EXPECT_FALSE(state.showsRowButtons(a.id));
    // Closing it clears the field.
    list().movePopover()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(state.movePopoverID(), std::nullopt);
    // A click on a button does not select.
    EXPECT_EQ(selection.selectedRecording()->id, a.id);
}

TEST_F(UiRecordingListTest, SelectedBeatsHoveredAndIndentedLinesStartFurtherRight)
{
    const RecordingMeta a = addTake(QStringLiteral("A"));
    build();
    const QRect line = lineOf(a.id);
    // 9 pixels in and 3 down lies inside the line's coloured fill but left of the thumbnail, which
    // starts at 14, so only the fill colour is sampled.
    const QPoint inFill(line.left() + 9, line.top() + 3);
    // Renders the list anew on each call, so a change of state is seen without waiting for a paint
    // event.
    const auto colourAt = [&](const QPoint &at) { return render(list()).pixelColor(at); };
    const QColor plain = colourAt(inFill);
    browser->state().setHoveredID(a.id);
    const QColor hovered = colourAt(inFill);
    selection.setSelectedRecording(a);
    // Both hovered and selected at this point. The colour must equal the one taken below with the
    // hover gone, which shows that selection wins.
    const QColor both = colourAt(inFill);
    browser->state().setHoveredID(std::nullopt);
    const QColor selected = colourAt(inFill);
    EXPECT_NE(plain, hovered);
    EXPECT_NE(hovered, selected);
    EXPECT_EQ(both, selected);

    // The thumbnail's left edge: 14 in the list, 28 inside an open project.
    const auto thumbnailLeft = [&](const QRect &row) {
        const QImage image = render(list());
        const int y = row.center().y();
        for (int x = 0; x < row.width(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(image.pixel(2, y)) - 20)
                return x;
        return -1;
    };
    // Removes the selection fill, whose edge could otherwise be taken for the thumbnail's.
    selection.clearSelection();
    const int plainLeft = thumbnailLeft(line);
    const Project project = library->createProject(QStringLiteral("P"));
    library->moveRecording(a.id, project.id);
    browser->state().expandProject(project.id);
    sidebar->selectSidebarTab(SidebarTab::projects);
    // Opening a project is animated. The indented line is measured only once openness reaches 1.0,
    // when it is at its final place.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return list().openness(project.id) >= 1.0; }, 2000));
    QCoreApplication::processEvents();
    // The rectangle is fetched again because the line now sits below the project headers.
    const int indentedLeft = thumbnailLeft(lineOf(a.id));
    EXPECT_EQ(indentedLeft - plainLeft, 14) << plainLeft;
}

TEST_F(UiRecordingListTest, TheStatusLineFollowsTheRecorder)
{
    using State = capture::ScreenRecorder::State;
    build();
    // Visibility and text are separate columns because they do not always go together: a finished
    // recording keeps the line up with no word, while idle and failed hide it.
    const struct {
        State state;
        bool shown;
        const char *word;
    } cases[] = {
        { State::idle(), false, "" },
        { State::starting(), true, "STARTING" },
        { State::recording(), true, "REC" },
        { State::stopping(), true, "FINALIZING" },
        { State::finished(take(clock.wallNow())), true, "" },
        { State::failed(QStringLiteral("no display")), false, "" },
    };
    for (const auto &c : cases) {
        area->setRecorderState(c.state);
        QCoreApplication::processEvents();
        EXPECT_EQ(area->isStatusShown(), c.shown) << int(c.state.kind);
        EXPECT_EQ(area->statusText(), QString::fromUtf8(c.word)) << int(c.state.kind);
        // The dot pulses only while it is on screen.
        EXPECT_EQ(area->statusDot()->isPulsing(), c.shown) << int(c.state.kind);
    }
}

TEST_F(UiRecordingListTest, TheMenuFilesRenamesDuplicatesAndAsksBeforeDeleting)
{
    RecordingMeta filed = addTake(QStringLiteral("Filed"));
    RecordingMeta untitled = take(clock.wallNow());
    library->saveMeta(untitled);
    // An empty title is not the same as no title: the rename field treats the two differently
    // further down.
    RecordingMeta blank = take(clock.wallNow(), QString());
    library->saveMeta(blank);
    build();

    // With no project at all, "New Project…" stands alone.
    library->deleteProject(library->screenshotsProject().id);
    {
        // A menu made with no parent belongs to the caller, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(filed, nullptr));
        EXPECT_EQ(menuTexts(*menu),
            (QStringList { "Rename…", "--", "Duplicate", "Move to Project", "--", "Share", "--", "Delete…" }));
        // The take is in no project, so there is no "Remove from Project" either.
        EXPECT_EQ(menuTexts(*submenu(*menu, "Move to Project")), QStringList { "New Project…" });
    }

    // A take in two projects: the chosen one keeps it, alone; the project opens.
    const Project a = library->createProject(QStringLiteral("A"));
    const Project b = library->createProject(QStringLiteral("B"));
    // Puts the same take into both projects by replacing the whole list. Index 0 is A and index 1
    // is B, in the order they were created.
    QList<Project> edited = library->projects();
    edited[0].recordingIDs = { filed.id };
    edited[1].recordingIDs = { filed.id };
    library->setProjects(edited);
    {
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(filed, nullptr));
        QMenu *move = submenu(*menu, "Move to Project");
        EXPECT_EQ(menuTexts(*move), (QStringList { "New Project…", "--", "A", "B", "--", "Remove from Project" }));
        item(*move, "B")->trigger();
    }
    EXPECT_TRUE(library->projects()[0].recordingIDs.isEmpty());
    EXPECT_EQ(library->projects()[1].recordingIDs, QList<QUuid> { filed.id });
    EXPECT_TRUE(browser->state().isProjectExpanded(b.id));
    {
        // This take is in neither project, so the list ends after the names, without the last
        // separator and the remove entry.
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(untitled, nullptr));
        EXPECT_EQ(menuTexts(*submenu(*menu, "Move to Project")), (QStringList { "New Project…", "--", "A", "B" }));
        // The spy must exist before the entry is triggered, or the signal would be missed.
        QSignalSpy sheet(browser.get(), &LibraryBrowser::newProjectSheetRequested);
        item(*submenu(*menu, "Move to Project"), "New Project…")->trigger();
        EXPECT_EQ(sheet.count(), 1);
    }
    EXPECT_EQ(a.name, QStringLiteral("A"));

    // "Rename…" starts with the date for no title, and empty for an empty one.
    browser->beginRename(untitled);
    EXPECT_EQ(browser->renameDraft(), abbreviatedDateTimeText(untitled.createdAt));
    browser->cancelRecordingRename();
    browser->beginRename(blank);
    auto *field = browser->openAlert()->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString());
    // With an empty field the placeholder is what the user sees.
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Title"));
    browser->cancelRecordingRename();

    // Duplicate: a " copy" in no project.
    clock.advance(60s);
    {
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(filed, nullptr));
        item(*menu, "Duplicate")->trigger();
    }
    // Duplicating finishes later. Three saved takes and one copy make 4.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return library->recordings().size() == 4; }));
    const RecordingMeta copy = library->recordings().first();
    EXPECT_EQ(copy.sourceTitle, QStringLiteral("Filed copy"));
    // The original is in B by now, so this shows that membership is not copied along.
    EXPECT_FALSE(browser->currentProject(copy.id));

    // Delete… asks first; Cancel keeps everything.
    {
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(filed, nullptr));
        item(*menu, "Delete…")->trigger();
    }
    // The delete question is a message box, unlike the rename alert with its text field.
    auto *box = qobject_cast<QMessageBox *>(browser->openAlert());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete recording?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("This recording will be permanently removed."));
    EXPECT_NE(box->defaultButton()->text(), QStringLiteral("Delete")) << "Return never deletes";
    EXPECT_TRUE(QFileInfo::exists(folderOf(filed)));
    // Clicks whichever button Return would press, which stands for cancelling.
    box->defaultButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(folderOf(filed)));
    EXPECT_FALSE(browser->pendingDelete());
    EXPECT_TRUE(library->recording(filed.id));
}

TEST_F(UiRecordingListTest, DeletingTheOpenTakeClosesItsEditorFirst)
{
    const RecordingMeta open = addTake(QStringLiteral("Open"));
    const RecordingMeta other = addTake(QStringLiteral("Other"));
    build();
    bool folderWasThere = false;
    bool selectedThen = false;
    // Records what is true at the moment the browser calls back: whether the take's files still
    // exist and whether a take is still selected.
    discard = [&] {
        folderWasThere = QFileInfo::exists(folderOf(open));
        selectedThen = selection.selectedRecording().has_value();
    };

    // Another take goes; the selection stays.
    selection.setSelectedRecording(open);
    browser->requestDelete(other);
    browser->openAlert()->findChild<QPushButton *>(QStringLiteral("library.deleteButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(folderOf(other)));
    EXPECT_EQ(selection.selectedRecording()->id, open.id);
    // The open take's folder exists throughout this part, so the flag would be true had the
    // callback run. False means that deleting another take leaves the editor alone.
    EXPECT_FALSE(folderWasThere);

    // The order under test is: callback first, with files and selection intact, then the files go
    // and the selection is cleared.
    browser->requestDelete(open);
    browser->openAlert()->findChild<QPushButton *>(QStringLiteral("library.deleteButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(folderWasThere) << "the editor closes before the files go";
    EXPECT_TRUE(selectedThen);
    EXPECT_FALSE(selection.selectedRecording());
    EXPECT_FALSE(QFileInfo::exists(folderOf(open)));
    EXPECT_TRUE(toastsOf(app::ToastCenter::Level::error).isEmpty());
}

TEST_F(UiRecordingListTest, RenamingKeepsTheSelectionAndReportsFailures)
{
    const RecordingMeta meta = addTake(QStringLiteral("Before"));
    build();
    selection.setSelectedRecording(meta);

    browser->beginRename(meta);
    auto *field = browser->openAlert()->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    // The spaces around the title are there to be trimmed; the saved title is "After".
    field->setText(QStringLiteral("  After "));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->renamingMeta());
    EXPECT_EQ(library->recording(meta.id)->sourceTitle, QStringLiteral("After"));
    ASSERT_TRUE(selection.selectedRecording());
    // The selection holds its own record, so it has to be updated along with the library.
    EXPECT_EQ(selection.selectedRecording()->sourceTitle, QStringLiteral("After"));
    // Checks the file too, since a rename that only changed memory would be lost at the next
    // start.
    EXPECT_TRUE(readAll(folderOf(meta) + QStringLiteral("/meta.json")).contains("After"));

    // A blank title removes it.
    browser->beginRename(*library->recording(meta.id));
    browser->setRenameDraft(QStringLiteral(" \t"));
    browser->saveRecordingRename();
    // No title at all rather than an empty one, so the date can stand in for it.
    EXPECT_EQ(library->recording(meta.id)->sourceTitle, std::nullopt);

    // A record that cannot be written says so.
    const ombrix::test::ReadOnlyFolder locked(folderOf(meta));
    // Where the folder cannot be locked, the writes below would succeed and prove nothing. The
    // checks above have already run by then.
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    browser->beginRename(*library->recording(meta.id));
    browser->setRenameDraft(QStringLiteral("Never"));
    browser->saveRecordingRename();
    const auto errors = toastsOf(app::ToastCenter::Level::error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, QStringLiteral("Couldn't rename recording"));
    EXPECT_FALSE(errors[0].detail.value_or(QString()).isEmpty());

    // And a delete that cannot remove the folder.
    browser->requestDelete(meta);
    browser->confirmDeleteRecording();
    const auto more = toastsOf(app::ToastCenter::Level::error);
    // Toasts add up within a test: the rename failure is at index 0 and the delete failure at
    // index 1.
    ASSERT_EQ(more.size(), 2);
    EXPECT_EQ(more[1].title, QStringLiteral("Couldn't delete recording"));
    // A failed delete must keep the take in the library, as its files are still there.
    EXPECT_TRUE(library->recording(meta.id));
}

TEST_F(UiRecordingListTest, AFailedDuplicateIsReported)
{
    RecordingMeta meta = addTake(QStringLiteral("Tour"));
    build();
    // A record the file cannot hold.
    meta.facePIPCornerRadius = std::numeric_limits<double>::quiet_NaN();
    // Blocks until the duplication has ended, so the toast and the list can be checked at once.
    ombrix::waitFor(browser->duplicateRecording(meta));
    const auto errors = toastsOf(app::ToastCenter::Level::error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, QStringLiteral("Couldn't duplicate recording"));
    // Only the original remains: a failed copy leaves no entry behind.
    EXPECT_EQ(library->recordings().size(), 1);
}

TEST_F(UiRecordingListTest, ScreenshotRenames)
{
    build();
    const QString folder = home.path() + QStringLiteral("/Pictures/Ombrix Screenshots/Screenshots");
    // A result of nullopt means that no rename takes place. " Demo: take/2 " is trimmed, ":" and
    // "/" each become "-", and the old ending is added, giving "Demo- take-2.png". The old ending
    // is kept even when the draft brings its own, so "b.jpg" becomes "b.jpg.png", while "plain"
    // has none to add. Leading dots are dropped, which leaves nothing of "...".
    const struct {
        const char *file;
        const char *draft;
        std::optional<const char *> result;
    } cases[] = {
        { "Shot 1.png", " Demo: take/2 ", "Demo- take-2.png" }, { "a.png", "b.jpg", "b.jpg.png" },
        { "plain", "other", "other" }, { "c.png", "..hidden", "hidden.png" },
        { "d.png", "  d ", std::nullopt }, // unchanged
        { "e.png", "   ", std::nullopt }, { "f.png", "...", std::nullopt },
        { "Case.png", "case", "case.png" }, // a real rename where letter case counts
    };
    for (const auto &c : cases) {
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.file);
        writeFile(path, "png");
        // Starts the list with the old path, so that its replacement by the new one can be seen.
        browser->state().setScreenshotPaths({ path });
        // Made anew for each case, so the count starts at zero although the event hub is shared.
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
        const std::optional<QString> moved = browser->renameScreenshot(path, QString::fromUtf8(c.draft));
        // A draft that changes nothing or leaves no name is ignored quietly: the file stays and no
        // notification goes out.
        if (!c.result) {
            EXPECT_FALSE(moved) << c.draft;
            EXPECT_TRUE(QFileInfo::exists(path)) << c.draft;
            EXPECT_EQ(posted.count(), 0) << c.draft;
            continue;
        }
        const QString target = folder + QLatin1Char('/') + QString::fromUtf8(*c.result);
        EXPECT_EQ(moved, target) << c.draft;
        EXPECT_TRUE(QFileInfo::exists(target)) << c.draft;
        // The list holds the new name, also once the refresh the notification starts has
        // read the folder again.
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return !browser->screenshots().isRefreshing(); }));
        // Only .png files are listed. "other" is renamed on disk but is gone from the list after
        // the refresh.
        const bool listable = target.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
        EXPECT_EQ(browser->state().screenshotPaths().contains(target), listable) << c.draft;
        EXPECT_FALSE(browser->state().screenshotPaths().contains(path)) << c.draft;
        ASSERT_EQ(posted.count(), 1) << c.draft;
        EXPECT_EQ(posted[0][0].toString(), capture::ScreenshotService::kScreenshotsDidChangeNotification);
    }
    // Neither the renames nor the ignored drafts above show a toast.
    EXPECT_TRUE(toasts.toasts().isEmpty());

    // A name in use warns and moves nothing.
    writeFile(folder + QStringLiteral("/x.png"), "x");
    writeFile(folder + QStringLiteral("/y.png"), "y");
    EXPECT_FALSE(browser->renameScreenshot(folder + QStringLiteral("/x.png"), QStringLiteral("y")));
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts()[0].title, QStringLiteral("Name already in use"));
    EXPECT_EQ(toasts.toasts()[0].detail, QStringLiteral("A screenshot named \"y.png\" already exists."));
    EXPECT_EQ(readAll(folder + QStringLiteral("/y.png")), QByteArray("y"));

    // Through the alert, in a folder that refuses the move.
    const ombrix::test::ReadOnlyFolder locked(folder);
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    browser->beginScreenshotRename(folder + QStringLiteral("/x.png"));
    auto *field = browser->openAlert()->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    // The field offers the name without its ending, which the rename adds back.
    EXPECT_EQ(field->text(), QStringLiteral("x"));
    EXPECT_EQ(browser->openAlert()->windowTitle(), QStringLiteral("Rename screenshot"));
    field->setText(QStringLiteral("z"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->renamingScreenshotPath());
    // The first toast is still the one about the name in use.
    ASSERT_EQ(toasts.toasts().size(), 2);
    EXPECT_EQ(toasts.toasts()[1].title, QStringLiteral("Rename failed"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/x.png")));
}

TEST_F(UiRecordingListTest, ADamagedTakeSaysSoWhereItsLengthStandsAndGetsNoPoster)
{
    const RecordingMeta plain = addTake(QStringLiteral("Plain"));
    const RecordingMeta damaged = addTake(QStringLiteral("Linked out"));
    // The target exists, so the take counts as damaged because its movie is a link, not because
    // the link leads nowhere.
    writeFile(home.path() + QStringLiteral("/elsewhere.mp4"), "the user's own file");
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/elsewhere.mp4"), library->screenMoviePath(damaged)));
    // The link was made behind the library's back, so the takes have to be read again before the
    // list is built.
    library->reload();
    build();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return list().hasPosterFor(list().videoPathOf(plain)); }));
    // Once the plain take has its poster, the remaining jobs are run out and their results
    // delivered. Only then does a missing poster mean that none was made, rather than that it is
    // late.
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(list().hasPosterFor(list().videoPathOf(damaged)));
    // Sends the tooltip request directly, with both local and global positions, instead of resting
    // the pointer and waiting for the delay.
    QHelpEvent help(
        QEvent::ToolTip, lineOf(damaged.id).center(), list().viewport()->mapToGlobal(lineOf(damaged.id).center()));
    QCoreApplication::sendEvent(list().viewport(), &help);
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("Damaged: "))) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("screen.mp4"))) << QToolTip::text().toStdString();
    ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-list-damaged-take"));
}

// Produces pictures to look at, in both appearances, and runs only when an output folder is set.
TEST_F(UiRecordingListTest, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    addTake(QStringLiteral("Product tour of the new onboarding flow"), QStringLiteral("window"));
    addTake(QStringLiteral("Checkout bug"), QStringLiteral("application"));
    RecordingMeta selected = addTake(QStringLiteral("Imported clip"), QStringLiteral("import"));
    const RecordingMeta hovered = addTake(QStringLiteral("Display take"));
    RecordingMeta untitled = take(clock.wallNow());
    // 3725000 ms is 1 hour, 2 minutes and 5 seconds, a length that needs an hours part.
    untitled.durationMs = 3725000;
    library->saveMeta(untitled);
    clock.advance(3h);
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before build(), so that the widgets are created under the appearance they are
        // pictured in.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        build();
        sidebar->setPalette(app::KovaTheme::widgetPalette(appearance));
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-list-rest-") + suffix);
        selection.setSelectedRecording(selected);
        browser->state().setHoveredID(hovered.id);
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-list-hover-selected-") + suffix);
        // Posters arrive from the pool, so the picture that is meant to show them has to wait.
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return list().hasPosterFor(list().videoPathOf(hovered)); }));
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-list-posters-") + suffix);
        browser->beginRename(selected);
        ombrix::test::saveScreenshot(browser->openAlert(), QStringLiteral("library-rename-alert-") + suffix);
        browser->cancelRecordingRename();
        browser->requestDelete(selected);
        ombrix::test::saveScreenshot(browser->openAlert(), QStringLiteral("library-delete-alert-") + suffix);
        browser->cancelDeleteRecording();
        // Clears the pointer before the sidebar goes, and drops the sidebar before the browser it
        // works with. The next round then builds both again with nothing selected.
        area = nullptr;
        sidebar.reset();
        browser.reset();
        selection.clearSelection();
    }
    // The override is process-wide, so it is lifted for the tests that follow.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

} // namespace ombrix::library::test
