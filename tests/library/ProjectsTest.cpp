/*
 * Checks how RecordingLibrary loads, edits and saves the project list in projects.json. The tests
 * seed or spoil the file, open a library, change projects through it and compare three things: the
 * published list, the bytes on disk and, where a save fails, the log and the toasts. Time comes
 * from the fixture's virtual clock, which stands still until a test advances it; that fixes
 * creation dates, the names of moved-aside files and the life of a toast. A marker written over
 * the file shows whether a call saved anything.
 */
#include "foundation/Logging.h"
#include "LibraryTestSupport.h"

#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::library;
using namespace ombrix::library::test;
using namespace std::chrono_literals;

namespace {

// Marks projects.json so that a test can tell whether it was rewritten.
const QByteArray kUntouched = "untouched";

class LibraryProjects : public LibraryTest {
protected:
    QByteArray fileNow() const { return readAll(projectsFile()); }
    // Written behind the library's back: if the marker is still there after a call, that call did
    // not save.
    void markFile() { writeFile(projectsFile(), kUntouched); }
    // The file holds exactly the published list.
    void expectFileMatches(const RecordingLibrary &library)
    {
        // Compared byte for byte, so order, ids, names, dates and filed takes all have to agree.
        EXPECT_EQ(fileNow(), LibraryJson::encode(library.projects()));
    }
    QStringList names(const RecordingLibrary &library) const
    {
        QStringList out;
        for (const Project &project : library.projects())
            out.append(project.name);
        return out;
    }
    QStringList asideFiles() const
    {
        return QDir(appFolder()).entryList({ QStringLiteral("projects.unreadable-*") }, QDir::Files, QDir::Name);
    }
};

} // namespace

TEST_F(LibraryProjects, LoadedOldestFirstAndAnyCaseOfScreenshotsServes)
{
    // Sorting by date gives A (January), B and B2 (both 1 March), then SCREENSHOTS (April). B
    // stays ahead of B2 because equal dates keep the order of the file.
    const QList<Project> stored {
        { QUuid::createUuid(), QStringLiteral("B"), {}, utc(2024, 3, 1, 0, 0, 0) },
        { QUuid::createUuid(), QStringLiteral("SCREENSHOTS"), {}, utc(2024, 4, 1, 0, 0, 0) },
        { QUuid::createUuid(), QStringLiteral("A"), {}, utc(2024, 1, 1, 0, 0, 0) },
        { QUuid::createUuid(), QStringLiteral("B2"), {}, utc(2024, 3, 1, 0, 0, 0) },
    };
    const QByteArray bytes = LibraryJson::encode(stored);
    writeFile(projectsFile(), bytes);
    const auto library = open();
    EXPECT_EQ(names(*library), (QStringList { "A", "B", "B2", "SCREENSHOTS" }));
    EXPECT_EQ(fileNow(), bytes) << "nothing to add, nothing written";
    // The name is matched without regard to case, so the stored entry is returned and no fifth
    // project is added.
    EXPECT_EQ(library->screenshotsProject().id, stored[1].id);
    EXPECT_EQ(library->projects().size(), 4);
}

TEST_F(LibraryProjects, AnEmptyListGainsTheScreenshotsProject)
{
    writeFile(projectsFile(), "[]");
    const auto library = open();
    EXPECT_EQ(names(*library), QStringList { "Screenshots" });
    expectFileMatches(*library);
    // A valid empty array counts as readable, unlike the zero-byte file in the next test, so it is
    // not moved aside.
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(LibraryProjects, AnUnreadableFileIsMovedAsideAndLoggedBeforeANewOneIsWritten)
{
    const QByteArray malformed = R"([{"createdAt":"2024-01-01T00:00:00Z","id":"6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11",)"
                                 R"("name":"Keep me","recordingIDs":[]},{"name":"broken"}])";
    // Three ways to be unreadable: valid JSON whose second entry lacks required fields, JSON cut
    // off midway, and no bytes at all. In the first, one bad entry is enough to reject the whole
    // file, although "Keep me" is well formed.
    const QByteArray cases[] = { malformed, "{\"truncated\": [", "" };
    QStringList expectedAside;
    for (const QByteArray &content : cases) {
        // The previous round ended with a good file written by the library; this spoils it again
        // before the next start.
        writeFile(projectsFile(), content);
        logging::LogCapture log;
        const auto library = open();
        EXPECT_EQ(names(*library), QStringList { "Screenshots" });
        expectFileMatches(*library);
        EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Library] projects.json could not be read"))) << content.data();
        // Same second each time: later copies get a counter instead of replacing earlier ones.
        expectedAside.append(expectedAside.isEmpty()
                ? QStringLiteral("projects.unreadable-20240501T120000Z.json")
                : QStringLiteral("projects.unreadable-20240501T120000Z-%1.json").arg(expectedAside.size() + 1));
        // Creation order is not name order: '-' sorts before '.', so the copy ending in "Z-2.json"
        // is listed ahead of the one ending in "Z.json".
        QStringList sortedAside = expectedAside;
        sortedAside.sort();
        EXPECT_EQ(asideFiles(), sortedAside);
        // The newest copy has to hold this round's bytes exactly, since it is the user's way back
        // to the lost list.
        EXPECT_EQ(readAll(appFolder() + QLatin1Char('/') + expectedAside.last()), content);
        EXPECT_EQ(posixMode(appFolder() + QLatin1Char('/') + expectedAside.last()), 0600u);
    }
}

