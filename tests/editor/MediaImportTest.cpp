// Dropped files joining the take: logos, voice clips and screen clips, the
// conversions and their fallbacks, and the files they leave in the take's folder.
#include "TakeFixture.h"

#include "foundation/Async.h"
#include "library/LibraryError.h"
#include "media/FFmpegTool.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "MediaFixtures.h"

#include <QImage>
#include <QRegularExpression>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// The import's conversions with the in-process one failing on request and ffmpeg
// present or not.
class Tools final : public MediaImportTools {
public:
    // While true, both overrides throw before the base conversion runs, so the in-process step
    // writes nothing and the import has to take its next fallback.
    bool nativeFails = false;
    bool ffmpeg = true;
    void convertVideo(const QString &source, const QString &destination, std::stop_token stop) const override
    {
        if (nativeFails)
            throw media::MediaError(media::MediaError::Kind::Unsupported, QStringLiteral("no export session"));
        MediaImportTools::convertVideo(source, destination, stop);
    }
    void convertAudio(const QString &source, const QString &destination, std::stop_token stop) const override
    {
        if (nativeFails)
            throw media::MediaError(media::MediaError::Kind::Unsupported, QStringLiteral("no export session"));
        MediaImportTools::convertAudio(source, destination, stop);
    }
    // An empty list stands for a machine without ffmpeg, so the fallback can be turned off even
    // where the tool is installed.
    QStringList ffmpegFolders() const override { return ffmpeg ? MediaImportTools::ffmpegFolders() : QStringList(); }
};

// A ten-second take with one clip. The clip, the duration and the out-point all say 10, and the
// tests' expected numbers follow from that, such as a logo dropped at 4 lasting 6.
struct ImportTake : TakeFixture {
    // The test keeps its own pointer to the object handed to the editor's services, so flipping a
    // flag between two imports changes how the next one behaves.
    std::shared_ptr<Tools> tools = std::make_shared<Tools>();
    std::unique_ptr<EditorState> state;
    // Sources live outside the take's folder, so whatever appears in that folder was put there by
    // the import and not by the test's own setup.
    QTemporaryDir dropped;

    ImportTake()
    {
        state = std::make_unique<EditorState>(QUuid::createUuid(), videoURL(), std::nullopt);
        EditorServices s = services();
        s.mediaImport = tools;
        state->setServices(s);
        state->setClips({ clip(0, 10) });
        state->setDuration(10);
        state->setTrimEnd(10);
    }

    QString drop(const QString &name) const { return dropped.filePath(name); }
    ImportedMediaKind import(const QString &file, double time)
    {
        // Blocks until the import has finished, so state can be checked on the next line. A failed
        // import comes out of here as an exception, which the expectThrows checks rely on.
        return ombrix::waitFor(state->importMedia(QUrl::fromLocalFile(file), time, false));
    }
    QStringList files() const
    {
        // Hidden files are listed too, so a leftover dot file would also break the comparisons.
        // Sorting by name lets two listings be compared directly.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList added() const
    {
        QStringList names = files();
        // The take's own recording is dropped from the list, leaving one name for each file the
        // imports have written.
        names.removeAll(QStringLiteral("screen.mp4"));
        return names;
    }
};

// Asks about the machine itself and ignores the flag in Tools. It guards checks that need a real
// ffmpeg to run.
bool hasFFmpeg()
{
    return media::FFmpegTool::locate(QStringLiteral("ffmpeg")).has_value();
}

void expectName(const QString &path, const QString &prefix, const QString &extension)
{
    const QString name = QFileInfo(path).fileName();
    // The name must be the prefix, a dash, eight hex digits and the extension, for example
    // logo-1a2b3c4d.png. The prefix and extension go into the pattern unescaped, so pass plain
    // letters or digits only.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^%1-[0-9a-fA-F]{8}\\.%2$").arg(prefix, extension)).match(name).hasMatch())
        << name.toStdString();
}

// E has to be named by the caller, since it can't be deduced from a lambda. An exception of
// another type isn't caught here and fails the test, so the check also pins down the error's type.
template <typename E> void expectThrows(const std::function<void()> &run, const std::function<void(const E &)> &check)
{
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const E &error) {
        check(error);
    }
}

