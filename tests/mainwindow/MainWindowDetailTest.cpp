// The main window's detail column: what it shows for a selection and a recorder state,
// which files of a take the editor opens, and the editor host over real take folders.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"
#include "foundation/UserDefaults.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/EditorHost.h"
#include "mainwindow/MainWindowState.h"
#include "recording/RecordingCommandRouter.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::DetailPage;
using Kind = capture::ScreenRecorder::State::Kind;

namespace {

// Members are destroyed in reverse order: the library goes first, then the toasts it points at,
// and the temporary home last, so the library never outlives its folder or its toast centre.
struct Library {
    test::TempHome home;
    app::ToastCenter toasts;
    std::unique_ptr<library::RecordingLibrary> library;

    Library()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
    }
    // Saves the metadata first and creates the files after it, because QFile does not create
    // missing folders and the take's folder has to be there by then. The files are empty: they
    // serve tests that look at names and existence. An empty list leaves a take without a screen
    // video.
    library::RecordingMeta take(std::optional<bool> alpha, const QStringList &files, bool hasCursor = false) const
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        // The fixed date is the same for every take, so takes differ by id and not by time.
        meta.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        meta.durationMs = 1000;
        meta.sourceKind = QStringLiteral("display");
        meta.recordedWithAlpha = alpha;
        meta.hasCursor = hasCursor;
        library->saveMeta(meta);
        for (const QString &name : files) {
            QFile file(QDir(library->takeFolder(meta.id)).filePath(name));
            // A gtest ASSERT needs a function returning void, so a failed open is reported with
            // EXPECT and the take is still returned.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        return meta;
    }
    // A take whose screen video is a real movie the editor can open.
    library::RecordingMeta movieTake() const
    {
        // The take is saved before the movie is written, so its folder exists. With alpha unset
        // the library's path for the screen video is the one the movie goes to.
        library::RecordingMeta meta = take(std::nullopt, {});
        test::MovieSpec spec;
        spec.frames = 30;
        test::writeCounterMovie(library->screenMoviePath(meta), spec);
        return meta;
    }
};

} // namespace

// Runs three selections against six recorder states, 18 cases, and works out the expected page by
// rule rather than from a written table.
TEST(MainWindowDetail, TheTableOverTheSelectionAndTheRecorderStates)
{
    enum Selection { none, onDisk, missing };
    // The states are listed by hand, so a new recorder state is not covered until it is added
    // here.
    const std::array kinds { Kind::idle, Kind::starting, Kind::recording, Kind::stopping, Kind::finished,
        Kind::failed };
    for (Selection selection : { none, onDisk, missing }) {
        for (Kind kind : kinds) {
            // Home is what remains: no playable take and a recorder that is idle or failed. A
            // missing take while recording gives the recording pane, and so does a finished
            // recorder; the same missing take with a failed recorder gives home.
            DetailPage expected = DetailPage::home;
            if (selection == onDisk)
                expected = DetailPage::editor; // the selected take wins over a capture
            else if (kind != Kind::idle && kind != Kind::failed)
                expected = DetailPage::recordingPane;
            // A missing take is passed as selected but without a video, that is true and false,
            // which sets it apart from no selection at all.
            EXPECT_EQ(mainwindow::detailPage(selection != none, selection == onDisk, kind), expected)
                << "selection " << selection << " recorder " << int(kind);
        }
    }
}

TEST(MainWindowDetail, TheScreenFileFollowsAlphaAndThePointerTrackFollowsHasCursor)
{
    Library lib;
    // The video field is the expected file name even where exists is false, since takeFiles names
    // a file whether or not it is there.
    struct Case {
        std::optional<bool> alpha;
        QStringList files;
        bool exists;
        const char *video;
    };
    for (const Case &c : {
             Case { std::nullopt, { QStringLiteral("screen.mp4") }, true, "screen.mp4" },
             Case { false, { QStringLiteral("screen.mp4") }, true, "screen.mp4" },
             Case { true, { QStringLiteral("screen.mp4") }, false, "screen.mov" },
             Case { true, { QStringLiteral("screen.mov") }, true, "screen.mov" },
             Case { false, { QStringLiteral("screen.mov") }, false, "screen.mp4" },
         }) {
        // Alpha alone picks the extension, with unset treated like false. For alpha true and only
        // screen.mp4 on disk, the name is screen.mov and hasRecordingVideo is false: there is no
        // falling back to the other file.
        const library::RecordingMeta meta = lib.take(c.alpha, c.files);
        EXPECT_EQ(mainwindow::hasRecordingVideo(*lib.library, meta), c.exists) << c.video;
        EXPECT_EQ(QFileInfo(mainwindow::takeFiles(*lib.library, meta).video).fileName(), QString::fromUtf8(c.video));
    }
    // A pointer track only for a take that has one, whatever lies in the folder.
    const QStringList withCursor { QStringLiteral("screen.mp4"), QStringLiteral("cursor.json") };
    // Here cursor.json lies in the folder but hasCursor is false, so no track is given.
    EXPECT_FALSE(mainwindow::takeFiles(*lib.library, lib.take(false, withCursor, false)).cursor);
    // The reverse case: hasCursor is true and no cursor.json was written, yet the path comes back.
    // It follows the flag alone, so a caller cannot take it as proof that the file exists.
    const library::RecordingMeta tracked = lib.take(false, { QStringLiteral("screen.mp4") }, true);
    EXPECT_EQ(mainwindow::takeFiles(*lib.library, tracked).cursor,
        QDir(lib.library->takeFolder(tracked.id)).filePath(QStringLiteral("cursor.json")));
}

