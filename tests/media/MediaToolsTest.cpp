// The small converters: colour conversion, resampling, filter graphs.
#include "media/Encoder.h"
#include "media/FilterGraph.h"
#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/Resampler.h"
#include "media/Scaler.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::media;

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
        const QColor got = back.pixelColor(20, 10);
        EXPECT_NEAR(got.red(), colour.red(), 3) << colour.name().toStdString();
        EXPECT_NEAR(got.green(), colour.green(), 3) << colour.name().toStdString();
        EXPECT_NEAR(got.blue(), colour.blue(), 3) << colour.name().toStdString();
    }
}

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
    while (resampler.pull(block, 1024, true)) {
        const auto *left = reinterpret_cast<const float *>(block.data(0));
        const auto *right = reinterpret_cast<const float *>(block.data(1));
        for (int i = 0; i < block.sampleCount(); ++i) {
            peak = std::max(peak, double(std::abs(left[i])));
            EXPECT_FLOAT_EQ(left[i], right[i]);
        }
    }
    EXPECT_NEAR(peak, 8000.0 / 32768, 0.01);
    EXPECT_EQ(resampler.available(), 0);
    EXPECT_THROW(Resampler(AudioFormat { 0, 1, SampleFormat::S16 }, AudioFormat {}), MediaError);
}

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
    FilterGraph graph(QStringLiteral("[a][b]amix=inputs=2:normalize=0[out]"), { a, b }, { out });

    for (int input = 0; input < 2; ++input) {
        Frame frame = Frame::audio(4800, a.audioFormat);
        auto *samples = reinterpret_cast<float *>(frame.data(0));
        for (int i = 0; i < 4800; ++i)
            samples[i] = input == 0 ? 0.25f : 0.5f;
        frame.setPts(0);
        frame.setTimeBase({ 1, 48000 });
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