void writeImage(const QString &path)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The format is given explicitly, so the file's name plays no part in how it is written. A
    // failed assertion leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(image.save(path, "PNG"));
}

} // namespace

TEST(MediaImport, ImagesBecomeLogosAtThePlayheadToTheEnd)
{
    ImportTake take;
    const QString photo = take.drop(QStringLiteral("photo.PNG"));
    writeImage(photo);
    EXPECT_EQ(take.import(photo, 4), ImportedMediaKind::logo);
    ASSERT_EQ(take.state->videoOverlays().size(), 1);
    const model::VideoOverlayClip logo = take.state->videoOverlays().front();
    // The source ends in upper-case PNG, while the stored name must end in lower case.
    expectName(logo.url.toLocalFile(), QStringLiteral("logo"), QStringLiteral("png"));
    EXPECT_EQ(QFileInfo(logo.url.toLocalFile()).path(), take.folder);
    EXPECT_EQ(logo.label, QStringLiteral("photo"));
    EXPECT_EQ(logo.mediaKind, model::VideoOverlayClip::MediaKind::logo);
    EXPECT_EQ(logo.startTime, 4);
    // The logo runs from the playhead to the end of the take: 10 - 4 = 6.
    EXPECT_EQ(logo.duration, 6);
    EXPECT_EQ(logo.normalizedFrame, QRectF(0.78, 0.06, 0.16, 0.10));
    EXPECT_EQ(logo.volume, 0);
    EXPECT_EQ(take.state->selectedVideoOverlayID(), logo.id);
    EXPECT_EQ(take.state->undoStack().size(), 1);

    // At the very end: one second, and the out-point follows.
    const QString blank = take.drop(QStringLiteral("   .png"));
    writeImage(blank);
    // A time past the end is pulled back to it, so 99 becomes 10.
    take.import(blank, 99);
    const model::VideoOverlayClip last = take.state->videoOverlays().last();
    // The file's base name is only spaces, which would make a blank label, so a default is used.
    EXPECT_EQ(last.label, QStringLiteral("Logo"));
    EXPECT_EQ(last.startTime, 10);
    // Nothing is left after the start, 10 - 10 = 0, so the one-second minimum applies and pushes
    // the out-point to 10 + 1 = 11.
    EXPECT_EQ(last.duration, 1);
    EXPECT_EQ(take.state->trimEnd(), 11);
    EXPECT_EQ(take.added().size(), 2) << take.files().join(' ').toStdString();

    // No extension, no tracks: not supported, and nothing changed.
    const QString bare = take.drop(QStringLiteral("photo"));
    // The bytes are still a valid PNG. The refusal below shows that an image without its extension
    // isn't recognised by its content.
    QFile::copy(photo, bare);
    expectThrows<MediaImportError>([&] { take.import(bare, 0); },
        [](const MediaImportError &error) {
            EXPECT_EQ(error.kind(), MediaImportErrorKind::unsupported);
            EXPECT_EQ(error.userMessage(), QStringLiteral("That file type is not supported."));
        });
    // Two imports succeeded, so there are two undo steps. The refused one must not add a third.
    EXPECT_EQ(take.state->undoStack().size(), 2);
    EXPECT_EQ(take.added().size(), 2);
}

