// The main window's finished take: the reply to a share is recorded with it, and a take
// asked for from an open editor goes into that editor's take.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "editor/state/EditorState.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/ui/RecordingControlPanel.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

using namespace ombrix;
using State = capture::ScreenRecorder::State;
using recording::RecordingSourceKind;

namespace {

// Drives MainWindowRecording without a running recorder: a test makes a take with makeTake, hands
// it over as State::finished, and then looks at the library, the selection and the editor. The
// library writes under the temporary home, and the sheet is replaced by a callback that notes what
// was asked for.
class UiMainWindowFinishedTake : public ::testing::Test {
protected:
    UiMainWindowFinishedTake()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        window.setCentralWidget(new QLabel(QStringLiteral("Ombrix"), &window));
        mainwindow::MainWindowRecording::Environment env;
        env.library = library.get();
        env.router = &router;
        env.selection = &selection;
        env.controlPanel = &panel;
        env.defaults = &defaults;
        env.hideFaceCameraPanel = [] {};
        env.openMainWindow = [](bool) {};
        // The stub notes the kind and returns no widget, and the start handler it receives is
        // dropped. A recording asked for here therefore stays active until the test sends a
        // finished state itself.
        env.presentSheet = [this](QWidget *, RecordingSourceKind kind, mainwindow::MainWindowRecording::StartHandler,
                               mainwindow::MainWindowRecording::SheetOpening) {
            sheetKinds << kind;
            return static_cast<QWidget *>(nullptr);
        };
        recording = new mainwindow::MainWindowRecording(env, &window);
    }
    // The body runs before the members are destroyed, so the panel is hidden while its clock and
    // the window still exist.
    ~UiMainWindowFinishedTake() override { panel.hide(); }

    // A take in the library whose screen video is `frames` frames of a generated movie
    // (none: a file that is no movie).
    library::RecordingMeta makeTake(int frames, const QString &title = {})
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // Length at 30 frames a second in whole milliseconds: 30 frames give 1000, 60 give 2000
        // and 0 give 0.
        meta.durationMs = frames * 1000 / 30;
        meta.sourceKind = QStringLiteral("window");
        // An empty title leaves sourceTitle unset rather than empty, which is the state in which a
        // reply gives the take a title.
        if (!title.isEmpty())
            meta.sourceTitle = title;
        // The meta is saved before the movie is written, because QFile does not create folders and
        // the take's folder has to exist by then.
        library->saveMeta(meta);
        const QString movie = library->screenMoviePath(meta);
        if (frames > 0) {
            ombrix::test::MovieSpec spec;
            spec.frames = frames;
            ombrix::test::writeCounterMovie(movie, spec);
        } else {
            QFile file(movie);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("no movie");
        }
        return meta;
    }

    // The order of the members matters. They are built from the top, so defaults can use the path
    // of home and panel can use clock; they are destroyed from the bottom, so the window goes
    // before the panel, selection, router and library whose addresses the environment holds.
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    app::ToastCenter toasts;
    std::unique_ptr<library::RecordingLibrary> library;
    recording::RecordingCommandRouter router;
    library::RecordingSelectionStore selection;
    VirtualClock clock;
    recording::RecordingControlPanel panel { &clock };
    QMainWindow window;
    mainwindow::MainWindowRecording *recording = nullptr;
    QList<RecordingSourceKind> sheetKinds;
};

} // namespace

