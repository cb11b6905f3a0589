// The editor's header row and bar of controls: the readout's texts, the title, the
// shortcuts, playback from the bar, the recent tasks button and the share menu's place.
#include "ScreenFixture.h"

#include "editor/panels/BackgroundTasksTray.h"
#include "editor/screen/EditorHeader.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/Timecode.h"
#include "editor/screen/TransportBar.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "export/ExportController.h"
#include "foundation/Async.h"
#include "services/KovaTheme.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;
using exporting::ExportController;
using exporting::ExportTask;

namespace {

// Holds an appearance override for one block, also when a fatal assertion returns early. The end
// clears the override and does not bring back an earlier one, so scopes must not be nested.
struct AppearanceScope {
    explicit AppearanceScope(app::Appearance appearance) { app::KovaTheme::setAppearanceOverride(appearance); }
    ~AppearanceScope() { app::KovaTheme::setAppearanceOverride(std::nullopt); }
};

// Lets a change of size or content reach the final geometry. Laying out a child can post a new
// layout request to its parent, so one round may not be enough; three are made, with a fixed end.
void settleLayout()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // A null receiver delivers the pending layout requests of all objects, not of one widget.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// A job that runs until it is asked to stop.
exporting::ExportJob endlessJob(Clock &clock)
{
    // The clock is held by reference and must outlive the job. The stop token is looked at between
    // sleeps, so a cancelled job returns after its current 50 ms wait on that clock.
    return [&clock](QUuid, std::stop_token stop, exporting::ExportProgressReporter) -> QCoro::Task<void> {
        while (!stop.stop_requested())
            co_await sleepFor(clock, 50ms);
    };
}

// A screen over the fixture's take with an export controller of its own, shown in an
// active window.
struct ShownScreen {
    explicit ShownScreen(ScreenFixture &take)
        : exporter(take.clock)
    {
        // The length is set before the screen is built over the take. Its 12 seconds leave room
        // for the trims up to 11 used below.
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        EditorScreenInputs inputs = take.inputs();
        // Replaces the fixture's exporter with this struct's own, so a test can queue jobs and see
        // the bar of this very screen react.
        inputs.exporter = &exporter;
        screen = std::make_unique<EditorScreen>(inputs, take.screenServices());
        screen->resize(1100, 720);
        screen->show();
        screen->activateWindow();
        // Key clicks that rely on shortcuts or focus need an active window, so the wait comes
        // before any test input.
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        ScreenFixture::settle();
        settleLayout();
    }
    EditorState &state() const { return screen->state(); }
    EditorHeader &header() const { return *screen->header(); }
    TransportBar &bar() const { return *screen->transportBar(); }

    // Declared before the screen, which holds a pointer to it, so the exporter is destroyed after
    // the screen.
    ExportController exporter;
    std::unique_ptr<EditorScreen> screen;
};

} // namespace

// Pins the text of a time. Tenths are cut, not rounded: 83.45 reads 01:23.4 and 0.05 reads
// 00:00.0. From 3600 seconds on, hours replace the tenths, so 3725 gives 1:02:05. Negative, NaN
// and infinite times all read as zero.
TEST(Timecode, ReadoutsTruncateToTenthsAndDropThemFromAnHourOn)
{
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        { 83.45, "01:23.4" },
        { 3599.9, "59:59.9" },
        { 3600, "1:00:00" },
        { 3725, "1:02:05" },
        { 0.05, "00:00.0" },
        { 0.1, "00:00.1" },
        { 0, "00:00.0" },
        { 36000 + 61, "10:01:01" },
        { -3, "00:00.0" },
        { std::nan(""), "00:00.0" },
        { std::numeric_limits<double>::infinity(), "00:00.0" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatTimecode(c.seconds), QString::fromLatin1(c.text)) << c.seconds;

    // The length is end minus start, 9.5 - 2 = 7.5. A range turned round gives 0 instead of -7,
    // and so does NaN.
    EXPECT_EQ(editedLength(2, 9.5), 7.5);
    EXPECT_EQ(editedLength(9, 2), 0.0);
    EXPECT_EQ(editedLength(std::nan(""), 2), 0.0);
}

