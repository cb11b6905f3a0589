// The main window on the test desktop over three generated takes: the sidebar lists
// them beside the home screen, a click on a row opens the editor, and an export of the
// library's exporter goes on when the window is closed and reopened.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportTask.h"
#include "foundation/Clock.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/home/HomeScreen.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowState.h"
#include "services/ToastCenter.h"

#include <QFileInfo>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ombrix;

// The stores and exporters are locals declared before the window, so they are destroyed after it,
// and the window can hold plain pointers to them.
TEST(IntegrationMainWindow, ThreeTakesARowThatOpensTheEditorAndAnExportThatOutlivesTheWindow)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    test::TempHome home;
    app::ToastCenter toasts;
    library::RecordingLibrary::Options options;
    options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    for (const char *title : { "Onboarding", "Checkout", "Pricing" }) {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        // Each take is dated one minute back for every take the library lists at that moment: with
        // two listed, 120 seconds before now.
        meta.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * int(library.recordings().size()));
        meta.durationMs = 1000;
        meta.displayWidth = 320;
        meta.displayHeight = 240;
        meta.fps = 30;
        meta.sourceKind = QStringLiteral("window");
        meta.sourceTitle = QString::fromUtf8(title);
        library.saveMeta(meta);
        // Thirty frames match the metadata above: 1000 ms at 30 fps.
        test::MovieSpec spec;
        spec.frames = 30;
        test::writeCounterMovie(library.screenMoviePath(meta), spec);
    }
    library.reload();
    ASSERT_EQ(library.recordings().size(), 3);

    library::RecordingSelectionStore selection;
    // The application's exporters: they outlive every window.
    exporting::ExportController sidebarExporter(Clock::system());
    exporting::ExportController editorExporter(Clock::system());
    // Stores carries raw pointers, and the same value builds both windows. That is how the second
    // window gets the very exporter that is still working for the first.
    mainwindow::ContentView::Stores stores;
    stores.library = &library;
    stores.selectionStore = &selection;
    // A fixed yes keeps the test independent of what the desktop would answer.
    stores.screenCaptureGranted = [] { return true; };
    stores.sidebarExporter = &sidebarExporter;
    stores.editorExporter = &editorExporter;
    auto window = std::make_unique<mainwindow::MainWindow>(new mainwindow::ContentView(stores));
    window->resize(1180, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *content = window->findChild<mainwindow::ContentView *>();
    ASSERT_TRUE(content && content->librarySidebar());
    EXPECT_EQ(content->detailPage(), mainwindow::DetailPage::home);
    auto *homeScreen = window->findChild<mainwindow::HomeScreen *>();
    ASSERT_TRUE(homeScreen);
    EXPECT_EQ(homeScreen->recentCards().size(), 3);
    auto *area = qobject_cast<library::RecordingListArea *>(content->librarySidebar()->listArea());
    ASSERT_TRUE(area);
    library::RecordingListView *list = area->list();
    // The rows may arrive after the window is exposed, so the count is polled. The click below
    // needs row 1 to exist.
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 3; }));
    QTest::qWait(300); // the posters come in
    test::saveScreenshot(window.get(), QStringLiteral("main-window-three-takes"));

    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. Index 1 is the second row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return content->detailPage() == mainwindow::DetailPage::editor; }));
    // The page can switch before the editor has a state to show, hence a second wait of up to 10
    // seconds. The export below dereferences this pointer.
    ASSERT_TRUE(test::waitUntil([&] { return content->state().visibleEditorState() != nullptr; }, 10000));
    QTest::qWait(300);
    test::saveScreenshot(window.get(), QStringLiteral("main-window-three-takes-editor"));

    // An export on the library's exporter, then the window closes and opens again.
    const QString destination = home.path() + QStringLiteral("/export.mp4");
    sidebarExporter.exportTake(*content->state().visibleEditorState(), std::nullopt, exporting::ExportKind::web1080, {},
        false, QUrl::fromLocalFile(destination));
    // The task is taken from the end of the list right after the call, so exportTake has to append
    // it before it returns. Only the id is kept, and the task is looked up afresh later.
    const QUuid task = sidebarExporter.tasks().last().id;
    window->close();
    // Closing a widget does not by itself destroy it; the reset does. From here on content,
    // homeScreen, area and list point at deleted widgets and must not be used.
    window.reset();
    window = std::make_unique<mainwindow::MainWindow>(new mainwindow::ContentView(stores));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The lookup is dereferenced on every poll and again below, so the exporter has to keep a
    // finished task in its list. The limit is two minutes.
    ASSERT_TRUE(test::waitUntil([&] { return sidebarExporter.task(task)->stage.isFinished(); }, 120000));
    // Finished says only that the task has ended; the output tells success from failure.
    ASSERT_TRUE(sidebarExporter.task(task)->stage.output) << "the export did not succeed";
    // QFileInfo gives size 0 for a file that does not exist, so this covers a missing file as well
    // as an empty one.
    EXPECT_TRUE(QFileInfo(destination).size() > 0);
}