TEST(MediaImport, AudioBecomesASelectedVoiceClipAtThePlayhead)
{
    ImportTake take;
    const QString talk = take.drop(QStringLiteral("talk.wav"));
    ombrix::test::writeTone(talk, 1.5, 440, 0.25, 44100, 1, media::ContainerFormat::Wav);
    struct Case {
        double time;
        double start;
    };
    // The playhead is held within the take: 3 stays, -2 becomes 0 and 50 becomes 10.
    for (const Case &c : { Case { 3, 3 }, Case { -2, 0 }, Case { 50, 10 } }) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(take.import(talk, c.time), ImportedMediaKind::audio);
    }
    ASSERT_EQ(take.state->voiceClips().size(), 3);
    QList<double> starts;
    for (const model::AudioClip &clip : take.state->voiceClips()) {
        starts.append(clip.startTime);
        expectName(clip.url.toLocalFile(), QStringLiteral("audio"), QStringLiteral("m4a"));
        EXPECT_EQ(clip.volume, 1);
        EXPECT_EQ(clip.label, QStringLiteral("talk"));
        // The tolerance leaves room for AAC, which stores sound in fixed-size frames and so can't
        // hit every length exactly.
        EXPECT_NEAR(clip.duration, 1.5, 0.05);
        const auto info = media::MediaProbe::probe(clip.url.toLocalFile());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    }
    // The clips were imported at 3, 0 and 10, so this order shows that the list is kept by start
    // time and not by arrival.
    EXPECT_EQ(starts, (QList<double> { 0, 3, 10 }));
    // The last clip in the list is also the last one imported, the one starting at 10.
    EXPECT_EQ(take.state->selectedClipID(), take.state->voiceClips().last().id);
    // The clip starting at 10 runs 1.5 seconds past the old end, and the out-point follows it to
    // 11.5.
    EXPECT_NEAR(take.state->trimEnd(), 11.5, 0.05);
    EXPECT_EQ(take.added().size(), 3) << take.files().join(' ').toStdString();
}

TEST(MediaImport, VideosAreAppendedConvertedOrCopiedAsTheFallbacksAllow)
{
    ImportTake take;
    ombrix::test::MovieSpec spec;
    spec.frames = 30;
    // The source is HEVC, so finding h264 in the result proves that it was re-encoded.
    spec.codec = media::VideoCodec::Hevc;
    spec.container = media::ContainerFormat::Mov;
    const QString movie = take.drop(QStringLiteral("demo.mov"));
    ombrix::test::writeCounterMovie(movie, spec);
    ombrix::test::MovieSpec mp4Spec;
    mp4Spec.frames = 30;
    const QString mp4 = take.drop(QStringLiteral("demo.mp4"));
    ombrix::test::writeCounterMovie(mp4, mp4Spec);

    // In process: converted (a readable MP4 too, never copied), appended after the
    // last clip whatever the playhead, not selected.
    take.state->setCurrentTime(2);
    EXPECT_EQ(take.import(movie, 2), ImportedMediaKind::video);
    EXPECT_EQ(take.import(mp4, 2), ImportedMediaKind::video);
    ASSERT_EQ(take.state->clips().size(), 3);
    // Skips the clip the take began with and checks only the two appended ones.
    for (const model::Clip &clip : take.state->clips().mid(1)) {
        expectName(clip.sourceFile, QStringLiteral("clip"), QStringLiteral("mp4"));
        EXPECT_EQ(clip.sourceStart, 0);
        EXPECT_NEAR(clip.sourceEnd, 1, 0.05);
        EXPECT_EQ(clip.headOffset, 0);
        const auto info = media::MediaProbe::probe(take.path(clip.sourceFile));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    }
    // Different bytes show that the MP4 was converted, even though it could have been copied as it
    // was.
    EXPECT_NE(ombrix::files::readRegularFile(take.path(take.state->clips().last().sourceFile)),
        ombrix::files::readRegularFile(mp4));
    EXPECT_FALSE(take.state->selectedScreenClipID());
    EXPECT_NEAR(take.state->trimEnd(), take.state->timelineDuration(), 1e-9);
    EXPECT_EQ(take.state->undoStack().size(), 2);

    // The in-process conversion fails: ffmpeg when installed, else a copy of an MP4,
    // else the video message.
    take.tools->nativeFails = true;
    if (hasFFmpeg()) {
        EXPECT_EQ(take.import(movie, 0), ImportedMediaKind::video);
        const auto info = media::MediaProbe::probe(take.path(take.state->clips().last().sourceFile));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    }
    take.tools->ffmpeg = false;
    // Taken after the optional ffmpeg import, so the comparison below holds whether or not that
    // branch ran.
    const QStringList before = take.files();
    // With both converters off only a plain copy is left, and a MOV doesn't qualify for it.
    expectThrows<MediaImportError>([&] { take.import(movie, 0); },
        [](const MediaImportError &error) {
            EXPECT_EQ(error.kind(), MediaImportErrorKind::conversionFailed);
            EXPECT_EQ(error.userMessage(),
                QStringLiteral("Ombrix could not convert this video. Install ffmpeg to widen import support."));
        });
    EXPECT_EQ(take.files(), before);
    EXPECT_EQ(take.import(mp4, 0), ImportedMediaKind::video);
    // Identical bytes show that this time the MP4 was copied, with the same tools that refused the
    // MOV.
    EXPECT_EQ(ombrix::files::readRegularFile(take.path(take.state->clips().last().sourceFile)),
        ombrix::files::readRegularFile(mp4));
}

