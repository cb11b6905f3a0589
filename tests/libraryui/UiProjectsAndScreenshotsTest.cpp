/*
 * Tests projects, the move and share popovers and the screenshot shelf on a real library in a
 * temporary home. Each test fills the library and calls build, which connects browser, sidebar and
 * list area and waits for the first reading of the screenshots folder. Actions go in through the
 * browser's state, menus, popovers or drag events. Results are read from the library, the list's
 * rows and the toasts. Changes to the state often reach the widgets on the next turn of the event
 * loop, which is why many steps handle events before they look.
 */
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryPopovers.h"
#include "library/ui/LibraryRows.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "library/ui/ScreenshotShelf.h"

#include "capture/ScreenshotService.h"
#include "editor/state/EditorState.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "library/LibraryTestSupport.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "services/KovaTheme.h"

#include "ReadOnlyFolder.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

namespace ombrix::test {
// Declared by hand in place of a header, so the namespace and the parameters must match the
// definition or the program won't link.
void saveScreenshot(QWidget *widget, const QString &name);
}

namespace ombrix::library::test {

using namespace std::chrono_literals;

namespace {

// Turns a popover into one string per line for comparison: a row as symbol, colon and title, with
// " (off)" when disabled; a divider as "--"; a label as its text. A folder row titled A becomes
// "folder:A", and a row without a symbol starts with the colon.
QStringList rowTitles(QWidget *popover)
{
    QStringList out;
    // Direct children only: a label nested inside a row would otherwise be listed a second time.
    const auto children = popover->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (auto *row = qobject_cast<PopoverRow *>(child))
            out << row->look().symbol + QLatin1Char(':') + row->look().title + (row->isEnabled() ? "" : " (off)");
        else if (child->objectName() == QLatin1String("library.popoverDivider"))
            out << QStringLiteral("--");
        else if (auto *label = qobject_cast<QLabel *>(child))
            out << label->text();
    }
    return out;
}

// Gives the first row with exactly this title, or null. Callers use the result at once, so the
// title must be one the popover shows.
PopoverRow *rowTitled(QWidget *popover, const QString &title)
{
    for (PopoverRow *row : popover->findChildren<PopoverRow *>())
        if (row->look().title == title)
            return row;
    return nullptr;
}

} // namespace

class UiProjectsTest : public LibraryTest {
protected:
    // One worker loads the posters, and TearDown waits for it before the members it uses are
    // destroyed.
    void SetUp() override { pool.setMaxThreadCount(1); }
    void TearDown() override { pool.waitForDone(); }

    RecordingMeta addTake(const QString &title)
    {
        RecordingMeta meta = take(clock.wallNow(), title);
        library->saveMeta(meta);
        // A minute between takes gives each its own start time.
        clock.advance(60s);
        return meta;
    }
    QString picturesFolder() const { return home.path() + QStringLiteral("/Pictures/Ombrix Screenshots/Screenshots"); }

    std::unique_ptr<RecordingLibrary> library = open();
    RecordingSelectionStore selection;
    QThreadPool pool;
    // The loader returns an empty image, so no test here depends on a real thumbnail.
    RecordingThumbnailCache posters { { [](const QString &) { return QImage(); }, &pool } };
    // Has to be set before build, which copies it into the browser's stores; left empty, the
    // stores keep their own default.
    std::function<QCoro::Task<agent::AgentExport::PreparedState>(RecordingMeta)> prepare;
    std::unique_ptr<LibraryBrowser> browser;
    std::unique_ptr<LibrarySidebar> sidebar;
    RecordingListArea *area = nullptr;

