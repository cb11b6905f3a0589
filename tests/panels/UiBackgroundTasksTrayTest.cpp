/*
 * Checks the list of export tasks shown to the user: the detail text and buttons each stage gives,
 * the actions the buttons and keys fire, and the signals the list model sends. The widget tests
 * hand a whole task list to setTasks, then read the view back or click into it. What the view does
 * in return arrives through four callbacks and an opener, which the Tray fixture records in lists.
 * A test that updates a task edits its own list and passes it again, so the ids stay the same
 * between calls.
 */
#include "PanelFixture.h"

#include "editor/panels/BackgroundTasksTray.h"
#include "platform/DesktopOpener.h"

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using editor::BackgroundTasksTray;
using exporting::ExportTask;
using Button = BackgroundTasksTray::Button;

namespace {

// Takes the place of the desktop, so that pressing Open launches nothing and the test can compare
// the requested URLs in order.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        // Reports success, so the view sees an open that worked.
        return true;
    }
    void revealFile(const QString &) override { }
    QList<QUrl> opened;
};

// Each call makes a fresh id, so two tasks with the same title are still different tasks. The kind
// is the same file export even for shared links, so differences between rows in these tests come
// from the stage, subtitle, progress or title.
ExportTask task(const QString &title, ExportTask::Stage stage, const QString &subtitle = {}, double progress = 0)
{
    ExportTask t;
    t.id = QUuid::createUuid();
    t.createdAt = QDateTime::currentDateTimeUtc();
    t.title = title;
    t.subtitle = subtitle;
    t.kind = ExportTask::Kind::exportFile(QStringLiteral("Web 1080p"));
    t.stage = stage;
    t.progress = progress;
    return t;
}

