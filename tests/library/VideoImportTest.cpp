/*
 * Checks how a movie or sound file from outside becomes a take of the library. The
 * VideoImportRules tests cover the decisions made without touching a file: frame rate, title,
 * which tracks are copied or converted, and the record. MediaVideoImportTest writes real sources,
 * runs them through RecordingLibrary::importVideo and compares the resulting folder, the record on
 * disk and the library's list. The import runs asynchronously, so the tests wait for its result,
 * and a failed import reaches them as an exception.
 */
#include "library/VideoImport.h"
#include "library/LibraryError.h"

#include "foundation/Async.h"
#include "LibraryTestSupport.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/RecordingWriter.h"
#include "MediaFixtures.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stop_token>

namespace ombrix::library::test {

TEST(VideoImportRules, FrameRateIsRoundedAndDefaultsTo30)
{
    const std::pair<double, int> cases[] = {
        { 29.97, 30 },
        { 30000.0 / 1001, 30 },
        { 23.976, 24 },
        { 59.94, 60 },
        { 2.5, 3 },
        { 0.4, 1 },
        { 60, 60 },
        { 0, 30 },
        { -25, 30 },
        { std::numeric_limits<double>::infinity(), 30 },
        { std::numeric_limits<double>::quiet_NaN(), 30 },
        { 1e30, 30 },
    };
    for (const auto &[rate, fps] : cases)
        EXPECT_EQ(importFrameRate(rate), fps) << rate;
}

TEST(VideoImportRules, TitleComesFromTheFileName)
{
    // The last extension alone is dropped, so "Demo take.final.mov" keeps ".final", and blanks and
    // line breaks around the rest are trimmed. If that leaves nothing, as with ".hidden" or a name
    // of blanks, the whole file name is the title.
    const std::pair<const char *, const char *> cases[] = {
        { "/home/me/Demo take.final.mov", "Demo take.final" },
        { "/tmp/  Launch \n.mp4", "Launch" },
        { "/tmp/   .mp4", "   .mp4" }, // only blanks before the extension: the whole name
        { "/tmp/clip", "clip" },
        { "/tmp/.hidden", ".hidden" },
    };
    for (const auto &[path, title] : cases)
        EXPECT_EQ(importTitle(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
}

// planVideoImport() decides from the container and the codec names alone. Each track is judged by
// itself, so one may be copied while the other is converted.
TEST(VideoImportRules, PlanCopiesWhatMp4CarriesAndConvertsTheRest)
{
    using T = ImportTrack;
    struct Case {
        // Whether the source is already in an MP4 container. For the two codec names below, an
        // empty string means the source has no such track.
        bool mp4;
        const char *video;
        const char *audio;
        // The plan's first value says that the file can be taken as it is, which needs an MP4
        // container and no track to convert. H.264 with AAC in another container copies both
        // tracks and still has false there, as a new file must be written. Without any track there
        // is no plan.
        std::optional<ImportPlan> plan;
    };
    const Case cases[] = {
        { true, "h264", "aac", ImportPlan { true, T::copy, T::copy } },
        { true, "hevc", "", ImportPlan { true, T::copy, T::none } },
        { true, "", "aac", ImportPlan { true, T::none, T::copy } }, // a sound file (.m4a)
        { true, "prores", "pcm_s16le", ImportPlan { false, T::transcode, T::transcode } },
        { true, "h264", "pcm_s16le", ImportPlan { false, T::copy, T::transcode } },
        { false, "h264", "aac", ImportPlan { false, T::copy, T::copy } }, // remuxed (Matroska, MPEG-TS)
        { false, "gif", "", ImportPlan { false, T::transcode, T::none } },
        { false, "", "pcm_s16le", ImportPlan { false, T::none, T::transcode } },
        { false, "vp9", "opus", ImportPlan { false, T::transcode, T::transcode } },
        { true, "", "", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(planVideoImport(c.mp4, QString::fromUtf8(c.video), QString::fromUtf8(c.audio)), c.plan)
            << c.mp4 << " " << c.video << " " << c.audio;
}

// Covers both ways to a record: a new one built from the measurement and the file name, and a
// prepared one whose movie is replaced.
TEST(VideoImportRules, RecordOfAnImport)
{
    // Width, height, frames per second, length in milliseconds and whether there is sound.
    const ImportMeasurement measured { 1280, 720, 30, 2500, true };
    const QDateTime now = utc(2024, 6, 1, 10, 0, 0);
    const QUuid id = QUuid::createUuid();

    const RecordingMeta fresh
        = importedRecordingMeta(measured, QStringLiteral("/x/My clip.mov"), std::nullopt, id, now);
    // Starts from a default record, so any field not set here is expected to keep its default.
    RecordingMeta expected;
    expected.id = id;
    expected.createdAt = now;
    expected.displayWidth = 1280;
    expected.displayHeight = 720;
    expected.fps = 30;
    expected.durationMs = 2500;
    expected.hasSystemAudio = true;
    expected.sourceKind = QStringLiteral("import");
    expected.sourceTitle = QStringLiteral("My clip");
    EXPECT_EQ(fresh, expected);

    // Filled with values from both sides of the rule: some describe the old movie and must go,
    // others belong to the take and must survive.
    RecordingMeta prepared = take(utc(2023, 1, 2, 3, 4, 5), QStringLiteral("  Launch demo "));
    prepared.hasWebcam = true;
    prepared.hasMicrophone = true;
    prepared.clickCaptureActive = true;
    prepared.sourceKind = QStringLiteral("window");
    prepared.recordedWithAlpha = false;
    prepared.hostedShareToken = QStringLiteral("tok");
    prepared.hostedShareURL = QStringLiteral("https://example.test/s/tok");
    prepared.hostedSharePermission = QStringLiteral("comment");
    prepared.remoteVideoID = QStringLiteral("v1");
    const RecordingMeta replaced
        = importedRecordingMeta(measured, QStringLiteral("/x/download.mp4"), prepared, prepared.id, now);
    // Starts as a copy of the prepared record, so what is not changed below must come through
    // untouched: id, creation time, microphone flag, share fields and remote id.
    RecordingMeta expectedReplaced = prepared;
    expectedReplaced.displayWidth = 1280;
    expectedReplaced.displayHeight = 720;
    expectedReplaced.fps = 30;
    expectedReplaced.durationMs = 2500;
    expectedReplaced.hasSystemAudio = true;
    // Webcam, pointer and click data were timed against the old movie and do not fit the new one.
    expectedReplaced.hasWebcam = false;
    expectedReplaced.hasCursor = false;
    // Empty rather than false: for an import, click capture is not stated at all.
    expectedReplaced.clickCaptureActive = std::nullopt;
    expectedReplaced.sourceKind = QStringLiteral("import");
    EXPECT_EQ(replaced, expectedReplaced); // the title is kept as it is, blanks included

    // A missing title and one of nothing but blanks both fall back to the file name, "download".
    for (const std::optional<QString> &title :
        { std::optional<QString>(), std::optional<QString>(QStringLiteral(" \n")) }) {
        prepared.sourceTitle = title;
        EXPECT_EQ(
            importedRecordingMeta(measured, QStringLiteral("/x/download.mp4"), prepared, prepared.id, now).sourceTitle,
            QStringLiteral("download"));
    }
}

// Writes its sources into a folder of their own and imports them from there, so that a test can
// tell a source that was moved from one that was copied.
class MediaVideoImportTest : public LibraryTest {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(sources())); }
    QString sources() const { return home.path() + QStringLiteral("/sources"); }
    QString source(const char *name) const { return sources() + QLatin1Char('/') + QString::fromUtf8(name); }

    RecordingMeta import(RecordingLibrary &library, const QString &path, std::optional<RecordingMeta> prepared = {})
    {
        // Blocks until the import is done and passes its exception on, which the EXPECT_THROW
        // checks rely on.
        return ombrix::waitFor(library.importVideo(path, std::move(prepared)));
    }
    QStringList takeFolders() const
    {
        // Hidden folders are listed too, so a leftover working folder whose name starts with a dot
        // would also be noticed.
        return QDir(recordingsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // A tone of 0 Hz gives a movie without a sound track. The frames carry their own number, which
    // readCounter() reads back to show that pictures kept their place.
    static ombrix::test::MovieSpec counterMovie(QSize size, media::Rational rate, int frames, double toneHz = 440)
    {
        ombrix::test::MovieSpec spec;
        spec.size = size;
        spec.frameRate = rate;
        spec.frames = frames;
        spec.toneHz = toneHz;
        return spec;
    }

    // A QuickTime movie (MOV container) of counter frames at 25 fps, with a 16-bit PCM
    // tone when `pcmSound`.
    static void writeQuickTimeMovie(const QString &path, QSize size, int frames, bool pcmSound = false)
    {
        media::RecordingWriterSettings settings;
        settings.path = path;
        settings.container = media::ContainerFormat::Mov;
        settings.fragmented = false;
        media::RecordingWriterSettings::Video video;
        video.encoder.size = size;
        video.encoder.frameRate = { 25, 1 };
        video.encoder.preset = QStringLiteral("ultrafast");
        settings.video = video;
        // Without PCM sound the audio settings stay unset, and the movie has no sound track.
        if (pcmSound) {
            media::RecordingWriterSettings::Audio audio;
            audio.input = media::AudioFormat { 48000, 1, media::SampleFormat::Float };
            audio.encoder.encoder = QStringLiteral("pcm_s16le");
            audio.encoder.channels = 1;
            settings.audio = audio;
        }
        settings.sessionStart = media::MediaTime { 0, 1 };
        media::RecordingWriter writer(settings);
        // One block of sound for each picture: 48000 / 25 is exactly 1920 samples, so sound and
        // video end together.
        std::vector<float> tone(48000 / 25);
        for (int i = 0; i < frames; ++i) {
            writer.pushVideo(ombrix::test::counterFrame(size, i), media::MediaTime::ofFrame(i, { 25, 1 }));
            if (pcmSound) {
                // The sample number runs on across the blocks; block 1 starts at sample 1920, not
                // at 0. Starting the sine anew for each block could put a click at every seam.
                for (size_t s = 0; s < tone.size(); ++s)
                    tone[s] = float(0.25 * std::sin(2 * 3.14159265 * 440 * double(i * tone.size() + s) / 48000));
                // Sound is timed in units of 1/48000 s: block 2 starts at 3840, which is 0.08 s,
                // the time of frame 2 at 25 fps.
                writer.pushAudio(
                    tone.data(), int(tone.size()), media::MediaTime { qint64(i) * qint64(tone.size()), 48000 });
            }
        }
        // An unfragmented movie gets its index at the end, so the file can be read only after this
        // call.
        writer.finish();
    }
};

// Each source here can go into the take unchanged, so the test checks what was measured and that
// the bytes are the same.
TEST_F(MediaVideoImportTest, MeasuresMoviesAndSoundFiles)
{
    using namespace ombrix::test;
    auto library = open();
    struct Case {
        const char *file;
        // Writes the case's source to the given path just before it is imported.
        std::function<void(const QString &)> write;
        int width, height, fps;
        qint64 durationMs;
        bool audio;
        const char *title;
    };
    const Case cases[] = {
        { "ntsc 29.97.mp4",
            [](const QString &p) {
                // 45 frames of 1001/30000 s last 1.5015 s, hence about 1502 ms, and the rate of
                // 29.97 is recorded as 30.
                writeCounterMovie(p, counterMovie({ 320, 240 }, { 30000, 1001 }, 45));
            },
            320, 240, 30, 1502, true, "ntsc 29.97" },
        { "silent 24.mp4",
            [](const QString &p) {
                writeCounterMovie(p, counterMovie({ 192, 108 }, { 24, 1 }, 24, 0));
            },
            192, 108, 24, 1000, false, "silent 24" },
        // Stored turned: the record keeps the stored size, not the upright one.
        { "portrait.mp4",
            [](const QString &p) {
                // The 160 by 240 picture is stored with a turn of 90 degrees, so the stored frame,
                // and with it the record, is 240 by 160.
                MovieSpec spec = counterMovie({ 160, 240 }, { 30, 1 }, 30, 0);
                spec.displayTransform.clockwiseDegrees = 90;
                writeCounterMovie(p, spec);
            },
            240, 160, 30, 1000, false, "portrait" },
        { "Demo take.final.mov",
            [](const QString &p) {
                // 50 frames at 25 fps are two seconds. H.264 in a QuickTime container without PCM
                // sound needs no conversion.
                writeQuickTimeMovie(p, { 160, 120 }, 50);
            },
            160, 120, 25, 2000, false, "Demo take.final" },
        { "voice.m4a", [](const QString &p) { writeTone(p, 1.5); }, 1920, 1080, 30, 1500, true, "voice" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = source(c.file);
        c.write(path);
        const RecordingMeta meta = import(*library, path);
        // The sound file has no picture to measure; its record gets 1920 by 1080 at 30 fps.
        EXPECT_EQ(meta.displayWidth, c.width);
        EXPECT_EQ(meta.displayHeight, c.height);
        EXPECT_EQ(meta.fps, c.fps);
        // Leaves room for sound that does not end with the last picture: AAC comes in frames of
        // 1024 samples, about 21 ms at 48 kHz.
        EXPECT_NEAR(double(meta.durationMs), double(c.durationMs), 60);
        EXPECT_EQ(meta.hasSystemAudio, c.audio);
        EXPECT_EQ(meta.sourceTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(meta.sourceKind, QStringLiteral("import"));
        EXPECT_FALSE(meta.hasWebcam || meta.hasCursor || meta.hasMicrophone);
        // The test's clock stands still during the import, so the times can be compared exactly.
        EXPECT_EQ(meta.createdAt, clock.wallNow());
        // Copied byte for byte as "screen.mp4", whatever the extension; listed.
        const QString screen = folderOf(meta) + "/screen.mp4";
        EXPECT_EQ(readAll(screen), readAll(path));
        // The copy is readable by its owner alone, whatever the source's permissions were.
        EXPECT_EQ(posixMode(screen), 0600u);
        // The name the movie has while the import is under way; a finished import must not leave
        // it behind.
        EXPECT_FALSE(QFileInfo::exists(folderOf(meta) + "/screen.importing.mp4"));
        // The returned record, the one in the library's list and the one on disk must be the same.
        EXPECT_EQ(library->recording(meta.id), meta);
        EXPECT_EQ(LibraryJson::decode<RecordingMeta>(readAll(folderOf(meta) + "/meta.json")), meta);
    }
    // One take for each case: no import replaced an earlier one.
    EXPECT_EQ(library->recordings().size(), std::size(cases));
}

// Three sources that cannot be taken as they are: one with video to convert, one with sound to
// convert next to video that is copied, and one with sound alone.
TEST_F(MediaVideoImportTest, ConvertsWhatMp4CannotCarry)
{
    using namespace ombrix::test;
    auto library = open();

    // An animated GIF becomes H.264 video with every frame in its place.
    writeCounterGif(source("clicks.gif"), { 160, 120 }, 20, { 10, 1 });
    const RecordingMeta gif = import(*library, source("clicks.gif"));
    const QString gifMovie = folderOf(gif) + "/screen.mp4";
    const std::optional<media::MediaInfo> gifInfo = media::MediaProbe::probe(gifMovie);
    ASSERT_TRUE(gifInfo.has_value());
    EXPECT_EQ(gifInfo->videoCodec, QStringLiteral("h264"));
    EXPECT_FALSE(gifInfo->hasAudio);
    EXPECT_EQ(gif.displayWidth, 160);
    EXPECT_EQ(gif.displayHeight, 120);
    EXPECT_EQ(gif.fps, 10);
    EXPECT_NEAR(double(gif.durationMs), 2000, 60);
    EXPECT_EQ(gif.sourceTitle, QStringLiteral("clicks"));
    // Looks at the middle of a frame's time on screen, where rounding cannot reach a neighbour:
    // frame 7 is shown from 0.7 to 0.8 s and is read at 0.75 s.
    for (const int frame : { 0, 7, 19 })
        EXPECT_EQ(readCounter(media::FrameExtractor::extract(gifMovie, frame / 10.0 + 0.05)), frame);

    // A QuickTime movie with PCM sound keeps its H.264 video as it is; the sound becomes AAC.
    writeQuickTimeMovie(source("with pcm.mov"), { 160, 120 }, 50, true);
    const RecordingMeta mixed = import(*library, source("with pcm.mov"));
    const QString mixedMovie = folderOf(mixed) + "/screen.mp4";
    const std::optional<media::MediaInfo> mixedInfo = media::MediaProbe::probe(mixedMovie);
    ASSERT_TRUE(mixedInfo.has_value());
    EXPECT_EQ(mixedInfo->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(mixedInfo->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(mixed.fps, 25);
    EXPECT_TRUE(mixed.hasSystemAudio);
    EXPECT_NEAR(double(mixed.durationMs), 2000, 60);
    // At 25 fps, 1.01 s falls just inside frame 25, which starts at 1.00 s.
    EXPECT_EQ(readCounter(media::FrameExtractor::extract(mixedMovie, 1.01)), 25);

    // A WAV sound file becomes AAC in MP4.
    writeTone(source("narration.wav"), 1.25, 440, 0.25, 44100, 1, media::ContainerFormat::Wav);
    const RecordingMeta wav = import(*library, source("narration.wav"));
    const std::optional<media::MediaInfo> wavInfo = media::MediaProbe::probe(folderOf(wav) + "/screen.mp4");
    ASSERT_TRUE(wavInfo.has_value());
    EXPECT_EQ(wavInfo->audioCodec, QStringLiteral("aac"));
    // The conversion keeps the source's sample rate.
    EXPECT_EQ(wavInfo->audioSampleRate, 44100);
    // As for other sound files, the size and the frame rate are the defaults, not measurements.
    EXPECT_EQ(wav.displayWidth, 1920);
    EXPECT_EQ(wav.displayHeight, 1080);
    EXPECT_EQ(wav.fps, 30);
    EXPECT_TRUE(wav.hasSystemAudio);
    EXPECT_NEAR(double(wav.durationMs), 1250, 60);
}

// Imports into a take that already exists, as when its movie is downloaded again. The new movie
// takes the place of the old one while the folder, the id and the share data remain.
TEST_F(MediaVideoImportTest, PreparedRecordReplacesTheMovieInPlace)
{
    using namespace ombrix::test;
    auto library = open();
    RecordingMeta prepared = take(utc(2023, 3, 4, 5, 6, 7), QStringLiteral(" Shared demo "));
    prepared.hasMicrophone = true;
    prepared.hasWebcam = true;
    prepared.clickCaptureActive = true;
    prepared.hostedShareToken = QStringLiteral("share-token");
    prepared.hostedShareAPIBaseURL = QStringLiteral("https://api.example.test");
    prepared.replyToShareToken = QStringLiteral("reply");
    // Saved first, so that the library already lists the take and the import has to update that
    // entry instead of adding one.
    library->saveMeta(prepared);
    const QString folder = folderOf(prepared);
    writeCounterMovie(folder + "/screen.mp4", counterMovie({ 160, 120 }, { 30, 1 }, 15, 0));
    writeFile(folder + "/mic.m4a", "microphone");
    // A file left by an earlier attempt must neither block the import nor end up in its result.
    writeFile(folder + "/screen.importing.mp4", "stale copy of an earlier attempt");

    // Differs from the old movie in size, rate and length, 2000 ms against 500 ms, so no old value
    // can pass for a new one.
    writeCounterMovie(source("download.mp4"), counterMovie({ 320, 180 }, { 60, 1 }, 120));
    const RecordingMeta meta = import(*library, source("download.mp4"), prepared);
    EXPECT_EQ(meta.id, prepared.id);
    EXPECT_EQ(meta.createdAt, prepared.createdAt);
    EXPECT_EQ(meta.sourceTitle, QStringLiteral(" Shared demo "));
    EXPECT_EQ(meta.hostedShareToken, prepared.hostedShareToken);
    EXPECT_EQ(meta.hostedShareAPIBaseURL, prepared.hostedShareAPIBaseURL);
    EXPECT_EQ(meta.replyToShareToken, prepared.replyToShareToken);
    // The microphone flag stays because "mic.m4a" is not touched by the import, as its content
    // shows below.
    EXPECT_TRUE(meta.hasMicrophone);
    EXPECT_FALSE(meta.hasWebcam || meta.hasCursor || meta.clickCaptureActive.has_value());
    EXPECT_EQ(meta.sourceKind, QStringLiteral("import"));
    EXPECT_EQ(meta.displayWidth, 320);
    EXPECT_EQ(meta.fps, 60);
    EXPECT_NEAR(double(meta.durationMs), 2000, 60);
    EXPECT_EQ(readAll(folder + "/screen.mp4"), readAll(source("download.mp4")));
    EXPECT_FALSE(QFileInfo::exists(folder + "/screen.importing.mp4"));
    EXPECT_EQ(readAll(folder + "/mic.m4a"), QByteArray("microphone"));
    // Still one entry in the list: the take was updated, not added a second time.
    EXPECT_EQ(ids(library->recordings()), ids({ meta }));
    EXPECT_EQ(library->recording(meta.id), meta);
}

// Covers failures at different stages, first for new takes, then for a prepared take with a folder
// and for one without.
TEST_F(MediaVideoImportTest, FailedImportsLeaveNothingBehind)
{
    using namespace ombrix::test;
    auto library = open();
    writeFile(source("notes.mp4"), "this is not a movie");
    writeInterruptedMovie(source("cut.mp4"), counterMovie({ 160, 120 }, { 30, 1 }, 30, 0));
    ASSERT_TRUE(QDir().mkpath(source("folder.mp4")));

    // The kind of exception tells the cases apart: a file that is there but holds no usable movie
    // gives a MediaError, while a missing file or a folder gives a LibraryError.
    EXPECT_THROW(import(*library, source("notes.mp4")), media::MediaError);
    EXPECT_THROW(import(*library, source("cut.mp4")), media::MediaError);
    EXPECT_THROW(import(*library, source("missing.mp4")), LibraryError);
    EXPECT_THROW(import(*library, source("folder.mp4")), LibraryError);
    EXPECT_TRUE(takeFolders().isEmpty());
    EXPECT_TRUE(library->recordings().isEmpty());

    // A prepared take that fails keeps its folder, its movie and its record as they were.
    const RecordingMeta prepared = take(utc(2023, 3, 4, 5, 6, 7), QStringLiteral("Kept"));
    library->saveMeta(prepared);
    writeCounterMovie(folderOf(prepared) + "/screen.mp4", counterMovie({ 160, 120 }, { 30, 1 }, 15, 0));
    // Read before the failing import, so that movie and record can be compared byte by byte
    // afterwards.
    const QByteArray movie = readAll(folderOf(prepared) + "/screen.mp4");
    const QByteArray record = readAll(folderOf(prepared) + "/meta.json");
    EXPECT_THROW(import(*library, source("cut.mp4"), prepared), media::MediaError);
    // Exactly the prepared take's folder: cleaning up must remove neither it nor leave another one
    // beside it.
    EXPECT_EQ(takeFolders(), QStringList { json::uuidString(prepared.id) });
    EXPECT_EQ(readAll(folderOf(prepared) + "/screen.mp4"), movie);
    EXPECT_EQ(readAll(folderOf(prepared) + "/meta.json"), record);
    EXPECT_FALSE(QFileInfo::exists(folderOf(prepared) + "/screen.importing.mp4"));

    // A prepared record whose folder did not exist yet is cleaned up whole.
    const RecordingMeta vanished = take(utc(2023, 3, 4, 5, 6, 8));
    // This record was not saved, so its folder can only come from the import itself, which has to
    // remove it again.
    EXPECT_THROW(import(*library, source("notes.mp4"), vanished), media::MediaError);
    EXPECT_FALSE(QFileInfo::exists(folderOf(vanished)));
}

TEST_F(MediaVideoImportTest, ProgressRisesToTheEndAndAStopLeavesNoTake)
{
    using namespace ombrix::test;
    auto library = open();
    writeCounterMovie(source("copied.mp4"), counterMovie({ 160, 120 }, { 30, 1 }, 30));
    writeCounterGif(source("converted.gif"), { 160, 120 }, 40, { 10, 1 });

    // A copy and a conversion both report a rising fraction on the GUI thread.
    for (const char *name : { "copied.mp4", "converted.gif" }) {
        QList<double> seen;
        bool onGuiThread = true;
        // Holds references to the two locals above, so it must not be called once this round of
        // the loop is over.
        const auto progress = [&](double fraction) {
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            seen.append(fraction);
        };
        ombrix::waitFor(library->importVideo(source(name), std::nullopt, progress));
        // Delivers reports still queued for the GUI thread before they are judged and before
        // `seen` goes out of scope.
        QCoreApplication::processEvents();
        ASSERT_FALSE(seen.isEmpty()) << name;
        // Equal neighbours are allowed; a fraction smaller than the one before is not.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << name;
        EXPECT_GE(seen.last(), 0.9) << name;
        EXPECT_TRUE(onGuiThread) << name;
    }
    ASSERT_EQ(library->recordings().size(), 2);

    // A stop asked for halfway through the conversion ends it as cancelled, with no folder left.
    std::stop_source stop;
    // Reports may keep coming after 0.3; asking again for a stop that was already requested has no
    // effect.
    const auto stopHalfway = [&](double fraction) {
        if (fraction >= 0.3)
            stop.request_stop();
    };
    try {
        ombrix::waitFor(library->importVideo(source("converted.gif"), std::nullopt, stopHalfway, stop.get_token()));
        // Reached only when the import ran to its end in spite of the stop.
        ADD_FAILURE() << "the import was not stopped";
    } catch (const LibraryError &error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::cancelled);
    }
    EXPECT_TRUE(stop.stop_requested());
    // The two takes imported above and nothing of the stopped one.
    EXPECT_EQ(takeFolders().size(), 2);
    EXPECT_EQ(library->recordings().size(), 2);
}

// The last argument of importVideo says that the caller gives the source up. The import may then
// rename the file into the take instead of copying it, but only when no conversion is needed.
TEST_F(MediaVideoImportTest, AGivenUpSourceIsMovedWhenItIsTakenAsItIsAndOtherwiseKept)
{
    using namespace ombrix::test;
    auto library = open();
    writeCounterMovie(source("download.mp4"), counterMovie({ 160, 120 }, { 30, 1 }, 15));
    // The content is read beforehand, because the source will no longer be there to compare with.
    QFile original(source("download.mp4"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    const RecordingMeta moved
        = ombrix::waitFor(library->importVideo(source("download.mp4"), std::nullopt, {}, {}, true));
    EXPECT_FALSE(QFileInfo::exists(source("download.mp4"))) << "renamed, not copied";
    QFile movie(folderOf(moved) + "/screen.mp4");
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    EXPECT_EQ(movie.readAll(), bytes);
    // A renamed file would bring its old permissions along, so the import has to take away reading
    // by the group and by others.
    EXPECT_EQ(movie.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // 15 frames at 30 fps.
    EXPECT_EQ(moved.durationMs, 500);

    // A movie that is converted stays where it was.
    writeQuickTimeMovie(source("kept.mov"), { 160, 120 }, 25, true);
    // The PCM sound has to become AAC, so the take gets a newly written movie and the source
    // stays, although it was given up.
    ombrix::waitFor(library->importVideo(source("kept.mov"), std::nullopt, {}, {}, true));
    EXPECT_TRUE(QFileInfo::exists(source("kept.mov")));
}

} // namespace ombrix::library::test