TEST(MediaImport, AudioFallbacksAndUnreadableLengths)
{
    ImportTake take;
    take.tools->nativeFails = true;
    take.tools->ffmpeg = false;
    const QString wav = take.drop(QStringLiteral("voice.wav"));
    ombrix::test::writeTone(wav, 1.0, 440, 0.25, 48000, 1, media::ContainerFormat::Wav);
    const QString flac = take.drop(QStringLiteral("voice.flac"));
    // These are the WAVE file's bytes under another extension, so the refusal below depends on the
    // name and not on the content.
    QFile::copy(wav, flac);

    // A WAVE file is copied unchanged under the audio name ending in m4a.
    EXPECT_EQ(take.import(wav, 1), ImportedMediaKind::audio);
    const QString copied = take.state->voiceClips().front().url.toLocalFile();
    expectName(copied, QStringLiteral("audio"), QStringLiteral("m4a"));
    EXPECT_EQ(ombrix::files::readRegularFile(copied), ombrix::files::readRegularFile(wav));

    // Outside the copy list: the audio message.
    expectThrows<MediaImportError>([&] { take.import(flac, 1); },
        [](const MediaImportError &error) {
            EXPECT_EQ(error.userMessage(),
                QStringLiteral("Ombrix could not convert this audio file. Install ffmpeg to widen import support."));
        });

    // Zero-length files: unreadable, and nothing is left behind.
    const QStringList before = take.files();
    // Both extensions can be copied when conversion fails, so these files are refused for having
    // no readable length and not for their type.
    for (const QString &name : { QStringLiteral("empty.wav"), QStringLiteral("empty.mp4") }) {
        SCOPED_TRACE(name.toStdString());
        QFile empty(take.drop(name));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        expectThrows<MediaImportError>([&] { take.import(empty.fileName(), 0); },
            [](const MediaImportError &error) {
                EXPECT_EQ(error.kind(), MediaImportErrorKind::unreadable);
                EXPECT_EQ(error.userMessage(), QStringLiteral("Ombrix could not read media from that file."));
            });
    }
    EXPECT_EQ(take.files(), before);
    // Only the WAVE import counted. The refused files added no voice clip, and the take still has
    // just its first screen clip.
    EXPECT_EQ(take.state->voiceClips().size(), 1);
    EXPECT_EQ(take.state->clips().size(), 1);
}

TEST(MediaImport, AnUnknownExtensionIsDecidedByTheTracks)
{
    ImportTake take;
    ombrix::test::MovieSpec spec;
    spec.frames = 15;
    const QString movie = take.drop(QStringLiteral("capture.bin"));
    ombrix::test::writeCounterMovie(movie, spec);
    const QString sound = take.drop(QStringLiteral("sound.bin"));
    ombrix::test::writeTone(sound, 1.0);
    // The extension is the same for both files, so only the tracks inside can tell the video from
    // the sound.
    EXPECT_EQ(take.import(movie, 0), ImportedMediaKind::video);
    EXPECT_EQ(take.import(sound, 0), ImportedMediaKind::audio);
    EXPECT_EQ(take.state->clips().size(), 2);
    EXPECT_EQ(take.state->voiceClips().size(), 1);

    // A failed copy into the folder is the file system's error, and changes nothing.
    const QString photo = take.drop(QStringLiteral("logo.png"));
    writeImage(photo);
    // Removes the destination while the source survives in its own folder, so it is the copy that
    // fails. This comes last because the take's files are gone afterwards.
    QDir(take.folder).removeRecursively();
    expectThrows<library::LibraryError>([&] { take.import(photo, 0); },
        [](const library::LibraryError &error) { EXPECT_EQ(error.kind(), library::LibraryError::Kind::copyFailed); });
    EXPECT_TRUE(take.state->videoOverlays().isEmpty());
}
