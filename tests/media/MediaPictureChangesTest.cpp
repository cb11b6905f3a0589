// Where two decoded pictures differ once converted to RGB, found from their planes.
#include "media/FrameImageConverter.h"
#include "media/PictureChanges.h"
#include "media/RecordingWriter.h"
#include "media/Scaler.h"
#include "media/SequentialVideoReader.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace ombrix;
using namespace ombrix::media;

namespace {

// Frame i: a fixed noise pattern, a box moving right and down by a few pixels a frame,
// a thin bar moving up and two single pixels, in colours of their own (so that their
// chroma moves too).
QImage movingBoxPicture(QSize size, int i)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 v = noise.generate();
            line[x] = qRgb(96 + int(v & 63), 96 + int((v >> 8) & 63), 96 + int((v >> 16) & 63));
        }
    }
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(10 + i * 3.0, 12 + i * 1.7, size.width() / 4.0, size.height() / 5.0), QColor(220, 40, 60));
    p.fillRect(QRectF(size.width() / 2.0, size.height() - 20 - i * 2.3, size.width() / 3.0, 3), QColor(30, 60, 230));
    p.end();
    // Single pixels on the last and the first row and column of 8 × 8 blocks, in other
    // places each frame.
    const int columns = size.width() / 8;
    const int rows = size.height() / 8;
    picture.setPixel(8 * ((i * 5) % columns) + 7, 8 * ((i * 3) % rows) + 7, qRgb(255, 255, 0));
    picture.setPixel(8 * ((i * 7 + 3) % columns), 8 * ((i * 2 + 5) % rows), qRgb(0, 255, 255));
    return picture;
}

// The pixels where two pictures of one size differ.
QRegion differingPixels(const QImage &a, const QImage &b)
{
    QRegion region;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width();) {
            if (p[x] == q[x]) {
                ++x;
                continue;
            }
            const int first = x;
            while (x < a.width() && p[x] != q[x])
                ++x;
            region += QRect(first, y, x - first, 1);
        }
    }
    return region;
}

struct Picture {
    Frame frame;
    QImage image;
};

// What the tiles from the planes leave out of where consecutive pictures' RGB differs.
struct Coverage {
    int missed = 0; // pairs with a differing pixel outside the tiles
    int partial = 0; // pairs whose tiles leave some of the picture out
};

Coverage coverage(const std::vector<Picture> &pictures, int tile, int chromaReach)
{
    Coverage c;
    for (size_t k = 1; k < pictures.size(); ++k) {
        const std::optional<QRegion> tiles
            = changedRgbTiles(pictures[k - 1].frame, pictures[k].frame, tile, chromaReach);
        if (!tiles) {
            ADD_FAILURE() << "no tiles for picture " << k;
            continue;
        }
        if (!differingPixels(pictures[k - 1].image, pictures[k].image).subtracted(*tiles).isEmpty())
            ++c.missed;
        if (*tiles != QRegion(pictures[k].image.rect()))
            ++c.partial;
    }
    return c;
}

} // namespace

// Pictures decoded from a movie: every pixel whose RGB differs from the picture
// before lies in the tiles found from the planes, and the tiles leave out what did
// not change.
TEST(MediaPictureChanges, TilesFromTheDecodedPlanesCoverEveryPixelWhoseRgbDiffers)
{
    const QSize size(320, 240);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("boxes.mp4"));
    {
        RecordingWriterSettings settings;
        settings.path = path;
        RecordingWriterSettings::Video video;
        video.encoder.size = size;
        video.encoder.frameRate = { 30, 1 };
        video.encoder.preset = QStringLiteral("ultrafast");
        video.encoder.quality = 20;
        settings.video = video;
        settings.sessionStart = MediaTime { 0, 1 };
        RecordingWriter writer(settings);
        for (int i = 0; i < 24; ++i)
            writer.pushVideo(movingBoxPicture(size, i), MediaTime::ofFrame(i, { 30, 1 }));
        writer.finish();
    }
    SequentialVideoReader reader(path, 0, 10);
    std::vector<Picture> pictures;
    Frame frame;
    double seconds = 0;
    while (reader.nextFrame(frame, seconds)) {
        ASSERT_TRUE(hasComparablePlanes(frame));
        EXPECT_TRUE(reader.imageKeepsFramePixels(frame));
        QImage image = reader.image(frame);
        pictures.push_back({ std::move(frame), std::move(image) });
        frame = Frame();
    }
    ASSERT_EQ(pictures.size(), 24u);
    for (const int tile : { 16, 64 }) {
        SCOPED_TRACE(tile);
        const Coverage c = coverage(pictures, tile, kChromaReach);
        EXPECT_EQ(c.missed, 0);
        EXPECT_GT(c.partial, 0);
    }
}