// A tray with every action recorded.
struct Tray {
    // The callbacks go in by position: cancel, dismiss, copy link, reveal. They capture this, so a
    // Tray must stay where it was built and not be copied or moved.
    Tray()
        : view({ [this](const QUuid &id) { cancelled.append(id); }, [this](const QUuid &id) { dismissed.append(id); },
                   [this](const QUrl &url) { copied.append(url); }, [this](const QUrl &url) { revealed.append(url); } },
            nullptr, &opener)
    {
    }
    // Presses a button the way a user does, by a click in the middle of its rectangle, so hit
    // testing is covered along with the action.
    void click(int row, Button button)
    {
        const QRect rect = view.buttonRect(row, button);
        // A failed ASSERT returns from click only; the calling test carries on and fails again on
        // its recorded lists.
        ASSERT_TRUE(rect.isValid());
        // An item view takes its mouse input on the viewport, so the click goes there and not to
        // the list itself.
        QTest::mouseClick(view.listView()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    RecordingOpener opener;
    QList<QUuid> cancelled;
    QList<QUuid> dismissed;
    QList<QUrl> copied;
    QList<QUrl> revealed;
    // Declared last because members are built in order and destroyed in reverse: the opener and
    // lists exist before the view gets hold of them, and outlive it.
    BackgroundTasksTray view;
};

} // namespace

TEST(BackgroundTasksTray, DetailLinesAndWhatOpenMayOpen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take.mp4"));
    // Creates an empty file on disk. It has to exist, since the table expects a finished export to
    // open only while its file is there.
    QFile(file).open(QIODevice::WriteOnly);
    using Outcome = ExportTask::SuccessOutcome;
    const struct {
        const char *name;
        ExportTask task;
        // No value means that the row has no detail line at all, which is different from an empty
        // text.
        std::optional<QString> detail;
        bool opens;
    } rows[] = {
        { "queued", task("A", ExportTask::Stage::queued()), QStringLiteral("Queued"), false },
        { "running without a message", task("A", ExportTask::Stage::running()), std::nullopt, false },
        { "running with one", task("A", ExportTask::Stage::running(QStringLiteral("Rendering"))),
            QStringLiteral("Rendering"), false },
        { "the subtitle wins", task("A", ExportTask::Stage::failed(QStringLiteral("Disk full")), QStringLiteral("MP4")),
            QStringLiteral("MP4"), false },
        { "failed", task("A", ExportTask::Stage::failed(QStringLiteral("Disk full"))), QStringLiteral("Disk full"),
            false },
        { "cancelled", task("A", ExportTask::Stage::cancelled()), QStringLiteral("Cancelled"), false },
        { "a file", task("A", ExportTask::Stage::succeeded(Outcome::file(QUrl::fromLocalFile(file)))), std::nullopt,
            true },
        { "a file gone",
            task("A", ExportTask::Stage::succeeded(Outcome::file(QUrl::fromLocalFile(file + QStringLiteral(".gone"))))),
            std::nullopt, false },
        { "a web link",
            task("A", ExportTask::Stage::succeeded(Outcome::shared(QUrl(QStringLiteral("https://share.example/v/1"))))),
            std::nullopt, true },
        { "a script link",
            task("A", ExportTask::Stage::succeeded(Outcome::shared(QUrl(QStringLiteral("javascript:alert(1)"))))),
            std::nullopt, false },
        { "a file link from a backend",
            task("A", ExportTask::Stage::succeeded(Outcome::shared(QUrl::fromLocalFile(file)))), std::nullopt, false },
    };
    // The last table row reuses the file that exists, yet expects no Open: a file URL is accepted
    // as a file outcome but refused as a shared link. The name goes into the failure message to
    // tell the rows apart.
    for (const auto &row : rows) {
        EXPECT_EQ(BackgroundTasksTray::detailLine(row.task), row.detail) << row.name;
        EXPECT_EQ(BackgroundTasksTray::openableURL(row.task).has_value(), row.opens) << row.name;
    }
}

TEST(UiBackgroundTasksTray, HeaderRowsAndButtonsFollowTheStages)
{
    Tray tray;
    tray.view.show();
    // isHidden tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(tray.view.countLabel()->isHidden());
    EXPECT_FALSE(tray.view.emptyLabel()->isHidden());
    EXPECT_EQ(tray.view.emptyLabel()->text(), QStringLiteral("No exports running."));
    EXPECT_TRUE(tray.view.listView()->isHidden());

    QTemporaryDir dir;
    const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out.mp4")));
    QFile(file.toLocalFile()).open(QIODevice::WriteOnly);
    // Used for the Shared task. The Posted task gets a javascript URL instead, so the two differ
    // only in whether the link may be opened.
    const QUrl link(QStringLiteral("https://share.example/v/9"));
    QList<ExportTask> tasks { task("Queued", ExportTask::Stage::queued()),
        task("Running", ExportTask::Stage::running(), {}, 0.4),
        task("Exported", ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::file(file))),
        task("Shared", ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::shared(link))),
        task("Posted",
            ExportTask::Stage::succeeded(
                ExportTask::SuccessOutcome::shared(QUrl(QStringLiteral("javascript:void(0)"))))) };
    tray.view.setTasks(tasks);
    // Queued tasks count as running here: one queued and one running give 2, and the three that
    // succeeded are left out.
    EXPECT_EQ(tray.view.countLabel()->text(), QStringLiteral("2 running"));
    EXPECT_FALSE(tray.view.countLabel()->isHidden());
    EXPECT_TRUE(tray.view.emptyLabel()->isHidden());
    EXPECT_EQ(tray.view.buttons(0), QList<Button> { Button::trailing });
    // A file offers reveal where a shared link offers copyLink. The order matters too, since the
    // lists are compared element by element.
    EXPECT_EQ(tray.view.buttons(2), (QList<Button> { Button::reveal, Button::open, Button::trailing }));
    EXPECT_EQ(tray.view.buttons(3), (QList<Button> { Button::copyLink, Button::open, Button::trailing }));
    // A link that may not be opened loses only its Open button; it can still be copied.
    EXPECT_EQ(tray.view.buttons(4), (QList<Button> { Button::copyLink, Button::trailing }));
    EXPECT_TRUE(tray.view.isPulsing());
    // Active rows carry a bar, finished ones none; "Done" is never a detail.
    EXPECT_TRUE(tray.view.rowShape(0).progressBar);
    EXPECT_EQ(tray.view.rowShape(0).detail, QStringList { QStringLiteral("Queued") });
    EXPECT_TRUE(tray.view.rowShape(1).progressBar);
    EXPECT_TRUE(tray.view.rowShape(1).detail.isEmpty()); // running without a message: title and bar
    EXPECT_FALSE(tray.view.rowShape(2).progressBar);
    EXPECT_TRUE(tray.view.rowShape(2).detail.isEmpty());

    // The same trailing button cancels the queued row 0 and dismisses the finished row 2. The
    // callbacks only record, so no row goes away and the row numbers stay valid for the clicks
    // below.
    tray.click(0, Button::trailing);
    tray.click(2, Button::trailing);
    tray.click(2, Button::reveal);
    tray.click(2, Button::open);
    tray.click(3, Button::copyLink);
    tray.click(3, Button::open);
    EXPECT_EQ(tray.cancelled, QList<QUuid> { tasks.at(0).id });
    EXPECT_EQ(tray.dismissed, QList<QUuid> { tasks.at(2).id });
    EXPECT_EQ(tray.revealed, QList<QUrl> { file });
    EXPECT_EQ(tray.copied, QList<QUrl> { link });
    // Files and links both go through the opener, in the order of the clicks on rows 2 and 3.
    EXPECT_EQ(tray.opener.opened, (QList<QUrl> { file, link }));

    // A running task that finishes turns Cancel into Dismiss and stops the pulse.
    tasks[1].stage = ExportTask::Stage::cancelled();
    // A success without a subtitle has no detail line, so this text is what gives row 3 one.
    tasks[3].subtitle = QStringLiteral("Shared to the team");
    tasks[0].stage = ExportTask::Stage::failed(QStringLiteral(
        "The upload stopped because the connection to the service was lost while the file was being sent; check "
        "the network and try the share again from the menu, or export the file and upload it yourself."));
    // The ids are unchanged, so this is an update of the five rows already shown.
    tray.view.setTasks(tasks);
    EXPECT_TRUE(tray.view.countLabel()->isHidden()); // every task finished: no count
    EXPECT_FALSE(tray.view.isPulsing());
    EXPECT_EQ(tray.view.rowShape(0).detail.size(), 2); // a long failure: two lines at most
    // U+2026 is the ellipsis character, which shows that the second line was cut short.
    EXPECT_TRUE(tray.view.rowShape(0).detail.last().endsWith(QChar(0x2026)));
    EXPECT_FALSE(tray.view.rowShape(1).progressBar);
    EXPECT_EQ(tray.view.rowShape(1).detail, QStringList { QStringLiteral("Cancelled") });
    EXPECT_EQ(tray.view.rowShape(3).detail, QStringList { QStringLiteral("Shared to the team") });
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(tray.view.buttons(row).last(), Button::trailing) << row;
    // Row 1 was running before and is now cancelled, so its trailing button must dismiss. Row 2's
    // id is already in the list, hence the look at the last entry.
    tray.click(1, Button::trailing);
    EXPECT_EQ(tray.dismissed.last(), tasks.at(1).id);
    // The tray is hidden before the task goes back to running, so an active task alone must not
    // start the pulse.
    tray.view.hide();
    tasks[1].stage = ExportTask::Stage::running();
    tray.view.setTasks(tasks);
    EXPECT_FALSE(tray.view.isPulsing()); // only while the tray shows
}

