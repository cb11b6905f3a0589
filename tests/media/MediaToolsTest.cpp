// The small converters: colour conversion, resampling, filter graphs.
#include "media/Encoder.h"
#include "media/FilterGraph.h"
#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/Resampler.h"
#include "media/Scaler.h"
#include "media/Yuv420Conversion.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::media;

// Flat colours keep chroma subsampling out of the result, so only the matrix, the range and
// rounding can change a value on the way to YUV and back.
TEST(MediaTools, RgbToYuvUsesBt709LimitedRangeAndComesBack)
{
    // Pure red in BT.709 limited range: Y = 16 + 219 * 0.2126 = 62.6 (BT.601 would give 81).
    QImage red(64, 32, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    Scaler scaler;
    Frame yuv = Frame::video(red.size(), PixelFormat::Yuv420p);
    scaler.convert(red.constBits(), int(red.bytesPerLine()), red.size(), PixelFormat::Bgra, yuv);
    EXPECT_NEAR(yuv.data(0)[0], 63, 1);

    const QColor colours[] = { QColor(255, 0, 0), QColor(10, 200, 90), QColor(128, 128, 128), QColor(250, 250, 250) };
    for (const QColor &colour : colours) {
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(colour);
        scaler.convert(image.constBits(), int(image.bytesPerLine()), image.size(), PixelFormat::Bgra, yuv);
        QImage back(64, 32, QImage::Format_RGB32);
        scaler.convert(yuv, back.bits(), int(back.bytesPerLine()), back.size(), PixelFormat::Bgra);
        // Limited range has 219 luma steps for 255 RGB steps, so an exact round trip can't be
        // asked for; 3 levels cover the rounding.
        const QColor got = back.pixelColor(20, 10);
        EXPECT_NEAR(got.red(), colour.red(), 3) << colour.name().toStdString();
        EXPECT_NEAR(got.green(), colour.green(), 3) << colour.name().toStdString();
        EXPECT_NEAR(got.blue(), colour.blue(), 3) << colour.name().toStdString();
    }
}

// The converter (each of its instruction choices) against the library scaler's
// bilinear conversion, sample by sample, on pictures that catch swapped channels, lost columns at the vector tails,
// wrong edge rows and overflows: gradients, noise, one-pixel lines and checkers, the
// extremes, odd and tiny sizes, and a row stride wider than the picture.
TEST(MediaTools, FastRgbToYuvMatchesTheScalerWithinALevel)
{
    struct Case {
        const char *name;
        QSize size;
        std::function<QRgb(int, int)> pixel;
    };
    // Hashing the coordinates makes neighbouring pixels unrelated, yet gives the same picture on
    // each run. The quint32 arithmetic may overflow, as unsigned values wrap by definition.
    const auto noise = [](int x, int y) {
        quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return qRgb(int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255));
    };
    // The gradient divisors are the last coordinates, so the far ends reach 255: x + y = 1919 +
    // 1079 = 2998. The width 1947 leaves 27 pixels after whole blocks of 32, so smaller blocks or
    // single pixels have to finish each row.
    const Case cases[] = {
        { "colour gradients", QSize(1920, 1080),
            [](int x, int y) { return qRgb(x * 255 / 1919, y * 255 / 1079, (x + y) * 255 / 2998); } },
        { "noise", QSize(640, 360), noise },
        { "noise, odd size", QSize(333, 201), noise },
        { "a vector tail of every width", QSize(1920 + 16 + 8 + 3, 12), noise },
        { "one-pixel lines", QSize(96, 64),
            [](int x, int y) { return (x % 7 == 3 || y % 5 == 2) ? qRgb(20, 90, 250) : qRgb(250, 250, 240); } },
        { "checkers", QSize(48, 34), [](int x, int y) { return (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); } },
        { "saturated", QSize(40, 22),
            [](int x, int y) {
                // Patches of 5 by 3 pixels put colour borders inside chroma blocks as well:
                // columns 4 and 5 share a chroma sample but differ in colour.
                const QRgb colours[] = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0),
                    qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(0, 0, 0), qRgb(255, 255, 255) };
                return colours[(x / 5 + y / 3) % 8];
            } },
        { "edge rows and columns differ", QSize(35, 19),
            [](int x, int y) {
                return (x == 0 || y == 0 || x == 34 || y == 18) ? qRgb(255, 30, 0) : qRgb(10, 40, 60);
            } },
        // (Below 8 rows the scaler narrows its vertical filter, so none lower.)
        { "tiny", QSize(3, 9), noise },
        { "narrower than a vector", QSize(15, 8), noise },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.size.width();
        const int height = c.size.height();
        // A stride wider than the rows: the converter must follow bytesPerLine.
        const int stride = width * 4 + 32;
        // QImage wraps this buffer without owning it, so the vector has to outlive the image. The
        // 0x5a bytes stay behind each row, where a converter that ignored the stride would read
        // them as pixels.
        std::vector<uchar> memory(size_t(stride) * size_t(height), 0x5a);
        QImage image(memory.data(), width, height, stride, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, c.pixel(x, y));

        // An odd size converts as the picture with its last column and row repeated
        // (the scaler shifts its chroma filter there instead).
        const QSize even((width + 1) / 2 * 2, (height + 1) / 2 * 2);
        QImage padded(even, QImage::Format_RGB32);
        for (int y = 0; y < even.height(); ++y)
            for (int x = 0; x < even.width(); ++x)
                padded.setPixel(x, y, image.pixel(std::min(x, width - 1), std::min(y, height - 1)));
        // The even frame has the same chroma size as the odd one, 334 / 2 = 167 columns for a
        // width of 333, so the chroma planes can be compared whole and the luma over the real size
        // only.
        Frame expected = Frame::video(even, PixelFormat::Yuv420p);
        Scaler scaler(Scaler::Options { Scaler::Quality::Fast, 1 });
        scaler.convert(padded.constBits(), int(padded.bytesPerLine()), even, PixelFormat::Bgra, expected);

        const QSize chroma(even.width() / 2, even.height() / 2);
        Frame got = Frame::video(c.size, PixelFormat::Yuv420p);
        Frame plain = Frame::video(c.size, PixelFormat::Yuv420p);
        convertBgraToYuv420p(image.constBits(), stride, c.size, plain, VectorCode::plain);
        for (const VectorCode code : { VectorCode::plain, VectorCode::sse2, VectorCode::best }) {
            SCOPED_TRACE(int(code));
            convertBgraToYuv420p(image.constBits(), stride, c.size, got, code);
            // Every vector code gives the plain code's samples exactly.
            for (int plane = 0; plane < 3; ++plane) {
                // Goes row by row because bytes past the picture's width are padding, not samples.
                // ASSERT_EQ leaves the whole test at the first differing row.
                const QSize planeSize = plane == 0 ? c.size : chroma;
                for (int y = 0; y < planeSize.height(); ++y)
                    ASSERT_EQ(std::memcmp(got.data(plane) + y * got.bytesPerLine(plane),
                                  plain.data(plane) + y * plain.bytesPerLine(plane), size_t(planeSize.width())),
                        0)
                        << "plane " << plane << " row " << y;
            }
            for (int plane = 0; plane < 3; ++plane) {
                const QSize planeSize = plane == 0 ? c.size : chroma;
                // Another implementation may round differently, so one level is allowed. Keeping
                // just the worst sample, at its first position, gives one message per plane
                // instead of one per sample.
                int worst = 0;
                QPoint at;
                for (int y = 0; y < planeSize.height(); ++y) {
                    for (int x = 0; x < planeSize.width(); ++x) {
                        const int a = got.data(plane)[y * got.bytesPerLine(plane) + x];
                        const int b = expected.data(plane)[y * expected.bytesPerLine(plane) + x];
                        if (std::abs(a - b) > worst) {
                            worst = std::abs(a - b);
                            at = QPoint(x, y);
                        }
                    }
                }
                EXPECT_LE(worst, 1) << "plane " << plane << " at " << at.x() << "," << at.y();
            }
        }

        // Tagged as the scaler tags: read back through the scaler (which follows the
        // tags; an untagged picture below 720 lines would read as BT.601), both give
        // the same colours.
        if (c.size == even) {
            // Even sizes only, because expected has the padded size: reading it into an odd frame
            // would rescale it and spoil the comparison.
            Frame backGot = Frame::video(c.size, PixelFormat::Bgra);
            Frame backExpected = Frame::video(c.size, PixelFormat::Bgra);
            Scaler reader(Scaler::Options { Scaler::Quality::Good, 1 });
            reader.convert(got, backGot);
            reader.convert(expected, backExpected);
            int worstBack = 0;
            // Here x counts bytes, four to a pixel; the fourth is skipped because it holds no
            // colour.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < 4 * width; ++x)
                    if (x % 4 != 3)
                        worstBack = std::max(worstBack,
                            std::abs(backGot.data()[y * backGot.bytesPerLine() + x]
                                - backExpected.data()[y * backExpected.bytesPerLine() + x]));
            // Decoding enlarges differences: in BT.709 limited range one level of Y moves blue by
            // about 1.16 and one level of U by about 2.11, so samples one level apart can already
            // end 3.3 apart in blue. The limit of 6 leaves room for that and for rounding.
            EXPECT_LE(worstBack, 6);
        }
    }
}

