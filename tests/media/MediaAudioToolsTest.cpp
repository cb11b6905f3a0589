// The level probes, the ffmpeg runner and the in-process conversions of dropped media.
#include "foundation/MemoryAllocator.h"
#include "media/AudioProbes.h"
#include "media/FFmpegTool.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/TakeMediaConversion.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace ombrix;
using namespace ombrix::media;

namespace {

// A tone of `amplitude` that starts at `from` seconds; silence before.
std::function<double(double)> lateTone(double from, double amplitude)
{
    // The values are captured by copy because the returned function outlives this call. A start on
    // a whole second is also a whole number of 440 Hz cycles, so the tone begins at a zero
    // crossing and makes no click.
    return [=](double t) { return t < from ? 0.0 : amplitude * std::sin(2 * std::numbers::pi * 440 * t); };
}

} // namespace

TEST(MediaAudioProbes, PeakAndTrackAnswersOnGeneratedFiles)
{
    QTemporaryDir dir;
    const QString silence = dir.filePath(QStringLiteral("silence.m4a"));
    test::writeSound(silence, 3, [](double) { return 0.0; });
    const QString early = dir.filePath(QStringLiteral("early.m4a"));
    // The tone peaks at 0.001, twice the 0.0005 asked for below, which leaves room for what AAC
    // changes in the level. It starts at 10 s, well inside the 30 s that are searched.
    test::writeSound(early, 12, lateTone(10, 0.001));
    const QString late = dir.filePath(QStringLiteral("late.m4a"));
    // Here the same tone starts at 35 s, after the 30 s limit. The file does have sound above the
    // level, but the answer must still be no.
    test::writeSound(late, 37, lateTone(35, 0.001));
    const QString earlyWav = dir.filePath(QStringLiteral("early.wav"));
    test::writeSound(earlyWav, 12, lateTone(10, 0.001), 48000, 1, ContainerFormat::Wav);
    const QString lateWav = dir.filePath(QStringLiteral("late.wav"));
    test::writeSound(lateWav, 37, lateTone(35, 0.001), 48000, 1, ContainerFormat::Wav);
    test::MovieSpec mute;
    // A tone of 0 Hz makes the fixture write no audio track at all, unlike silence.m4a, which has
    // a track holding only zeros.
    mute.toneHz = 0;
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    test::writeCounterMovie(videoOnly, mute);

    struct Case {
        QString path;
        bool track;
        // True when a peak of 0.0005 turns up within the first 30 s. A file without an audio track
        // gives false here and does not throw.
        bool reaches;
    };
    const Case cases[] = {
        { silence, true, false },
        { early, true, true },
        { late, true, false },
        { earlyWav, true, true }, // AAC and PCM agree
        { lateWav, true, false },
        { videoOnly, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
        EXPECT_EQ(hasAudioTrack(c.path), c.track);
        EXPECT_EQ(audioPeakReaches(c.path, 0.0005f, 30.0), c.reaches);
    }

    const QString garbage = dir.filePath(QStringLiteral("garbage.mp4"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing writes out what QFile still buffers, so the probes below see all 4096 bytes.
    file.close();
    // An unreadable file must throw and not answer false, or callers could not tell it from a
    // readable movie without sound.
    EXPECT_THROW(hasAudioTrack(garbage), MediaError);
    EXPECT_THROW(audioPeakReaches(garbage, 0.0005f, 30.0), MediaError);
    EXPECT_THROW(hasAudioTrack(dir.filePath(QStringLiteral("missing.mp4"))), MediaError);
}

namespace {

// Writes a script with mode 0755 plus `extra`. The mode is set after the write, so the umask has
// no say in it. A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void writeExecutable(const QString &path, const QByteArray &script, QFile::Permissions extra = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    // Linux refuses to execute a file that is still open for writing, so it has to be closed
    // before a test runs it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther | extra);
}

QString makeFolder(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    // The mode mkpath gives depends on the umask. Under a loose one the folder could be writable
    // by others, and locate() would pass over it for a reason the test did not intend.
    QFile::setPermissions(path,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    return path;
}

} // namespace

TEST(MediaFFmpegTool, LocateTakesTheFirstSafeExecutableOfTheFixedFolders)
{
    QTemporaryDir dir;
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    const QString first = makeFolder(dir, QStringLiteral("first"));
    const QString second = makeFolder(dir, QStringLiteral("second"));
    const QString third = makeFolder(dir, QStringLiteral("third"));
    writeExecutable(second + QStringLiteral("/tool"), script);
    writeExecutable(third + QStringLiteral("/tool"), script);

    // The first folder that has it wins; an empty folder is passed over.
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("tool"), { first, second, third }),
        std::optional(second + QStringLiteral("/tool")));

    // Not executable, a folder of that name, or writable by others: passed over.
    QFile::setPermissions(second + QStringLiteral("/tool"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(
        FFmpegTool::locate(QStringLiteral("tool"), { second, third }), std::optional(third + QStringLiteral("/tool")));
    // A folder normally carries execute bits of its own, so looking at the permissions alone would
    // take it for a program. From here on `first` holds only this folder named tool.
    QDir().mkpath(first + QStringLiteral("/tool"));
    EXPECT_EQ(
        FFmpegTool::locate(QStringLiteral("tool"), { first, third }), std::optional(third + QStringLiteral("/tool")));
    const QString open = makeFolder(dir, QStringLiteral("open"));
    // Mode 0757: the script could be run, and only the write bit for others rules it out.
    writeExecutable(open + QStringLiteral("/tool"), script, QFile::WriteOther);
    EXPECT_EQ(
        FFmpegTool::locate(QStringLiteral("tool"), { open, third }), std::optional(third + QStringLiteral("/tool")));
    const QString openFolder = makeFolder(dir, QStringLiteral("openFolder"));
    writeExecutable(openFolder + QStringLiteral("/tool"), script);
    // The script itself keeps mode 0755 and only its folder is opened up. Whoever may write to a
    // folder can replace the files in it, so the folder's mode counts as much as the file's.
    QFile::setPermissions(openFolder, QFile::permissions(openFolder) | QFile::WriteOther);
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("tool"), { openFolder, third }),
        std::optional(third + QStringLiteral("/tool")));

    // A symbolic link to a safe executable is accepted.
    const QString linked = makeFolder(dir, QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(third + QStringLiteral("/tool"), linked + QStringLiteral("/tool")));
    // The answer is the path of the link, not that of the file it points to.
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("tool"), { linked }), std::optional(linked + QStringLiteral("/tool")));

    // A name with a slash, and a program that is only on the search path.
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("third/tool"), { dir.path() }), std::nullopt);
    // Seen from `first`, this path leads to an executable that exists, just as third/tool does
    // from the parent folder. The slash in the name is therefore what makes the answer empty.
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("../third/tool"), { first }), std::nullopt);
    // PATH belongs to the whole process. It is put back right after the check because scripts in
    // later tests find grep and sleep through it.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", third.toUtf8());
    EXPECT_EQ(FFmpegTool::locate(QStringLiteral("tool"), { first }), std::nullopt);
    qputenv("PATH", savedPath);
    // Without a folder list the default folders are searched, and the test counts on none of them
    // holding a program called tool.
    EXPECT_FALSE(FFmpegTool::locate(QStringLiteral("tool")).has_value());
}