TEST(Timecode, TheTitleIsTheTakesOwnOrItsDate)
{
    // A fixed locale keeps the expected text independent of the machine's settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    library::RecordingMeta meta = takeMeta();
    meta.createdAt = QDateTime(QDate(2026, 12, 18), QTime(17, 5));
    const QString date = abbreviatedDateTime(meta.createdAt, english);
    // Only the beginning is compared. What follows is the day period, whose spacing depends on the
    // locale data Qt was built with.
    EXPECT_TRUE(date.startsWith(QStringLiteral("Dec 18, 2026, 5:05"))) << date.toStdString();

    meta.sourceTitle.reset();
    EXPECT_EQ(headerTitle(meta, english), date);
    // An optional that holds an empty string counts as no title, just like an empty optional. A
    // title of spaces, below, is kept as it is, so the check is for emptiness without trimming.
    meta.sourceTitle = QString();
    EXPECT_EQ(headerTitle(meta, english), date);
    meta.sourceTitle = QStringLiteral("   ");
    EXPECT_EQ(headerTitle(meta, english), QStringLiteral("   "));
    meta.sourceTitle = QStringLiteral("Onboarding tour");
    EXPECT_EQ(headerTitle(meta, english), QStringLiteral("Onboarding tour"));

    // Another locale keeps its own order and month names.
    const QString german = abbreviatedDateTime(meta.createdAt, QLocale(QLocale::German, QLocale::Germany));
    // The day comes before the month here, so the format is taken from the locale and not fixed in
    // English order.
    EXPECT_TRUE(german.startsWith(QStringLiteral("18. Dez"))) << german.toStdString();
}

TEST(UiEditorHeader, TheReadoutFollowsThePlayheadTheScrubAndTheKeptRange)
{
    ScreenFixture take;
    take.meta.sourceTitle = QStringLiteral("Checkout flow");
    ShownScreen shown(take);
    EditorState &state = shown.state();
    EditorHeader &header = shown.header();
    EXPECT_EQ(header.titleText(), QStringLiteral("Checkout flow"));

    // Keeping 1 to 11 leaves 10 seconds, the second half of the readout. The first half is the
    // playhead's own time, not counted from the trim start.
    state.setTrimStart(1);
    state.setTrimEnd(11);
    // Deliberately beyond the 12 second take: the readout shows the playhead as given and does not
    // clamp it to the kept range.
    state.setCurrentTime(83.45);
    EXPECT_EQ(header.readoutText(), QStringLiteral("01:23.4 / 00:10.0"));
    // The live display time takes the playhead's place while it is set, here 4.26 cut to 4.2.
    // Clearing it brings back 01:23.4, so the playhead itself was not moved.
    shown.screen->screenState().setLiveEditorDisplayTime(4.26);
    EXPECT_EQ(header.readoutText(), QStringLiteral("00:04.2 / 00:10.0"));
    shown.screen->screenState().setLiveEditorDisplayTime(std::nullopt);
    // The end now lies before the start at 1, and the kept length reads zero, not a negative time.
    state.setTrimEnd(0.5);
    EXPECT_EQ(header.readoutText(), QStringLiteral("01:23.4 / 00:00.0"));

    EXPECT_FALSE(header.isBadgeShown());
    state.setCinematic(true);
    EXPECT_TRUE(header.isBadgeShown());

    // A newer record of the same take renames the header.
    library::RecordingMeta renamed = take.meta;
    renamed.sourceTitle = QStringLiteral("Checkout flow, take 2");
    // The same screen is handed the changed record; no new screen is built, so the header has to
    // refresh itself.
    shown.screen->showTake(renamed, take.videoURL(), std::nullopt);
    EXPECT_EQ(header.titleText(), QStringLiteral("Checkout flow, take 2"));

    // Back leaves the editor.
    header.backButton()->click();
    EXPECT_EQ(take.closed, 1);
}

