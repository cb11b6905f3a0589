/*
 * Pins down the generated click sound at each stage: the raw samples, the WAV bytes wrapped around
 * them, the copy kept in the caches folder, and what AudioReader decodes from that copy. The file
 * tests each create a TempHome before asking for the URL, and the sound is then expected under
 * that home's cache path. A stored file is reused only when it is intact; otherwise it is written
 * again.
 */
#include "media/CursorClickSound.h"
#include "media/AudioReader.h"

#include "TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ombrix;

namespace {

QString soundPath(const test::TempHome &home)
{
    return home.cacheHome() + QStringLiteral("/Ombrix/Sounds/cursor-click.wav");
}

// A file that cannot be opened reads as empty, which never equals the expected sound, so a missing
// file fails the comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the folders on the way, since a test may plant a file before the sound was ever made. A
// failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 le16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// ReadWrite keeps the content, where WriteOnly alone would truncate it. The file must be open for
// its time to be set.
void backdate(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
}

} // namespace

TEST(CursorClickSound, SamplesAreADecayingSineTone)
{
    const std::vector<float> samples = media::cursorClickSoundSamples();
    // 1323 samples are 0.03 s at 44100 Hz.
    ASSERT_EQ(samples.size(), 1323u);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_NEAR(samples[1], 0.06334, 1e-5);
    EXPECT_NEAR(samples[7], 0.28981, 1e-5);
    EXPECT_NEAR(samples[1320], -0.000450863, 1e-9);
    EXPECT_NEAR(samples[1321], -0.000311065, 1e-9);
    EXPECT_NEAR(samples[1322], -0.000158433, 1e-9);
    // Compares magnitudes, so a negative peak would count as well.
    const auto loudest
        = std::max_element(samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_EQ(loudest - samples.begin(), 7);
}

TEST(CursorClickSound, FileIsAMonoFloatWave)
{
    const QByteArray file = media::cursorClickSoundFile();
    // A 58-byte header and 1323 x 4 = 5292 bytes of samples. The RIFF size leaves out its own
    // first 8 bytes, hence 5342.
    ASSERT_EQ(file.size(), 5350);
    EXPECT_EQ(file.left(4), "RIFF");
    EXPECT_EQ(le32(file, 4), 5342u);
    EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
    // An 18-byte format chunk starting at 20 ends at 38, which fixes the offsets of "fact" and
    // "data" below.
    EXPECT_EQ(le32(file, 16), 18u);
    EXPECT_EQ(le16(file, 20), 3); // IEEE float
    EXPECT_EQ(le16(file, 22), 1); // mono
    EXPECT_EQ(le32(file, 24), 44100u);
    EXPECT_EQ(le32(file, 28), 44100u * 4);
    EXPECT_EQ(le16(file, 32), 4);
    EXPECT_EQ(le16(file, 34), 32);
    EXPECT_EQ(file.mid(38, 4), "fact");
    EXPECT_EQ(le32(file, 46), 1323u);
    EXPECT_EQ(file.mid(50, 4), "data");
    EXPECT_EQ(le32(file, 54), 1323u * 4);
    const std::vector<float> samples = media::cursorClickSoundSamples();
    for (size_t n : { size_t(1), size_t(7), size_t(1322) }) {
        // Read as a little-endian integer and then copied bit for bit into a float, so the check
        // holds whatever the host's byte order.
        const quint32 bits = le32(file, 58 + qsizetype(n) * 4);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_EQ(value, samples[n]) << "n = " << n;
    }
}

TEST(CursorClickSound, MadeOnceInTheCachesFolderAndReused)
{
    const test::TempHome home;
    const std::optional<QUrl> url = media::cursorClickSoundURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toLocalFile(), soundPath(home));
    EXPECT_EQ(readAll(soundPath(home)), media::cursorClickSoundFile());

    // An old date makes a rewrite visible; two writes in quick succession could otherwise carry
    // the same time.
    backdate(soundPath(home));
    const QDateTime before = QFileInfo(soundPath(home)).lastModified();
    EXPECT_EQ(media::cursorClickSoundURL(), url);
    EXPECT_EQ(QFileInfo(soundPath(home)).lastModified(), before); // not written again
    // Nothing but the sound is left in its folder.
    EXPECT_EQ(QDir(QFileInfo(soundPath(home)).path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("cursor-click.wav") });
}

TEST(CursorClickSound, DamagedFilesAreMadeAgain)
{
    const test::TempHome home;
    const QByteArray good = media::cursorClickSoundFile();
    QByteArray foreignHeader = good;
    foreignHeader[3] = 'X'; // "RIFX": big-endian, not ours
    // In turn: empty, cut off after a sound header, wrong in one header byte, and right in each
    // byte but 4 too long. The last one is caught only by checking the length.
    const QByteArray damaged[] = { QByteArray(), good.left(100), foreignHeader, good + QByteArray(4, '\0') };
    for (const QByteArray &bytes : damaged) {
        writeFile(soundPath(home), bytes);
        ASSERT_TRUE(media::cursorClickSoundURL()) << bytes.size();
        EXPECT_EQ(readAll(soundPath(home)), good) << bytes.size();
    }
}

TEST(CursorClickSound, NothingWhenTheCachesFolderCannotBeWritten)
{
    const test::TempHome home;
    // A file in the folder's place makes creating the folder fail even for a user whom permissions
    // would not stop.
    writeFile(home.cacheHome() + QStringLiteral("/Ombrix"), "a file where the folder should be");
    EXPECT_EQ(media::cursorClickSoundURL(), std::nullopt);
}

TEST(MediaCursorClickSound, DecodesToTheSamples)
{
    const test::TempHome home;
    const std::optional<QUrl> url = media::cursorClickSoundURL();
    ASSERT_TRUE(url);
    // Asks for the rate, channel count and sample type the file already has, so no conversion is
    // needed and the floats can be compared exactly.
    media::AudioReader reader(url->toLocalFile(), { 44100, 1, media::SampleFormat::Float });
    EXPECT_EQ(reader.sourceFormat().sampleRate, 44100);
    EXPECT_EQ(reader.sourceFormat().channels, 1);
    const std::vector<float> decoded = reader.readAllFloat();
    EXPECT_EQ(decoded, media::cursorClickSoundSamples());
}