TEST(MainWindowDetail, TheWindowStateAnnouncesRealChangesAndSharesItsPreferences)
{
    test::TempHome home;
    // The settings file lies in the fresh temporary home, so the three checks below see the
    // built-in defaults and not a user's values.
    UserDefaults defaults(home.path() + QStringLiteral("/Ombrix.conf"));
    mainwindow::MainWindowState state(&defaults);
    EXPECT_EQ(state.welcomeRecentLayoutRaw(), QStringLiteral("list"));
    EXPECT_FALSE(state.hotkeyNewRecordingEnabled());
    EXPECT_EQ(state.sidebarTab(), mainwindow::MainWindowState::SidebarTab::recordings);

    QSignalSpy search(&state, &mainwindow::MainWindowState::searchTextChanged);
    state.setSearchText(QStringLiteral("demo"));
    state.setSearchText(QStringLiteral("demo"));
    EXPECT_EQ(search.count(), 1);

    // The library browser's fields have one copy, announced on both sides.
    const QUuid row = QUuid::createUuid();
    QSignalSpy hovered(&state, &mainwindow::MainWindowState::hoveredIDChanged);
    // The hover is set through the browser and read through the window state. Setting the same row
    // again from the state's side must stay silent, so one signal is counted for the two calls.
    state.libraryBrowser().updateHoveredRecording(true, row);
    EXPECT_EQ(state.hoveredID(), row);
    state.setHoveredID(row);
    EXPECT_EQ(hovered.count(), 1);
    // The opposite direction: written on the state, read from the browser.
    state.setDropTargetProjectID(row);
    EXPECT_EQ(state.libraryBrowser().dropTargetProjectID(), row);

    // Another view writing the same key is seen; the same value again is not.
    QSignalSpy hotkey(&state, &mainwindow::MainWindowState::hotkeyNewRecordingEnabledChanged);
    // The write goes past the state, straight to the shared defaults. The flag starts false, so
    // the first write is a change and the second is not: one signal.
    defaults.setBool(mainwindow::MainWindowState::kHotkeyNewRecordingKey, true);
    defaults.setBool(mainwindow::MainWindowState::kHotkeyNewRecordingKey, true);
    EXPECT_EQ(hotkey.count(), 1);
    EXPECT_TRUE(state.hotkeyNewRecordingEnabled());
    // This time the state writes and the defaults are read. The key is spelled out, so renaming
    // it, which would lose the stored answer, fails here.
    state.setPermissionsWalkthroughCompleted(true);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("kovaPermissionsWalkthroughCompleted")));

    // Presenting the walkthrough takes the focus off the search first.
    state.setSearchFocused(true);
    // The focus was set just above, so the false below can only come from this call.
    state.presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::camera);
    EXPECT_FALSE(state.searchFocused());
    EXPECT_TRUE(state.showPermissionsWalkthrough());
    EXPECT_EQ(state.permissionsWalkthroughStep(), settings::PermissionsWalkthroughStep::camera);

    for (const char *raw : { "recordings", "projects" })
        EXPECT_EQ(mainwindow::MainWindowState::rawValue(
                      *mainwindow::MainWindowState::sidebarTabFromRawValue(QString::fromUtf8(raw))),
            QString::fromUtf8(raw));
    // Matching is case sensitive: a capital letter gives no tab rather than a near match.
    EXPECT_FALSE(mainwindow::MainWindowState::sidebarTabFromRawValue(QStringLiteral("Recordings")));
    // Walkthrough steps by exact raw value only.
    for (settings::PermissionsWalkthroughStep step : settings::PermissionsWalkthroughSteps::allCases())
        EXPECT_EQ(
            settings::PermissionsWalkthroughSteps::fromRawValue(settings::PermissionsWalkthroughSteps::rawValue(step)),
            step);
    // Pins the number of steps, so adding or removing one has to be matched here.
    EXPECT_EQ(settings::PermissionsWalkthroughSteps::allCases().size(), 6);
    EXPECT_FALSE(settings::PermissionsWalkthroughSteps::fromRawValue(QStringLiteral("Camera")));
    EXPECT_FALSE(settings::PermissionsWalkthroughSteps::fromRawValue(QString()));
}

