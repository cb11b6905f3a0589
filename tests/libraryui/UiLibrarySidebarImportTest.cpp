/*
 * Drives the sidebar's video import from the press to the new take, its failure or its
 * cancellation. The sidebar asks a file chooser for a path: the fake one answers from a list
 * filled beforehand, while the held one suspends until the test answers, which makes the time with
 * an open panel observable. The import then runs on the event loop, so the tests wait for
 * isImporting() to turn false before they look at the library, the selection and the toasts.
 * Source files lie in their own folder under the temporary home, apart from the takes.
 */
#include "library/ui/LibrarySidebar.h"
#include "library/ui/LibrarySidebarParts.h"

#include "library/LibraryTestSupport.h"
#include "library/RecordingSelectionStore.h"
#include "platform/fake/FakeFileChooser.h"
#include "services/KovaTheme.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace ombrix::library::test {

namespace {

// A chooser whose panel stays open until the test answers it.
class HeldFileChooser final : public platform::FileChooser {
public:
    // Counts the call, then suspends until the timer fires and returns whatever answer is set by
    // then. The timeout is not remembered, so answerWith has to come after this call has begun to
    // wait.
    QCoro::Task<std::optional<QString>> choose(platform::FileChooserRequest) override
    {
        ++opened;
        co_await qCoro(&answerReady, &QTimer::timeout);
        co_return answer;
    }
    void answerWith(std::optional<QString> path)
    {
        // The answer is stored before the timer starts, because the resumed coroutine reads it.
        answer = std::move(path);
        answerReady.setSingleShot(true);
        // A zero timeout fires on a later turn of the event loop, so the sidebar does not continue
        // inside this call.
        answerReady.start(0);
    }
    int opened = 0;
    std::optional<QString> answer;
    QTimer answerReady;
};

} // namespace

class UiLibrarySidebarImportTest : public LibraryTest {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(sources())); }
    QString sources() const { return home.path() + QStringLiteral("/sources"); }
    QString source(const char *name) const { return sources() + QLatin1Char('/') + QString::fromUtf8(name); }
    QStringList takeFolders() const
    {
        // Hidden folders are listed too, so a leftover whose name starts with a dot also counts as
        // a trace of a failed import.
        return QDir(recordingsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::unique_ptr<RecordingLibrary> library = open();
    RecordingSelectionStore selection;
    platform::FakeFileChooser chooser;

    std::unique_ptr<LibrarySidebar> makeSidebar(platform::FileChooser *panel = nullptr)
    {
        LibrarySidebar::Stores stores;
        stores.library = library.get();
        stores.selectionStore = &selection;
        stores.toasts = &toasts;
        // Without a panel the fixture's chooser is used. A panel passed in is not owned here, so
        // tests declare it before the sidebar and it is destroyed after it.
        stores.fileChooser = panel ? panel : &chooser;
        auto sidebar = std::make_unique<LibrarySidebar>(stores);
        sidebar->resize(260, 520);
        return sidebar;
    }

    QList<app::ToastCenter::Toast> errorToasts() const
    {
        QList<app::ToastCenter::Toast> errors;
        for (const auto &toast : toasts.toasts())
            if (toast.level == app::ToastCenter::Level::error)
                errors.append(toast);
        return errors;
    }
};

TEST_F(UiLibrarySidebarImportTest, ASuccessfulImportSelectsTheNewTake)
{
    ombrix::test::MovieSpec spec;
    spec.size = { 160, 120 };
    ombrix::test::writeCounterMovie(source("demo.mp4"), spec);
    const auto sidebar = makeSidebar();
    auto *button = sidebar->findChild<ImportButton *>();
    ASSERT_NE(button, nullptr);
    // Watches from before the press, so that both the start and the end of the import are counted.
    QSignalSpy importing(sidebar.get(), &LibrarySidebar::importingChanged);

    chooser.answers = { source("demo.mp4") };
    QTest::mouseClick(button, Qt::LeftButton);
    // No events are handled between the click and these checks: the busy state has to be set
    // within the click itself, or a quick second press could get through.
    EXPECT_TRUE(sidebar->isImporting());
    EXPECT_TRUE(button->isImporting());
    EXPECT_FALSE(button->isEnabled());
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests[0].mode, platform::FileChooserRequest::Mode::open);
    EXPECT_EQ(chooser.requests[0].message, QStringLiteral("Choose a video"));
    EXPECT_EQ(chooser.requests[0].window, sidebar.get());
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts()[0].title, QStringLiteral("Importing “demo.mp4”"));
    EXPECT_EQ(toasts.toasts()[0].actions.value(0).label, QStringLiteral("Cancel"));

    // A second press while it runs starts nothing.
    sidebar->chooseVideoToImport();
    EXPECT_EQ(chooser.requests.size(), 1);

    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !sidebar->isImporting(); }, 20000));
    ASSERT_EQ(library->recordings().size(), 1);
    ASSERT_TRUE(selection.selectedRecording().has_value());
    EXPECT_EQ(selection.selectedRecording()->id, library->recordings()[0].id);
    // The progress toast goes away on success and no other one takes its place; the selected take
    // is the sign of success.
    EXPECT_TRUE(toasts.toasts().isEmpty());
    EXPECT_FALSE(button->isImporting());
    // One change at the start and one at the end; the ignored second press adds none.
    EXPECT_EQ(importing.count(), 2);

    // A cancelled panel changes nothing and reports nothing.
    chooser.answers = { std::nullopt };
    sidebar->chooseVideoToImport();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sidebar->isImporting());
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST_F(UiLibrarySidebarImportTest, FailuresGiveOneToastAndKeepTheSelection)
{
    // Plain text under a movie's name, so the import has to fail on the content and not on the
    // extension.
    writeFile(source("notes.mp4"), "this is not a movie");
    ombrix::test::MovieSpec spec;
    spec.size = { 160, 120 };
    ombrix::test::writeCounterMovie(source("whole.mp4"), spec);
    QFile::copy(source("whole.mp4"), source("truncated.mp4"));
    // This copy starts like a real movie but is cut short, a different failure from a file that
    // was never one.
    ombrix::test::truncateFile(source("truncated.mp4"), 0.3);

    // This take is selected but not saved to the library, so the check at the end can demand that
    // there is no take folder at all.
    const RecordingMeta kept = take(utc(2024, 4, 1, 9, 0, 0), QStringLiteral("Kept"));
    selection.setSelectedRecording(kept);
    const auto sidebar = makeSidebar();
    for (const char *name : { "notes.mp4", "truncated.mp4" }) {
        toasts.setClock(clock);
        // Clears the toast of the round before, so that one error per file can be counted.
        for (const auto &toast : toasts.toasts())
            toasts.dismiss(toast.id);
        chooser.answers = { source(name) };
        sidebar->chooseVideoToImport();
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return !sidebar->isImporting(); }, 20000)) << name;
        const auto errors = errorToasts();
        ASSERT_EQ(errors.size(), 1) << name;
        // The error is the sole toast, so the progress toast must be gone by now as well.
        EXPECT_EQ(toasts.toasts().size(), 1) << name;
        EXPECT_EQ(errors[0].title, QStringLiteral("Couldn't import video"));
        EXPECT_TRUE(errors[0].detail.has_value() && !errors[0].detail->isEmpty()) << name;
        EXPECT_EQ(selection.selectedRecording()->id, kept.id) << name;
    }
    EXPECT_TRUE(takeFolders().isEmpty());
}

