/*
 * Checks how take folders whose capture was cut off are sorted out when the library starts. The
 * TakeRecoveryDecision tests call the deciding functions on hand-built TakeFolderState values,
 * with no file behind them. MediaTakeRecoveryTest then writes real movies and records to disk,
 * opens a RecordingLibrary on them and compares three results: the folders, the listed takes and
 * the notices. Files must be on disk before open(), since the sorting is part of the start-up. The
 * notices depend on the test's clock, so nothing appears until a test advances it by a second.
 */
#include "library/TakeRecovery.h"

#include "library/CursorTelemetry.h"
#include "library/CursorTrackJournal.h"
#include "media/MediaProbe.h"

#include "LibraryTestSupport.h"
#include "MediaFixtures.h"

namespace ombrix::library::test {

namespace {

// Stands in for a probe's answer, so the decision tests can state lengths no fixture could easily
// have, such as NaN. An empty `seconds` means the probe found no duration, which is distinct from
// a duration of 0.
media::MediaInfo movieInfo(bool video, bool audio, std::optional<double> seconds)
{
    media::MediaInfo info;
    info.hasVideo = video;
    info.hasAudio = audio;
    info.durationSeconds = seconds;
    return info;
}

// An empty `info` means a movie that is there but cannot be opened; a folder with no movie has an
// empty `movies` list instead. `hasRecord` sets both the presence of "meta.json" and its decoded
// content; a test that needs one without the other changes the state afterwards.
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

// The folder of a capture cut off before its stop: no "meta.json", its capture record.
TakeFolderState cutOff(std::optional<media::MediaInfo> info)
{
    // Built without "meta.json" on purpose: with one, the folder would count as a take whose stop
    // had got as far as its record.
    TakeFolderState state = folderWith(std::move(info), false);
    state.captureRecord = take(utc(2024, 1, 1, 0, 0, 0));
    return state;
}

} // namespace

// Runs interruptionReason() and isRestorableCapture() over the same states, since the two answers
// must fit together: a folder that can be restored must not also be reported as interrupted, or it
// would be moved aside.
TEST(TakeRecoveryDecision, WhichFoldersAreInterruptedCaptures)
{
    // NaN compares false with everything, so a test such as "seconds <= 0" would let it pass as a
    // real length; infinity passes "seconds > 0" in the same way. Both need a finite check.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        TakeFolderState state;
        bool interrupted;
    };
    // The movie list stays empty, so there is nothing to judge and the folder is left where it is.
    TakeFolderState noMovie;
    noMovie.hasRecordFile = true;
    // Clears the decoded record but leaves hasRecordFile true: a "meta.json" that exists but
    // cannot be read. The expected answer is "not interrupted", so the presence of the file
    // counts, not its content.
    TakeFolderState undecodableRecord = folderWith(movieInfo(true, true, 3.0));
    undecodableRecord.record.reset();
    // Neighbouring cases differ in one thing. Three seconds of sound without video is interrupted
    // for a "display" capture but complete for an "import", whereas an import without a duration
    // is interrupted like the rest. A playable movie without "meta.json" is interrupted unless the
    // folder has its capture record.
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
        { "cut off, playable", cutOff(movieInfo(true, true, 3.0)), false },
        { "cut off, cannot be opened", cutOff(std::nullopt), true },
        { "cut off, no duration", cutOff(movieInfo(true, true, 0.0)), true },
    };
    // The case name is also an input here: the check for a restorable capture compares it with
    // "cut off, playable", so renaming that case means changing the string below as well.
    for (const Case &c : cases) {
        EXPECT_EQ(interruptionReason(c.state).has_value(), c.interrupted) << c.name;
        // Only a playable capture with its capture record and no "meta.json" is restored.
        EXPECT_EQ(isRestorableCapture(c.state), std::string(c.name) == "cut off, playable") << c.name;
    }
}

