#include "library/TakeRecovery.h"

#include "LibraryTestSupport.h"
#include "MediaFixtures.h"

namespace ombrix::library::test {

namespace {

media::MediaInfo movieInfo(bool video, bool audio, std::optional<double> seconds)
{
    media::MediaInfo info;
    info.hasVideo = video;
    info.hasAudio = audio;
    info.durationSeconds = seconds;
    return info;
}

TakeFolderState folderWith(std::optional<media::MediaInfo> info, bool hasRecord = true,
    std::optional<QString> sourceKind = QStringLiteral("display"))
{
    TakeFolderState state;
    state.movies.append({ QStringLiteral("screen.mp4"), std::move(info) });
    state.hasRecordFile = hasRecord;
    if (hasRecord) {
        RecordingMeta meta = take(utc(2024, 1, 1, 0, 0, 0));
        meta.sourceKind = std::move(sourceKind);
        state.record = meta;
    }
    return state;
}

} // namespace

TEST(TakeRecoveryDecision, WhichFoldersAreInterruptedCaptures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        TakeFolderState state;
        bool interrupted;
    };
    TakeFolderState noMovie;
    noMovie.hasRecordFile = true;
    TakeFolderState undecodableRecord = folderWith(movieInfo(true, true, 3.0));
    undecodableRecord.record.reset();
    const Case cases[] = {
        { "complete", folderWith(movieInfo(true, true, 3.0)), false },
        { "video without sound", folderWith(movieInfo(true, false, 0.2)), false },
        { "cannot be opened", folderWith(std::nullopt), true },
        { "no duration", folderWith(movieInfo(true, true, std::nullopt)), true },
        { "zero duration", folderWith(movieInfo(true, true, 0.0)), true },
        { "negative duration", folderWith(movieInfo(true, true, -1.0)), true },
        { "infinite duration", folderWith(movieInfo(true, true, inf)), true },
        { "NaN duration", folderWith(movieInfo(true, true, nan)), true },
        { "sound only", folderWith(movieInfo(false, true, 3.0)), true },
        { "imported sound file", folderWith(movieInfo(false, true, 3.0), true, QStringLiteral("import")), false },
        { "imported, unplayable", folderWith(movieInfo(false, true, std::nullopt), true, QStringLiteral("import")),
            true },
        { "playable, no meta.json", folderWith(movieInfo(true, true, 3.0), false), true },
        { "playable, undecodable meta.json", undecodableRecord, false },
        { "no screen movie", noMovie, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(interruptionReason(c.state).has_value(), c.interrupted) << c.name;
}

TEST(TakeRecoveryDecision, NoticeTitleCountsTakes)
{
    EXPECT_EQ(recoveredCapturesTitle(1), QStringLiteral("Recovered 1 unfinished recording"));
    EXPECT_EQ(recoveredCapturesTitle(2), QStringLiteral("Recovered 2 unfinished recordings"));
    EXPECT_EQ(recoveredCapturesTitle(11), QStringLiteral("Recovered 11 unfinished recordings"));
    EXPECT_EQ(recoveredCapturesDetail(QDir::homePath() + QStringLiteral("/.local/share/Ombrix/Recovered")),
        QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to "
                       "~/.local/share/Ombrix/Recovered/."));
    EXPECT_EQ(recoveredCapturesDetail(QStringLiteral("/srv/takes/Recovered")),
        QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to /srv/takes/Recovered/."));
}

class MediaTakeRecoveryTest : public LibraryTest {
protected:
    ombrix::test::MovieSpec spec() const
    {
        ombrix::test::MovieSpec movie;
        movie.size = QSize(160, 120);
        movie.frames = 12;
        movie.toneHz = 0;
        return movie;
    }

    // A take folder with `meta` written (when given) and its folder path.
    QString takeFolder(const RecordingMeta &meta, bool writeRecord = true)
    {
        const QString folder = folderOf(meta);
        QDir().mkpath(folder);
        if (writeRecord)
            writeTake(folder, meta);
        return folder;
    }
    QString recovered() const { return appFolder() + QStringLiteral("/Recovered"); }
    QString inRecovered(const RecordingMeta &meta) const
    {
        return recovered() + QLatin1Char('/') + json::uuidString(meta.id);
    }
};

TEST_F(MediaTakeRecoveryTest, InterruptedTakesMoveAsideWithOneNoticeASecondLater)
{
    using namespace ombrix::test;
    const RecordingMeta complete = take(utc(2024, 4, 1, 9, 0, 0), QStringLiteral("complete"));
    writeCounterMovie(takeFolder(complete) + "/screen.mp4", spec());
    const RecordingMeta neverFinished = take(utc(2024, 4, 1, 9, 1, 0));
    writeInterruptedMovie(takeFolder(neverFinished) + "/screen.mp4", spec());
    const RecordingMeta cutPlain = take(utc(2024, 4, 1, 9, 2, 0));
    writeTruncatedFaststartMovie(takeFolder(cutPlain) + "/screen.mp4", spec());
    const RecordingMeta soundOnly = take(utc(2024, 4, 1, 9, 3, 0));
    writeTone(takeFolder(soundOnly) + "/screen.mp4", 1.0);
    // A capture killed before its record was written: fragments play, but no meta.json.
    const RecordingMeta killed = take(utc(2024, 4, 1, 9, 4, 0));
    MovieSpec fragmented = spec();
    fragmented.fragmented = true;
    fragmented.frames = 90;
    fragmented.keyframeInterval = 15;
    writeCutFragmentedRecording(takeFolder(killed, false) + "/screen.mp4", fragmented);
    // A take recorded with alpha whose "screen.mov" was never finished.
    RecordingMeta alpha = take(utc(2024, 4, 1, 9, 5, 0));
    alpha.recordedWithAlpha = true;
    writeInterruptedMovie(takeFolder(alpha) + "/screen.mov", spec());

    // Stays: a cut fragmented recording whose record was written, an imported sound file,
    // a folder without a movie, a "Recovered" folder inside Recordings and a plain file.
    const RecordingMeta cutWithRecord = take(utc(2024, 4, 1, 9, 6, 0));
    writeCutFragmentedRecording(takeFolder(cutWithRecord) + "/screen.mp4", fragmented);
    RecordingMeta importedSound = take(utc(2024, 4, 1, 9, 7, 0));
    importedSound.sourceKind = QStringLiteral("import");
    writeTone(takeFolder(importedSound) + "/screen.mp4", 1.0);
    const RecordingMeta noMovie = take(utc(2024, 4, 1, 9, 8, 0));
    takeFolder(noMovie);
    ASSERT_TRUE(QDir().mkpath(recordingsFolder() + "/Recovered"));
    writeInterruptedMovie(recordingsFolder() + "/Recovered/screen.mp4", spec());
    writeFile(recordingsFolder() + "/notes.txt", "not a take");
    // An earlier recovered folder of the same name gives way.
    writeFile(inRecovered(neverFinished) + "/stale.txt", "old");

    auto library = open();

    const QList<RecordingMeta> moved { neverFinished, cutPlain, soundOnly, killed, alpha };
    for (const RecordingMeta &meta : moved) {
        EXPECT_FALSE(QFileInfo::exists(folderOf(meta))) << json::uuidString(meta.id).toStdString();
        EXPECT_TRUE(QFileInfo::exists(inRecovered(meta) + (meta.recordedWithAlpha ? "/screen.mov" : "/screen.mp4")));
        EXPECT_FALSE(library->recording(meta.id).has_value());
    }
    EXPECT_FALSE(QFileInfo::exists(inRecovered(neverFinished) + "/stale.txt"));
    EXPECT_TRUE(QFileInfo::exists(inRecovered(neverFinished) + "/meta.json")); // nothing deleted
    EXPECT_EQ(ids(library->recordings()), ids({ noMovie, importedSound, cutWithRecord, complete }));
    EXPECT_TRUE(QFileInfo::exists(recordingsFolder() + "/Recovered/screen.mp4"));
    EXPECT_TRUE(QFileInfo::exists(recordingsFolder() + "/notes.txt"));

    // One warning, a second after start-up, removed after its warning lifetime.
    clock.advance(Milliseconds(999));
    EXPECT_TRUE(toasts.toasts().isEmpty());
    clock.advance(Milliseconds(1));
    ASSERT_EQ(toasts.toasts().size(), 1);
    const app::ToastCenter::Toast notice = toasts.toasts().first();
    EXPECT_EQ(notice.level, app::ToastCenter::Level::warning);
    EXPECT_EQ(notice.title, QStringLiteral("Recovered 5 unfinished recordings"));
    EXPECT_EQ(notice.detail, recoveredCapturesDetail(library->recoveredPath()));
    EXPECT_TRUE(notice.actions.isEmpty());
    clock.advance(Milliseconds(7000));
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

TEST_F(MediaTakeRecoveryTest, OneInterruptedTakeIsSingularAndACleanLibraryIsLeftAlone)
{
    const RecordingMeta complete = take(utc(2024, 4, 1, 9, 0, 0));
    ombrix::test::writeCounterMovie(takeFolder(complete) + "/screen.mp4", spec());
    {
        auto library = open();
        EXPECT_EQ(library->recordings().size(), 1);
        clock.advance(Milliseconds(2000));
        EXPECT_TRUE(toasts.toasts().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(recovered())); // made only when needed
    }

    const RecordingMeta interrupted = take(utc(2024, 4, 1, 9, 1, 0));
    ombrix::test::writeInterruptedMovie(takeFolder(interrupted) + "/screen.mp4", spec());
    auto library = open();
    EXPECT_EQ(ids(library->recordings()), ids({ complete }));
    library.reset(); // the notice does not depend on the library
    clock.advance(Milliseconds(1000));
    ASSERT_EQ(toasts.toasts().size(), 1);
    EXPECT_EQ(toasts.toasts().first().title, QStringLiteral("Recovered 1 unfinished recording"));
    EXPECT_EQ(posixMode(recovered()), 0700u);
}

} // namespace ombrix::library::test