TEST(UiEditorHeader, EscapeClosesOnlyOutsideTextAndCtrlSSaves)
{
    ScreenFixture take;
    ShownScreen shown(take);
    EditorState &state = shown.state();
    const QString sidecar = take.path(QStringLiteral("sidecar.json"));

    // Ctrl+S writes the sidecar now.
    QFile::remove(sidecar);
    QTest::keyClick(shown.screen.get(), Qt::Key_S, Qt::ControlModifier);
    ScreenFixture::settle();
    // The file was removed just before, so finding it shows a fresh write. The count below shows
    // that saving does not leave the editor.
    EXPECT_TRUE(QFile::exists(sidecar));
    EXPECT_EQ(take.closed, 0);

    // Escape typed in a text field stays with the field.
    auto *field = new QLineEdit(shown.screen.get());
    field->show();
    field->setFocus();
    QCoreApplication::processEvents();
    // Without the focus in the field the next checks would prove nothing, so the test stops here
    // if it is elsewhere.
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(shown.header().escapeCloses());
    // The key goes to the field itself, as typing would, and the editor must still be open
    // afterwards.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(take.closed, 0);

    // Elsewhere it closes the editor, the pending edit written first.
    field->clearFocus();
    delete field;
    // The field is gone, so the screen takes the focus and Escape is no longer typed into text.
    shown.screen->setFocus();
    QCoreApplication::processEvents();
    // Removed once more before the edit, so a sidecar read back at the end must have been written
    // after this point. No save is asked for in between; closing has to do it.
    QFile::remove(sidecar);
    state.setCornerRadius(31);
    QTest::keyClick(shown.screen.get(), Qt::Key_Escape);
    EXPECT_EQ(take.closed, 1);
    ScreenFixture::settle();
    const auto saved = take.savedSidecar();
    ASSERT_TRUE(saved.has_value());
}

// Starting playback at or near the end of the kept range goes back to the trim start, while
// pausing leaves the playhead alone. The request id shows whether a seek was asked for, even when
// the time stays the same.
TEST(UiTransportBar, PlayFromTheEndStartsAgainAndJumpAlwaysSeeks)
{
    ScreenFixture take;
    ShownScreen shown(take);
    EditorState &state = shown.state();
    QAbstractButton *play = shown.bar().playButton();
    EXPECT_EQ(play->toolTip(), QStringLiteral("Play"));
    // The button carries no shortcut of its own.
    EXPECT_TRUE(play->shortcut().isEmpty());

    state.setTrimStart(2);
    state.setTrimEnd(8);
    // The kept range is 2 to 8, and a playhead within 0.05 of its end counts as being at the end:
    // 7.95 starts again from 2, 7.94 plays on from where it is. 9.0, past the end, starts again
    // too.
    const struct {
        double playhead;
        bool seeks;
    } cases[] = { { 8.0, true }, { 7.95, true }, { 7.94, false }, { 9.0, true } };
    for (const auto &c : cases) {
        // The click toggles, so each case must begin paused; otherwise every second one would
        // pause instead of play.
        state.setPlaying(false);
        state.setCurrentTime(c.playhead);
        const auto before = state.seekRequestID();
        play->click();
        EXPECT_TRUE(state.isPlaying()) << c.playhead;
        EXPECT_EQ(state.seekRequestID() != before, c.seeks) << c.playhead;
        // The restart goes to the trim start at 2, not to the beginning of the file.
        EXPECT_DOUBLE_EQ(state.currentTime(), c.seeks ? 2.0 : c.playhead) << c.playhead;
    }
    EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
    EXPECT_EQ(play->accessibleName(), QStringLiteral("Pause"));

    // Pause keeps the playhead and asks for no seek.
    requestSeek(state, 5);
    // The seek is allowed to finish before the id and the playhead are noted, so that what is
    // compared below comes from the pause alone.
    ScreenFixture::settle();
    auto before = state.seekRequestID();
    const double playhead = state.currentTime();
    play->click();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.seekRequestID(), before);
    EXPECT_NEAR(state.currentTime(), playhead, 0.05);

    // Jump to start while playing: every press a new request, playing goes on.
    state.setPlaying(true);
    QAbstractButton *jump = shown.bar().jumpButton();
    EXPECT_EQ(jump->toolTip(), QStringLiteral("Jump to start"));
    // On the second press the playhead is already at 2, so only a new id can show that a seek was
    // asked for again.
    for (int press = 0; press < 2; ++press) {
        before = state.seekRequestID();
        jump->click();
        EXPECT_NE(state.seekRequestID(), before);
        EXPECT_DOUBLE_EQ(state.currentTime(), 2.0);
        EXPECT_TRUE(state.isPlaying());
    }
}