namespace {

// The view is declared after the selection and the router, and the Library base is destroyed last,
// so what the view points at is still alive while it is torn down. Tests may also reset the view
// early and go on using the library.
struct Window : Library {
    library::RecordingSelectionStore selection;
    recording::RecordingCommandRouter router;
    std::unique_ptr<mainwindow::ContentView> view;
    QList<QUuid> mounted;

    Window()
    {
        mainwindow::ContentView::Stores stores;
        stores.library = library.get();
        stores.selectionStore = &selection;
        stores.commandRouter = &router;
        // Ids are appended in the order of mounting, so the last one is the take mounted most
        // recently. The hook captures this, so the fixture must stay where it was built.
        stores.editorMounted
            = [this](editor::EditorState &, const library::RecordingMeta &meta) { mounted << meta.id; };
        view = std::make_unique<mainwindow::ContentView>(stores);
        view->resize(1180, 760);
        view->show();
    }
    // Null when no editor is shown, which the tests use as a check of its own. Ask again after a
    // change of selection or reload key, as the screen may be another one.
    editor::EditorScreen *screen() const { return view->editorHost()->screen(); }
    void settle() { QTest::qWait(50); }
};

} // namespace

// Follows one window through a missing take, two real takes, a new reload key and an empty
// selection. The steps build on each other, so their order matters.
TEST(UiMainWindowDetail, TheEditorHostKeepsItsScreenAcrossTakesAndRebuildsOnANewKey)
{
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.view.get()));
    EXPECT_EQ(w.view->detailPage(), DetailPage::home);
    const auto *split = w.view->findChild<QSplitter *>(QStringLiteral("mainSplit"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->sizes().first(), mainwindow::ContentView::kSidebarIdealWidth);

    // A take whose screen file is missing keeps the home screen.
    w.selection.select(w.take(std::nullopt, {}));
    EXPECT_EQ(w.view->detailPage(), DetailPage::home);
    EXPECT_FALSE(w.screen());

    const library::RecordingMeta first = w.movieTake();
    const library::RecordingMeta second = w.movieTake();
    w.selection.select(first);
    // The page is checked without a wait: selecting a take has to switch it within the call. Only
    // the editor's state may come later, and that is polled.
    ASSERT_EQ(w.view->detailPage(), DetailPage::editor);
    // A QPointer turns null when its object is deleted, so the test can later see that the old
    // screen is gone without touching freed memory.
    QPointer<editor::EditorScreen> screen = w.screen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(test::waitUntil([&] { return w.view->state().visibleEditorState() != nullptr; }));
    // Addresses are compared: the window has to expose the screen's own state and not a second
    // one.
    EXPECT_EQ(w.view->state().visibleEditorState(), &screen->state());
    EXPECT_EQ(w.mounted.last(), first.id);

    // Another take goes to the same screen, which reports itself mounted again.
    w.selection.select(second);
    EXPECT_EQ(w.screen(), screen.data());
    // The list already holds the first take's id, so the wait looks for the second id and not just
    // for any entry.
    ASSERT_TRUE(test::waitUntil([&] { return !w.mounted.isEmpty() && w.mounted.last() == second.id; }));
    EXPECT_EQ(screen->state().recordingID(), second.id);

    // A new reload key builds a fresh screen.
    w.view->state().renewEditorReloadKey();
    EXPECT_NE(w.screen(), screen.data());
    // The comparison above would also pass if the host had no screen at all, so a new one is asked
    // for separately.
    ASSERT_TRUE(w.screen());
    // The old screen may be deleted from the event loop, so it gets 50 ms to go before the pointer
    // is checked.
    w.settle();
    EXPECT_FALSE(screen) << "the old screen is gone";

    // An empty selection shows home and forgets the editor's state.
    w.selection.clearSelection();
    EXPECT_EQ(w.view->detailPage(), DetailPage::home);
    EXPECT_FALSE(w.view->state().visibleEditorState());
    EXPECT_FALSE(w.screen());
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-home"));
    // The override is static and outlasts this test, so it is taken back after the picture;
    // otherwise later tests in the same process would run dark.
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-home-dark"));
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

// Closing has to write the pending edit itself, since the test does not wait for the debounce to
// run out.
TEST(UiMainWindowDetail, AnEditMadeJustBeforeClosingIsOnDisk)
{
    Window w;
    const library::RecordingMeta take = w.movieTake();
    w.selection.select(take);
    ASSERT_TRUE(w.screen());
    // This reference belongs to the screen and is not used after the close below, when the screen
    // may already be gone.
    editor::EditorState &state = w.screen()->state();
    ASSERT_TRUE(test::waitUntil([&] { return state.duration() > 0; }));
    QTest::qWait(300); // let the preview draw for the picture
    test::saveScreenshot(w.view.get(), QStringLiteral("main-window-editor"));
    state.setInset(0.15); // waits for the debounce
    w.screen()->screenState().close();
    EXPECT_FALSE(w.selection.selectedRecording()) << "closing clears the selection";
    EXPECT_EQ(w.view->detailPage(), DetailPage::home);
    // Writes can still be under way when close returns. Reading the sidecar without this wait
    // could find the old file or none.
    editor::EditorState::waitForPendingWrites();
    const auto saved
        = library::readProjectSidecar(QDir(w.library->takeFolder(take.id)).filePath(QStringLiteral("sidecar.json")));
    // Two things can be absent, the sidecar and the inset within it, and both are checked before
    // the value is read.
    ASSERT_TRUE(saved && saved->inset);
    EXPECT_DOUBLE_EQ(*saved->inset, 0.15);
}

TEST(UiMainWindowDetail, ATakeStillRecordingLandsItsClipWhenTheEditorGoes)
{
    // The editor goes without its close action: an empty selection, or the window.
    const std::vector<std::pair<const char *, std::function<void(Window &)>>> leaving {
        { "empty selection", [](Window &w) { w.selection.clearSelection(); } },
        { "window closed", [](Window &w) { w.view.reset(); } },
    };
    for (const auto &[name, leave] : leaving) {
        SCOPED_TRACE(name);
        // A fresh fixture for each way of leaving gives each its own home and library, so the
        // first case's sidecar cannot satisfy the second.
        Window w;
        const library::RecordingMeta take = w.movieTake();
        // The voice file stays empty; the checks below use only its name.
        QFile voice(QDir(w.library->takeFolder(take.id)).filePath(QStringLiteral("voice_take.m4a")));
        ASSERT_TRUE(voice.open(QIODevice::WriteOnly));
        voice.close();
        w.selection.select(take);
        ASSERT_TRUE(w.screen());
        editor::EditorState &state = w.screen()->state();
        ASSERT_TRUE(test::waitUntil([&] { return state.duration() > 0; }));
        // A voice take that is still recording ends into the take as the editor goes.
        bool ended = false;
        // The signal has to come while the editor's state is still alive and before its last save,
        // or the clip would miss the sidecar. With the state as context object, the connection
        // ends when the state is destroyed, and ended would then stay false.
        QObject::connect(&w.screen()->screenState(), &editor::EditorScreenState::takeEnding, &state, [&] {
            model::AudioClip clip;
            clip.id = QUuid::createUuid();
            clip.startTime = 0.25;
            clip.duration = 0.5;
            clip.url = QUrl::fromLocalFile(voice.fileName());
            clip.label = QStringLiteral("Voice take");
            state.addVoiceClip(clip);
            ended = true;
        });
        // After this the state and the screen may be gone, and in the second case the view is
        // null. What follows uses only the local flag, a static wait and the library, which
        // outlives the view.
        leave(w);
        EXPECT_TRUE(ended);
        editor::EditorState::waitForPendingWrites();
        const auto saved = library::readProjectSidecar(
            QDir(w.library->takeFolder(take.id)).filePath(QStringLiteral("sidecar.json")));
        ASSERT_TRUE(saved);
        // Exactly one clip: none would mean it came too late for the save, two that it was added
        // twice. The assert also guards the index below.
        ASSERT_EQ(saved->voiceClips.size(), 1) << "the running take's clip is in the save";
        // The clip was added with the full path of the file, but the sidecar keeps the bare name.
        EXPECT_EQ(saved->voiceClips[0].file, QStringLiteral("voice_take.m4a"));
        EXPECT_DOUBLE_EQ(saved->voiceClips[0].startTime, 0.25);
    }
}