TEST(UiBackgroundTasksTray, OneProgressReportAmongManyChangesOneRow)
{
    Tray tray;
    QList<ExportTask> tasks;
    for (int i = 0; i < 500; ++i)
        tasks.append(task(QStringLiteral("Export %1").arg(i), ExportTask::Stage::queued()));
    tray.view.setTasks(tasks);
    tray.view.show();
    QAbstractItemModel *model = tray.view.listView()->model();
    ASSERT_EQ(model->rowCount(), 500);
    // 500 rows need more room than the list may take, so its height stops at the maximum and the
    // rest scrolls.
    EXPECT_EQ(tray.view.listView()->height(), BackgroundTasksTray::kMaxListHeight);
    // The spies start after the first fill, so they count only what the later setTasks calls
    // cause.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    tasks[250].stage = ExportTask::Stage::running(QStringLiteral("Rendering"));
    tasks[250].progress = 0.5;
    tray.view.setTasks(tasks);
    // An ASSERT, because the next lines read the first signal and there must be one.
    ASSERT_EQ(changed.size(), 1);
    // Arguments 0 and 1 are the top left and bottom right index. Both at row 250 means that the
    // other 499 rows are not reported as changed.
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 250);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 250);
    EXPECT_TRUE(reset.isEmpty());

    // A new task and a dismissed one are an insertion and a removal, not a reset.
    tasks.removeAt(3);
    tasks.append(task(QStringLiteral("Share"), ExportTask::Stage::queued()));
    tray.view.setTasks(tasks);
    EXPECT_TRUE(reset.isEmpty());
    // 500 less one removed plus one appended is 500 again, so the count alone proves little and
    // the two titles below check the places.
    EXPECT_EQ(model->rowCount(), 500);
    EXPECT_EQ(model->data(model->index(499, 0)).toString(), QStringLiteral("Share"));
    // Row 3 held "Export 3"; with that removed, "Export 4" moves up into its place.
    EXPECT_EQ(model->data(model->index(3, 0)).toString(), QStringLiteral("Export 4"));
}

