// Voice polish on a recorded speech file.
#include "foundation/Paths.h"
#include "media/AudioEnhancer.h"
#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"

#include "MediaFixtures.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix;
using namespace ombrix::media;

namespace {

// The packaged recording as a WAVE file, scaled by `gain` and clipped at full scale.
QString speechWav(const QString &path, double gain = 1)
{
    // An empty path means that the recording could not be written, which the tests use to skip
    // themselves.
    return test::writePackagedSpeech(path, gain) ? path : QString();
}

// Decodes to mono floats at one rate, so that two files can be compared sample by sample.
std::vector<float> samplesOf(const QString &path, int rate = 16000)
{
    AudioReader reader(path, AudioFormat { rate, 1, SampleFormat::Float });
    return reader.readAllFloat();
}

} // namespace

TEST(MediaAudioEnhancer, EachPresetReachesItsLoudnessAndKeepsTheFormat)
{
    test::TempHome home;
    const QString input = speechWav(home.path() + QStringLiteral("/speech.wav"));
    if (input.isEmpty())
        GTEST_SKIP() << "the packaged speech recording is not installed";
    // Decoded before the presets run, as the reference for the length check.
    const std::vector<float> original = samplesOf(input);
    for (AudioEnhancer::Preset preset :
        { AudioEnhancer::Preset::natural, AudioEnhancer::Preset::broadcast, AudioEnhancer::Preset::punchy }) {
        SCOPED_TRACE(int(preset));
        const QString out = AudioEnhancer::shared().enhance(input, { preset, 1.0f });
        EXPECT_TRUE(out.endsWith(QLatin1String(".wav")));
        const std::optional<double> loudness = integratedLoudness(out);
        ASSERT_TRUE(loudness);
        // The target depends on the preset, and the measured loudness may miss it by up to 1.5
        // either way.
        EXPECT_NEAR(*loudness, AudioEnhancer::targetLoudness(preset), 1.5);
        const auto info = MediaProbe::probe(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->audioSampleRate, 16000);
        EXPECT_EQ(info->audioChannels, 1);
        // An equal sample count shows that the processing neither trims the speech nor adds a
        // tail, so the result still lines up with its source.
        EXPECT_EQ(samplesOf(out).size(), original.size());
        // The result is a file of its own that the caller has to remove.
        QFile::remove(out);
    }
}

TEST(MediaAudioEnhancer, TheLimiterHoldsAClippedInputAndStrengthZeroIsTheInput)
{
    test::TempHome home;
    // A gain of 20 drives the speech into clipping, which gives the limiter a hard case together
    // with the punchy preset.
    const QString clipped = speechWav(home.path() + QStringLiteral("/clipped.wav"), 20);
    if (clipped.isEmpty())
        GTEST_SKIP() << "the packaged speech recording is not installed";
    const QString out = AudioEnhancer::shared().enhance(clipped, { AudioEnhancer::Preset::punchy, 1.0f });
    float peak = 0;
    for (float v : samplesOf(out))
        peak = std::max(peak, std::fabs(v));
    // -0.9 dB relative to full scale is a peak of about 0.90, so no decoded sample may be larger
    // than that.
    EXPECT_LE(20 * std::log10(peak), -0.9);

    const QString input = speechWav(home.path() + QStringLiteral("/speech.wav"));
    const QString dry = AudioEnhancer::shared().enhance(input, { AudioEnhancer::Preset::broadcast, 0.0f });
    const std::vector<float> a = samplesOf(input);
    const std::vector<float> b = samplesOf(dry);
    // Fatal, since the loop below indexes both vectors by the length of the first.
    ASSERT_EQ(a.size(), b.size());
    double signal = 0, residual = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        signal += double(a[i]) * a[i];
        residual += double(a[i] - b[i]) * (a[i] - b[i]);
    }
    // Compares energies: below -40 dB the difference holds less than 1/10000 of the signal's
    // energy, about 1/100 in amplitude. That leaves room for rounding in the file format, but not
    // for audible processing.
    EXPECT_LT(10 * std::log10(residual / signal), -40);
}

TEST(MediaAudioEnhancer, ABadInputErrsAndLeavesNothing)
{
    test::TempHome home;
    const QString garbage = home.path() + QStringLiteral("/garbage.m4a");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2000, 'q'));
    file.close();
    // The folder is listed before the failing calls and must read the same afterwards, so neither
    // a file that cannot be decoded nor a missing one may leave a partial output behind.
    const QStringList before = QDir(Paths::privateTemporaryFolder()).entryList(QDir::Files);
    EXPECT_THROW(AudioEnhancer::shared().enhance(garbage, {}), MediaError);
    EXPECT_THROW(AudioEnhancer::shared().enhance(home.path() + QStringLiteral("/missing.wav"), {}), MediaError);
    EXPECT_EQ(QDir(Paths::privateTemporaryFolder()).entryList(QDir::Files), before);
}