    void build()
    {
        LibraryBrowser::Stores stores { library.get(), &selection, &toasts, &clock };
        stores.screenshotsFolder = picturesFolder();
        if (prepare)
            stores.editorStateForExport = prepare;
        // The browser comes first, then the sidebar, because the list area takes references to
        // both.
        browser = std::make_unique<LibraryBrowser>(stores);
        sidebar = std::make_unique<LibrarySidebar>(LibrarySidebar::Stores { library.get(), &selection });
        area = new RecordingListArea(*browser, *sidebar, nullptr, posters);
        sidebar->setListArea(area);
        sidebar->resize(280, 560);
        sidebar->show();
        // Waits for the shelf's first pass, so that a late result can't change the rows in the
        // middle of a test.
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return !browser->screenshots().isRefreshing(); }));
    }
    RecordingListView &list() { return *area->list(); }
    // Gives -1 when the project has no header in the list, which the delete tests use as proof
    // that it is gone.
    int headerRow(const QUuid &projectId)
    {
        const auto &rows = list().rows().rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].kind == LibraryRowKind::projectHeader && rows[i].project().id == projectId)
                return int(i);
        return -1;
    }
    QPoint headerCentre(const QUuid &projectId)
    {
        // The project must have a header at this time, or the index is built from -1 and the point
        // means nothing.
        return list().visualRect(list().rows().index(headerRow(projectId))).center();
    }
    // A drag of `text` entering the list at `from`, moving to `to` and dropped there.
    void dragAndDrop(const QString &text, const QPoint &from, const QPoint &to)
    {
        // The three events keep a pointer to this object, so it has to live until the drop is
        // handled.
        QMimeData mime;
        mime.setText(text);
        QDragEnterEvent enter(from, Qt::MoveAction, &mime, Qt::LeftButton, {});
        // Item views receive drag events on their viewport, so the events are sent there and not
        // to the list itself.
        QCoreApplication::sendEvent(list().viewport(), &enter);
        QDragMoveEvent move(to, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &move);
        QDropEvent drop(to, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &drop);
        QCoreApplication::processEvents();
    }
};

TEST_F(UiProjectsTest, TheSheetCreatesAProjectLastAndOpen)
{
    build();
    sidebar->selectSidebarTab(SidebarTab::projects);
    browser->openNewProjectSheet();
    auto *sheet = qobject_cast<QDialog *>(browser->openAlert());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 340);
    auto *field = sheet->findChild<QLineEdit *>();
    QPushButton *create = nullptr;
    // The button is found by its text; if there is none, create stays null and the check after the
    // loop ends the test.
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Create"))
            create = button;
    ASSERT_TRUE(field && create);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Project name"));
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(create->isEnabled());
    // Return must respect the disabled button and not slip past it.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "a blank name keeps the sheet";
    const qsizetype before = library->projects().size();
    // The outer blanks go and the double one inside stays, so the stored name is "Launch  video".
    field->setText(QStringLiteral("  Launch  video "));
    EXPECT_TRUE(create->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->openAlert());
    ASSERT_EQ(library->projects().size(), before + 1);
    const Project created = library->projects().last();
    EXPECT_EQ(created.name, QStringLiteral("Launch  video"));
    EXPECT_TRUE(browser->state().isProjectExpanded(created.id));
    const auto &rows = list().rows().rows();
    ASSERT_GE(rows.size(), 2);
    // The new project is last and open but empty, so the list ends with its hint line, and the row
    // before that is its header with a count of 0.
    EXPECT_EQ(rows.last().kind, LibraryRowKind::projectHint);
    EXPECT_EQ(rows.last().text, QStringLiteral("Drop a recording here"));
    EXPECT_EQ(rows[rows.size() - 2].count, 0);
    // The same name twice is allowed.
    EXPECT_TRUE(browser->createProjectFromSheet(QStringLiteral("Launch  video")));
    // Both creations count, since a project is told apart by its id and not by its name.
    EXPECT_EQ(library->projects().size(), before + 2);
}