TEST(UiTransportBar, TheTasksButtonCountsActiveWorkAndTheShareMenuWaitsForTheExport)
{
    ScreenFixture take;
    ShownScreen shown(take);
    TransportBar &bar = shown.bar();
    ExportController &exporter = shown.exporter;
    QAbstractButton *tray = bar.taskTrayButton();
    // With no task at all the button is not there.
    EXPECT_FALSE(tray->isVisible());

    // The arguments are active tasks, then all tasks. Any active work wins the label; with none
    // left, the total is shown as done.
    EXPECT_EQ(taskTrayLabelText(3, 3), QStringLiteral("3 running"));
    EXPECT_EQ(taskTrayLabelText(0, 2), QStringLiteral("2 done"));
    // Icon, colour and pulse are chosen together from the active count alone: three active give
    // the green pulsing face, none the quiet one.
    EXPECT_EQ(taskTrayFace(3),
        (TaskTrayFace { QStringLiteral("arrow.triangle.2.circlepath"), app::KovaTheme::Color::green, true }));
    EXPECT_EQ(
        taskTrayFace(0), (TaskTrayFace { QStringLiteral("tray.full"), app::KovaTheme::Color::textSecondary, false }));

    bool hasShare = false;
    // The bar asks this function whether a share exists. It reads a local flag by reference, so
    // the test can change the answer later.
    bar.setShareMenu(new QPushButton(QStringLiteral("Share")), [&hasShare] { return hasShare; });
    QWidget *share = bar.shareMenuPlace();
    EXPECT_EQ(share->toolTip(), QStringLiteral("Create a share link, change access, or export to file"));
    hasShare = true;
    // Changing the flag sends no signal, so the bar must be told to ask again.
    bar.refreshShareMenu();
    EXPECT_EQ(share->toolTip(), QStringLiteral("Update the share, change access, or export to file"));

    const auto kind = ExportTask::Kind::exportFile(QStringLiteral("Web 1080p"));
    exporter.enqueue(QStringLiteral("A"), {}, kind, endlessJob(take.clock));
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("1 export running"));
    // The new task shows in the tray at once, but the share menu is still enabled here. It is
    // found disabled after the event loop has run and the controller is exporting.
    EXPECT_TRUE(share->isEnabled());
    exporter.enqueue(QStringLiteral("B"), {}, kind, endlessJob(take.clock));
    exporter.enqueue(QStringLiteral("C"), {}, kind, endlessJob(take.clock));
    // Lets the queue start its first job and the bar catch up before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("3 exports running"));
    EXPECT_EQ(tray->text(), QStringLiteral("3 running")) << "one running and two queued";
    EXPECT_TRUE(bar.isTaskTrayPulsing());
    // The running export disables the share menu alone.
    ASSERT_EQ(exporter.state().kind, ExportController::State::Case::exporting);
    EXPECT_FALSE(share->isEnabled());
    EXPECT_TRUE(bar.playButton()->isEnabled());
    EXPECT_TRUE(bar.jumpButton()->isEnabled());

    // The button toggles: a second click closes the tray again.
    tray->click();
    EXPECT_TRUE(shown.screen->screenState().showingTaskTray());
    tray->click();
    EXPECT_FALSE(shown.screen->screenState().showingTaskTray());

    exporter.cancelAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(share->isEnabled());
    // Cancelled tasks stay in the list and count as done, so the button remains until they are
    // dismissed.
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Recent exports"));
    EXPECT_EQ(tray->text(), QStringLiteral("3 done"));
    EXPECT_FALSE(bar.isTaskTrayPulsing());
    // A copy of the list, because dismissing a task removes it from the controller's own list
    // during the loop.
    const QList<ExportTask> rows = exporter.tasks();
    for (const ExportTask &row : rows)
        exporter.dismissTask(row.id);
    // Dismissing the last task hides the button again.
    EXPECT_FALSE(tray->isVisible());
}