TEST_F(LibraryProjects, AnUnreadableFileThatCannotBeMovedAsideIsNeverOverwritten)
{
    writeFile(projectsFile(), "[{\"broken\"");
    // Every name the file could be moved to is taken.
    writeFile(appFolder() + QStringLiteral("/projects.unreadable-20240501T120000Z.json"), "x");
    // Together with the plain name this takes 100 names, the last with suffix 100, and makes the
    // library give up the move.
    for (int n = 2; n <= 100; ++n)
        writeFile(appFolder() + QStringLiteral("/projects.unreadable-20240501T120000Z-%1.json").arg(n), "x");
    const auto library = open();
    EXPECT_EQ(names(*library), QStringList { "Screenshots" }) << "the session goes on with the project in memory";
    // With the move impossible, the new Screenshots project stays unsaved and the broken bytes
    // stay where they are.
    EXPECT_EQ(fileNow(), QByteArray("[{\"broken\""));
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts()[0].level, app::ToastCenter::Level::warning);

    // A second later a free name exists again: the next save moves the file aside first.
    clock.advance(1000ms);
    // The clock now reads 12:00:01, so the name ending in 120001Z is free and this save can both
    // keep the old bytes and write the list.
    library->createProject(QStringLiteral("Later"));
    EXPECT_EQ(readAll(appFolder() + QStringLiteral("/projects.unreadable-20240501T120001Z.json")),
        QByteArray("[{\"broken\""));
    expectFileMatches(*library);
}

TEST_F(LibraryProjects, AFailedSaveIsLoggedAndShownAndTheListKeepsItsChanges)
{
    const auto library = open();
    QFile::remove(projectsFile());
    // A folder with something in it now sits at the file's path, so the save cannot put a file
    // there.
    QDir().mkpath(projectsFile() + QStringLiteral("/in-the-way"));
    logging::LogCapture log;
    const Project created = library->createProject(QStringLiteral("Demo"));
    // The failed write does not undo the change in memory; a later save can still store it.
    EXPECT_EQ(library->projects().last(), created);
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Library] could not save projects.json")));
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts()[0].level, app::ToastCenter::Level::warning);
    EXPECT_EQ(toasts.toasts()[0].title, QStringLiteral("Couldn't save projects"));
    // Seven virtual seconds are enough for the warning to expire, which also clears the way for
    // the last check that a good save shows no toast.
    clock.advance(7000ms);
    EXPECT_TRUE(toasts.toasts().isEmpty());

    QDir(projectsFile()).removeRecursively();
    // With the obstacle gone, an explicit save returns true and writes the project that was
    // created while saving failed.
    EXPECT_TRUE(library->saveProjects());
    expectFileMatches(*library);
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST_F(LibraryProjects, CreateTrimsNamesAndAppends)
{
    const auto library = open();
    QSignalSpy changed(library.get(), &RecordingLibrary::projectsChanged);
    // Moves the clock off the start time, so the new projects' date can be told from that of
    // Screenshots.
    clock.advance(5000ms);
    const Project trimmed = library->createProject(QStringLiteral("  Onboarding \n"));
    // A name that is empty after trimming is replaced by "New Project" rather than refused.
    const Project blank = library->createProject(QStringLiteral(" \t\n "));
    const Project twin = library->createProject(QStringLiteral("Onboarding"));
    EXPECT_EQ(trimmed.name, QStringLiteral("Onboarding"));
    EXPECT_EQ(blank.name, QStringLiteral("New Project"));
    // Names need not be unique; two projects called "Onboarding" are told apart by id.
    EXPECT_NE(twin.id, trimmed.id);
    EXPECT_EQ(trimmed.createdAt, clock.wallNow());
    EXPECT_EQ(names(*library), (QStringList { "Screenshots", "Onboarding", "New Project", "Onboarding" }));
    // One signal for each of the three creations.
    EXPECT_EQ(changed.count(), 3);
    expectFileMatches(*library);
}