TEST(MediaFFmpegTool, RunPassesArgumentsUnchangedAndMapsExitCodes)
{
    QTemporaryDir dir;
    // Prints each argument on its own line, and something on standard error.
    const QString echo = dir.filePath(QStringLiteral("echo-args"));
    // The quoted "$@" keeps each argument whole, and printf prints it as it is, so a line of
    // output differs from its argument only if run() changed it.
    writeExecutable(echo, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\necho to-stderr >&2\n");
    // A shell reading these as a command line would split, expand or execute them: the touch would
    // create a file called pwned and the star would turn into file names.
    const QStringList arguments { QStringLiteral("with space"), QStringLiteral("it's \"quoted\""),
        QStringLiteral("a;b"), QStringLiteral("$(touch ") + dir.filePath(QStringLiteral("pwned")) + QLatin1Char(')'),
        QStringLiteral("`id`"), QStringLiteral("*") };
    const QString output = FFmpegTool::run(echo, arguments);
    // run() returns standard output and standard error as one text, so the line written to
    // standard error follows the arguments.
    EXPECT_EQ(output, arguments.join(QLatin1Char('\n')) + QStringLiteral("\nto-stderr\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));

    struct Case {
        QByteArray script;
        QString text;
    };
    // With the x in front the script prints 5001 characters. The message may hold 4000, and the
    // expected text is the last 4000, since a program's final lines usually tell why it stopped.
    const QByteArray longLine(5000, 'y');
    // Output becomes the message, no output gives the fixed text, and death by a signal counts as
    // a failure even though the script never returned an exit code.
    const Case failures[] = {
        { "#!/bin/sh\necho broken input >&2\nexit 1\n", QStringLiteral("broken input\n") },
        { "#!/bin/sh\nexit 3\n", QStringLiteral("FFmpeg failed.") },
        { "#!/bin/sh\nprintf 'x%s' '" + longLine + "'\nexit 1\n", QString::fromLatin1(longLine.right(4000)) },
        { "#!/bin/sh\nkill -9 $$\n", QStringLiteral("FFmpeg failed.") },
    };
    int index = 0;
    for (const Case &c : failures) {
        SCOPED_TRACE(index);
        // Each script gets a file of its own, fail0 to fail3. The trace above reads the index
        // before it is raised, so both show the same number.
        const QString path = dir.filePath(QStringLiteral("fail%1").arg(index++));
        writeExecutable(path, c.script);
        try {
            FFmpegTool::run(path, {});
            ADD_FAILURE() << "no error";
        } catch (const MediaError &error) {
            EXPECT_EQ(error.kind(), MediaError::Kind::Other);
            EXPECT_EQ(error.userMessage(), c.text);
        }
    }
    // A script of this name exists in the temporary folder, but the bare name does not lead to it
    // and ends in the same error type as a missing file.
    EXPECT_THROW(FFmpegTool::run(QStringLiteral("echo-args"), {}), MediaError);
    EXPECT_THROW(FFmpegTool::run(dir.filePath(QStringLiteral("missing")), {}), MediaError);
}

TEST(MediaFFmpegTool, TheProgramItRunsMayTakeHugePages)
{
    // Huge pages are not turned off for this process (a child would inherit the switch
    // and keep it across its exec): an ffmpeg encode takes them as it pleases.
    configureMemoryAllocator();
    QTemporaryDir dir;
    const QString status = dir.filePath(QStringLiteral("status"));
    // Here /proc/self is grep itself, a child of the script's shell, so the value read has passed
    // through more than one fork and exec. Without such a line grep exits with 1 and run() throws.
    writeExecutable(status, "#!/bin/sh\ngrep '^THP_enabled:' /proc/self/status\n");
    // simplified() turns the tab after the colon into a space and drops the final newline.
    EXPECT_EQ(FFmpegTool::run(status, {}).simplified().toStdString(), "THP_enabled: 1");
}

TEST(MediaFFmpegTool, AStopRequestKillsTheChild)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString sleeper = dir.filePath(QStringLiteral("sleeper"));
    // exec puts sleep in the place of the shell under the same pid. The pid in the file is thus
    // the process to be killed, and no separate sleep is left behind.
    writeExecutable(sleeper, "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 600\n");
    std::stop_source stop;
    // run() blocks this thread until the child ends, so the stop has to come from another one.
    std::thread canceller([&] {
        // Cancel once the child has started (it writes its pid first).
        while (!QFileInfo(pidFile).size())
            std::this_thread::yield();
        stop.request_stop();
    });
    try {
        FFmpegTool::run(sleeper, { pidFile }, stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Cancelled);
    }
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    canceller.join();
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    // run() waited for the child's exit: it is gone (not even a zombie).
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
}

TEST(MediaFFmpegTool, ConversionsGiveH264WithAacAndAacAlone)
{
    if (!FFmpegTool::locate(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    test::MovieSpec withSound;
    // The input is HEVC, so finding h264 in the output shows that the picture was encoded again
    // and not just copied.
    withSound.codec = VideoCodec::Hevc;
    withSound.frames = 20;
    const QString sound = dir.filePath(QStringLiteral("with sound.mov"));
    withSound.container = ContainerFormat::Mov;
    test::writeCounterMovie(sound, withSound);
    test::MovieSpec silentSpec = withSound;
    silentSpec.toneHz = 0;
    const QString silent = dir.filePath(QStringLiteral("-silent.mov"));
    test::writeCounterMovie(silent, silentSpec);

    struct Case {
        QString input;
        bool audio;
    };
    for (const Case &c : { Case { sound, true }, Case { silent, false } }) {
        SCOPED_TRACE(c.input.toStdString());
        // Both rounds write to this path. The second must replace the first one's file, or the
        // probe would still find the audio track of the movie with sound.
        const QString out = dir.filePath(QStringLiteral("out.mp4"));
        FFmpegTool::transcodeToH264(c.input, out);
        const auto info = MediaProbe::probe(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
        EXPECT_EQ(info->hasAudio, c.audio);
        if (c.audio) {
            EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
        }
    }
    const QString m4a = dir.filePath(QStringLiteral("sound.m4a"));
    FFmpegTool::extractAudio(sound, m4a);
    const auto audio = MediaProbe::probe(m4a);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->hasVideo);
    EXPECT_EQ(audio->audioCodec, QStringLiteral("aac"));

    // A failing run passes ffmpeg's own error on; no ffmpeg at all is its own error.
    const QString garbage = dir.filePath(QStringLiteral("garbage.mov"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'z'));
    file.close();
    try {
        FFmpegTool::transcodeToH264(garbage, dir.filePath(QStringLiteral("never.mp4")));
        ADD_FAILURE() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Other);
        // The file name can only come from ffmpeg's own output, which shows that the message is
        // not the fixed text used for silent failures.
        EXPECT_TRUE(error.userMessage().contains(QStringLiteral("garbage.mov"))) << error.what();
    }
    try {
        // The last argument replaces the folders searched for ffmpeg. The input is the good movie
        // from above, so the missing program is what fails.
        FFmpegTool::extractAudio(sound, dir.filePath(QStringLiteral("never.m4a")), {}, { dir.path() });
        ADD_FAILURE() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Unsupported);
    }
    // Only the argument list is built here, so neither file has to exist. The .mp3 ending selects
    // libmp3lame, while the .m4a output above came out as AAC. The path with a space stays one
    // item.
    EXPECT_EQ(FFmpegTool::extractAudioArguments(QStringLiteral("/a b.mov"), QStringLiteral("/o.mp3")),
        (QStringList { "-y", "-i", "/a b.mov", "-vn", "-c:a", "libmp3lame", "-b:a", "192k", "/o.mp3" }));
}

TEST(MediaTakeConversion, DroppedMediaBecomeH264WithAacOrAacAlone)
{
    QTemporaryDir dir;
    test::MovieSpec h264;
    h264.frames = 15;
    const QString ready = dir.filePath(QStringLiteral("ready.mp4"));
    test::writeCounterMovie(ready, h264);
    test::MovieSpec hevc = h264;
    hevc.codec = VideoCodec::Hevc;
    hevc.container = ContainerFormat::Mov;
    // Neither side is a multiple of 16: 322 is 20 × 16 + 2. The encoder has to handle a picture
    // that does not fill its last blocks.
    hevc.size = QSize(322, 242);
    const QString other = dir.filePath(QStringLiteral("other.mov"));
    test::writeCounterMovie(other, hevc);
    test::MovieSpec silentSpec = hevc;
    silentSpec.toneHz = 0;
    silentSpec.sound = nullptr;
    const QString silent = dir.filePath(QStringLiteral("silent.mov"));
    test::writeCounterMovie(silent, silentSpec);
    const QString wav = dir.filePath(QStringLiteral("talk.wav"));
    // This input has two channels at 44100 Hz, so the conversion meets another sound layout than
    // the m4a written with the fixture's defaults.
    test::writeTone(wav, 1.0, 440, 0.25, 44100, 2, ContainerFormat::Wav);
    const QString m4a = dir.filePath(QStringLiteral("talk.m4a"));
    test::writeTone(m4a, 1.0);

    struct Case {
        QString input;
        bool video;
        bool audio;
    };
    for (const Case &c : { Case { ready, true, true }, Case { other, true, true }, Case { silent, true, false },
             Case { wav, false, true }, Case { m4a, false, true } }) {
        SCOPED_TRACE(c.input.toStdString());
        const QString out = dir.filePath(c.video ? QStringLiteral("out.mp4") : QStringLiteral("out.m4a"));
        if (c.video)
            convertVideoForTake(c.input, out);
        else
            convertAudioForTake(c.input, out);
        const auto info = MediaProbe::probe(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->hasVideo, c.video);
        EXPECT_EQ(info->hasAudio, c.audio);
        if (c.video) {
            EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
            EXPECT_EQ(info->naturalSize.width() % 2, 0);
        }
        if (c.audio) {
            EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
        }
        ASSERT_TRUE(info->durationSeconds);
        // 15 frames at 30 a second last 0.5 s, and the sound files 1 s. The tolerance covers the
        // padding of AAC, which works in blocks of 1024 samples, about 23 ms at 44100 Hz.
        EXPECT_NEAR(*info->durationSeconds, c.video ? 0.5 : 1.0, 0.1);
        // Several cases share an output name. Removing the file keeps a conversion that wrote
        // nothing from passing on the previous result.
        QFile::remove(out);
    }

    // No picture, unreadable or stopped: an error and no file.
    const QString garbage = dir.filePath(QStringLiteral("garbage.mp4"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'z'));
    file.close();
    std::stop_source stop;
    // The stop is requested before the conversion begins, so the outcome does not depend on
    // timing.
    stop.request_stop();
    const QString out = dir.filePath(QStringLiteral("never.mp4"));
    EXPECT_THROW(convertVideoForTake(wav, out), MediaError);
    EXPECT_THROW(convertVideoForTake(garbage, out), MediaError);
    EXPECT_THROW(convertAudioForTake(silent, out), MediaError);
    // This movie was converted without trouble above, so the stop is the only reason left for an
    // error.
    EXPECT_THROW(convertVideoForTake(other, out, stop.get_token()), MediaError);
    // The four failing calls were all given this path, so one look at the end shows that none left
    // a partial file.
    EXPECT_FALSE(QFileInfo::exists(out));
}
