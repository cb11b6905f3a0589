// The library sidebar in the main window's column: its search, focus and tab are the
// window state's, its buttons start a fresh recording, open the walkthrough and the
// settings, and a click on a row opens the take.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainWindowState.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using recording::RecordingSourceKind;

namespace {

// A shown main window whose sheet, walkthrough and settings are replaced by hooks that note each
// request. The hooks capture `this`, so the object must stay where it was built. `view` is
// declared last and is therefore destroyed first, before the stores and the lists its hooks write
// to.
struct SidebarWindow {
    test::TempHome home;
    app::ToastCenter toasts;
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    QList<RecordingSourceKind> sheets;
    QList<settings::PermissionsWalkthroughStep> walkthroughs;
    int settingsShown = 0;
    // False lets the walkthrough report itself closed as soon as it is presented; true leaves it
    // up until the test calls `closeWalkthrough`.
    bool keepWalkthroughOpen = false;
    // Empty until the walkthrough has been presented once; calling it before that throws
    // `std::bad_function_call`. Each presentation replaces the callback of the one before, and
    // `closeSettings` works the same way.
    std::function<void()> closeWalkthrough;
    std::function<void()> closeSettings;
    std::unique_ptr<mainwindow::ContentView> view;

    SidebarWindow()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        mainwindow::ContentView::Stores stores;
        stores.library = library.get();
        stores.selectionStore = &selection;
        // With the grant reported as given, `walkthroughs` is expected to hold just the steps a
        // test asks for.
        stores.screenCaptureGranted = [] { return true; };
        stores.presentNewRecordingSheet
            = [this](QWidget *, RecordingSourceKind kind, mainwindow::MainWindowRecording::StartHandler,
                  mainwindow::MainWindowRecording::SheetOpening) -> QWidget * {
            sheets << kind;
            // No sheet widget is made. The tests look at the requested kind in `sheets`, and the
            // start handler is never called.
            return nullptr;
        };
        stores.presentWalkthrough
            = [this](QWidget *, mainwindow::MainWindowState &state, std::function<void()> closed) {
                  // The step is read from the state at the moment of the call, so the state must
                  // hold the new step before it asks for the presentation.
                  walkthroughs << state.permissionsWalkthroughStep();
                  // Copied and not moved, because `closed` may still be called below.
                  closeWalkthrough = closed;
                  if (!keepWalkthroughOpen)
                      closed();
              };
        stores.presentSettings = [this](QWidget *, std::function<void()> closed) {
            ++settingsShown;
            // Nothing closes the settings here, so they count as open until the test calls the
            // stored callback.
            closeSettings = std::move(closed);
        };
        view = std::make_unique<mainwindow::ContentView>(stores);
        view->resize(1180, 760);
        view->show();
        // A constructor can't use ASSERT, which returns from the function, so a window that fails
        // to show is recorded and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    library::LibrarySidebar *sidebar() const { return view->librarySidebar(); }
    library::RecordingMeta movieTake(const QString &title)
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = QDateTime::currentDateTimeUtc();
        // 30 frames in the movie below go with these 1000 ms, a rate of 30 frames a second.
        meta.durationMs = 1000;
        meta.sourceKind = QStringLiteral("window");
        meta.sourceTitle = title;
        library->saveMeta(meta);
        test::MovieSpec spec;
        spec.frames = 30;
        test::writeCounterMovie(library->screenMoviePath(meta), spec);
        return meta;
    }
};

} // namespace

TEST(UiMainWindowSidebar, TheSidebarSharesTheWindowStateBothWays)
{
    SidebarWindow w;
    ASSERT_TRUE(w.sidebar());
    mainwindow::MainWindowState &state = w.view->state();

    // Each value goes one way and a different one comes back, first "demo" and then "roadmap", so
    // a side that kept its old value would fail.
    w.sidebar()->setSearchText(QStringLiteral("demo"));
    EXPECT_EQ(state.searchText(), QStringLiteral("demo"));
    state.setSearchText(QStringLiteral("roadmap"));
    EXPECT_EQ(w.sidebar()->searchText(), QStringLiteral("roadmap"));

    // The sidebar and the window state have separate enums named `SidebarTab`, so the tab has to
    // be translated in both directions.
    w.sidebar()->selectSidebarTab(library::SidebarTab::projects);
    EXPECT_EQ(state.sidebarTab(), mainwindow::MainWindowState::SidebarTab::projects);
    state.setSidebarTab(mainwindow::MainWindowState::SidebarTab::recordings);
    EXPECT_EQ(w.sidebar()->sidebarTab(), library::SidebarTab::recordings);

    // Qt gives keyboard focus to a widget in the active window, and activation may arrive later,
    // so the focus check below polls.
    w.view->activateWindow();
    state.setSearchFocused(true);
    EXPECT_TRUE(test::waitUntil([&] { return w.sidebar()->isSearchFocused(); }));
    // The walkthrough takes the focus off the field.
    state.presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::camera);
    EXPECT_FALSE(w.sidebar()->isSearchFocused());
    EXPECT_EQ(w.walkthroughs.last(), settings::PermissionsWalkthroughStep::camera);
}