// restoredRecord() takes the capture's record, the probed screen movie and what was found of the
// side files, and returns the record of a finished take. A track flag stays set only when the
// capture meant to record the track and its data can be used.
TEST(TakeRecoveryDecision, ARestoredTakeKeepsTheTracksThatSurvived)
{
    RecordingMeta capture = take(utc(2024, 1, 1, 0, 0, 0), QStringLiteral("Demo"));
    // A capture's record has no length yet, so 0 here shows that the restored length comes from
    // elsewhere.
    capture.durationMs = 0;
    capture.hasSystemAudio = capture.hasWebcam = capture.hasMicrophone = capture.hasCursor = true;
    capture.sourceKind = QStringLiteral("window");
    // The three lengths differ on purpose: 8.1234 s for the screen, 7 s for the camera and 8 s for
    // the microphone. A length taken from a side file would give 7000 or 8000 instead of the
    // expected 8123.
    const media::MediaInfo withSound = movieInfo(true, true, 8.1234);
    const media::MediaInfo silent = movieInfo(true, false, 8.1234);
    const media::MediaInfo camera = movieInfo(true, true, 7.0);
    const media::MediaInfo voice = movieInfo(false, true, 8.0);
    struct Case {
        const char *name;
        RecordingMeta capture;
        media::MediaInfo movie;
        // Filled in the order webcam movie, microphone file, pointer track. An empty probe result
        // means the file is missing or cannot be opened, and the pointer track is a plain yes or
        // no.
        CutOffSideTracks sides;
        bool systemAudio, webcam, microphone, cursor;
    };
    // The flags are off while the side files below are all usable. Restoring may clear a flag but
    // must not set one for a track the capture did not ask for.
    RecordingMeta screenOnly = capture;
    screenOnly.hasSystemAudio = screenOnly.hasWebcam = screenOnly.hasMicrophone = screenOnly.hasCursor = false;
    const Case cases[] = {
        { "everything survived", capture, withSound, { camera, voice, true }, true, true, true, true },
        { "no sound in the movie", capture, silent, { camera, voice, true }, false, true, true, true },
        { "camera file unplayable", capture, withSound, { movieInfo(true, false, std::nullopt), voice, true }, true,
            false, true, true },
        { "side files missing", capture, withSound, { std::nullopt, std::nullopt, false }, true, false, false, false },
        { "microphone file without sound", capture, withSound, { camera, movieInfo(false, false, 8.0), true }, true,
            true, false, true },
        { "tracks never recorded", screenOnly, withSound, { camera, voice, true }, false, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingMeta restored = restoredRecord(c.capture, c.movie, c.sides);
        // 8.1234 s is 8123.4 ms, stored as 8123 whole milliseconds.
        EXPECT_EQ(restored.durationMs, 8123);
        EXPECT_EQ(restored.hasSystemAudio, c.systemAudio);
        EXPECT_EQ(restored.hasWebcam, c.webcam);
        EXPECT_EQ(restored.hasMicrophone, c.microphone);
        EXPECT_EQ(restored.hasCursor, c.cursor);
        // The rest is the capture's own record.
        RecordingMeta rest = restored;
        // Puts the five derived fields back to the capture's values, so that the comparison below
        // covers whatever else the record holds, such as id, time, title and source kind.
        rest.durationMs = c.capture.durationMs;
        rest.hasSystemAudio = c.capture.hasSystemAudio;
        rest.hasWebcam = c.capture.hasWebcam;
        rest.hasMicrophone = c.capture.hasMicrophone;
        rest.hasCursor = c.capture.hasCursor;
        EXPECT_EQ(rest, c.capture);
    }
    EXPECT_EQ(restoredCapturesTitle(1), QStringLiteral("Restored 1 recording cut off during capture"));
    EXPECT_EQ(restoredCapturesTitle(3), QStringLiteral("Restored 3 recordings cut off during capture"));
}

// The number chooses between "recording" and "recordings", and the detail text shows the folder as
// a user would write it.
TEST(TakeRecoveryDecision, NoticeTitleCountsTakes)
{
    EXPECT_EQ(recoveredCapturesTitle(1), QStringLiteral("Recovered 1 unfinished recording"));
    EXPECT_EQ(recoveredCapturesTitle(2), QStringLiteral("Recovered 2 unfinished recordings"));
    EXPECT_EQ(recoveredCapturesTitle(11), QStringLiteral("Recovered 11 unfinished recordings"));
    // A path below the home folder is shortened to "~" and gets a closing slash.
    EXPECT_EQ(recoveredCapturesDetail(QDir::homePath() + QStringLiteral("/.local/share/Ombrix/Recovered")),
        QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to "
                       "~/.local/share/Ombrix/Recovered/."));
    // Outside the home folder the path stays whole; only the slash is added.
    EXPECT_EQ(recoveredCapturesDetail(QStringLiteral("/srv/takes/Recovered")),
        QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to /srv/takes/Recovered/."));
}

void PrintTo(RecordingLibraryOptions::StartUp startUp, std::ostream *os)
{
    *os << (startUp == RecordingLibraryOptions::StartUp::inPlace ? "inPlace" : "inBackground");
}

// Every case runs with the start-up in place and in the background (the application's).
class MediaTakeRecoveryTest : public LibraryTest,
                              public ::testing::WithParamInterface<RecordingLibraryOptions::StartUp> {
protected:
    // The library opened as the parameter says, its background start-up waited out.
    std::unique_ptr<RecordingLibrary> open()
    {
        // Used in place of the base fixture's open(), so that each test body runs unchanged under
        // both ways of starting.
        RecordingLibraryOptions options { std::nullopt, &clock, &toasts };
        options.startUp = GetParam();
        auto library = std::make_unique<RecordingLibrary>(options);
        // A background start-up finishes later than the constructor, so this waits up to 60 s for
        // it. The tests look at folders and at recordings() right after open() and would otherwise
        // see a library still being sorted.
        EXPECT_TRUE(ombrix::test::waitUntil([&] { return !library->isStartingUp(); }, 60000));
        EXPECT_FALSE(library->isLoadingTakes());
        return library;
    }

    // A small movie keeps the encoding short. A tone of 0 Hz leaves the sound track out; tests
    // that need sound set toneHz themselves.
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
        // Left without its record, the folder looks like that of a capture killed before its stop.
        // The test then decides whether to add a "capture.json", which makes the difference
        // between restoring and moving aside.
        if (writeRecord)
            writeTake(folder, meta);
        return folder;
    }
    QString recovered() const { return appFolder() + QStringLiteral("/Recovered"); }
    // A folder moved aside keeps its name, the take's id, so the tests can find each one again.
    QString inRecovered(const RecordingMeta &meta) const
    {
        return recovered() + QLatin1Char('/') + json::uuidString(meta.id);
    }
};