// libswscale's vector code writes whole blocks of pixels: into caller memory of a width
// that is not a multiple of them nothing may land past the last row (a QImage's buffer
// ends there), and no slice may spoil the start of the next one (1366 x 768 recordings
// lost six pixels of every slice's first row); the picture must be the one a single
// thread makes.
// Converting only the part of a picture that changed, into the conversion of the
// picture before, gives the conversion of the whole changed picture: rectangles at odd
// and even places, one pixel, at every edge, across vector widths, on even and odd
// sizes, with each instruction choice.
TEST(MediaTools, APartConvertedIntoTheEarlierPictureGivesTheWholeConversion)
{
    // The seed selects one of two unrelated pictures, 1 for the earlier and 2 for the changed one.
    // As 60491 is 251 * 241, each channel takes its value from what the channels before it left of
    // the hash.
    const auto noise = [](int x, int y, int seed) {
        const unsigned h = unsigned(x * 73856093) ^ unsigned(y * 19349663) ^ unsigned(seed * 83492791);
        return qRgb(int(h % 251), int((h / 251) % 241), int((h / 60491) % 239));
    };
    // Flattens the visible samples of the three planes into one vector, without row padding, so
    // that two frames compare with ==. Chroma sizes round up: 75 x 31 has 38 x 16 chroma samples.
    const auto planesOf = [](const Frame &frame) {
        std::vector<uchar> bytes;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? frame.size().height() : (frame.size().height() + 1) / 2;
            const int width = plane == 0 ? frame.size().width() : (frame.size().width() + 1) / 2;
            for (int y = 0; y < rows; ++y)
                bytes.insert(bytes.end(), frame.data(plane) + y * frame.bytesPerLine(plane),
                    frame.data(plane) + y * frame.bytesPerLine(plane) + width);
        }
        return bytes;
    };
    for (const QSize size : { QSize(96, 40), QSize(75, 31) }) {
        // The pixel at 37,13 shares its chroma sample with columns 36 to 37 and rows 12 to 13, so
        // three of those four pixels lie outside the rectangle. The last rectangle leaves three
        // columns on the left, two on the right, two rows above and one below unchanged.
        const QRect rects[] = { QRect(0, 0, 1, 1), QRect(37, 13, 1, 1), QRect(10, 11, 40, 7), QRect(11, 10, 33, 6),
            QRect(size.width() - 1, size.height() - 1, 1, 1), QRect(size.width() - 35, 0, 35, 3),
            QRect(0, size.height() - 5, 5, 5), QRect(3, 2, size.width() - 5, size.height() - 3) };
        for (const VectorCode code : { VectorCode::best, VectorCode::sse2, VectorCode::plain }) {
            for (const QRect &rect : rects) {
                SCOPED_TRACE(testing::Message()
                    << size.width() << "x" << size.height() << " at " << rect.x() << "," << rect.y() << " "
                    << rect.width() << "x" << rect.height() << " code " << int(code));
                QImage image(size, QImage::Format_RGB32);
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x)
                        image.setPixel(x, y, noise(x, y, 1));
                Frame part = Frame::video(size, PixelFormat::Yuv420p);
                convertBgraToYuv420p(image.constBits(), int(image.bytesPerLine()), size, part, code);
                // QRect's right() and bottom() name the last pixel inside, hence <=. Pixels
                // outside must stay as they were, or the partial conversion would miss a change.
                for (int y = rect.top(); y <= rect.bottom(); ++y)
                    for (int x = rect.left(); x <= rect.right(); ++x)
                        image.setPixel(x, y, noise(x, y, 2));
                // The pointer and size still describe the whole picture, with the rectangle given
                // apart, since chroma at the rectangle's border depends on unchanged pixels beside
                // it.
                convertBgraToYuv420p(image.constBits(), int(image.bytesPerLine()), size, rect, part, code);
                Frame whole = Frame::video(size, PixelFormat::Yuv420p);
                convertBgraToYuv420p(image.constBits(), int(image.bytesPerLine()), size, whole, code);
                EXPECT_EQ(planesOf(part), planesOf(whole));
            }
        }
    }
}