// 4:2:0 planes of frame i, written directly: noise, a box moving right and down, and
// single luma and chroma samples on the first and last rows and columns of 8 × 8
// blocks (4 × 4 in chroma), in other places each frame.
Frame movingBoxPlanes(QSize size, int i)
{
    Frame f = Frame::video(size, PixelFormat::Yuv420p);
    QRandomGenerator noise(11);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (size.width() + 1) / 2 : size.width();
        const int h = plane ? (size.height() + 1) / 2 : size.height();
        const int s = plane ? 2 : 1;
        for (int y = 0; y < h; ++y) {
            uchar *line = f.data(plane) + qsizetype(y) * f.bytesPerLine(plane);
            for (int x = 0; x < w; ++x) {
                const bool box = x * s >= 10 + i * 3 && x * s < 70 + i * 3 && y * s >= 12 + i * 2 && y * s < 50 + i * 2;
                line[x] = box ? uchar(plane == 0 ? 80 : plane == 1 ? 200 : 90) : uchar(64 + noise.bounded(128));
            }
        }
    }
    const auto mark = [&](int plane, int block, int a, int b, uchar value) {
        const int w = plane ? (size.width() + 1) / 2 : size.width();
        const int h = plane ? (size.height() + 1) / 2 : size.height();
        const int x = std::min(w - 1, block * ((a * 5 + i * 7) % (w / block)) + (a % 2 ? block - 1 : 0));
        const int y = std::min(h - 1, block * ((b * 3 + i * 5) % (h / block)) + (b % 2 ? block - 1 : 0));
        f.data(plane)[qsizetype(y) * f.bytesPerLine(plane) + x] = value;
    };
    for (int k = 0; k < 4; ++k) {
        mark(0, 8, k, k / 2, 250);
        mark(1 + k % 2, 4, k + 1, (k + 1) / 2, 20);
    }
    return f;
}

