/*
 * Turns a short counter movie into GIFs in two ways and reads the files back. The conversion tests
 * pass a finished movie through convertVideoToGif and hold the result against what the ffmpeg
 * program makes with the same filter text. The native test renders a scene snapshot straight to a
 * GIF with renderNativeGif and follows its progress reports. Both ways are cancelled through a
 * std::stop_token, after which no file may stand at the output path.
 */
#include "media/GifConversion.h"
#include "media/MediaError.h"
#include "render/ExportError.h"
#include "render/frames/GifExport.h"
#include "render/SceneRenderSnapshot.h"

#include "GifFileReading.h"
#include "MediaFixtures.h"
#include "RenderTestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <numeric>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;

namespace {

const QString kProgram = QStringLiteral("/usr/bin/ffmpeg");

const ombrix::test::CounterMovieFile &source()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(320, 240), 60);
}

// trimEnd is in seconds. The canvas equals the movie's 320 x 240 pictures, and an end of 0 gives
// an empty span.
SceneRenderSnapshot counterTake(double trimEnd)
{
    return render::test::movieTake(source().movie, source().dir.path(), QSizeF(320, 240), trimEnd);
}

} // namespace

TEST(MediaGifConversion, FilterTextAndTheProgramsSixArguments)
{
    EXPECT_EQ(media::gifFilterText(30, 1280),
        QStringLiteral("fps=30,scale=1280:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"));
    // GIF stores delays in whole hundredths of a second: 60 fps would need 1.67, so the rate is
    // held to 50, which is exactly 2.
    EXPECT_EQ(media::gifFilterText(60, 640).left(7), QStringLiteral("fps=50,")) << "no delay below 2 cs";
    EXPECT_EQ(media::gifProgramArguments(QStringLiteral("/a/in.mp4"), QStringLiteral("/b/out.gif"), 24, 480),
        (QStringList { QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("/a/in.mp4"), QStringLiteral("-vf"),
            media::gifFilterText(24, 480), QStringLiteral("/b/out.gif") }));
    EXPECT_TRUE(media::gifConversionFiltersAvailable());
}

TEST(MediaGifConversion, EqualsTheProgramFrameForFrameAndLoopsForever)
{
    if (!QFileInfo(kProgram).isExecutable())
        GTEST_SKIP() << "no ffmpeg program to compare with";
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.gif"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.gif"));
    media::convertVideoToGif(source().movie, ours, 24, 160);
    QProcess program;
    program.start(kProgram, media::gifProgramArguments(source().movie, theirs, 24, 160));
    // False after 60 s and also when the program could not start; the exit code means something
    // only once this has passed.
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const render::test::GifFileFacts a = render::test::readGifFacts(ours);
    const render::test::GifFileFacts b = render::test::readGifFacts(theirs);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.delays, b.delays);
    EXPECT_EQ(a.loopCount, std::optional<int>(0)) << "loops forever";
    const QList<QImage> framesA = render::test::readGifFrames(ours);
    const QList<QImage> framesB = render::test::readGifFrames(theirs);
    // The counts must match before the loop, as it reads both lists with one index.
    ASSERT_EQ(framesA.size(), framesB.size());
    ASSERT_EQ(framesA.size(), a.delays.size());
    for (qsizetype i = 0; i < framesA.size(); ++i)
        EXPECT_EQ(framesA[i], framesB[i]) << "frame " << i;
    EXPECT_EQ(framesA.front().width(), 160);

    // 2 s at 24 fps: 48 frames of 4 or 5 cs, 2 s in all.
    EXPECT_EQ(a.delays.size(), 48);
    // A frame at 24 fps lasts 4.17 hundredths, so the two whole delays have to be mixed: 40 of 4
    // and 8 of 5 make 200.
    for (const int delay : a.delays)
        EXPECT_TRUE(delay == 4 || delay == 5) << delay;
    EXPECT_NEAR(std::accumulate(a.delays.begin(), a.delays.end(), 0), 48 * 100 / 24.0, 1);
}

TEST(MediaGifConversion, CancellationOrFailureLeavesNoGif)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.gif"));
    std::stop_source stop;
    stop.request_stop();
    try {
        media::convertVideoToGif(source().movie, out, 24, 160, stop.get_token());
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL() << "not cancelled";
    } catch (const media::MediaError &error) {
        EXPECT_EQ(error.kind(), media::MediaError::Kind::Cancelled);
    }
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_THROW(
        media::convertVideoToGif(dir.filePath(QStringLiteral("missing.mp4")), out, 24, 160), media::MediaError);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(MediaGifNative, OneFrameForAnEmptySpanAndReportsEveryHalfSecond)
{
    QTemporaryDir dir;
    const exporting::ExportProfile profile { QSizeF(160, 120), 30, 500000, exporting::ExportQuality::automatic };
    const QString gif = dir.filePath(QStringLiteral("native.gif"));

    const SceneRenderSnapshot empty = counterTake(0);
    renderNativeGif(GifRender { empty, profile, gif, {}, {} });
    EXPECT_EQ(render::test::readGifFacts(gif).delays.size(), 1);

    // 1.2 s at 30 fps: 36 frames, reports after frames 0, 15 and 30.
    QList<double> fractions;
    const SceneRenderSnapshot take = counterTake(1.2);
    renderNativeGif(
        GifRender { take, profile, gif, [&](const std::optional<QString> &, double f) { fractions.append(f); }, {} });
    // A report after frame i gives (i + 1) / 36, and 15 frames are half a second. The last frame,
    // 35, falls between reports, so 1.0 is not sent.
    EXPECT_EQ(fractions, (QList<double> { 1.0 / 36, 16.0 / 36, 31.0 / 36 }));
    const render::test::GifFileFacts facts = render::test::readGifFacts(gif);
    EXPECT_EQ(facts.delays.size(), 36);
    EXPECT_EQ(facts.loopCount, std::optional<int>(0));

    // Cancelled after the first report: no GIF is left.
    std::stop_source stop;
    try {
        // The stop comes from inside the report callback, so the render is already under way.
        renderNativeGif(GifRender { take, profile, gif,
            [&](const std::optional<QString> &, double) { stop.request_stop(); }, stop.get_token() });
        FAIL() << "not cancelled";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
    // The 36-frame GIF of the run before lay at this same path, so this also shows that a
    // cancelled render leaves no older file behind.
    EXPECT_FALSE(QFileInfo::exists(gif));
}
