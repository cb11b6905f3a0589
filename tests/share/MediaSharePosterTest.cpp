/*
 * Makes posters from movies written on the spot and checks the JPEG files that come back. The
 * movie's frames carry a readable counter, so the picture itself tells which moment was taken and
 * whether it is upright. checked() examines the file and hands its image to the test, which then
 * reads the counter. The tests delete the posters they receive; the second one ends by expecting
 * no poster file in the share folder. The last test needs no movie and works on plain images.
 */
#include "share/transport/SharePosterMaker.h"

#include "foundation/Async.h"
#include "share/transport/ShareTemporaryFiles.h"

#include "MediaFixtures.h"
#include "ShareTestSupport.h"
#include "TempHome.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::share;

namespace {

class MediaSharePosterTest : public ::testing::Test {
protected:
    QString movie(const QString &name, QSize size, int frames, media::DisplayTransform transform = {})
    {
        test::MovieSpec spec;
        spec.size = size;
        spec.frames = frames;
        spec.toneHz = 0;
        spec.displayTransform = transform;
        const QString path = dir.filePath(name);
        test::writeCounterMovie(path, spec);
        return path;
    }
    // Checks what every poster promises and returns its picture.
    QImage checked(const SharePosterMaker::Poster &poster)
    {
        const QFileInfo file(poster.filePath);
        EXPECT_EQ(file.absolutePath(), shareTemporaryFolder());
        EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("ombrix-share-poster-")));
        EXPECT_TRUE(file.fileName().endsWith(QStringLiteral(".jpg")));
        EXPECT_EQ(poster.sizeBytes, file.size());
        QImageReader reader(poster.filePath);
        EXPECT_EQ(reader.format(), "jpeg");
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), QSize(poster.width, poster.height));
        EXPECT_FALSE(image.hasAlphaChannel());
        return image;
    }

    test::TempHome home;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MediaSharePosterTest, SizesOrientationAndFrameTime)
{
    const struct {
        const char *name;
        // Goes into the movie's spec as its size. The rotated case expects a poster of the same
        // 720 x 1280, so the rotation must not swap the sides of the result.
        QSize shown;
        int frames; // at 30 fps
        media::DisplayTransform transform;
        QSize poster;
        // 12 frames last 0.4 s, so the middle is 0.2 s and frame 6. 150 frames last 5 s, whose
        // middle of 2.5 s is past the cap, so 1.5 s gives frame 45.
        int counter; // the frame on screen at min(duration / 2, 1.5 s)
    } cases[] = {
        { "4K is scaled to 1280 on its long side", { 3840, 2160 }, 12, {}, { 1280, 720 }, 6 },
        { "a small video keeps its size", { 640, 360 }, 60, {}, { 640, 360 }, 30 },
        { "a long video is taken at 1.5 s", { 640, 360 }, 150, {}, { 640, 360 }, 45 },
        { "a 90-degree rotated video comes out upright", { 720, 1280 }, 30, { 90, false }, { 720, 1280 }, 15 },
        { "0.4 s gives the frame at 0.2 s", { 320, 240 }, 12, {}, { 320, 240 }, 6 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so a result remembered by path would show up as the size
        // or counter of the case before.
        const QString path = movie(QStringLiteral("movie.mp4"), c.shown, c.frames, c.transform);
        const std::optional<SharePosterMaker::Poster> poster = ombrix::waitFor(SharePosterMaker::makePoster(path));
        ASSERT_TRUE(poster);
        EXPECT_EQ(QSize(poster->width, poster->height), c.poster);
        const QImage image = checked(*poster);
        EXPECT_EQ(test::readCounter(image), c.counter) << "readable only when upright";
        // Keeps a copy to look at when the variable names a folder. QFile::copy does not replace
        // an existing file, so an older picture there stays.
        if (c.transform.clockwiseDegrees == 90 && !qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
            QFile::copy(poster->filePath, qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR") + "/share-poster-rotated.jpg");
        QFile::remove(poster->filePath);
    }
}

TEST_F(MediaSharePosterTest, EveryCallMakesItsOwnFileAndNonVideosGiveNone)
{
    const QString path = movie(QStringLiteral("movie.mp4"), { 320, 240 }, 30);
    const auto first = SharePosterMaker::makePosterNow(path);
    const auto second = SharePosterMaker::makePosterNow(path);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->filePath, second->filePath);
    QFile::remove(first->filePath);
    QFile::remove(second->filePath);

    // The name ends like a movie but the content is text, so the extension alone must not be
    // enough to get a poster.
    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    ASSERT_TRUE(test::writeFile(text, "not a movie at all\n"));
    EXPECT_FALSE(ombrix::waitFor(SharePosterMaker::makePoster(text)));
    EXPECT_FALSE(SharePosterMaker::makePosterNow(dir.filePath(QStringLiteral("missing.mp4"))));
    // Holds only because both good posters were removed above. What it adds is that the two failed
    // calls left no file behind.
    EXPECT_TRUE(
        QDir(shareTemporaryFolder()).entryList({ QStringLiteral("ombrix-share-poster-*") }, QDir::Files).isEmpty());
}

TEST(SharePosterDownscale, RoundsToTheNearestPixelAndDropsAlpha)
{
    // The long side is limited to 1280 and the other follows: 1001 * 1280 / 2561 is 500.3, while
    // 1001 * 1280 / 2560 is exactly 500.5.
    const struct {
        QSize in;
        QSize out;
    } cases[] = {
        { { 1920, 1080 }, { 1280, 720 } }, { { 1080, 1920 }, { 720, 1280 } }, { { 1200, 800 }, { 1200, 800 } },
        { { 1280, 1280 }, { 1280, 1280 } }, { { 2561, 1001 }, { 1280, 500 } }, // 500.3 rounds down
        { { 2560, 1001 }, { 1280, 501 } }, // 500.5 rounds away from zero
    };
    for (const auto &c : cases) {
        QImage image(c.in, QImage::Format_ARGB32);
        // Half transparent, so the source really has alpha to lose.
        image.fill(QColor(200, 40, 40, 128));
        const QImage out = SharePosterMaker::downscale(image);
        EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
        // An image that already fits may keep its alpha; only a scaled one is required to be
        // opaque.
        if (out.size() != c.in) {
            EXPECT_FALSE(out.hasAlphaChannel());
        }
    }
    // A null image for a folder that should not exist is reported as false, not thrown.
    EXPECT_FALSE(SharePosterMaker::writeJPEG(QImage(), QStringLiteral("/nonexistent/poster.jpg")));
}
