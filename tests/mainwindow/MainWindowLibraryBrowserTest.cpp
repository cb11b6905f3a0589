// The library browser inside the main window: "Send via Email" from a row renders on
// the library's exporter (the open editor's unsaved edits included) and reaches the
// mail composer, and a screenshot row opens the one cropper window.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "capture/ui/ScreenshotCropperView.h"
#include "capture/ui/ScreenshotCropperWindow.h"
#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryPopovers.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "library/ui/ScreenshotShelf.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainWindowState.h"
#include "media/MediaProbe.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

// The desktop's opener as the test sees it: the mail composer takes every file.
class RecordingOpener final : public platform::DesktopOpener {
public:
    // Answers yes without keeping the address, since no test here looks at opened links.
    bool openURL(const QUrl &) override { return true; }
    void revealFile(const QString &path) override { revealed << path; }
    // The path is stored before the answer runs, so whatever continues from the answer already
    // finds it in `mailed`. The answer comes within the call, as if the composer had taken the
    // file at once.
    void composeMail(const QString &path, std::function<void(bool)> answered) override
    {
        mailed << path;
        answered(true);
    }
    QStringList mailed;
    QStringList revealed;
};

// A main window over a library in a temporary home. Members are destroyed in reverse order, so the
// view goes first while the library, selection, exporter and opener it was given by pointer still
// exist. In the same way the toasts outlive the library that points to them, and `home` outlives
// them all.
struct BrowserWindow {
    test::TempHome home;
    app::ToastCenter toasts;
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    RecordingOpener opener;
    exporting::ExportController sidebarExporter;
    std::unique_ptr<mainwindow::ContentView> view;

    // Sets up the stores but no view, so a test can put takes and pictures on disk before `build`
    // shows the window.
    BrowserWindow()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        exporting::ExportServices services;
        // The exporter and the view get the same opener, so a file mailed through either one lands
        // in the one `mailed` list.
        services.opener = &opener;
        sidebarExporter.setServices(services);
    }
    void build()
    {
        mainwindow::ContentView::Stores stores;
        stores.library = library.get();
        stores.selectionStore = &selection;
        stores.sidebarExporter = &sidebarExporter;
        stores.opener = &opener;
        view = std::make_unique<mainwindow::ContentView>(stores);
        view->resize(1180, 760);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // A take of two seconds with a real movie.
    library::RecordingMeta movieTake(const QString &title)
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = QDateTime::currentDateTimeUtc();
        // Matches the movie written below: 60 frames at the 30 fps noted here make 2000 ms.
        meta.durationMs = 2000;
        meta.displayWidth = 320;
        meta.displayHeight = 240;
        meta.fps = 30;
        meta.sourceKind = QStringLiteral("window");
        meta.sourceTitle = title;
        library->saveMeta(meta);
        test::MovieSpec spec;
        spec.frames = 60;
        test::writeCounterMovie(library->screenMoviePath(meta), spec);
        // Hands back the library's own record instead of the local `meta`. The dereference relies
        // on the take being known to the library as soon as `saveMeta` has returned.
        return *library->recording(meta.id);
    }
    library::RecordingListView &list() const
    {
        auto *area = qobject_cast<library::RecordingListArea *>(view->librarySidebar()->listArea());
        // An ASSERT returns without a value and so can't be used in a function that returns
        // something. The helpers here use EXPECT, which records the failure and goes on.
        EXPECT_TRUE(area);
        return *area->list();
    }
    // Opens the take's share popover and presses "Send via Email"; the file mailed.
    QString sendAndWait(const library::RecordingMeta &meta)
    {
        // Taken before the click so that a second call isn't satisfied by the first call's file:
        // with one path already there, the wait below needs a second.
        const qsizetype mailedBefore = opener.mailed.size();
        // The window state's field is the browser's: the row's popover opens.
        view->state().setSharePopoverID(meta.id);
        QCoreApplication::processEvents();
        library::RowPopover *popover = list().sharePopover();
        EXPECT_TRUE(popover);
        if (!popover)
            return {};
        // The row is found by its object name, so renaming it in the popover makes this lookup
        // return null and the test fail here.
        auto *send = popover->findChild<library::PopoverRow *>(QStringLiteral("library.sendViaEmail"));
        EXPECT_TRUE(send);
        if (!send)
            return {};
        send->click();
        // A real movie is rendered in between, hence the generous limit. On a timeout the return
        // below gives an empty string instead of an older path, and callers test for that first.
        EXPECT_TRUE(test::waitUntil([&] { return opener.mailed.size() > mailedBefore; }, 120000))
            << "nothing reached the mail composer";
        return opener.mailed.size() > mailedBefore ? opener.mailed.last() : QString();
    }
};

// The length of the file's video, or 0 when it can't be probed, has no video or tells no duration.
// A broken render thus fails the length checks below instead of passing by accident.
double seconds(const QString &file)
{
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(file);
    return info && info->hasVideo ? info->durationSeconds.value_or(0) : 0;
}

} // namespace