TEST_F(UiProjectsTest, RenameInPlaceAndDeleteAfterAsking)
{
    const RecordingMeta meta = addTake(QStringLiteral("Filed"));
    const Project project = library->createProject(QStringLiteral("Old"));
    library->moveRecording(meta.id, project.id);
    build();
    sidebar->selectSidebarTab(SidebarTab::projects);

    {
        // The menu is made without a parent, so the test owns it and frees it at the end of the
        // block.
        std::unique_ptr<QMenu> menu(browser->projectMenu(project, nullptr));
        QStringList items;
        for (QAction *action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("--") : action->text());
        EXPECT_EQ(items, (QStringList { "Rename…", "--", "Delete Project" }));
        menu->actions().first()->trigger();
    }
    // The menu action only marks the project as being renamed; the field is there after the events
    // have run.
    QCoreApplication::processEvents();
    QLineEdit *field = list().projectRenameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Old"));
    field->setText(QStringLiteral("  \t"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(library->projects().last().name, QStringLiteral("Old")) << "a blank name changes nothing";
    // Ending with a blank name still leaves rename mode, and the field goes away with it.
    EXPECT_FALSE(browser->state().renamingProjectID());
    EXPECT_EQ(list().projectRenameField(), nullptr);

    // Takes the project from the library again, because the local copy is a snapshot from before
    // the edits.
    browser->beginProjectRename(library->projects().last());
    QCoreApplication::processEvents();
    list().projectRenameField()->setText(QStringLiteral(" New "));
    QTest::keyClick(list().projectRenameField(), Qt::Key_Return);
    EXPECT_EQ(library->projects().last().name, QStringLiteral("New"));

    // Delete asks first; Return picks Cancel; Delete leaves the take unfiled.
    browser->requestProjectDelete(library->projects().last());
    auto *box = qobject_cast<QMessageBox *>(browser->openAlert());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete \"New\"?"));
    EXPECT_EQ(
        box->informativeText(), QStringLiteral("Recordings inside will become unfiled. The video files are kept."));
    // The default button is the one Return presses, so a hasty Return deletes nothing.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    box->findChild<QPushButton *>(QStringLiteral("library.deleteButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(headerRow(project.id), -1);
    // The take belongs to no project any more but is still in the library.
    EXPECT_FALSE(browser->currentProject(meta.id));
    EXPECT_TRUE(library->recording(meta.id));
    // Compares the file with a fresh encoding of the list in memory, which shows that the deletion
    // was written out and not just displayed.
    EXPECT_EQ(readAll(projectsFile()), LibraryJson::encode(library->projects()));

    // A folder that refuses the save: the deletion warns and stays in the list.
    const Project other = library->createProject(QStringLiteral("Other"));
    const ombrix::test::ReadOnlyFolder locked(appFolder());
    // Folder permissions may not bind, for example when the tests run as root; then the save would
    // succeed and the rest would have nothing to show.
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    browser->requestProjectDelete(other);
    browser->confirmProjectDelete();
    // The header leaves the list although the file could not be written; the warning tells the
    // user about the save.
    EXPECT_EQ(headerRow(other.id), -1);
    ASSERT_FALSE(toasts.toasts().isEmpty());
    EXPECT_EQ(toasts.toasts().last().level, app::ToastCenter::Level::warning);
}

TEST_F(UiProjectsTest, NamesShowAsTypedInTheMoveMenuAndTheDeleteAlert)
{
    const RecordingMeta meta = addTake(QStringLiteral("Filed"));
    build();
    // In menu texts Qt reads & as a shortcut marker, and labels may take tags for rich text. These
    // names contain both, doubled ampersands and a link included.
    for (const QString &name : { QStringLiteral("R&D"), QStringLiteral("<b>Launch</b> & <i>video</i>"),
             QStringLiteral("Q&&A <a href=\"https://x.example\">x</a>") }) {
        SCOPED_TRACE(name.toStdString());
        const Project project = library->createProject(name);
        {
            std::unique_ptr<QMenu> menu(browser->recordingContextMenu(meta, nullptr));
            QMenu *move = nullptr;
            for (QAction *action : menu->actions())
                if (action->menu() && action->text() == QLatin1String("Move to Project"))
                    move = action->menu();
            ASSERT_NE(move, nullptr);
            // What the menu shows: the text with its mnemonic markers taken out.
            QStringList shown;
            for (QAction *action : move->actions())
                shown << action->iconText();
            // For "R&D" the menu text has to be escaped as "R&&D"; with the markers taken out it
            // reads "R&D" again. Unescaped, the ampersand would vanish and the name would not
            // match.
            EXPECT_TRUE(shown.contains(name)) << shown.join(QLatin1Char('|')).toStdString();
        }
        browser->requestProjectDelete(project);
        auto *box = qobject_cast<QMessageBox *>(browser->openAlert());
        ASSERT_NE(box, nullptr);
        // These are the names QMessageBox gives its own two labels. Both must be plain text, or a
        // project name with tags would be shown formatted.
        for (const char *label : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
            auto *text = box->findChild<QLabel *>(QLatin1String(label));
            ASSERT_NE(text, nullptr) << label;
            EXPECT_EQ(text->textFormat(), Qt::PlainText) << label;
        }
        EXPECT_EQ(box->text(), QStringLiteral("Delete \"%1\"?").arg(name));
        if (name.startsWith(QLatin1Char('<'))) {
            box->show();
            QCoreApplication::processEvents();
            ombrix::test::saveScreenshot(box, QStringLiteral("library-delete-project-markup-name"));
        }
        // Dismisses the question, so that the next name gets a box of its own.
        browser->cancelProjectDelete();
    }
}