TEST_F(LibraryProjects, RenameChangesOnlyWhatItShould)
{
    const auto library = open();
    const Project project = library->createProject(QStringLiteral("Draft"));
    markFile();
    // A blank name and an unknown id are both ignored, with no change to the list and no save.
    // Here, unlike on creation, a blank name gets no substitute.
    library->renameProject(project.id, QStringLiteral("   "));
    library->renameProject(QUuid::createUuid(), QStringLiteral("Other"));
    EXPECT_EQ(names(*library), (QStringList { "Screenshots", "Draft" }));
    EXPECT_EQ(fileNow(), kUntouched);

    library->renameProject(project.id, QStringLiteral(" Final\n"));
    EXPECT_EQ(names(*library), (QStringList { "Screenshots", "Final" }));
    expectFileMatches(*library);
}

TEST_F(LibraryProjects, MovingAndUnfilingTakes)
{
    const auto library = open();
    const QUuid takeId = QUuid::createUuid();
    const QUuid otherId = QUuid::createUuid();
    const Project a = library->createProject(QStringLiteral("A"));
    const Project b = library->createProject(QStringLiteral("B"));
    QList<Project> edited = library->projects();
    // Index 0 is Screenshots, so 1 is A and 2 is B. The take is filed twice in A to show that a
    // move removes each copy, and the other take sits in both projects.
    edited[1].recordingIDs = { takeId, otherId, takeId };
    edited[2].recordingIDs = { otherId };
    library->setProjects(edited);

    library->moveRecording(takeId, b.id);
    // A goes from take, other, take to just other, and the take is appended to B after other.
    EXPECT_EQ(library->projects()[1].recordingIDs, QList<QUuid> { otherId });
    EXPECT_EQ(library->projects()[2].recordingIDs, (QList<QUuid> { otherId, takeId }));
    expectFileMatches(*library);

    // Moving into the project that holds it puts it at the end.
    library->moveRecording(otherId, b.id);
    // The other take is first removed from both projects and then appended, so B changes from
    // other, take to take, other and A is left empty.
    EXPECT_EQ(library->projects()[2].recordingIDs, (QList<QUuid> { takeId, otherId }));
    EXPECT_TRUE(library->projects()[1].recordingIDs.isEmpty());

    // An unknown target: removed everywhere in the published list, nothing written.
    markFile();
    QSignalSpy changed(library.get(), &RecordingLibrary::projectsChanged);
    library->moveRecording(takeId, QUuid::createUuid());
    // The list changed in memory, so listeners are told even though the file was not written.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(library->projects()[2].recordingIDs, QList<QUuid> { otherId });
    EXPECT_EQ(fileNow(), kUntouched);

    // Unfiling writes even when the take is in no project.
    library->removeFromProjects(takeId);
    expectFileMatches(*library);
    library->removeFromProjects(otherId);
    for (const Project &project : library->projects())
        EXPECT_TRUE(project.recordingIDs.isEmpty()) << project.name.toStdString();
    expectFileMatches(*library);
    EXPECT_EQ(library->projects()[1].id, a.id);
}

TEST_F(LibraryProjects, ARenamedScreenshotsProjectIsReplacedAtTheFront)
{
    auto library = open();
    const Project original = library->screenshotsProject();
    library->createProject(QStringLiteral("Demo"));
    markFile();
    EXPECT_EQ(library->screenshotsProject(), original);
    EXPECT_EQ(fileNow(), kUntouched) << "finding it writes nothing";

    library->renameProject(original.id, QStringLiteral("Old shots"));
    // Gives the replacement a later date than the two existing projects, which decides its place
    // after the restart.
    clock.advance(1000ms);
    // The lookup goes by name, so once the project is renamed this call creates and saves a new
    // one at the front of the list.
    const Project fresh = library->screenshotsProject();
    EXPECT_NE(fresh.id, original.id);
    EXPECT_EQ(names(*library), (QStringList { "Screenshots", "Old shots", "Demo" }));
    expectFileMatches(*library);

    // After the next start it takes its place by date.
    library.reset();
    library = open();
    // Loading sorts by date: the first two share 12:00:00 and keep their stored order, and the
    // replacement from 12:00:01 goes last.
    EXPECT_EQ(names(*library), (QStringList { "Old shots", "Demo", "Screenshots" }));
}