TEST(UiBackgroundTasksTray, Screenshots)
{
    // An unset variable and an empty one both skip the test.
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    QTemporaryDir dir;
    const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out.mp4")));
    QFile(file.toLocalFile()).open(QIODevice::WriteOnly);
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Declared before the trays so that it outlives them within each round.
        panels::test::AppearanceScope scope(appearance);
        Tray empty;
        panels::test::screenshot(empty.view, QStringLiteral("tray-empty"), appearance);
        Tray tray;
        tray.view.setTasks({ task("Web 1080p", ExportTask::Stage::queued(), {}, 0),
            task("Share link", ExportTask::Stage::running(QStringLiteral("Uploading 42%")), {}, 0.42),
            task("Web 720p", ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::file(file)),
                QStringLiteral("out.mp4")),
            task("Share link",
                ExportTask::Stage::succeeded(
                    ExportTask::SuccessOutcome::shared(QUrl(QStringLiteral("https://share.example/v/9"))))),
            task("Post to X",
                ExportTask::Stage::failed(QStringLiteral(
                    "The post could not be sent because the connection to X expired. Connect X again in Settings "
                    "and try once more."))),
            task("GIF", ExportTask::Stage::cancelled()) });
        panels::test::screenshot(tray.view, QStringLiteral("tray-stages"), appearance);
    }
}

// The dismiss callback calls setTasks while the view is still handling the click, so the row
// vanishes in the middle of its own action.
TEST(UiBackgroundTasksTray, ADismissThatRemovesTheRowAtOnceIsSafe)
{
    QList<ExportTask> tasks { task("One", ExportTask::Stage::cancelled()),
        task("Two", ExportTask::Stage::cancelled()) };
    // The callback reaches the tray through this pointer, which must be set before the first
    // click.
    BackgroundTasksTray *view = nullptr;
    BackgroundTasksTray tray({ {},
        [&](const QUuid &id) {
            tasks.removeIf([&id](const ExportTask &t) { return t.id == id; });
            view->setTasks(tasks);
        },
        {}, {} });
    view = &tray;
    tray.setTasks(tasks);
    tray.show();
    QCoreApplication::processEvents();
    // Row 0 is pressed both times: once "One" is gone, "Two" has moved up to row 0. The rectangle
    // is read anew each round for the same reason.
    for (int i = 0; i < 2; ++i) {
        const QRect rect = tray.buttonRect(0, Button::trailing);
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(tray.listView()->viewport(), Qt::LeftButton, {}, rect.center());
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(tasks.isEmpty());
    EXPECT_EQ(tray.listView()->model()->rowCount(), 0);
    EXPECT_FALSE(tray.emptyLabel()->isHidden());
}

TEST(UiBackgroundTasksTray, TheKeyboardReachesTheRows)
{
    Tray tray;
    const QUrl link(QStringLiteral("https://share.example/v/3"));
    const QUrl script(QStringLiteral("javascript:alert(1)"));
    const QList<ExportTask> tasks { task("Running", ExportTask::Stage::running(), {}, 0.5),
        task("Shared", ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::shared(link))),
        task("Odd", ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::shared(script))) };
    tray.view.setTasks(tasks);
    tray.view.show();
    QListView *list = tray.view.listView();
    // Focus arriving by Tab must make the first row current, or the keys below would have no row
    // to act on.
    list->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->currentIndex().row(), 0);
    // Delete does what the trailing button does, so a running row is cancelled. The callback only
    // records, and the row stays for the Down key to leave.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(tray.cancelled, QList<QUuid> { tasks.at(0).id });
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(tray.opener.opened, QList<QUrl> { link });
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return); // no Open for it: the link is copied instead
    EXPECT_EQ(tray.copied, QList<QUrl> { script });
    // Still the one link from row 1, so the script URL never reached the opener.
    EXPECT_EQ(tray.opener.opened.size(), 1);
    // Backspace works like Delete; the current row 2 has succeeded, so it is dismissed rather than
    // cancelled.
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(tray.dismissed, QList<QUuid> { tasks.at(2).id });
}