TEST_F(UiProjectsTest, DropsFileEveryListedTakeAndIgnoreTheRest)
{
    const RecordingMeta a = addTake(QStringLiteral("A"));
    const RecordingMeta b = addTake(QStringLiteral("B"));
    const RecordingMeta c = addTake(QStringLiteral("C"));
    const Project first = library->createProject(QStringLiteral("First"));
    const Project second = library->createProject(QStringLiteral("Second"));
    library->moveRecording(c.id, first.id);
    build();
    sidebar->selectSidebarTab(SidebarTab::projects);
    LibraryBrowserState &state = browser->state();

    // A to B with B's enter first keeps B lit.
    state.setDropTargeted(first.id, true);
    state.setDropTargeted(second.id, true);
    state.setDropTargeted(first.id, false);
    // The late leave of First must not clear the highlight, because Second has taken it over in
    // the meantime.
    EXPECT_EQ(state.dropTargetProjectID(), second.id);
    state.setDropTargetProjectID(std::nullopt);

    // Text that is no take's id changes nothing and leaves no highlight.
    const QString ghost = json::uuidString(QUuid::createUuid());
    const QList<Project> before = library->projects();
    // The first line is a well-formed id of no take, the second is no id, and the third is a real
    // take's id in braces. The braced form is not accepted, so nothing is moved even though the
    // take exists.
    dragAndDrop(ghost + QStringLiteral("\nhello\n{") + json::uuidString(a.id) + QStringLiteral("}"),
        headerCentre(first.id), headerCentre(second.id));
    EXPECT_EQ(library->projects(), before);
    EXPECT_FALSE(state.dropTargetProjectID());
    EXPECT_FALSE(state.isProjectExpanded(second.id));

    // Three lines, one in lower case: all three filed, in order, and the project opens.
    dragAndDrop(json::uuidString(a.id) + QStringLiteral("\r\n") + json::uuidString(b.id).toLower()
            + QStringLiteral("\n") + json::uuidString(c.id),
        headerCentre(first.id), headerCentre(second.id));
    // The ids are separated once by \r\n and once by \n, and both must split. The order is that of
    // the dropped text, and C comes over from First although it was filed there.
    EXPECT_EQ(library->projects().last().recordingIDs, (QList<QUuid> { a.id, b.id, c.id }));
    EXPECT_TRUE(library->projects()[library->projects().size() - 2].recordingIDs.isEmpty()) << "c left First";
    EXPECT_TRUE(state.isProjectExpanded(second.id));
    EXPECT_FALSE(state.dropTargetProjectID());

    // A ghost id already in the file stays there but is not counted.
    QList<Project> edited = library->projects();
    edited.last().recordingIDs.append(QUuid::createUuid());
    library->setProjects(edited);
    // The file holds four ids but only three belong to takes, so the header shows 3 and the
    // unknown id is kept.
    EXPECT_EQ(list().rows().rows()[headerRow(second.id)].count, 3);
    EXPECT_EQ(library->projects().last().recordingIDs.size(), 4);
}

