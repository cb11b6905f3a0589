/*
 * Checks how RecordingLibrary sets up its folders, finds takes on disk and saves them. Most tests
 * prepare a folder tree, open the library and compare the published recordings, newest first, with
 * what was written, and also check that entries it skips keep their bytes. Saving writes meta.json
 * and then rescans, so the published record is the one read back from disk. The last two tests
 * start the library in the background, where the projects are there at once and the takes arrive
 * later from a worker.
 */
#include "library/LibraryError.h"
#include "LibraryTestSupport.h"

#include <QSignalSpy>

#include <chrono>
#include <limits>
#include <thread>

using namespace ombrix;
using namespace ombrix::library;
using namespace ombrix::library::test;

namespace {

// Empty subclasses of the shared fixture, so that start-up and scanning tests are reported as
// separate suites.
class RecordingLibraryStartup : public LibraryTest { };
class RecordingLibraryScan : public LibraryTest { };

} // namespace

TEST_F(RecordingLibraryStartup, FirstStartMakesPrivateFoldersAndTheScreenshotsProject)
{
    const auto library = open();
    EXPECT_EQ(library->rootPath(), recordingsFolder());
    EXPECT_EQ(library->projectsPath(), projectsFile());
    EXPECT_EQ(library->recoveredPath(), appFolder() + QStringLiteral("/Recovered"));
    EXPECT_TRUE(library->recordings().isEmpty());
    // Folders are open to the owner alone (0700), and the project file is readable and writable by
    // the owner alone (0600).
    EXPECT_EQ(posixMode(appFolder()), 0700u);
    EXPECT_EQ(posixMode(recordingsFolder()), 0700u);
    EXPECT_EQ(posixMode(projectsFile()), 0600u);
    // The path of the Recovered folder is known from the start, but a plain first start does not
    // create the folder.
    EXPECT_FALSE(QFileInfo::exists(library->recoveredPath()));

    ASSERT_EQ(library->projects().size(), 1);
    const Project screenshots = library->projects().first();
    EXPECT_EQ(screenshots.name, QStringLiteral("Screenshots"));
    EXPECT_TRUE(screenshots.recordingIDs.isEmpty());
    EXPECT_EQ(screenshots.createdAt, clock.wallNow());
    // Spells out the stored form: compact JSON, keys in alphabetical order, a UTC date to the
    // whole second and no newline at the end.
    EXPECT_EQ(readAll(projectsFile()),
        QByteArray(R"([{"createdAt":"2024-05-01T12:00:00Z","id":")") + json::uuidString(screenshots.id).toUtf8()
            + R"(","name":"Screenshots","recordingIDs":[]}])");

    // A second start finds the project and writes nothing new.
    const QByteArray before = readAll(projectsFile());
    // If the second start made or redated a project, its date would now read 13:00 and the
    // comparisons below would fail.
    clock.advance(std::chrono::hours(1));
    const auto again = open();
    EXPECT_EQ(again->projects(), library->projects());
    EXPECT_EQ(readAll(projectsFile()), before);
}

TEST_F(RecordingLibraryStartup, LegacyFolderIsMovedIntoPlaceWhenTheNewOneIsMissing)
{
    // An old folder with one take, an extra file beside its meta.json and a project that refers to
    // the take. The new application folder does not exist yet, which is the condition for the
    // move.
    const QString legacy = support() + QStringLiteral("/Kova");
    const RecordingMeta meta = take(utc(2023, 1, 2, 3, 4, 5), QStringLiteral("Old take"));
    writeTake(legacy + QStringLiteral("/Recordings/") + json::uuidString(meta.id), meta);
    writeFile(
        legacy + QStringLiteral("/Recordings/") + json::uuidString(meta.id) + QStringLiteral("/webcam.mp4"), "movie");
    const Project project { QUuid::createUuid(), QStringLiteral("Launch"), { meta.id }, utc(2023, 1, 1, 0, 0, 0) };
    writeFile(legacy + QStringLiteral("/projects.json"), LibraryJson::encode(QList<Project> { project }));

    const auto library = open();
    // The old folder is gone as a whole, and the extra movie file has come along with the take.
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(readAll(folderOf(meta) + QStringLiteral("/webcam.mp4")), QByteArray("movie"));
    ASSERT_EQ(library->recordings().size(), 1);
    EXPECT_EQ(library->recordings().first().sourceTitle, QStringLiteral("Old take"));
    ASSERT_EQ(library->projects().size(), 2);
    // The new project is dated 2024 and "Launch" 2023, so by date it would come second. A project
    // made during this start is put in front; sorting by date applies to those read from the file.
    EXPECT_EQ(library->projects()[0].name, QStringLiteral("Screenshots")) << "a new Screenshots project goes first";
    EXPECT_EQ(library->projects()[1], project);
}