// The two sources are treated differently. The stored permission is trimmed and lowercased, so "
// Edit" with its line break becomes "edit"; the fallback is passed on untouched, spaces included.
// With neither there is no value.
TEST(UiTransportBar, TheShareMenuIsHandedTheStoredPermissionTrimmedOrTheLastOneAsItIs)
{
    EXPECT_EQ(shareMenuPermission(QStringLiteral(" Edit\n"), QStringLiteral("view")), QStringLiteral("edit"));
    EXPECT_EQ(shareMenuPermission(std::nullopt, QStringLiteral(" Comment ")), QStringLiteral(" Comment "));
    EXPECT_EQ(shareMenuPermission(std::nullopt, std::nullopt), std::nullopt);

    ScreenFixture take;
    take.meta.hostedSharePermission = QStringLiteral(" Edit\n");
    ShownScreen shown(take);
    // Set to a different value so that the check shows which one wins: the take's own permission
    // comes before the controller's last share.
    shown.exporter.lastHostedShare.permission = QStringLiteral("View");
    EXPECT_EQ(shown.bar().currentSharePermission(), QStringLiteral("edit"));
}

TEST(UiHeaderAndTransport, Screenshots)
{
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Declared before the screen, so the override lasts until the screen has been destroyed.
        AppearanceScope scope(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        ScreenFixture take;
        take.meta.sourceTitle = QStringLiteral(
            "A very long title of a product walkthrough that runs on past the width of the editor's header row");
        ShownScreen shown(take);
        shown.state().setCinematic(true);
        // With the playhead at 83.45 this gives both halves of the readout minutes to show.
        shown.state().setTrimEnd(125.4);
        shown.state().setCurrentTime(83.45);
        const auto kind = ExportTask::Kind::exportFile(QStringLiteral("Web 1080p"));
        shown.exporter.enqueue(QStringLiteral("Export"), {}, kind, endlessJob(take.clock));
        // Two tasks, so the picture has one running and one waiting behind it.
        shown.exporter.enqueue(QStringLiteral("Export"), {}, kind, endlessJob(take.clock));
        // Narrower than the size the screen opened with, so the long title has to give way to the
        // rest of the header.
        shown.screen->resize(760, 600);
        QCoreApplication::processEvents();
        settleLayout();
        ombrix::test::saveScreenshot(shown.screen.get(), QStringLiteral("editor-screen-exporting-") + suffix);
        // Ends the endless jobs, and the same screen then shows its finished tasks in the second
        // picture.
        shown.exporter.cancelAll();
        QCoreApplication::processEvents();
        // A take with a share link shows "Update".
        library::RecordingMeta shared = take.meta;
        // The record gets both a token and a link, and showTake brings it to the screen already
        // open.
        shared.hostedShareToken = QStringLiteral("tok");
        shared.hostedShareURL = QStringLiteral("https://share.example/s/tok");
        shown.screen->showTake(shared, take.videoURL(), std::nullopt);
        settleLayout();
        ombrix::test::saveScreenshot(shown.screen.get(), QStringLiteral("editor-screen-tasks-done-") + suffix);
    }
}

