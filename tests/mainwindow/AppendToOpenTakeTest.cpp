// A finished take that cannot be added to the open take: it stays in the library, the
// user is told, and it is selected so that it shows.
#include "TempHome.h"

#include "editor/state/EditorState.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::MainWindowRecording;

// Appends a finished take to an open editor from a movie path where no file was put, then checks
// the fallback on the real library, selection store and toast centre. These are handed to
// MainWindowRecording through its Environment, so the outcome is read from them and not from a
// result of the task. The order matters: the take is saved first, the append runs to its end
// inside the event loop, and the checks follow.
TEST(AppendToOpenTake, ATakeThatCannotBeAppendedIsKeptAnnouncedAndSelected)
{
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    app::ToastCenter toasts;
    library::RecordingLibraryOptions options;
    options.root = home.path() + QStringLiteral("/Recordings");
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    library::RecordingSelectionStore selection;
    library::RecordingMeta finished;
    finished.id = QUuid::createUuid();
    finished.sourceTitle = QStringLiteral("New take");
    finished.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), QTimeZone::utc());
    library.saveMeta(finished);

    QWidget window;
    MainWindowRecording::Environment env;
    env.defaults = &defaults;
    env.library = &library;
    env.selection = &selection;
    env.toasts = &toasts;
    env.hideFaceCameraPanel = [] {};
    env.openMainWindow = [](bool) {};
    MainWindowRecording recording(env, &window);
    int selected = 0;
    // Counts the signal, so that a take announced twice would fail the final check for exactly
    // one.
    QObject::connect(&recording, &MainWindowRecording::takeSelected, [&selected] { ++selected; });
    editor::EditorState open { QUuid::createUuid(), QUrl::fromLocalFile(home.path() + QStringLiteral("/open.mp4")),
        std::nullopt };

    // The finished take's movie cannot be read: the append fails.
    bool ended = false;
    // The closure has a name because a coroutine lambda reaches its captures through the closure
    // object, which must outlive each suspension.
    const auto run = [&]() -> QCoro::Task<void> {
        auto appending
            = recording.appendRecordingToEditorTask(&open, home.path() + QStringLiteral("/missing.mp4"), finished);
        co_await std::move(appending);
        ended = true;
    };
    auto task = run();
    // The coroutine may still be suspended when run() returns, so events are processed until it
    // has set ended.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(library.recording(finished.id).has_value()) << "kept";
    // Stops the test here on an empty list, since last() below needs an element.
    ASSERT_FALSE(toasts.toasts().isEmpty());
    EXPECT_EQ(toasts.toasts().last().title, QStringLiteral("Recording kept as its own take"));
    EXPECT_EQ(toasts.toasts().last().level, app::ToastCenter::Level::warning);
    ASSERT_TRUE(selection.selectedRecording());
    EXPECT_EQ(selection.selectedRecording()->id, finished.id);
    EXPECT_EQ(selected, 1);
}