TEST(MediaTools, ScalerWritesNothingPastCallerMemory)
{
    constexpr size_t kGuard = 256;
    constexpr uchar kFill = 0xa5;
    // The widths lie around multiples of 16, such as 15, 17 and 33; 1366 = 85 * 16 + 6 leaves six
    // pixels over.
    const QSize sizes[]
        = { QSize(15, 4), QSize(17, 8), QSize(33, 2), QSize(100, 6), QSize(1366, 768), QSize(1912, 64), QSize(64, 4) };
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7 % 256, y * 40 % 256, (x + y) * 3 % 256));
        Frame yuv = Frame::video(size, PixelFormat::Yuv420p);
        Scaler(Scaler::Options { Scaler::Quality::Fast, 1 })
            .convert(picture.constBits(), int(picture.bytesPerLine()), size, PixelFormat::Bgra, yuv);
        // The reference goes into a Frame's own buffer with spelled-out options. The conversion
        // under test uses a default Scaler and has to give the same bytes, the fourth of each
        // pixel included.
        Frame reference = Frame::video(size, PixelFormat::Bgra);
        Scaler(Scaler::Options { Scaler::Quality::Good, 1 }).convert(yuv, reference);

        // Rows are packed without padding, so a row written too long lands on the start of the
        // next one, and after the last row in the guard bytes.
        const int bytesPerLine = size.width() * 4;
        const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
        std::vector<uchar> memory(bytes + kGuard, kFill);
        Scaler().convert(yuv, memory.data(), bytesPerLine, size, PixelFormat::Bgra);
        EXPECT_TRUE(std::all_of(memory.begin() + qsizetype(bytes), memory.end(), [](uchar b) { return b == kFill; }))
            << "written past the picture";
        for (int y = 0; y < size.height(); ++y)
            EXPECT_EQ(std::memcmp(memory.data() + y * bytesPerLine, reference.data() + y * reference.bytesPerLine(),
                          size_t(bytesPerLine)),
                0)
                << "row " << y;

        // Caller memory to caller memory (a region of one picture scaled into another).
        std::fill(memory.begin(), memory.end(), kFill);
        // A source of twice the size makes the call scale and not just copy. Only the guard,
        // refilled above, is checked, as there is no reference for the scaled pixels.
        const QImage larger = picture.scaled(size * 2);
        Scaler().convert(larger.constBits(), int(larger.bytesPerLine()), larger.size(), PixelFormat::Bgra,
            memory.data(), bytesPerLine, size, PixelFormat::Bgra);
        EXPECT_TRUE(std::all_of(memory.begin() + qsizetype(bytes), memory.end(), [](uchar b) { return b == kFill; }))
            << "written past the scaled picture";
    }
}