TEST_F(UiProjectsTest, TheMovePopover)
{
    const RecordingMeta meta = addTake(QStringLiteral("Take"));
    // A library starts with a Screenshots project; without it the popover has no project to list
    // and shows its empty text.
    library->deleteProject(library->screenshotsProject().id);
    build();
    const auto open = [&]() -> RowPopover * {
        // Clearing the id first makes the next line a real change even if the popover is already
        // open for this take. The popover is fetched anew each time, so pointers from an earlier
        // opening are not used again.
        browser->state().setMovePopoverID(std::nullopt);
        browser->state().setMovePopoverID(meta.id);
        QCoreApplication::processEvents();
        return list().movePopover();
    };

    RowPopover *popover = open();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(rowTitles(popover), (QStringList { "No projects yet", "plus:New Project…" }));
    QSignalSpy sheet(browser.get(), &LibraryBrowser::newProjectSheetRequested);
    rowTitled(popover, QStringLiteral("New Project…"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.count(), 1);
    EXPECT_FALSE(browser->state().movePopoverID()) << "closed before the sheet";
    // Closes the sheet that the row opened, so it is not in the way of the next popover.
    browser->openAlert()->close();

    const Project a = library->createProject(QStringLiteral("A"));
    const Project b = library->createProject(QStringLiteral("B"));
    popover = open();
    EXPECT_EQ(rowTitles(popover), (QStringList { "folder:A", "folder:B", "--", "plus:New Project…" }));

    // In both: the checkmark on the first only, and Remove takes it out of both.
    QList<Project> edited = library->projects();
    // Written straight into the list, because filing through the library takes a recording out of
    // its old project and could not put it in two.
    edited[0].recordingIDs = { meta.id };
    edited[1].recordingIDs = { meta.id };
    library->setProjects(edited);
    popover = open();
    EXPECT_EQ(rowTitles(popover),
        (QStringList { "checkmark.circle.fill:A", "folder:B", "--", "xmark.circle:Remove from Project", "--",
            "plus:New Project…" }));
    rowTitled(popover, QStringLiteral("B"))->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->state().movePopoverID());
    // Choosing B removes the take from A as well, which ends the double filing; only B is opened.
    EXPECT_TRUE(library->projects()[0].recordingIDs.isEmpty());
    EXPECT_EQ(library->projects()[1].recordingIDs, QList<QUuid> { meta.id });
    EXPECT_TRUE(browser->state().isProjectExpanded(b.id));
    EXPECT_FALSE(browser->state().isProjectExpanded(a.id));

    // The project that holds it: it stays, at the end.
    edited = library->projects();
    edited[1].recordingIDs = { meta.id, QUuid::createUuid() };
    library->setProjects(edited);
    popover = open();
    rowTitled(popover, QStringLiteral("B"))->click();
    // The list was {take, unknown id}. Choosing B again moves the take behind the unknown id and
    // does not remove it, although the take was already there.
    EXPECT_EQ(library->projects()[1].recordingIDs.last(), meta.id);
    popover = open();
    rowTitled(popover, QStringLiteral("Remove from Project"))->click();
    QCoreApplication::processEvents();
    // After Remove the take is in no project; the ghost id does not matter here.
    EXPECT_FALSE(browser->currentProject(meta.id));
    EXPECT_FALSE(browser->state().movePopoverID());
}

TEST_F(UiProjectsTest, TheShareListsOfferEmailAndComingSoonPlatforms)
{
    const RecordingMeta meta = addTake(QStringLiteral("Take"));
    QList<QUuid> asked;
    // Notes who was asked and returns an empty state at once, so the send path runs without a
    // movie or an export. It captures a local list by reference, so it must not be called after
    // this test's body ends.
    prepare = [&asked](RecordingMeta take) -> QCoro::Task<agent::AgentExport::PreparedState> {
        asked.append(take.id);
        co_return agent::AgentExport::PreparedState {}; // the video is missing
    };
    build();
    {
        std::unique_ptr<QMenu> menu(browser->recordingContextMenu(meta, nullptr));
        QMenu *share = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QLatin1String("Share"))
                share = action->menu();
        ASSERT_NE(share, nullptr);
        QStringList items;
        for (QAction *action : share->actions())
            items << (action->isSeparator() ? QStringLiteral("--")
                                            : action->text() + (action->isEnabled() ? "" : " (off)"));
        // The menu says "coming soon" in the text of each platform, while the popover below has
        // the bare names; in both they are disabled.
        EXPECT_EQ(items,
            (QStringList { "Send via Email", "--", "X / Twitter (coming soon) (off)", "LinkedIn (coming soon) (off)",
                "YouTube (coming soon) (off)", "Notion (coming soon) (off)" }));
    }

    browser->state().setSharePopoverID(meta.id);
    QCoreApplication::processEvents();
    RowPopover *popover = list().sharePopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(rowTitles(popover),
        (QStringList {
            ":Send via Email", "--", ":X / Twitter (off)", ":LinkedIn (off)", ":YouTube (off)", ":Notion (off)" }));
    // A coming-soon row takes no click.
    QTest::mouseClick(rowTitled(popover, QStringLiteral("YouTube")), Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty());
    // The dead click neither asks for a state nor closes the popover.
    EXPECT_EQ(browser->state().sharePopoverID(), meta.id);
    // The send closes the popover even when no state comes back.
    rowTitled(popover, QStringLiteral("Send via Email"))->click();
    QCoreApplication::processEvents();
    // Exactly one request for this take, so the click is not handled twice.
    EXPECT_EQ(asked, QList<QUuid> { meta.id });
    EXPECT_FALSE(browser->state().sharePopoverID());
}