// Lays out folders that must move next to folders that must stay, one minute apart so that their
// order in the list is known, then opens the library once and checks both groups and the single
// notice.
TEST_P(MediaTakeRecoveryTest, InterruptedTakesMoveAsideWithOneNoticeASecondLater)
{
    using namespace ombrix::test;
    const RecordingMeta complete = take(utc(2024, 4, 1, 9, 0, 0), QStringLiteral("complete"));
    writeCounterMovie(takeFolder(complete) + "/screen.mp4", spec());
    const RecordingMeta neverFinished = take(utc(2024, 4, 1, 9, 1, 0));
    writeInterruptedMovie(takeFolder(neverFinished) + "/screen.mp4", spec());
    const RecordingMeta cutPlain = take(utc(2024, 4, 1, 9, 2, 0));
    writeTruncatedFaststartMovie(takeFolder(cutPlain) + "/screen.mp4", spec());
    const RecordingMeta soundOnly = take(utc(2024, 4, 1, 9, 3, 0));
    // The same one-second tone appears again further down under an "import" record and stays
    // there: sound alone is a broken screen capture but a valid import.
    writeTone(takeFolder(soundOnly) + "/screen.mp4", 1.0);
    // A capture killed before its record was written: fragments play, but no meta.json.
    const RecordingMeta killed = take(utc(2024, 4, 1, 9, 4, 0));
    // 90 frames with a key frame every 15 make six groups of pictures, so a cut part of the way
    // through still leaves whole groups that play.
    MovieSpec fragmented = spec();
    fragmented.fragmented = true;
    fragmented.frames = 90;
    fragmented.keyframeInterval = 15;
    writeCutFragmentedRecording(takeFolder(killed, false) + "/screen.mp4", fragmented);
    // A take recorded with alpha whose "screen.mov" was never finished.
    RecordingMeta alpha = take(utc(2024, 4, 1, 9, 5, 0));
    alpha.recordedWithAlpha = true;
    // The movie of such a take is "screen.mov", so the search for a broken movie must not stop at
    // "screen.mp4".
    writeInterruptedMovie(takeFolder(alpha) + "/screen.mov", spec());

    // Stays: a cut fragmented recording whose record was written, an imported sound file,
    // a folder without a movie, a "Recovered" folder inside Recordings and a plain file.
    const RecordingMeta cutWithRecord = take(utc(2024, 4, 1, 9, 6, 0));
    // The same kind of cut movie as in the `killed` folder, which moves. The written "meta.json"
    // alone makes this one stay.
    writeCutFragmentedRecording(takeFolder(cutWithRecord) + "/screen.mp4", fragmented);
    RecordingMeta importedSound = take(utc(2024, 4, 1, 9, 7, 0));
    importedSound.sourceKind = QStringLiteral("import");
    writeTone(takeFolder(importedSound) + "/screen.mp4", 1.0);
    const RecordingMeta noMovie = take(utc(2024, 4, 1, 9, 8, 0));
    takeFolder(noMovie);
    // The folder's name is not a take id, so it must be left alone even though its movie is as
    // broken as those that move.
    ASSERT_TRUE(QDir().mkpath(recordingsFolder() + "/Recovered"));
    writeInterruptedMovie(recordingsFolder() + "/Recovered/screen.mp4", spec());
    writeFile(recordingsFolder() + "/notes.txt", "not a take");
    // An earlier recovered folder of the same name gives way.
    writeFile(inRecovered(neverFinished) + "/stale.txt", "old");

    auto library = open();

    // Five folders, the number the notice's title must show below.
    const QList<RecordingMeta> moved { neverFinished, cutPlain, soundOnly, killed, alpha };
    for (const RecordingMeta &meta : moved) {
        // Three things hold for a moved take: its old folder is gone, its movie lies under the
        // recovered folder, and the library does not list it.
        EXPECT_FALSE(QFileInfo::exists(folderOf(meta))) << json::uuidString(meta.id).toStdString();
        EXPECT_TRUE(QFileInfo::exists(inRecovered(meta) + (meta.recordedWithAlpha ? "/screen.mov" : "/screen.mp4")));
        EXPECT_FALSE(library->recording(meta.id).has_value());
    }
    EXPECT_FALSE(QFileInfo::exists(inRecovered(neverFinished) + "/stale.txt"));
    EXPECT_TRUE(QFileInfo::exists(inRecovered(neverFinished) + "/meta.json")); // nothing deleted
    // Newest first: 9:08, 9:07, 9:06 and 9:00.
    EXPECT_EQ(ids(library->recordings()), ids({ noMovie, importedSound, cutWithRecord, complete }));
    EXPECT_TRUE(QFileInfo::exists(recordingsFolder() + "/Recovered/screen.mp4"));
    EXPECT_TRUE(QFileInfo::exists(recordingsFolder() + "/notes.txt"));

    // One warning, a second after start-up, removed after its warning lifetime.
    clock.advance(Milliseconds(999));
    // Nothing may show at 999 ms; the next millisecond completes the second.
    EXPECT_TRUE(toasts.toasts().isEmpty());
    clock.advance(Milliseconds(1));
    ASSERT_EQ(toasts.toasts().size(), 1);
    // A copy, because the toast itself leaves the list once its lifetime has run out.
    const app::ToastCenter::Toast notice = toasts.toasts().first();
    EXPECT_EQ(notice.level, app::ToastCenter::Level::warning);
    EXPECT_EQ(notice.title, QStringLiteral("Recovered 5 unfinished recordings"));
    EXPECT_EQ(notice.detail, recoveredCapturesDetail(library->recoveredPath()));
    EXPECT_TRUE(notice.actions.isEmpty());
    clock.advance(Milliseconds(7000));
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

// Opens the same library twice: first with nothing to recover, then with one broken take added.
TEST_P(MediaTakeRecoveryTest, OneInterruptedTakeIsSingularAndACleanLibraryIsLeftAlone)
{
    const RecordingMeta complete = take(utc(2024, 4, 1, 9, 0, 0));
    ombrix::test::writeCounterMovie(takeFolder(complete) + "/screen.mp4", spec());
    {
        // The block ends the first library before the second one opens on the same folders.
        auto library = open();
        EXPECT_EQ(library->recordings().size(), 1);
        // Twice the notice's delay, so an empty list means there is no notice rather than one
        // still to come.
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
    // The recovered folder holds private recordings, so only its owner may enter it.
    EXPECT_EQ(posixMode(recovered()), 0700u);
}

// Sets up three folders that each have a capture record: one to restore, one whose record does not
// belong to it, and one that already had its "meta.json". After a single start each must end
// differently, and a second start must find nothing left to do.
TEST_P(MediaTakeRecoveryTest, ACaptureCutOffWithAPlayableMovieComesBackAsATake)
{
    using namespace ombrix::test;
    MovieSpec fragmented = spec();
    fragmented.fragmented = true;
    fragmented.frames = 90;
    fragmented.keyframeInterval = 15;
    // Gives the screen movie a sound track; without one the restored take would lose its system
    // audio flag.
    fragmented.toneHz = 440;

    // Cut off mid-take: the screen movie plays up to the cut, the microphone's file
    // plays, the face camera's never got its first fragment out, and the pointer track
    // is in its journal, whose last line a power cut tore.
    RecordingMeta capture = take(utc(2024, 4, 1, 9, 0, 0), QStringLiteral("Demo"));
    capture.durationMs = 0;
    capture.hasSystemAudio = capture.hasWebcam = capture.hasMicrophone = capture.hasCursor = true;
    const QString folder = takeFolder(capture, false);
    writeCutFragmentedRecording(folder + "/screen.mp4", fragmented);
    writeFile(folder + "/capture.json", LibraryJson::encode(capture));
    writeTone(folder + "/mic.m4a", 2.0);
    writeInterruptedMovie(folder + "/webcam.mp4", spec());
    // Samples at 0, 16 and 33 ms, the spacing of the 60 Hz named in the journal's header. Written
    // as three whole lines with the torn fourth after them, they must come back as exactly these
    // three points.
    const QList<CursorTelemetryPoint> points { { 0, 0.5, 0.5, false }, { 16, 0.5, 0.5, true },
        { 33, 0.6, 0.5, false } };
    writeFile(folder + "/cursor.jsonl",
        cursorJournalHeader(60) + cursorJournalLines(points) + QByteArray(R"({"cx":0.6,"cy")"));

    // A capture record that names another folder does not count: moved aside.
    RecordingMeta elsewhere = take(utc(2024, 4, 1, 9, 1, 0));
    const QString strayFolder = takeFolder(elsewhere, false);
    writeCutFragmentedRecording(strayFolder + "/screen.mp4", fragmented);
    writeFile(strayFolder + "/capture.json", LibraryJson::encode(take(utc(2024, 4, 1, 9, 1, 0))));

    // A stop cut off after it had written "meta.json": only its capture files go.
    const RecordingMeta stopped = take(utc(2024, 4, 1, 9, 2, 0));
    const QString stoppedFolder = takeFolder(stopped);
    writeCounterMovie(stoppedFolder + "/screen.mp4", spec());
    writeFile(stoppedFolder + "/capture.json", LibraryJson::encode(stopped));
    // The journal has a header and no points, next to a finished "cursor.json". As the stop had
    // already written its documents, the journal is simply removed and "cursor.json" stays.
    writeFile(stoppedFolder + "/cursor.jsonl", cursorJournalHeader(60));
    writeFile(stoppedFolder + "/cursor.json", R"({"points":[],"sampleHz":60})");

    auto library = open();
    // Newest first, so the restored take of 9:00 comes after the one of 9:02 and is the last in
    // the list.
    ASSERT_EQ(ids(library->recordings()), ids({ stopped, capture }));
    const RecordingMeta restored = library->recordings().back();
    // Where the cut falls is not known beforehand, so the expected length is probed from the movie
    // that remained and rounded to milliseconds.
    const auto movie = media::MediaProbe::probe(folder + "/screen.mp4");
    ASSERT_TRUE(movie && movie->durationSeconds);
    EXPECT_EQ(restored.durationMs, std::llround(*movie->durationSeconds * 1000));
    EXPECT_GT(restored.durationMs, 1000);
    EXPECT_TRUE(restored.hasSystemAudio);
    EXPECT_TRUE(restored.hasMicrophone);
    // The camera's file is still in the folder but cannot be played, so the record must not
    // promise a webcam track.
    EXPECT_FALSE(restored.hasWebcam);
    EXPECT_TRUE(restored.hasCursor);
    EXPECT_EQ(restored.sourceTitle, QStringLiteral("Demo"));
    const auto track = readCursorTelemetry(folder + "/cursor.json");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->points, points);
    EXPECT_FALSE(QFileInfo::exists(folder + "/capture.json"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/cursor.jsonl"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/webcam.mp4")); // nothing of the take is deleted

    EXPECT_TRUE(QFileInfo::exists(inRecovered(elsewhere) + "/screen.mp4"));
    // Compared byte by byte: the finished take's record must not be written anew from the capture
    // record.
    EXPECT_EQ(readAll(stoppedFolder + "/meta.json"), LibraryJson::encode(stopped));
    EXPECT_FALSE(QFileInfo::exists(stoppedFolder + "/capture.json"));
    EXPECT_FALSE(QFileInfo::exists(stoppedFolder + "/cursor.jsonl"));
    EXPECT_TRUE(QFileInfo::exists(stoppedFolder + "/cursor.json"));

    // A second later: the warning of the moved folder and the news of the restored take.
    clock.advance(Milliseconds(1000));
    // The titles are gathered first because the order of the two toasts is not part of the rule.
    ASSERT_EQ(toasts.toasts().size(), 2);
    QStringList titles;
    for (const app::ToastCenter::Toast &toast : toasts.toasts())
        titles.append(toast.title);
    EXPECT_TRUE(titles.contains(QStringLiteral("Recovered 1 unfinished recording")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Restored 1 recording cut off during capture")));

    // The next start finds a take like any other.
    library.reset();
    // Lets both toasts run out, so that the empty list after the second start speaks for that
    // start alone.
    clock.advance(Milliseconds(7000));
    ASSERT_TRUE(toasts.toasts().isEmpty());
    // The restored folder now has "meta.json" and no capture files, so it must be neither restored
    // nor announced again.
    auto again = open();
    EXPECT_EQ(ids(again->recordings()), ids({ stopped, capture }));
    clock.advance(Milliseconds(1000));
    EXPECT_TRUE(toasts.toasts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(MediaStartUp, MediaTakeRecoveryTest,
    ::testing::Values(RecordingLibraryOptions::StartUp::inPlace, RecordingLibraryOptions::StartUp::inBackground),
    [](const ::testing::TestParamInfo<RecordingLibraryOptions::StartUp> &param) {
        // GoogleTest puts this text into the test's name, where it must be unique and may hold no
        // spaces or punctuation.
        return param.param == RecordingLibraryOptions::StartUp::inPlace ? std::string("InPlace")
                                                                        : std::string("InBackground");
    });

} // namespace ombrix::library::test