// Pushes one second of a 440 Hz tone and pulls it at another rate, format and channel count.
// flush() has to follow the last push and precede the count, because the rate filter holds samples
// back until then.
TEST(MediaTools, ResamplerChangesRateAndLayoutKeepingTheLevel)
{
    Resampler resampler(
        AudioFormat { 44100, 1, SampleFormat::S16 }, AudioFormat { 48000, 2, SampleFormat::FloatPlanar });
    std::vector<qint16> input(44100);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = qint16(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 44100));
    const uchar *plane = reinterpret_cast<const uchar *>(input.data());
    resampler.push(&plane, int(input.size()));
    resampler.flush();
    EXPECT_NEAR(resampler.available(), 48000, 2);
    Frame block;
    ASSERT_TRUE(resampler.pull(block, 1024));
    EXPECT_EQ(block.sampleCount(), 1024);
    EXPECT_EQ(block.audioFormat(), (AudioFormat { 48000, 2, SampleFormat::FloatPlanar }));
    double peak = 0;
    // The last argument lets a short block through at the end: 48000 samples are 46 blocks of 1024
    // and 896 more. Otherwise available() would not come down to 0.
    while (resampler.pull(block, 1024, true)) {
        const auto *left = reinterpret_cast<const float *>(block.data(0));
        const auto *right = reinterpret_cast<const float *>(block.data(1));
        for (int i = 0; i < block.sampleCount(); ++i) {
            peak = std::max(peak, double(std::abs(left[i])));
            EXPECT_FLOAT_EQ(left[i], right[i]);
        }
    }
    // S16 full scale is 32768, so the peak is 8000 / 32768 = 0.244. Going to stereo with 3 dB less
    // on each side would give about 0.173 and fail.
    EXPECT_NEAR(peak, 8000.0 / 32768, 0.01);
    EXPECT_EQ(resampler.available(), 0);
    EXPECT_THROW(Resampler(AudioFormat { 0, 1, SampleFormat::S16 }, AudioFormat {}), MediaError);
}