// Pictures of odd and even sizes whose planes differ in single samples at the blocks'
// edges: every pixel whose RGB differs lies in the tiles. Odd sizes take the library
// scaler's filtering path, whose chroma reaches past its own pixels: without the
// reach the tiles miss pixels that changed.
TEST(MediaPictureChanges, TilesCoverSingleSamplesAndTheChromaReachOfOddSizes)
{
    for (const QSize size : { QSize(321, 241), QSize(320, 181), QSize(322, 240), QSize(320, 240) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        FrameImageConverter toRgb;
        std::vector<Picture> pictures;
        for (int i = 0; i < 24; ++i) {
            Frame planes = movingBoxPlanes(size, i);
            QImage image = toRgb.toImage(planes, {});
            pictures.push_back({ std::move(planes), std::move(image) });
        }
        for (const int tile : { 16, 64 }) {
            SCOPED_TRACE(tile);
            const Coverage c = coverage(pictures, tile, kChromaReach);
            EXPECT_EQ(c.missed, 0);
            EXPECT_GT(c.partial, 0);
        }
        if (size.height() % 2 != 0) {
            EXPECT_GT(coverage(pictures, 16, 0).missed, 0) << "the reach is not needed";
        }
    }
}

// Nothing where the planes cannot tell: another size or pixel format, no picture.
TEST(MediaPictureChanges, PicturesThePlanesCannotCompareGiveNoTiles)
{
    Scaler scaler;
    const QImage picture = movingBoxPicture(QSize(64, 48), 0);
    const auto planes = [&](QSize size, PixelFormat format) {
        const QImage scaled = picture.scaled(size);
        Frame f = Frame::video(size, format);
        scaler.convert(scaled.constBits(), int(scaled.bytesPerLine()), size, PixelFormat::Bgra, f);
        return f;
    };
    const Frame a = planes(QSize(64, 48), PixelFormat::Yuv420p);
    EXPECT_EQ(changedRgbTiles(a, planes(QSize(64, 48), PixelFormat::Yuv420p), 16), QRegion());
    EXPECT_FALSE(changedRgbTiles(a, planes(QSize(64, 50), PixelFormat::Yuv420p), 16));
    EXPECT_FALSE(changedRgbTiles(a, planes(QSize(64, 48), PixelFormat::Nv12), 16));
    EXPECT_FALSE(changedRgbTiles(a, Frame(), 16));
    EXPECT_FALSE(changedRgbTiles(a, a, 12));
}

// `earlier` with new samples wherever a pixel of `shape` takes them: its luma samples
// and the chroma samples of the 2 × 2 blocks it touches.
Frame changedWithin(const Frame &earlier, const QRegion &shape, int seed)
{
    Frame f = Frame::video(earlier.size(), PixelFormat::Yuv420p);
    QRandomGenerator noise { quint32(seed) };
    for (int plane = 0; plane < 3; ++plane) {
        const int s = plane ? 2 : 1;
        const int w = (earlier.size().width() + s - 1) / s;
        const int h = (earlier.size().height() + s - 1) / s;
        for (int y = 0; y < h; ++y) {
            const uchar *from = earlier.data(plane) + qsizetype(y) * earlier.bytesPerLine(plane);
            uchar *to = f.data(plane) + qsizetype(y) * f.bytesPerLine(plane);
            for (int x = 0; x < w; ++x)
                to[x] = shape.intersects(QRect(x * s, y * s, s, s)) ? uchar(16 + noise.bounded(224)) : from[x];
        }
    }
    return f;
}

// Every choice of instructions finds the same tiles, and a single changed luma sample
// gives the one tile that holds it: at the vectors' first and last columns, in the
// columns after the last whole vector, on either side of where the columns gathered
// at once end in pictures wider than them, in a last band of fewer rows, in pictures
// of widths that fill no vector or end within one. A changed chroma sample gives its
// block's tiles and those within reach.
TEST(MediaPictureChanges, EveryVectorCodeFindsTheTilesOfSingleChangedSamples)
{
    const VectorCode codes[] = { VectorCode::plain, VectorCode::sse2, VectorCode::best };
    for (const QSize size :
        { QSize(1920, 1080), QSize(2200, 24), QSize(200, 61), QSize(72, 40), QSize(24, 9), QSize(33, 17) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const Frame earlier = movingBoxPlanes(size, 0);
        const int w = size.width();
        const int h = size.height();
        const QPoint lumaPlaces[] = { { 0, 0 }, { 15, 3 }, { 16, 7 }, { 31, 8 }, { 32, 9 }, { 63, 15 }, { w - 1, 0 },
            { w - 1, h - 1 }, { (w / 32) * 32, h / 2 }, { (w / 16) * 16 - 1, h - 1 }, { w / 2, h - 1 }, { 1023, 2 },
            { 1024, 3 }, { 2047, 4 }, { 2048, 5 } };
        for (const int tile : { 16, 64 }) {
            for (const QPoint place : lumaPlaces) {
                const QPoint p(std::clamp(place.x(), 0, w - 1), std::clamp(place.y(), 0, h - 1));
                SCOPED_TRACE(testing::Message() << "luma " << p.x() << "," << p.y() << " tile " << tile);
                Frame later = changedWithin(earlier, QRegion(), 0);
                uchar &sample = later.data(0)[qsizetype(p.y()) * later.bytesPerLine(0) + p.x()];
                sample = uchar(sample ^ 0x40);
                const QRect expected
                    = QRect(p.x() / tile * tile, p.y() / tile * tile, tile, tile).intersected(QRect(QPoint(), size));
                for (const VectorCode code : codes)
                    EXPECT_EQ(changedRgbTiles(earlier, later, tile, kChromaReach, code), QRegion(expected))
                        << "code " << int(code);
            }
            const QPoint chromaPlaces[] = { { 0, 0 }, { 15, 1 }, { 16, 3 }, { 31, 4 },
                { (w + 1) / 2 - 1, (h + 1) / 2 - 1 }, { ((w + 1) / 2 / 32) * 32, 0 }, { 1023, 2 }, { 1024, 1 } };
            for (const int plane : { 1, 2 }) {
                for (const QPoint place : chromaPlaces) {
                    const QPoint p(
                        std::clamp(place.x(), 0, (w + 1) / 2 - 1), std::clamp(place.y(), 0, (h + 1) / 2 - 1));
                    SCOPED_TRACE(testing::Message() << "plane " << plane << " " << p.x() << "," << p.y());
                    Frame later = changedWithin(earlier, QRegion(), 0);
                    uchar &sample = later.data(plane)[qsizetype(p.y()) * later.bytesPerLine(plane) + p.x()];
                    sample = uchar(sample ^ 0x40);
                    const std::optional<QRegion> plain
                        = changedRgbTiles(earlier, later, tile, kChromaReach, VectorCode::plain);
                    ASSERT_TRUE(plain);
                    EXPECT_TRUE(plain->contains(QRect(2 * p.x(), 2 * p.y(), 1, 1)));
                    // Exactly the tiles over the 8 x 8 block of the sample's pixels and
                    // the blocks next to it (what the reach makes of it).
                    const QRect reached
                        = QRect(p.x() / 4 * 8 - 8, p.y() / 4 * 8 - 8, 24, 24).intersected(QRect(QPoint(), size));
                    QRegion tiles;
                    for (int y = reached.top() / tile * tile; y <= reached.bottom(); y += tile) {
                        for (int x = reached.left() / tile * tile; x <= reached.right(); x += tile)
                            tiles += QRect(x, y, tile, tile).intersected(QRect(QPoint(), size));
                    }
                    EXPECT_TRUE((*plain ^ tiles).isEmpty()) << "tiles differ by " << (*plain ^ tiles).boundingRect().x()
                                                            << "," << (*plain ^ tiles).boundingRect().y();
                    for (const VectorCode code : codes)
                        EXPECT_EQ(changedRgbTiles(earlier, later, tile, kChromaReach, code), plain)
                            << "code " << int(code);
                }
            }
            // Many changes at once, as a moving box gives.
            const Frame moved = movingBoxPlanes(size, 3);
            const std::optional<QRegion> plain = changedRgbTiles(earlier, moved, tile, kChromaReach, VectorCode::plain);
            for (const VectorCode code : codes)
                EXPECT_EQ(changedRgbTiles(earlier, moved, tile, kChromaReach, code), plain) << "code " << int(code);
        }
    }
}

// A picture brought up to date by converting only where its planes changed is the
// whole conversion of the new planes, byte for byte, whatever the shape of the change
// (none, one or several rectangles, the whole picture, single pixels, odd places and
// sizes that split chroma blocks, the last row and column); sizes the part conversion
// cannot take exactly are left to the whole one, untouched.
TEST(MediaPictureChanges, ConvertingOnlyTheChangedPartGivesTheWholeConversionByteForByte)
{
    FrameImageConverter whole;
    FrameImageConverter parts;
    // Untagged pictures take BT.601 below 720 lines and BT.709 from there.
    for (const QSize size : { QSize(320, 240), QSize(1280, 720) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const int w = size.width();
        const int h = size.height();
        const struct {
            const char *name;
            QList<QRect> rects;
        } shapes[] = {
            { "none", {} },
            { "one rectangle", { QRect(64, 32, 64, 48) } },
            { "several",
                { QRect(0, 0, 16, 2), QRect(100, 50, 30, 20), QRect(200, 150, 64, 64), QRect(290, 10, 9, 9) } },
            { "whole picture", { QRect(QPoint(0, 0), size) } },
            { "odd places", { QRect(33, 17, 7, 5), QRect(151, 99, 1, 1), QRect(0, 1, 1, 3) } },
            { "last row and column", { QRect(0, h - 1, w, 1), QRect(w - 1, 0, 1, h) } },
            { "odd edges", { QRect(w - 15, 117, 15, h - 117), QRect(17, h - 17, 250, 17) } },
        };
        const Frame first = movingBoxPlanes(size, 0);
        for (const auto &shape : shapes) {
            SCOPED_TRACE(shape.name);
            QRegion changed;
            for (const QRect &r : shape.rects)
                changed += r;
            QImage image = whole.toImage(first, {});
            Frame earlier = changedWithin(first, QRegion(), 0);
            // Three changes in a row, each converted over the last one's picture.
            for (int step = 0; step < 3; ++step) {
                const QRegion moved = changed.translated(step * 3 % 5, step).intersected(QRect(QPoint(0, 0), size));
                Frame later = changedWithin(earlier, moved, 100 + step);
                ASSERT_TRUE(parts.updateImage(later, {}, image, moved));
                const QImage expected = whole.toImage(later, {});
                ASSERT_EQ(image.size(), expected.size());
                for (int y = 0; y < image.height(); ++y)
                    ASSERT_EQ(
                        std::memcmp(image.constScanLine(y), expected.constScanLine(y), size_t(image.width()) * 4), 0)
                        << "step " << step << " row " << y;
                earlier = std::move(later);
            }
        }
    }
    // Widths not a multiple of 16 and odd heights: nothing written.
    for (const QSize other : { QSize(322, 240), QSize(320, 241), QSize(328, 240) }) {
        SCOPED_TRACE(testing::Message() << other.width() << "x" << other.height());
        const Frame earlier = movingBoxPlanes(other, 0);
        QImage image = whole.toImage(earlier, {});
        const QImage before = image.copy();
        EXPECT_FALSE(parts.updateImage(movingBoxPlanes(other, 1), {}, image, QRegion(image.rect())));
        EXPECT_EQ(image, before);
    }
    // A shared picture is never written into.
    const QSize size(320, 240);
    QImage image = whole.toImage(movingBoxPlanes(size, 0), {});
    const QImage holder = image;
    EXPECT_FALSE(parts.updateImage(movingBoxPlanes(size, 1), {}, image, QRegion(image.rect())));
}