TEST_F(UiLibrarySidebarImportTest, CancelMidTranscodeLeavesNoTakeFolder)
{
    // A long source keeps the conversion busy while the test finds the toast and cancels.
    ombrix::test::writeCounterGif(source("long.gif"), { 320, 240 }, 600, { 30, 1 });
    HeldFileChooser held;
    const auto sidebar = makeSidebar(&held);
    sidebar->chooseVideoToImport();
    sidebar->chooseVideoToImport(); // the panel is open: no second one
    EXPECT_EQ(held.opened, 1);
    held.answerWith(source("long.gif"));
    // The answer arrives through the event loop, so the start of the import has to be waited for.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return sidebar->isImporting(); }));

    // The toast's detail counts up; its Cancel stops the conversion.
    ASSERT_TRUE(ombrix::test::waitUntil(
        [&] { return !toasts.toasts().isEmpty() && toasts.toasts()[0].detail != QStringLiteral("0%"); }, 20000));
    // Progress has moved on from 0%, so the cancel below hits a conversion that has already done
    // some work.
    EXPECT_TRUE(toasts.toasts()[0].detail->endsWith(QLatin1Char('%')));
    ASSERT_EQ(toasts.toasts()[0].actions.size(), 1);
    toasts.toasts()[0].actions[0].perform();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !sidebar->isImporting(); }, 20000));
    EXPECT_TRUE(takeFolders().isEmpty());
    EXPECT_TRUE(library->recordings().isEmpty());
    // Cancelling is the user's own choice and not a failure, so it raises no error toast.
    EXPECT_TRUE(errorToasts().isEmpty());
    EXPECT_FALSE(selection.selectedRecording().has_value());
}

TEST_F(UiLibrarySidebarImportTest, ScreenshotWhileImporting)
{
    ombrix::test::writeCounterGif(source("long.gif"), { 320, 240 }, 600, { 30, 1 });
    for (const auto look : { app::Appearance::Light, app::Appearance::Dark }) {
        // The override is global and outlives the sidebar, so it is taken back after the loop.
        app::KovaTheme::setAppearanceOverride(look);
        HeldFileChooser held;
        const auto sidebar = makeSidebar(&held);
        sidebar->setPalette(app::KovaTheme::widgetPalette(look));
        sidebar->setAutoFillBackground(true);
        sidebar->show();
        sidebar->chooseVideoToImport();
        held.answerWith(source("long.gif"));
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return sidebar->isImporting(); }));
        ombrix::test::saveScreenshot(sidebar.get(),
            QStringLiteral("library-sidebar-importing-")
                + (look == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark")));
        // Stops the import and waits for its end, so the sidebar is not destroyed in the middle of
        // a conversion and the next look starts with no import under way.
        toasts.toasts()[0].actions[0].perform();
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return !sidebar->isImporting(); }, 20000));
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

} // namespace ombrix::library::test