// The share ID is trimmed, and a blank one counts as no reply. An untitled take is named after the
// first eight characters of the ID, so aBcDeF123456 gives "Reply to aBcDeF12", while a title that
// is already there is kept.
TEST_F(UiMainWindowFinishedTake, AReplyIsRecordedWithTheTakeAndSaved)
{
    struct Case {
        const char *name;
        std::optional<agent::KovaDeepLink::RecordRequest> request;
        QString title;
        std::optional<QString> token;
        std::optional<QString> apiBaseURL;
        std::optional<QString> expectedTitle;
    };
    const Case cases[] = {
        { "a reply without a title",
            agent::KovaDeepLink::RecordRequest { .replyShareID = QStringLiteral("  aBcDeF123456\n"),
                .replyAPIBaseURL = QUrl(QStringLiteral("https://api.example.com/v1")) },
            {}, QStringLiteral("aBcDeF123456"), QStringLiteral("https://api.example.com/v1"),
            QStringLiteral("Reply to aBcDeF12") },
        { "a reply keeps a title", agent::KovaDeepLink::RecordRequest { .replyShareID = QStringLiteral("share-7") },
            QStringLiteral("Checkout"), QStringLiteral("share-7"), std::nullopt, QStringLiteral("Checkout") },
        { "a blank share", agent::KovaDeepLink::RecordRequest { .replyShareID = QStringLiteral("  ") }, {},
            std::nullopt, std::nullopt, std::nullopt },
        { "a request without a share", agent::KovaDeepLink::RecordRequest {}, {}, std::nullopt, std::nullopt,
            std::nullopt },
        { "no request", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt },
    };
    // The cases share one MainWindowRecording, so their order matters: the last three follow two
    // real replies and would show a token left over from them.
    for (const Case &c : cases) {
        const library::RecordingMeta take = makeTake(0, c.title);
        if (c.request)
            recording->updateRecordingFlow([&](mainwindow::RecordingFlow &flow) { flow.replyTo(*c.request); });
        // The reply has to be in the flow before this call, which is where it gets into the take's
        // meta.
        recording->handleRecorderStateChange(State::finished(take));
        ASSERT_TRUE(selection.selectedRecording()) << c.name;
        const library::RecordingMeta selected = *selection.selectedRecording();
        EXPECT_EQ(selected.replyToShareToken, c.token) << c.name;
        EXPECT_EQ(selected.replyToShareAPIBaseURL, c.apiBaseURL) << c.name;
        EXPECT_EQ(selected.sourceTitle, c.expectedTitle) << c.name;
        // What was selected is what the library holds.
        EXPECT_EQ(library->recording(take.id), selected) << c.name;
        EXPECT_FALSE(recording->activeRecording().has_value()) << c.name;
    }
}

// Takes an append from the editor through both outcomes: a readable video becomes a second clip of
// the open take, and an unreadable one stays a take of its own.
TEST_F(UiMainWindowFinishedTake, ATakeAskedForFromTheEditorGoesIntoItsTake)
{
    const library::RecordingMeta open = makeTake(30);
    library::RecordingSelectionStore &store = selection;
    store.setSelectedRecording(open);
    editor::EditorState editor(open.id, QUrl::fromLocalFile(library->screenMoviePath(open)), std::nullopt);
    editor.setSourceKind(model::RecordingSourceKind::window);
    // The timeline is set by hand to one second, the length of the 30-frame movie made above. The
    // lengths checked after the append build on this.
    editor.setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 1, 0 } });
    editor.setDuration(1);
    editor.setTrimEnd(1);

    recording->handleAddRecording(&editor);
    // The editor and its take are both of the window kind, and the sheet is asked for with that
    // kind.
    EXPECT_EQ(sheetKinds, QList<RecordingSourceKind> { RecordingSourceKind::window });
    ASSERT_TRUE(recording->activeRecording());
    EXPECT_EQ(recording->activeRecording()->appendTarget, &editor);

    const library::RecordingMeta added = makeTake(60);
    // Read before the append, because the take is no longer in the library when the folder is
    // checked.
    const QString addedFolder = library->takeFolder(added.id);
    recording->handleRecorderStateChange(State::finished(added));
    // The append may go on after the state change returns. The active recording is cleared at its
    // end, so the clips are looked at only after that.
    ASSERT_TRUE(test::waitUntil([&] { return !recording->activeRecording().has_value(); }, 10000));
    ASSERT_EQ(editor.clips().size(), 2);
    EXPECT_TRUE(editor.clips().last().sourceFile.startsWith(QStringLiteral("clip-")));
    // The trim end grows with the new clip: 1 second plus 60 frames at 30 a second, which is 2,
    // gives 3. The tolerance leaves room for the length read from the movie file.
    EXPECT_NEAR(editor.trimEnd(), 3, 0.1);
    EXPECT_TRUE(QFile::exists(library->takeFolder(open.id) + QLatin1Char('/') + editor.clips().last().sourceFile));
    // The added take's video now lives in the open take: the take itself is gone.
    EXPECT_FALSE(library->recording(added.id).has_value());
    EXPECT_FALSE(QDir(addedFolder).exists());
    EXPECT_EQ(store.selectedRecording()->id, open.id);

    // A take whose video cannot be added stays in the library, and is shown as its own take.
    recording->handleAddRecording(&editor);
    const library::RecordingMeta broken = makeTake(0);
    // The file holds plain text, so it cannot become a clip. The active recording must still be
    // cleared, or the next wait would run out.
    recording->handleRecorderStateChange(State::finished(broken));
    ASSERT_TRUE(test::waitUntil([&] { return !recording->activeRecording().has_value(); }, 10000));
    EXPECT_EQ(editor.clips().size(), 2);
    EXPECT_TRUE(library->recording(broken.id).has_value());
    ASSERT_TRUE(store.selectedRecording());
    EXPECT_EQ(store.selectedRecording()->id, broken.id);

    recording->closeEditor();
    EXPECT_FALSE(store.selectedRecording().has_value());
}