TEST_F(RecordingLibraryStartup, LegacyFolderIsLeftAloneWhenBothExist)
{
    // Even an empty application folder is enough to prevent the move.
    QDir().mkpath(appFolder());
    const QString legacy = support() + QStringLiteral("/Kova");
    const RecordingMeta meta = take(utc(2023, 1, 2, 3, 4, 5));
    writeTake(legacy + QStringLiteral("/Recordings/") + json::uuidString(meta.id), meta);
    const QByteArray legacyProjects = "[]";
    writeFile(legacy + QStringLiteral("/projects.json"), legacyProjects);

    const auto library = open();
    EXPECT_TRUE(library->recordings().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/Recordings/") + json::uuidString(meta.id) + "/meta.json"));
    EXPECT_EQ(readAll(legacy + QStringLiteral("/projects.json")), legacyProjects);
    // Still just the Recordings folder and projects.json: nothing was added to the old folder or
    // taken out of it.
    EXPECT_EQ(QDir(legacy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(RecordingLibraryStartup, ExplicitRootKeepsProjectsAndRecoveredInItsParent)
{
    // Neither this parent folder nor the one inside it exists yet; opening the library creates
    // both.
    const QString parent = home.path() + QStringLiteral("/elsewhere");
    const auto library = open(parent + QStringLiteral("/Takes"));
    EXPECT_EQ(library->rootPath(), parent + QStringLiteral("/Takes"));
    EXPECT_EQ(library->projectsPath(), parent + QStringLiteral("/projects.json"));
    EXPECT_EQ(library->recoveredPath(), parent + QStringLiteral("/Recovered"));
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/Takes")).isDir());
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/projects.json")).isFile());
    // The project file sits beside the takes folder, so a scan of that folder does not come across
    // it.
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/Takes/projects.json")));
    EXPECT_FALSE(QFileInfo::exists(appFolder())) << "the default folder is not touched";
}

TEST_F(RecordingLibraryScan, ListsTakesNewestFirstAndSkipsEverythingElseWithoutTouchingIt)
{
    QDir().mkpath(recordingsFolder());
    const RecordingMeta oldest = take(utc(2024, 1, 1, 8, 0, 0), QStringLiteral("oldest"));
    const RecordingMeta middle = take(utc(2024, 2, 1, 8, 0, 0), QStringLiteral("middle"));
    const RecordingMeta newest = take(utc(2024, 3, 1, 8, 0, 0), QStringLiteral("newest"));
    // Written in neither date order nor reverse, so the sorted result cannot come from the order
    // of writing.
    writeTake(folderOf(middle), middle);
    writeTake(folderOf(oldest), oldest);
    // Listed under the id inside the file, not the folder's name.
    writeTake(recordingsFolder() + QStringLiteral("/not-its-id"), newest);

    // Entries that are left out, each with the bytes it holds.
    QMap<QString, QByteArray> skipped;
    const auto skip = [&](const QString &name, const QByteArray &metaBytes) {
        const QString path = recordingsFolder() + QLatin1Char('/') + name + QStringLiteral("/meta.json");
        writeFile(path, metaBytes);
        // Remembers the exact bytes by path, so the loop at the end can show that skipping a
        // broken entry does not change it.
        skipped.insert(path, metaBytes);
    };
    // A complete record with one key taken out. Its April date would put it at the top of the
    // list, so it would be noticed if the missing key were tolerated.
    QJsonObject noMicrophone = LibraryJson::parse(LibraryJson::encode(take(utc(2024, 4, 1, 0, 0, 0)))).toObject();
    noMicrophone.remove(QStringLiteral("hasMicrophone"));
    skip(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), json::encode(noMicrophone));
    skip(QStringLiteral("garbage"), "{not json");
    skip(QStringLiteral(".hidden-broken"), "");
    // Valid take data, but in a plain file directly in the Recordings folder; only folders are
    // looked into.
    writeFile(recordingsFolder() + QStringLiteral("/plain-file"), LibraryJson::encode(oldest));
    QDir().mkpath(recordingsFolder() + QStringLiteral("/no-meta"));
    // Here meta.json exists but is itself a folder, so there is nothing to read.
    QDir().mkpath(recordingsFolder() + QStringLiteral("/meta-is-a-folder/meta.json"));
    // A link to a take outside the library is not followed.
    const RecordingMeta outside = take(utc(2024, 5, 1, 0, 0, 0));
    // This take has the latest date of all, so following the link would put it first in the list.
    writeTake(home.path() + QStringLiteral("/outside"), outside);
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/outside"), recordingsFolder() + QStringLiteral("/linked")));

    const auto library = open();
    EXPECT_EQ(ids(library->recordings()),
        (QStringList { json::uuidString(newest.id), json::uuidString(middle.id), json::uuidString(oldest.id) }));
    EXPECT_EQ(library->recordings().first(), newest);
    // The path is built from the id alone, although this take was found in the folder
    // "not-its-id".
    EXPECT_EQ(library->takeFolder(newest.id), folderOf(newest));
    EXPECT_EQ(library->recording(middle.id), middle);
    // Looking up an id that is not listed gives an empty optional.
    EXPECT_EQ(library->recording(outside.id), std::nullopt);
    for (auto it = skipped.cbegin(); it != skipped.cend(); ++it)
        EXPECT_EQ(readAll(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QFileInfo(recordingsFolder() + QStringLiteral("/plain-file")).isFile());
    EXPECT_TRUE(QFileInfo(recordingsFolder() + QStringLiteral("/no-meta")).isDir());
}

TEST_F(RecordingLibraryScan, TakesWithEqualDatesKeepTheirListingOrder)
{
    QDir().mkpath(recordingsFolder());
    // All six takes share one date, so sorting by date alone does not settle their order.
    const QDateTime same = utc(2024, 3, 1, 8, 0, 0);
    QList<RecordingMeta> metas;
    for (int i = 0; i < 6; ++i) {
        metas.append(take(same));
        writeTake(folderOf(metas.last()), metas.last());
    }
    const RecordingMeta newer = take(same.addSecs(1));
    writeTake(folderOf(newer), newer);

    // Reads the folder unsorted to learn the order in which the file system gives the entries.
    // Opening the library puts projects.json beside this folder and not in it, so the listing
    // still holds afterwards.
    QStringList listing = QDir(recordingsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    listing.removeAll(json::uuidString(newer.id));
    const auto library = open();
    // The take that is one second newer moves to the front; the other six must follow in the
    // listing's order, which requires a stable sort.
    EXPECT_EQ(ids(library->recordings()), QStringList { json::uuidString(newer.id) } + listing);
}

TEST_F(RecordingLibraryScan, SaveMetaCreatesTheFolderWritesTheFileAndRescans)
{
    const auto library = open();
    QSignalSpy changed(library.get(), &RecordingLibrary::recordingsChanged);
    // The 800 milliseconds are there to show what the stored date format drops.
    RecordingMeta meta = take(utc(2024, 5, 1, 9, 26, 53, 800), QStringLiteral("New take"));
    meta.hostedShareToken = QStringLiteral("secret-token");
    library->saveMeta(meta);

    // One save causes one rescan and one signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(posixMode(folderOf(meta)), 0700u);
    EXPECT_EQ(posixMode(folderOf(meta) + QStringLiteral("/meta.json")), 0600u);
    EXPECT_EQ(readAll(folderOf(meta) + QStringLiteral("/meta.json")), LibraryJson::encode(meta));
    ASSERT_EQ(library->recordings().size(), 1);
    RecordingMeta expected = meta;
    // Dates are stored to the whole second, so 9:26:53.800 comes back as 9:26:53. The record is
    // read from the file again and not kept from the argument, which is why it differs here.
    expected.createdAt = utc(2024, 5, 1, 9, 26, 53);
    EXPECT_EQ(library->recordings().first(), expected);

    // The screen movie is "screen.mov" only for a take recorded with alpha.
    EXPECT_EQ(library->screenMoviePath(meta), folderOf(meta) + QStringLiteral("/screen.mp4"));
    RecordingMeta alpha = meta;
    alpha.recordedWithAlpha = true;
    EXPECT_EQ(library->screenMoviePath(alpha), folderOf(meta) + QStringLiteral("/screen.mov"));

    // The Recordings folder itself is remade when it went away.
    QDir(recordingsFolder()).removeRecursively();
    const RecordingMeta second = take(utc(2024, 5, 2, 0, 0, 0));
    library->saveMeta(second);
    // The first take was deleted along with the folder, so the rescan after the save lists only
    // the second.
    EXPECT_EQ(ids(library->recordings()), QStringList { json::uuidString(second.id) });
}

TEST_F(RecordingLibraryScan, SaveMetaFailuresThrowAndDoNotRescan)
{
    const auto library = open();
    QSignalSpy changed(library.get(), &RecordingLibrary::recordingsChanged);

    const RecordingMeta blocked = take(utc(2024, 5, 1, 0, 0, 0));
    // A plain file occupies the path, so the take's folder cannot be created there.
    writeFile(folderOf(blocked), "a file where the folder goes");
    try {
        library->saveMeta(blocked);
        FAIL() << "expected LibraryError";
    } catch (const LibraryError &error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::folderCreationFailed);
        // The error carries the path that failed and a text to show to the user.
        EXPECT_EQ(error.path(), folderOf(blocked));
        EXPECT_FALSE(error.userMessage().isEmpty());
    }

    RecordingMeta unencodable = take(utc(2024, 5, 1, 0, 0, 0));
    // JSON has no infinity, so encoding this record throws.
    unencodable.facePIPCornerRadius = std::numeric_limits<double>::infinity();
    // Puts an earlier meta.json in place. Encoding has to succeed before the file is opened for
    // writing, or the failed save would damage it.
    writeTake(folderOf(unencodable), take(utc(2020, 1, 1, 0, 0, 0)));
    const QByteArray earlier = readAll(folderOf(unencodable) + QStringLiteral("/meta.json"));
    EXPECT_THROW(library->saveMeta(unencodable), json::EncodeError);
    EXPECT_EQ(readAll(folderOf(unencodable) + QStringLiteral("/meta.json")), earlier) << "the earlier file stays";
    // Covers both failures: the exception leaves saveMeta before a rescan or a signal.
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(RecordingLibraryStartup, InTheBackgroundTheProjectsComeAtOnceAndTheTakesWhenRead)
{
    QDir().mkpath(recordingsFolder());
    const RecordingMeta older = take(utc(2024, 1, 1, 8, 0, 0), QStringLiteral("older"));
    const RecordingMeta newer = take(utc(2024, 2, 1, 8, 0, 0), QStringLiteral("newer"));
    writeTake(folderOf(older), older);
    // Once more a folder that does not bear the take's id, so the background read is held to the
    // same rules as the one in place.
    writeTake(recordingsFolder() + QStringLiteral("/not-its-id"), newer);
    writeFile(recordingsFolder() + QStringLiteral("/garbage/meta.json"), "{not json");
    const Project launch { QUuid::createUuid(), QStringLiteral("Launch"), { older.id }, utc(2023, 1, 1, 0, 0, 0) };
    writeFile(projectsFile(), LibraryJson::encode(QList<Project> { launch }));
    // Without this extra start, inPlace would publish the new Screenshots project in front, while
    // the later library would load it sorted by date, and the two project lists would differ.
    open(); // adds the Screenshots project to the file
    // Serves as the reference: the background start has to end with the same takes and projects as
    // this ordinary one.
    const auto inPlace = open();
    ASSERT_EQ(inPlace->recordings().size(), 2);

    RecordingLibraryOptions options { std::nullopt, &clock, &toasts };
    options.startUp = RecordingLibraryOptions::StartUp::inBackground;
    const auto library = std::make_unique<RecordingLibrary>(options);
    // Nothing read yet is not an empty library; the projects are there at once.
    EXPECT_TRUE(library->isLoadingTakes());
    EXPECT_TRUE(library->isStartingUp());
    EXPECT_TRUE(library->recordings().isEmpty());
    EXPECT_EQ(library->projects(), inPlace->projects());

    // Connected before the test starts waiting, so a signal that arrives during the first wait is
    // recorded too.
    QSignalSpy finished(library.get(), &RecordingLibrary::startUpFinished);
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !library->isLoadingTakes(); }, 20000));
    EXPECT_EQ(library->recordings(), inPlace->recordings()) << "the list a scan in place gives";
    // wait() only notices signals that come after it begins. One that came during the wait above
    // is found by the second condition.
    ASSERT_TRUE(finished.wait(20000) || !finished.isEmpty());
    EXPECT_FALSE(library->isStartingUp());
    EXPECT_EQ(library->recordings(), inPlace->recordings());
    // The background read also leaves a broken entry as it was.
    EXPECT_EQ(readAll(recordingsFolder() + QStringLiteral("/garbage/meta.json")), QByteArray("{not json"));
}

TEST_F(RecordingLibraryStartup, InTheBackgroundAListPublishedMeanwhileIsNotReplacedByTheEarlierRead)
{
    QDir().mkpath(recordingsFolder());
    const RecordingMeta first = take(utc(2024, 1, 1, 8, 0, 0));
    writeTake(folderOf(first), first);
    RecordingLibraryOptions options { std::nullopt, &clock, &toasts };
    options.startUp = RecordingLibraryOptions::StartUp::inBackground;
    const auto library = std::make_unique<RecordingLibrary>(options);
    // The worker reads the folder while the GUI thread is busy; then a take is saved
    // (and published) before the read comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const RecordingMeta saved = take(utc(2024, 2, 1, 8, 0, 0), QStringLiteral("saved meanwhile"));
    library->saveMeta(saved);
    // The save rescanned the folder at once and published both takes, newest first.
    ASSERT_EQ(ids(library->recordings()), ids({ saved, first }));
    // Waits for the whole start-up to end, by which time the late result has been dealt with. Had
    // it replaced the list, the saved take would be missing from the check below.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !library->isStartingUp(); }, 20000));
    EXPECT_EQ(ids(library->recordings()), ids({ saved, first }));
}
