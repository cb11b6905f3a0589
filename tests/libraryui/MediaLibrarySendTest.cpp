/*
 * Sends a take by mail from the library's share popover, from the click to a finished movie that
 * is probed for its length. addTake stores a recording, build wires browser, sidebar and list area
 * around it, and sendFromPopover opens the popover and clicks the mail row. The export then runs
 * on its own, so the tests poll the exporter's tasks and the recorder's mailed paths. The open
 * editor is a plain pointer read through a lambda, which lets a test bring an editor into view
 * after build.
 */
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryPopovers.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"

#include "agent/AgentExport.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "library/LibraryTestSupport.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "media/MediaProbe.h"
#include "platform/DesktopOpener.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <QThreadPool>

namespace ombrix::library::test {

using namespace std::chrono_literals;

namespace {

// The desktop's side of a hand-over: what was mailed, revealed or opened.
class ComposerRecorder final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        // The steps serve as the failure text when the number of mails is wrong; the counts
        // themselves come from the separate mailed list.
        steps << QStringLiteral("open ") + url.toString();
        return true;
    }
    void revealFile(const QString &path) override { steps << QStringLiteral("reveal ") + path; }
    void composeMail(const QString &path, std::function<void(bool)> answered) override
    {
        mailed << path;
        // The answer comes inside the call, after the path is noted, so a test that sees the
        // export end can find the path here.
        answered(true);
    }
    QStringList steps;
    QStringList mailed;
};

} // namespace

class MediaLibrarySend : public LibraryTest {
protected:
    void SetUp() override
    {
        // One worker is enough for the posters, and TearDown waits for it so that no job is still
        // running when the members it uses are destroyed.
        pool.setMaxThreadCount(1);
        exporting::ExportServices services;
        // The exporter gets a pointer to the recorder, which is declared before it and so is
        // destroyed after it.
        services.opener = &composer;
        exporter.setServices(services);
    }
    void TearDown() override { pool.waitForDone(); }

    // A take of two seconds with a real movie.
    RecordingMeta addTake(const QString &title, bool withMovie)
    {
        RecordingMeta meta = take(clock.wallNow(), title);
        meta.durationMs = 2000;
        meta.displayWidth = 320;
        meta.displayHeight = 240;
        meta.fps = 30;
        library->saveMeta(meta);
        if (withMovie) {
            // Sixty frames at the 30 fps given above last 60 / 30 = 2 s, which agrees with the
            // stored 2000 ms.
            ombrix::test::MovieSpec spec;
            spec.frames = 60;
            ombrix::test::writeCounterMovie(folderOf(meta) + QStringLiteral("/screen.mp4"), spec);
        }
        // Moves the start time on by a minute, so a second take would not share the first one's.
        clock.advance(60s);
        return *library->recording(meta.id);
    }
    bool ended(const QUuid &task) const
    {
        // An unknown id gives false just like a running task, so a wait on it keeps polling until
        // its time runs out.
        for (const exporting::ExportTask &t : exporter.tasks())
            if (t.id == task)
                return t.stage.isFinished();
        return false;
    }

    // Later members hold pointers or references to earlier ones, so this order matters:
    // destruction runs from the bottom up.
    std::unique_ptr<RecordingLibrary> library = open();
    RecordingSelectionStore selection;
    QThreadPool pool;
    RecordingThumbnailCache posters { { [](const QString &) { return QImage(); }, &pool } };
    ComposerRecorder composer;
    exporting::ExportController exporter;
    editor::EditorState *openEditor = nullptr;
    std::unique_ptr<agent::AgentExport> agentExport;
    std::unique_ptr<LibraryBrowser> browser;
    std::unique_ptr<LibrarySidebar> sidebar;
    RecordingListArea *area = nullptr;