TEST(UiHeaderAndTransport, BarScreenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    // The pictures below are saved straight into this folder, so without it there is nothing to
    // do.
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        AppearanceScope scope(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        ScreenFixture take;
        take.meta.sourceTitle = QStringLiteral("Setting up the export presets for a product walkthrough");
        ShownScreen shown(take);
        shown.state().setExportAspect(model::ExportAspectRatio::widescreen);
        const auto kind = ExportTask::Kind::exportFile(QStringLiteral("Web 1080p"));
        shown.exporter.enqueue(QStringLiteral("Export"), {}, kind, endlessJob(take.clock));
        // One width above and one below the usual 1100, to see the bar with room to spare and when
        // it is tight. The width is part of the file name, so the pictures do not overwrite each
        // other.
        for (const int width : { 1400, 900 }) {
            shown.screen->resize(width, 720);
            // The row's place and size are read below, so the layout must have followed the resize
            // first.
            settleLayout();
            TransportBar &bar = shown.bar();
            const QString name = QStringLiteral("transport-bar-%1-").arg(width) + suffix;
            // The bar's row as the screen draws it (the panel behind), at scale 1 and 2.
            QWidget *row = bar.parentWidget()->parentWidget();
            // The row's rectangle in the screen's coordinates, because the screen is what gets
            // drawn and the row's own position is relative to its parent.
            const QRect area(row->mapTo(shown.screen.get(), QPoint(0, 0)), row->size());
            shown.screen->grab(area).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
            // Twice the pixels with a pixel ratio of 2 keeps the logical size: a row of 900 by 50
            // is drawn on 1800 by 100 pixels, with text and icons rendered sharp and not
            // stretched.
            QPixmap doubled(area.size() * 2);
            doubled.setDevicePixelRatio(2);
            // The region's top left corner lands on the zero offset, so the row fills the pixmap
            // wherever it sits in the screen.
            shown.screen->render(&doubled, QPoint(), QRegion(area));
            doubled.save(dir + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
        }
        // The header with a long title and the badge, at scale 2.
        shown.state().setCinematic(true);
        // The badge takes room in the header, so the layout settles again before the header is
        // measured.
        settleLayout();
        QWidget *header = &shown.header();
        const QRect top(header->mapTo(shown.screen.get(), QPoint(0, 0)), header->size());
        QPixmap header2x(top.size() * 2);
        header2x.setDevicePixelRatio(2);
        shown.screen->render(&header2x, QPoint(), QRegion(top));
        header2x.save(dir + QStringLiteral("/editor-header-") + suffix + QStringLiteral("@2x.png"));
        shown.exporter.cancelAll();
        QCoreApplication::processEvents();
    }
}

TEST(UiTransportBar, TheTasksButtonOpensTheTrayOfTheQueuesJobs)
{
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        AppearanceScope scope(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        ScreenFixture take;
        ShownScreen shown(take);
        const auto kind = ExportTask::Kind::exportFile(QStringLiteral("Web 1080p"));
        // The id is kept because progress and cancelling are addressed to this one task.
        const QUuid running = shown.exporter.enqueue(QStringLiteral("Web 1080p · 1920×1080"),
            QStringLiteral("1920×1080 · 60 fps"), kind, endlessJob(take.clock));
        shown.exporter.enqueue(QStringLiteral("GIF · 1280×720"), QStringLiteral("1280×720 · 24 fps"),
            ExportTask::Kind::exportFile(QStringLiteral("GIF")), endlessJob(take.clock));
        // The first job must have been started by the queue before progress is reported for it.
        QCoreApplication::processEvents();
        shown.exporter.reportProgress(running, std::nullopt, 0.4);
        shown.bar().taskTrayButton()->click();
        QCoreApplication::processEvents();
        QWidget *popover = shown.bar().taskTrayPopover();
        // Fatal checks, since the lines after them use both pointers.
        ASSERT_NE(popover, nullptr);
        ASSERT_TRUE(popover->isVisible());
        auto *tray = popover->findChild<BackgroundTasksTray *>();
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(tray->width(), BackgroundTasksTray::kWidth);
        // One job runs and one waits; the tray counts both as running, as the button in the bar
        // does.
        EXPECT_EQ(tray->countLabel()->text(), QStringLiteral("2 running"));
        settleLayout();
        ombrix::test::saveScreenshot(popover, QStringLiteral("task-tray-popover-") + suffix);
        ombrix::test::saveScreenshot(shown.screen.get(), QStringLiteral("editor-screen-task-tray-") + suffix);

        // The row's cancel reaches the controller.
        shown.exporter.cancelTask(running);
        QCoreApplication::processEvents();
        // The open tray follows the controller: of two active tasks one is left, without the
        // popover being opened anew.
        EXPECT_EQ(tray->countLabel()->text(), QStringLiteral("1 running"));
        // Hidden directly and not through the button, so the screen's flag must follow the
        // popover. If it stayed set, the next click on the button would be taken for a close.
        popover->hide();
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown.screen->screenState().showingTaskTray());
        // The second job would run on without end, so it is stopped before the screen and the take
        // go.
        shown.exporter.cancelAll();
    }
}
