/*
 * Covers the edits a user makes to finished takes and projects: rename, delete, duplicate and
 * removing a project. A case puts takes on disk through the library, runs one or more edits and
 * then compares what the library lists, what its projects refer to and what the files hold, since
 * the three must agree. Further cases aim edits at takes that have no folder, at a link in place
 * of a folder, at a record that cannot be encoded and at read-only folders. The test clock is
 * moved by hand, which fixes the creation dates and with them the order of the list.
 */
#include "foundation/Async.h"
#include "library/LibraryError.h"
#include "LibraryTestSupport.h"
#include "ReadOnlyFolder.h"

#include <QSignalSpy>

#include <limits>

using namespace ombrix;
using namespace ombrix::library;
using namespace ombrix::library::test;
using namespace std::chrono_literals;

namespace {

class TakeEdits : public LibraryTest {
protected:
    // A take on disk with a movie, a hidden file and a sub-folder, listed by `library`.
    RecordingMeta addTake(RecordingLibrary &library, std::optional<QString> title)
    {
        RecordingMeta meta = take(clock.wallNow(), std::move(title));
        library.saveMeta(meta);
        writeFile(folderOf(meta) + QStringLiteral("/screen.mp4"), "movie bytes");
        writeFile(folderOf(meta) + QStringLiteral("/.hidden"), "hidden");
        writeFile(folderOf(meta) + QStringLiteral("/captions/en.json"), "[]");
        // Hands back the record as the library lists it, so later comparisons start from that
        // form. The dereference relies on saveMeta having listed the take.
        return *library.recording(meta.id);
    }
    QStringList entries(const QString &folder) const
    {
        // Hidden entries are included so that a lost .hidden file shows up, and sorting by name
        // lets two folders be compared as lists. Sub-folders are named but not entered.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(TakeEdits, RenameStoresTheTrimmedTitleOrNone)
{
    const auto library = open();
    RecordingMeta meta = addTake(*library, QStringLiteral("Before"));
    // Set on the caller's copy and not saved, so finding it in the library afterwards shows that
    // rename does more than change the stored title.
    meta.remoteVideoID = QStringLiteral("given by the caller");

    library->renameRecording(meta, QStringLiteral("  Product tour \n"));
    RecordingMeta expected = meta;
    expected.sourceTitle = QStringLiteral("Product tour");
    EXPECT_EQ(library->recording(meta.id), expected) << "the whole given record replaces the file";

    // Nothing is left after trimming, so the title becomes absent and its key is left out of the
    // file instead of being written as an empty text.
    library->renameRecording(meta, QStringLiteral(" \t "));
    EXPECT_EQ(library->recording(meta.id)->sourceTitle, std::nullopt);
    EXPECT_FALSE(readAll(folderOf(meta) + QStringLiteral("/meta.json")).contains("sourceTitle"));
}

TEST_F(TakeEdits, RenameOfAVanishedTakeDoesNothing)
{
    const auto library = open();
    // The take is built but not saved, so it has no folder. Rename must not create one, or a
    // deleted take would come back as a bare record.
    const RecordingMeta meta = take(clock.wallNow(), QStringLiteral("Gone"));
    QSignalSpy changed(library.get(), &RecordingLibrary::recordingsChanged);
    library->renameRecording(meta, QStringLiteral("New"));
    EXPECT_FALSE(QFileInfo::exists(folderOf(meta)));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TakeEdits, DeleteRemovesTheFolderAndTheTakeFromEveryProject)
{
    const auto library = open();
    const RecordingMeta meta = addTake(*library, QStringLiteral("Doomed"));
    const RecordingMeta kept = addTake(*library, QStringLiteral("Kept"));
    const Project a = library->createProject(QStringLiteral("A"));
    const Project b = library->createProject(QStringLiteral("B"));
    QList<Project> edited = library->projects();
    // Index 0 is the screenshots project, so the created ones sit at 1 and 2. The id is listed
    // twice to show that delete drops each occurrence: { meta, kept, meta } becomes { kept }.
    edited[1].recordingIDs = { meta.id, kept.id, meta.id };
    edited[2].recordingIDs = { meta.id };
    library->setProjects(edited);

    library->deleteRecording(meta);
    EXPECT_FALSE(QFileInfo::exists(folderOf(meta)));
    EXPECT_EQ(ids(library->recordings()), QStringList { json::uuidString(kept.id) });
    EXPECT_EQ(library->projects()[1].recordingIDs, QList<QUuid> { kept.id });
    EXPECT_TRUE(library->projects()[2].recordingIDs.isEmpty());
    // Comparing the bytes with a fresh encoding of the list in memory proves that the cleaned
    // projects were also saved.
    EXPECT_EQ(readAll(projectsFile()), LibraryJson::encode(library->projects()));
    EXPECT_EQ(library->projects()[1].id, a.id);
    EXPECT_EQ(library->projects()[2].id, b.id);
}

TEST_F(TakeEdits, DeleteOfAVanishedTakeStillCleansSavesAndRescans)
{
    const auto library = open();
    const RecordingMeta meta = take(clock.wallNow());
    // Filing works by id alone here, so a project can refer to a take that has no folder.
    library->moveRecording(meta.id, library->screenshotsProject().id);
    // Overwritten behind the library's back, so matching bytes after the delete can only come from
    // a new save.
    writeFile(projectsFile(), "stale");
    QSignalSpy changed(library.get(), &RecordingLibrary::recordingsChanged);
    library->deleteRecording(meta);
    EXPECT_TRUE(library->projects()[0].recordingIDs.isEmpty());
    EXPECT_EQ(readAll(projectsFile()), LibraryJson::encode(library->projects()));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TakeEdits, DeleteNeverEntersALinkInPlaceOfATakeFolder)
{
    const auto library = open();
    const RecordingMeta meta = take(clock.wallNow());
    const QString outside = home.path() + QStringLiteral("/Documents");
    writeFile(outside + QStringLiteral("/precious.txt"), "keep");
    // A recursive delete that followed this link would empty the folder outside the library. The
    // link itself has to go and its target has to stay.
    ASSERT_TRUE(QFile::link(outside, folderOf(meta)));
    library->deleteRecording(meta);
    EXPECT_FALSE(QFileInfo(folderOf(meta)).isSymLink());
    EXPECT_EQ(readAll(outside + QStringLiteral("/precious.txt")), QByteArray("keep"));
}

TEST_F(TakeEdits, DuplicateCopiesTheFolderUnderANewIdAndTitle)
{
    const auto library = open();
    RecordingMeta source = addTake(*library, QStringLiteral("Tour"));
    source.hostedShareToken = QStringLiteral("tok");
    source.hostedShareURL = QStringLiteral("https://example.com/s/tok");
    // Saved again so that the stored record and the one passed to duplicateRecording agree on the
    // share fields, which the copy is expected to keep.
    library->saveMeta(source);
    // The source is filed first; otherwise the unchanged projects checked below would not show
    // that the copy stays out of its source's project.
    library->moveRecording(source.id, library->screenshotsProject().id);
    const QList<Project> projectsBefore = library->projects();

    // Moves the clock so that the copy's date differs from the source's and puts it first in the
    // list.
    clock.advance(60s);
    const RecordingMeta copy = ombrix::waitFor(library->duplicateRecording(source));
    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.sourceTitle, QStringLiteral("Tour copy"));
    EXPECT_EQ(copy.createdAt, clock.wallNow());
    EXPECT_EQ(copy.hostedShareToken, source.hostedShareToken);
    // With the three fields that may differ put back, the records must be equal, so any other
    // field lost or altered in the copy is caught here without being named.
    RecordingMeta sameOtherwise = copy;
    sameOtherwise.id = source.id;
    sameOtherwise.createdAt = source.createdAt;
    sameOtherwise.sourceTitle = source.sourceTitle;
    EXPECT_EQ(sameOtherwise, source);

    EXPECT_EQ(entries(folderOf(copy)), entries(folderOf(source)));
    EXPECT_EQ(readAll(folderOf(copy) + QStringLiteral("/screen.mp4")), QByteArray("movie bytes"));
    EXPECT_EQ(readAll(folderOf(copy) + QStringLiteral("/captions/en.json")), QByteArray("[]"));
    EXPECT_EQ(LibraryJson::decode<RecordingMeta>(readAll(folderOf(copy) + QStringLiteral("/meta.json"))), copy);
    EXPECT_EQ(posixMode(folderOf(copy)), 0700u);
    EXPECT_EQ(ids(library->recordings()).first(), json::uuidString(copy.id)) << "newest first";
    EXPECT_EQ(library->projects(), projectsBefore) << "the copy is in no project";

    // The copy of a copy, and an untitled take.
    const RecordingMeta second = ombrix::waitFor(library->duplicateRecording(copy));
    EXPECT_EQ(second.sourceTitle, QStringLiteral("Tour copy copy"));
    const RecordingMeta untitled = addTake(*library, std::nullopt);
    EXPECT_EQ(ombrix::waitFor(library->duplicateRecording(untitled)).sourceTitle, std::nullopt);
}

TEST_F(TakeEdits, DuplicateOfAVanishedTakeHoldsOnlyItsRecord)
{
    const auto library = open();
    // Nothing was saved for this take, so there are no files to copy. The duplicate still
    // succeeds, and its folder holds the record written for the new id.
    const RecordingMeta ghost = take(clock.wallNow(), QStringLiteral("Ghost"));
    const RecordingMeta copy = ombrix::waitFor(library->duplicateRecording(ghost));
    EXPECT_EQ(entries(folderOf(copy)), QStringList { "meta.json" });
    EXPECT_EQ(ids(library->recordings()), QStringList { json::uuidString(copy.id) });
}

TEST_F(TakeEdits, ADuplicateThatFailsPartWayLeavesNoSecondTakeWithTheSameId)
{
    const auto library = open();
    RecordingMeta source = addTake(*library, QStringLiteral("Tour"));
    // A record the file cannot hold: the duplicate fails after its files were copied.
    source.facePIPCornerRadius = std::numeric_limits<double>::quiet_NaN();
    const QStringList before = entries(recordingsFolder());
    // The failure happens inside the asynchronous work; waitFor passes the exception on to the
    // caller.
    EXPECT_THROW(ombrix::waitFor(library->duplicateRecording(source)), json::EncodeError);
    EXPECT_EQ(entries(recordingsFolder()), before);
    // The copied files include the source's meta.json with the source's id, so a folder left
    // behind would turn up as a second take once the disk is read again.
    library->reload();
    EXPECT_EQ(ids(library->recordings()), QStringList { json::uuidString(source.id) });
}

TEST_F(TakeEdits, RenameDeleteAndDuplicatePublishWhatARescanWouldList)
{
    const auto library = open();
    // Records only: a second library would set a take with an unplayable movie aside.
    const auto record = [&](const QString &title) {
        const RecordingMeta meta = take(clock.wallNow(), title);
        library->saveMeta(meta);
        // Gives each record its own date, so the order of the list does not hang on a tie.
        clock.advance(60s);
        return meta;
    };
    const RecordingMeta older = record(QStringLiteral("Older"));
    const RecordingMeta newer = record(QStringLiteral("Newer"));
    const RecordingMeta doomed = record(QStringLiteral("Doomed"));
    // Opens a second library on the same folders and lists what it finds on disk. The list is
    // copied out because the temporary library is gone at the end of the statement.
    const auto rescanned = [&] { return QList<RecordingMeta>(open()->recordings()); };

    EXPECT_TRUE(library->renameRecording(older, QStringLiteral("  Renamed ")));
    EXPECT_EQ(library->recordings(), rescanned());
    EXPECT_TRUE(library->deleteRecording(doomed));
    EXPECT_EQ(library->recordings(), rescanned());
    // Looked up afresh because `older` still carries the title from before the rename, and the
    // copy's title is built from the record passed in.
    const RecordingMeta copy = ombrix::waitFor(library->duplicateRecording(*library->recording(older.id)));
    EXPECT_EQ(library->recordings(), rescanned());
    // The clock stands 180 s after the first record by now, so the copy is the newest.
    EXPECT_EQ(ids(library->recordings()),
        (QStringList { json::uuidString(copy.id), json::uuidString(newer.id), json::uuidString(older.id) }));
    EXPECT_EQ(copy.sourceTitle, QStringLiteral("Renamed copy"));
}

TEST_F(TakeEdits, FailedRenamesAndDeletesSayWhy)
{
    const auto library = open();
    const RecordingMeta meta = addTake(*library, QStringLiteral("Kept"));
    const Project project = library->createProject(QStringLiteral("P"));
    library->moveRecording(meta.id, project.id);

    // A take that vanished: nothing is written, and the caller hears why.
    QString reason;
    // The reason is an optional last argument; the other cases call without it and rely on the
    // return value or the state.
    EXPECT_FALSE(library->renameRecording(take(clock.wallNow()), QStringLiteral("New"), &reason));
    EXPECT_FALSE(reason.isEmpty());

    // Held to the end of the test, since the folder must stay locked for both the rename and the
    // delete. Where the lock has no effect there is no failure to provoke, so the rest is skipped.
    const ombrix::test::ReadOnlyFolder locked(folderOf(meta));
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    // Emptied before each attempt, or the message of the previous failure would satisfy the check.
    reason.clear();
    EXPECT_FALSE(library->renameRecording(meta, QStringLiteral("New"), &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(library->recording(meta.id)->sourceTitle, QStringLiteral("Kept"));

    // Its files cannot go: it stays listed and filed.
    reason.clear();
    EXPECT_FALSE(library->deleteRecording(meta, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(library->recording(meta.id).has_value());
    // The take must stay in its project too: unfiling it before its files are known to be gone
    // would leave a listed take that lost its place.
    EXPECT_EQ(library->projects().last().recordingIDs, QList<QUuid> { meta.id });
}

TEST_F(TakeEdits, DeletingAProjectKeepsItsTakesUnfiled)
{
    const auto library = open();
    const RecordingMeta meta = addTake(*library, QStringLiteral("Filed"));
    const Project a = library->createProject(QStringLiteral("A"));
    const Project b = library->createProject(QStringLiteral("B"));
    library->moveRecording(meta.id, a.id);

    EXPECT_TRUE(library->deleteProject(a.id));
    EXPECT_FALSE(library->deleteProject(a.id)) << "already gone";
    // The screenshots project and B remain. The assertion stops the test here if the count is
    // wrong, as the next line reads index 1.
    ASSERT_EQ(library->projects().size(), 2);
    EXPECT_EQ(library->projects()[1].id, b.id);
    EXPECT_TRUE(library->recording(meta.id).has_value());
    EXPECT_EQ(readAll(projectsFile()), LibraryJson::encode(library->projects()));

    // A failed save warns; the change stays in the list.
    const ombrix::test::ReadOnlyFolder locked(appFolder());
    if (!locked.isActive())
        GTEST_SKIP() << "no read-only folders here";
    // Here true speaks for the list, not for the file: the project is gone from memory although
    // the save failed, and a toast carries the failure. Deleting a take differs, as it returns
    // false and keeps the take listed.
    EXPECT_TRUE(library->deleteProject(b.id));
    EXPECT_EQ(library->projects().size(), 1);
    ASSERT_FALSE(toasts.toasts().isEmpty());
    EXPECT_EQ(toasts.toasts().last().title, QStringLiteral("Couldn't save projects"));
}