    void build()
    {
        agent::AgentExport::Environment environment;
        environment.replyError = [](const QString &) {};
        environment.replyExportURL = [](const QUrl &, const QString &, const std::optional<QString> &) {};
        environment.library = library.get();
        // Read at the time of the call, not at build, so assigning openEditor later takes effect
        // without a rebuild.
        environment.visibleEditorState = [this] { return openEditor; };
        agentExport = std::make_unique<agent::AgentExport>(environment);
        LibraryBrowser::Stores stores { library.get(), &selection, &toasts, &clock };
        stores.exporter = &exporter;
        // The browser asks the agent's export for the state to render, which is how the visible
        // editor's unsaved edits can reach the mail.
        stores.editorStateForExport = [this](RecordingMeta meta) { return agentExport->editorStateForExport(meta); };
        stores.screenshotsFolder = home.path() + QStringLiteral("/none");
        browser = std::make_unique<LibraryBrowser>(stores);
        sidebar = std::make_unique<LibrarySidebar>(LibrarySidebar::Stores { library.get(), &selection });
        area = new RecordingListArea(*browser, *sidebar, nullptr, posters);
        sidebar->setListArea(area);
        sidebar->resize(280, 560);
        sidebar->show();
    }
    // Opens the take's share popover and presses "Send via Email".
    void sendFromPopover(const RecordingMeta &meta)
    {
        // Setting the id changes only the state; the popover is looked up after the events have
        // been handled.
        browser->state().setSharePopoverID(meta.id);
        QCoreApplication::processEvents();
        RowPopover *popover = area->list()->sharePopover();
        ASSERT_NE(popover, nullptr);
        auto *send = popover->findChild<PopoverRow *>(QStringLiteral("library.sendViaEmail"));
        ASSERT_NE(send, nullptr);
        send->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(browser->state().sharePopoverID()) << "the popover closes in every case";
    }
};

TEST_F(MediaLibrarySend, AnAutomaticMp4ReachesTheMailComposer)
{
    const RecordingMeta meta = addTake(QStringLiteral("Tour"), true);
    build();
    sendFromPopover(meta);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !exporter.tasks().isEmpty(); }, 20000));
    const exporting::ExportTask task = exporter.tasks().last();
    EXPECT_TRUE(task.title.startsWith(QStringLiteral("Messages · "))) << task.title.toStdString();
    // The end of the task and the mail are two separate events, so both must have happened before
    // the file is looked at.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return ended(task.id) && !composer.mailed.isEmpty(); }, 120000));
    ASSERT_EQ(composer.mailed.size(), 1) << composer.steps.join(", ").toStdString();
    const QString file = composer.mailed[0];
    EXPECT_TRUE(file.endsWith(QStringLiteral(".mp4"))) << file.toStdString();
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(file);
    ASSERT_TRUE(info && info->hasVideo);
    // Accepts 1.8 to 2.2 s; a file without a duration counts as 0 and fails.
    EXPECT_NEAR(info->durationSeconds.value_or(0), 2.0, 0.2);
}

TEST_F(MediaLibrarySend, AMissingVideoIsReportedAndQueuesNothing)
{
    const RecordingMeta ghost = addTake(QStringLiteral("No movie"), false);
    build();
    // The message goes to the shared toast centre and not to the fixture's own. It may still hold
    // toasts of earlier tests, so the count is compared with its value before the click.
    const qsizetype before = app::ToastCenter::shared().toasts().size();
    sendFromPopover(ghost);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return app::ToastCenter::shared().toasts().size() > before; }));
    EXPECT_EQ(app::ToastCenter::shared().toasts().last().title, QStringLiteral("Recording missing"));
    // Gives a wrongly queued export one more chance to show up before the lists are checked for
    // being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(exporter.tasks().isEmpty());
    EXPECT_TRUE(composer.mailed.isEmpty());
}

TEST_F(MediaLibrarySend, TheOpenTakeRendersItsUnsavedTrim)
{
    const RecordingMeta meta = addTake(QStringLiteral("Open"), true);
    build();
    // The editor shows the take with a trim not yet written anywhere.
    auto prepared = ombrix::waitFor(agentExport->editorStateForExport(meta));
    ASSERT_TRUE(prepared);
    // The movie on disk still lasts 2 s, so a mail of about 1 s can come only from this state in
    // memory.
    prepared.state->setTrimEnd(1.0);
    openEditor = prepared.state;
    sendFromPopover(meta);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !exporter.tasks().isEmpty(); }, 20000));
    const QUuid task = exporter.tasks().last().id;
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return ended(task) && !composer.mailed.isEmpty(); }, 120000));
    ASSERT_EQ(composer.mailed.size(), 1);
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(composer.mailed[0]);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->durationSeconds.value_or(0), 1.0, 0.2);
    // openEditor does not own the state, so it is cleared before the prepared state goes out of
    // scope.
    openEditor = nullptr;
}

} // namespace ombrix::library::test