// The input names have to match the [a] and [b] labels in the graph text, while push, pushEnd and
// pull address inputs and outputs by index.
TEST(MediaTools, FilterGraphMixesTwoInputs)
{
    FilterGraph::Input a;
    a.name = QStringLiteral("a");
    a.kind = MediaKind::Audio;
    a.audioFormat = AudioFormat { 48000, 1, SampleFormat::Float };
    a.timeBase = { 1, 48000 };
    FilterGraph::Input b = a;
    b.name = QStringLiteral("b");
    FilterGraph::Output out;
    out.kind = MediaKind::Audio;
    out.audioFormat = AudioFormat { 48000, 1, SampleFormat::Float };
    // With normalize=0 amix adds its inputs as they are, 0.25 + 0.5 = 0.75; its default scaling
    // would give 0.375.
    FilterGraph graph(QStringLiteral("[a][b]amix=inputs=2:normalize=0[out]"), { a, b }, { out });

    for (int input = 0; input < 2; ++input) {
        Frame frame = Frame::audio(4800, a.audioFormat);
        auto *samples = reinterpret_cast<float *>(frame.data(0));
        for (int i = 0; i < 4800; ++i)
            samples[i] = input == 0 ? 0.25f : 0.5f;
        frame.setPts(0);
        frame.setTimeBase({ 1, 48000 });
        // Each input is closed after its only frame. Without the end marks the mixer could go on
        // waiting for audio, and the graph would not report its end.
        graph.push(input, frame);
        graph.pushEnd(input);
    }
    Frame mixed;
    int total = 0;
    while (graph.pull(0, mixed)) {
        const auto *samples = reinterpret_cast<const float *>(mixed.data(0));
        for (int i = 0; i < mixed.sampleCount(); ++i)
            EXPECT_NEAR(samples[i], 0.75f, 1e-4);
        total += mixed.sampleCount();
    }
    EXPECT_EQ(total, 4800);
    EXPECT_TRUE(graph.isEnded(0));
    EXPECT_THROW(FilterGraph(QStringLiteral("nosuchfilter"), { a }, { out }), MediaError);
}