// Adds dated screenshot files to the projects fixture; the dates are set by hand because the
// shelf's order depends on them.
class UiScreenshotShelfTest : public UiProjectsTest {
protected:
    void write(const QString &name, const QDateTime &modified)
    {
        const QString path = picturesFolder() + QLatin1Char('/') + name;
        writeFile(path, "png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time is set after the content is written, since writing would move it to now.
        // ReadWrite opens the file without emptying it.
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QStringList names(const QStringList &paths) const
    {
        QStringList out;
        for (const QString &path : paths)
            out << QFileInfo(path).fileName();
        return out;
    }
};

TEST_F(UiScreenshotShelfTest, ListsPngFilesNewestFirst)
{
    const QDateTime t = utc(2026, 3, 1, 9, 0, 0);
    write(QStringLiteral("a.PNG"), t.addSecs(60));
    write(QStringLiteral("b.png"), t.addSecs(120));
    write(QStringLiteral("c.jpg"), t.addSecs(500));
    // Hidden files, files in subfolders and a folder with an image's name are newer or look right,
    // but none of them may be listed.
    write(QStringLiteral(".d.png"), t.addSecs(500));
    write(QStringLiteral("e/f.png"), t.addSecs(500));
    ASSERT_TRUE(QDir().mkpath(picturesFolder() + QStringLiteral("/g.png")));
    write(QStringLiteral("tie1.png"), t);
    write(QStringLiteral("tie2.png"), t);
    // Newest by its real date, yet the reader below reports no date for it, which has to put it
    // last.
    write(QStringLiteral("gone.png"), t.addSecs(900));

    // Listing order for the tie, and a file that vanished before its date was read.
    QStringList listed;
    // The order of an unsorted listing depends on the file system, so the expected order of the
    // two equal dates is read from the same folder and not assumed.
    for (const QFileInfo &entry : QDir(picturesFolder()).entryInfoList(QDir::Files, QDir::Unsorted))
        if (entry.fileName().startsWith(QLatin1String("tie")))
            listed << entry.fileName();
    const QStringList paths = ScreenshotShelf::listScreenshots(picturesFolder(), [](const QString &path) {
        return path.endsWith(QLatin1String("gone.png")) ? std::nullopt : ScreenshotShelf::modificationDate(path);
    });
    // b is 120 s after the base time, a 60 s and the ties 0 s, so that is their order, followed by
    // the file without a date.
    EXPECT_EQ(names(paths), (QStringList { "b.png", "a.PNG" } + listed + QStringList { "gone.png" }));

    // The shelf reads the folder when it starts, on the notification and on activation.
    build();
    // Here the real dates are read, so the file at 900 s comes first.
    EXPECT_EQ(names(browser->state().screenshotPaths()).first(), QStringLiteral("gone.png"));
    write(QStringLiteral("new.png"), t.addSecs(2000));
    AppEvents::shared().post(capture::ScreenshotService::kScreenshotsDidChangeNotification);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return names(browser->state().screenshotPaths()).contains("new.png"); }));
    write(QStringLiteral("newer.png"), t.addSecs(3000));
    // Sends the signal that Qt gives when the app becomes active, without a real change of
    // windows.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(
        ombrix::test::waitUntil([&] { return names(browser->state().screenshotPaths()).first() == "newer.png"; }));

    // The Screenshots project lists them (any letter case of its name).
    sidebar->selectSidebarTab(SidebarTab::projects);
    browser->state().expandProject(library->screenshotsProject().id);
    int shown = 0;
    for (const LibraryRow &row : list().rows().rows())
        shown += row.kind == LibraryRowKind::screenshot ? 1 : 0;
    // a, b, the two ties, gone, new and newer make seven; the jpg, the hidden file, the nested
    // file and the folder are left out.
    EXPECT_EQ(shown, 7);
}