TEST(UiMainWindowSidebar, NewRecordingStartsAFreshFlowAndTheGearOpensSettingsOnce)
{
    SidebarWindow w;
    mainwindow::MainWindowRecording *recording = w.view->recording();
    ASSERT_TRUE(recording);
    // Leaves behind a flow with a waiting append request, so there is something for the new
    // recording to drop.
    recording->updateRecordingFlow([](mainwindow::RecordingFlow &flow) { flow.requestAppend(QUuid::createUuid()); });
    // The preferred kind lives outside the flow: the flow is dropped, yet the sheet is still asked
    // for with `window`.
    recording->deepLinkPreferredKind = RecordingSourceKind::window;
    // The signal is emitted directly in place of a button press, and the results are read right
    // after it, so the window has to react within the call.
    Q_EMIT w.sidebar()->newRecordingRequested();
    EXPECT_FALSE(recording->activeRecording()) << "nothing of an earlier run carries over";
    EXPECT_EQ(w.sheets, QList<RecordingSourceKind> { RecordingSourceKind::window });

    Q_EMIT w.sidebar()->finishSetupRequested();
    EXPECT_EQ(
        w.walkthroughs, QList<settings::PermissionsWalkthroughStep> { settings::PermissionsWalkthroughStep::screen });

    Q_EMIT w.sidebar()->settingsRequested();
    EXPECT_EQ(w.settingsShown, 1);
    EXPECT_TRUE(w.view->state().showSettings());
    Q_EMIT w.sidebar()->settingsRequested();
    // The presenter is called again although the settings still count as shown, so it must cope
    // with a window that is already open.
    EXPECT_EQ(w.settingsShown, 2) << "a second request raises the open window";
    w.closeSettings();
    EXPECT_FALSE(w.view->state().showSettings());
}

TEST(UiMainWindowSidebar, AClickOnARowOpensTheTake)
{
    SidebarWindow w;
    // The second take makes the row search meaningful: opening just any row would not be enough to
    // pass the id check below.
    const library::RecordingMeta take = w.movieTake(QStringLiteral("Roadmap"));
    w.movieTake(QStringLiteral("Pricing"));
    auto *area = qobject_cast<library::RecordingListArea *>(w.sidebar()->listArea());
    ASSERT_TRUE(area);
    library::RecordingListView *list = area->list();
    // The window was already up when the takes were saved, so their rows may appear later. The row
    // is then looked up by title, since its position isn't fixed here.
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() >= 2; }));
    QModelIndex row;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        if (list->model()->index(i, 0).data(Qt::DisplayRole).toString().contains(QStringLiteral("Roadmap")))
            row = list->model()->index(i, 0);
    // `row` stays a default, invalid index when no title matched, and this stops the test before
    // it clicks on an empty rectangle.
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    ASSERT_TRUE(test::waitUntil([&] { return w.view->detailPage() == mainwindow::DetailPage::editor; }));
    EXPECT_EQ(w.selection.selectedRecording()->id, take.id);
    // Gives the window time to settle and paint before the picture is taken. The pictures are
    // saved for looking at; no check depends on them.
    QTest::qWait(200);
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-sidebar-editor"));
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    QTest::qWait(100);
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-sidebar-editor-dark"));
    // The override is static and would outlast this window, so it is taken back after each dark
    // picture. Otherwise the next picture, or a later test, would be dark too.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
    w.selection.clearSelection();
    QTest::qWait(100);
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-sidebar-home"));
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    QTest::qWait(50);
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-sidebar-home-dark"));
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiMainWindowSidebar, APageAskedForWhileTheWalkthroughIsUpMovesItThere)
{
    SidebarWindow w;
    w.keepWalkthroughOpen = true;
    // Drops whatever was noted while the window was being built, so the list compared below holds
    // just the three requests made here.
    w.walkthroughs.clear();
    mainwindow::MainWindowState &state = w.view->state();
    state.presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::camera);
    state.presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::sharing);
    state.presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::sharing);
    // Three requests give two entries: camera opens the walkthrough, sharing moves it, and asking
    // for sharing again changes nothing and isn't presented anew.
    EXPECT_EQ(w.walkthroughs,
        (QList<settings::PermissionsWalkthroughStep> {
            settings::PermissionsWalkthroughStep::camera, settings::PermissionsWalkthroughStep::sharing }));
    // This is the callback of the latest presentation, the one for sharing, and it has to clear
    // the shown flag even though the walkthrough was first opened at camera.
    w.closeWalkthrough();
    EXPECT_FALSE(state.showPermissionsWalkthrough());
}
