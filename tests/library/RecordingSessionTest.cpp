/*
 * Checks how a recording session makes its folder, holds its record in memory and writes it to
 * disk. Cases open a library, create sessions from it and compare paths, file modes and the
 * decoded record. The new folder lists no entries after create; the record reaches the disk
 * through writeMeta.
 */
#include "library/RecordingSession.h"
#include "library/LibraryError.h"

#include "LibraryTestSupport.h"

namespace ombrix::library::test {

using RecordingSessionTest = LibraryTest;

TEST_F(RecordingSessionTest, CreatesAnEmptyPrivateFolderWithTheInitialRecord)
{
    auto library = open();
    QDir(recordingsFolder()).removeRecursively(); // made together with the take's folder
    const auto first = RecordingSession::create(*library);
    const auto second = RecordingSession::create(*library);
    EXPECT_NE(first->id(), second->id());
    EXPECT_NE(first->directory(), second->directory());
    EXPECT_EQ(first->directory(), folderOf(*first->meta()));
    EXPECT_TRUE(QDir(first->directory()).isEmpty());
    EXPECT_EQ(posixMode(first->directory()), 0700u);
    EXPECT_EQ(first->videoPath(), first->directory() + QStringLiteral("/screen.mp4"));
    EXPECT_EQ(first->cursorPath(), first->directory() + QStringLiteral("/cursor.json"));

    const RecordingMeta &meta = *first->meta();
    EXPECT_EQ(meta.id, first->id());
    EXPECT_EQ(meta.createdAt, clock.wallNow());
    EXPECT_EQ(meta.fps, 60);
    EXPECT_TRUE(meta.hasCursor);
    EXPECT_FALSE(meta.hasSystemAudio || meta.hasWebcam || meta.hasMicrophone);
    EXPECT_EQ(meta.displayWidth, 0);
    // For an optional such as sourceTitle the || asks whether a value is present, so even an empty
    // title would fail here.
    EXPECT_FALSE(meta.sourceKind || meta.sourceTitle || meta.recordedWithAlpha);
}

TEST_F(RecordingSessionTest, WriteMetaRoundTripsWithWholeSecondsAndSkipsAnAbsentRecord)
{
    auto library = open();
    const auto session = RecordingSession::create(*library);
    // The 450 ms are there to be lost: the file keeps 12:00:07, while the record in memory is not
    // cut.
    session->meta()->createdAt = utc(2024, 5, 1, 12, 0, 7, 450);
    session->meta()->sourceTitle = QStringLiteral("Demo");
    session->writeMeta();
    EXPECT_EQ(posixMode(session->metaPath()), 0600u);
    RecordingMeta expected = *session->meta();
    expected.createdAt = utc(2024, 5, 1, 12, 0, 7);
    EXPECT_EQ(LibraryJson::decode<RecordingMeta>(readAll(session->metaPath())), expected);

    // With no record held, writeMeta must leave the bytes of the earlier write alone.
    const QByteArray before = readAll(session->metaPath());
    session->setMeta(std::nullopt);
    EXPECT_NO_THROW(session->writeMeta());
    EXPECT_EQ(readAll(session->metaPath()), before);
}

TEST_F(RecordingSessionTest, FolderThatCannotBeMadeThrows)
{
    auto library = open();
    QDir(recordingsFolder()).removeRecursively();
    // A plain file now holds the folder's path, so no directory can be made there.
    writeFile(recordingsFolder(), "a file in the way");
    EXPECT_THROW(RecordingSession::create(*library), LibraryError);
}

} // namespace ombrix::library::test