TEST_F(UiScreenshotShelfTest, DeleteMovesTheFileToTheTrash)
{
    write(QStringLiteral("keep.png"), utc(2026, 3, 1, 9, 0, 0));
    write(QStringLiteral("bin.png"), utc(2026, 3, 1, 9, 1, 0));
    build();
    ASSERT_EQ(browser->state().screenshotPaths().size(), 2);
    const QString bin = picturesFolder() + QStringLiteral("/bin.png");
    EXPECT_TRUE(ombrix::waitFor(browser->screenshots().deleteScreenshot(bin)));
    EXPECT_FALSE(QFileInfo::exists(bin));
    // The desktop Trash keeps the file under files and a matching record under info; both are
    // needed to restore it.
    EXPECT_TRUE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Trash/files/bin.png")));
    EXPECT_TRUE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Trash/info/bin.png.trashinfo")));
    EXPECT_EQ(names(browser->state().screenshotPaths()), QStringList { "keep.png" });

    // No usable Trash (here its folder cannot be made): the file stays until the user
    // chooses to delete it for good, which the toast offers.
    write(QStringLiteral("stuck.png"), utc(2026, 3, 1, 9, 2, 0));
    // The file was written behind the shelf's back, so it has to be read in before it can count as
    // listed.
    browser->screenshots().refresh();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return browser->state().screenshotPaths().size() == 2; }));
    ASSERT_TRUE(QDir(home.dataHome() + QStringLiteral("/Trash")).removeRecursively());
    // A plain file in the place of the Trash folder prevents the folder from being made again.
    writeFile(home.dataHome() + QStringLiteral("/Trash"), "not a folder");
    const QString stuck = picturesFolder() + QStringLiteral("/stuck.png");
    EXPECT_FALSE(ombrix::waitFor(browser->screenshots().deleteScreenshot(stuck)));
    EXPECT_TRUE(QFileInfo::exists(stuck));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("files/stuck.png"))))
        << "no Trash of the working folder";
    ASSERT_FALSE(toasts.toasts().isEmpty());
    // A copy, so the action can still be run if the list of toasts changes meanwhile.
    const app::ToastCenter::Toast offer = toasts.toasts().last();
    EXPECT_EQ(offer.title, QStringLiteral("Couldn't delete screenshot"));
    ASSERT_EQ(offer.actions.size(), 1);
    EXPECT_EQ(offer.actions.first().label, QStringLiteral("Delete for Good"));
    offer.actions.first().perform();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !QFileInfo::exists(stuck); }));
    // The file disappears first and the list follows, so each is waited for separately.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return browser->state().screenshotPaths().size() == 1; }));
    EXPECT_EQ(names(browser->state().screenshotPaths()), QStringList { "keep.png" });
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Trash/files/stuck.png")));

    // A file that cannot leave its folder: it stays, listed, and the toast says why.
    const QString keep = picturesFolder() + QStringLiteral("/keep.png");
    // Removing or moving a file needs write access to its folder, so this lock blocks both the
    // Trash and a final delete.
    const ombrix::test::ReadOnlyFolder locked(picturesFolder());
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    EXPECT_FALSE(ombrix::waitFor(browser->screenshots().deleteScreenshot(keep)));
    EXPECT_TRUE(QFileInfo::exists(keep));
    EXPECT_EQ(names(browser->state().screenshotPaths()), QStringList { "keep.png" });
    ASSERT_FALSE(toasts.toasts().isEmpty());
    EXPECT_EQ(toasts.toasts().last().title, QStringLiteral("Couldn't delete screenshot"));
    EXPECT_FALSE(toasts.toasts().last().detail.value_or(QString()).isEmpty());
    // A failed delete must not leave Trash folders in the directory the tests run from.
    for (const char *folder : { "files", "info" })
        EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QLatin1String(folder)))) << folder;
}