TEST(MediaMainWindowLibrary, SendViaEmailRendersOnTheLibraryExporterWithTheOpenEditorsEdits)
{
    BrowserWindow w;
    // Both takes exist before the window is built and have the same length, so a difference
    // between the two mailed files comes from the editor's trim.
    const library::RecordingMeta closed = w.movieTake(QStringLiteral("Closed"));
    const library::RecordingMeta open = w.movieTake(QStringLiteral("Open"));
    w.build();

    // A take no editor shows renders from its folder, on the library's own exporter.
    const QString whole = w.sendAndWait(closed);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_TRUE(whole.endsWith(QStringLiteral(".mp4"))) << whole.toStdString();
    // Accepts 1.8 to 2.2 seconds. The trimmed file further down must lie between 0.8 and 1.2, so
    // the two ranges can't be confused.
    EXPECT_NEAR(seconds(whole), 2.0, 0.2);
    ASSERT_FALSE(w.sidebarExporter.tasks().isEmpty());
    EXPECT_TRUE(w.view->editorExporter()->tasks().isEmpty()) << "the editor's queue stays apart";

    // The take open in the editor renders what the editor holds, a trim not yet saved.
    w.selection.select(open);
    ASSERT_EQ(w.view->detailPage(), mainwindow::DetailPage::editor);
    editor::EditorState &state = w.view->editorHost()->screen()->state();
    // The trim is set once the editor knows a duration, so that an end of 1.0 falls inside a take
    // whose length is already loaded.
    ASSERT_TRUE(test::waitUntil([&] { return state.duration() > 0; }));
    // The test never saves this value. A mailed file of about one second can therefore have got
    // its length from the live editor state and not from the folder.
    state.setTrimEnd(1.0);
    const QString trimmed = w.sendAndWait(open);
    ASSERT_FALSE(trimmed.isEmpty());
    EXPECT_NEAR(seconds(trimmed), 1.0, 0.2);
    EXPECT_EQ(w.view->libraryBrowser()->dialogParent(), w.view->window());
}

TEST(UiMainWindowLibrary, AScreenshotRowOpensTheCropperWindow)
{
    BrowserWindow w;
    const QString folder = library::ScreenshotShelf::screenshotsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString shot = QDir(folder).filePath(QStringLiteral("shot.png"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The picture is on disk before the window is built, so the browser has no later change in the
    // folder to notice.
    ASSERT_TRUE(picture.save(shot));
    w.build();
    library::LibraryBrowser &browser = *w.view->libraryBrowser();
    ASSERT_TRUE(test::waitUntil([&] { return browser.state().screenshotPaths().contains(shot); }));
    EXPECT_EQ(w.view->state().screenshotURLsCache(), QList<QUrl> { QUrl::fromLocalFile(shot) })
        << "the window state reads the browser's one list";

    // The Screenshots project open on the projects tab: its file is a row.
    w.view->state().setSidebarTab(mainwindow::MainWindowState::SidebarTab::projects);
    const QUuid screenshots = w.library->screenshotsProject().id;
    // Set on the window state and read back from the browser's state on the next line, which shows
    // that both work on the same set of expanded projects.
    w.view->state().setExpandedProjectIDs({ screenshots });
    EXPECT_TRUE(browser.state().isProjectExpanded(screenshots));
    library::RecordingListView &list = w.list();
    // The click below needs the row at its final place, so the test waits until the project is
    // fully open.
    ASSERT_TRUE(test::waitUntil([&] { return list.openness(screenshots) >= 1.0; }));
    int row = -1;
    // The search runs again on each poll because the row may not be listed yet; -1 stands for not
    // found. Both the kind and the path have to match.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto &rows = list.rows().rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].kind == library::LibraryRowKind::screenshot && rows[i].screenshotPath == shot)
                row = int(i);
        return row >= 0;
    }));
    // The position found in the row list is used as the model's row number, so the two must keep
    // the same order. `visualRect` gives viewport coordinates, which is why the click goes to the
    // viewport.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.rows().index(row, 0)).center());

    capture::ui::ScreenshotCropperWindow &cropper = capture::ui::ScreenshotCropperWindow::shared();
    // The window may not exist until the click has been handled, so the pointer is tested before
    // its visibility.
    ASSERT_TRUE(test::waitUntil([&] { return cropper.window() && cropper.window()->isVisible(); }));
    EXPECT_EQ(cropper.window()->windowTitle(), capture::ui::ScreenshotCropperWindow::kTitle);
    ASSERT_TRUE(cropper.view());
    EXPECT_EQ(cropper.view()->imagePath(), shot);
    // The cropper is a shared instance that `w` doesn't own, so destroying `w` would not put it
    // away for the tests that follow.
    cropper.closeForRecording();
}