TEST_F(UiProjectsTest, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    const RecordingMeta a = addTake(QStringLiteral("Landing page tour"));
    const RecordingMeta b = addTake(QStringLiteral("Signup flow"));
    const Project launch = library->createProject(QStringLiteral("Launch"));
    library->createProject(QStringLiteral("Empty project"));
    library->moveRecording(a.id, launch.id);
    library->moveRecording(b.id, launch.id);
    // The content is no real picture; the row needs just a file with this name.
    writeFile(picturesFolder() + QStringLiteral("/Ombrix 2026-03-01 at 09.00.00.png"), "png");
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        build();
        sidebar->setPalette(app::KovaTheme::widgetPalette(appearance));
        sidebar->selectSidebarTab(SidebarTab::projects);
        browser->state().expandProject(launch.id);
        browser->state().expandProject(library->screenshotsProject().id);
        // Waits until both projects are fully open, so the picture does not catch the animation
        // halfway.
        ASSERT_TRUE(ombrix::test::waitUntil([&] {
            return list().openness(launch.id) >= 1.0 && list().openness(library->screenshotsProject().id) >= 1.0;
        }));
        browser->state().setDropTargetProjectID(library->projects().last().id);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-projects-") + suffix);
        browser->state().setDropTargetProjectID(std::nullopt);
        browser->beginProjectRename(launch);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-project-rename-") + suffix);
        // Each state is undone before the next is set, so one picture does not carry over the
        // field or popover of another.
        browser->state().setRenamingProjectID(std::nullopt);
        browser->state().setMovePopoverID(a.id);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(list().movePopover(), QStringLiteral("library-move-popover-") + suffix);
        browser->state().setMovePopoverID(std::nullopt);
        browser->state().setSharePopoverID(a.id);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(list().sharePopover(), QStringLiteral("library-share-popover-") + suffix);
        browser->state().setSharePopoverID(std::nullopt);
        browser->openNewProjectSheet();
        ombrix::test::saveScreenshot(browser->openAlert(), QStringLiteral("library-new-project-") + suffix);
        browser->openAlert()->close();
        // The area refers to the browser, so the pointer is dropped and the sidebar goes before
        // the browser does. The next look then builds new ones.
        area = nullptr;
        sidebar.reset();
        browser.reset();
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST_F(UiProjectsTest, OpeningAnimatesItsLinesAndClosingKeepsThemUntilTheEnd)
{
    const RecordingMeta meta = addTake(QStringLiteral("Inside"));
    const Project project = library->createProject(QStringLiteral("P"));
    library->moveRecording(meta.id, project.id);
    build();
    sidebar->selectSidebarTab(SidebarTab::projects);
    // Works out the row anew on each call, because it moves when lines are added or removed; it is
    // valid only while the take has a row.
    const auto takeLine = [&] { return list().visualRect(list().rows().index(list().rows().rowOfTake(meta.id))); };

    browser->state().toggleProjectExpansion(project.id);
    ASSERT_GE(list().rows().rowOfTake(meta.id), 0) << "the lines come at once";
    // The rows exist at once and only their openness grows from near 0 to 1, so the animation
    // changes how they are drawn and not what the list contains.
    EXPECT_LT(list().openness(project.id), 0.5);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return list().openness(project.id) >= 1.0; }, 2000));
    QCoreApplication::processEvents();
    // Measured once the project is fully open; a height over 30 shows that the line has not stayed
    // squeezed.
    const int fullHeight = takeLine().height();
    EXPECT_GT(fullHeight, 30);

    browser->state().toggleProjectExpansion(project.id);
    EXPECT_TRUE(list().closingProjects().contains(project.id));
    EXPECT_GE(list().rows().rowOfTake(meta.id), 0) << "the lines stay while they close";
    // The take's row is removed only when the closing ends; until then the project stays in
    // closingProjects.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return list().rows().rowOfTake(meta.id) < 0; }, 2000));
    EXPECT_FALSE(list().closingProjects().contains(project.id));
    // The header itself stays in the list and is marked as closed.
    EXPECT_FALSE(list().rows().rows()[headerRow(project.id)].expanded);
}

} // namespace ombrix::library::test
