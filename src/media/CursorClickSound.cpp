/*
 * Builds a short decaying tone in memory as a float WAVE file and keeps a copy in the cache folder
 * for reuse. A request compares the cached file's size and header with what would be written now;
 * on a mismatch the whole file is generated, written under a pending name and moved into place.
 * The same header builder serves the writing and the check, so a changed rate or frame count
 * retires old copies by itself. The samples are not compared: a change of tone, decay or gain
 * alone leaves an existing file in use.
 */
#include "media/CursorClickSound.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QUuid>

#include <bit>
#include <cmath>
#include <numbers>

namespace ombrix::media {

namespace {

constexpr double kToneHz = 1500;
constexpr double kDecayPerSecond = 200;
constexpr float kGain = 0.3f;

constexpr quint16 kWaveFormatIeeeFloat = 3;
constexpr quint16 kChannels = 1;
constexpr quint16 kBitsPerSample = 32;
constexpr quint16 kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr quint32 kDataBytes = quint32(kCursorClickFrameCount) * kBlockAlign;
// "fmt " of a non-PCM format carries the extension size (0); such a format also
// has a "fact" chunk with the frame count.
constexpr quint32 kFormatChunkBytes = 18;
constexpr quint32 kFactChunkBytes = 4;
// RIFF and WAVE tags with the size take 12 bytes, "fmt " 26, "fact" 12 and the "data" header 8: 58
// bytes. With 1323 * 4 = 5292 bytes of samples the file has 5350.
constexpr qsizetype kHeaderBytes = 12 + (8 + kFormatChunkBytes) + (8 + kFactChunkBytes) + 8;
constexpr qsizetype kFileBytes = kHeaderBytes + kDataBytes;

void append16(QByteArray &out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void append32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

QByteArray waveHeader()
{
    QByteArray out;
    out.reserve(kHeaderBytes);
    out.append("RIFF");
    // The RIFF size leaves out its own tag and size field: 5350 - 8 = 5342.
    append32(out, quint32(kFileBytes - 8));
    out.append("WAVE");
    out.append("fmt ");
    append32(out, kFormatChunkBytes);
    append16(out, kWaveFormatIeeeFloat);
    append16(out, kChannels);
    append32(out, quint32(kCursorClickSampleRate));
    // Bytes per second: 44100 * 4 = 176400.
    append32(out, quint32(kCursorClickSampleRate) * kBlockAlign);
    append16(out, kBlockAlign);
    append16(out, kBitsPerSample);
    append16(out, 0);
    out.append("fact");
    append32(out, kFactChunkBytes);
    append32(out, quint32(kCursorClickFrameCount));
    out.append("data");
    append32(out, kDataBytes);
    return out;
}

// Whether the file at `path` is the sound this build makes: its size and every byte
// before the samples.
bool isCursorClickSoundFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() != kFileBytes || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(kHeaderBytes) == waveHeader();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // NewOnly refuses a name that already exists, so no other writer's pending file is
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // Short writes, a failed flush and an error left by closing count alike as failure.
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

std::vector<float> cursorClickSoundSamples()
{
    std::vector<float> samples(kCursorClickFrameCount);
    for (int n = 0; n < kCursorClickFrameCount; ++n) {
        const double t = double(n) / kCursorClickSampleRate;
        // Narrowed to float before the gain is applied, which keeps the last product in single
        // precision. At the last frame the decay factor is about 0.0025, so the click ends without
        // an audible step.
        const auto envelope
            = static_cast<float>(std::sin(2 * std::numbers::pi * kToneHz * t) * std::exp(-kDecayPerSecond * t));
        samples[size_t(n)] = envelope * kGain;
    }
    return samples;
}

QByteArray cursorClickSoundFile()
{
    QByteArray out = waveHeader();
    out.reserve(kFileBytes);
    // The float's bits pass through the integer writer, which gives little-endian samples on any
    // host.
    for (const float sample : cursorClickSoundSamples())
        append32(out, std::bit_cast<quint32>(sample));
    return out;
}

QString cursorClickSoundPath()
{
    QString base = Paths::caches();
    if (base.isEmpty())
        base = Paths::privateTemporaryFolder();
    return base + QStringLiteral("/Ombrix/Sounds/") + QLatin1String(kCursorClickFileName);
}

std::optional<QUrl> cursorClickSoundURL()
{
    const QString path = cursorClickSoundPath();
    if (isCursorClickSoundFile(path))
        return QUrl::fromLocalFile(path);

    const QString folder = QFileInfo(path).path();
    QDir().mkpath(folder); // a failure shows in the write below
    const QString pending = folder + QStringLiteral("/ombrix-cursor-click-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".pending");
    if (!writeFile(pending, cursorClickSoundFile()) || !files::replaceFile(pending, path)) {
        // Reached when the write or the move failed; a partly written pending file must not pile
        // up in the cache.
        QFile::remove(pending);
        return std::nullopt;
    }
    return QUrl::fromLocalFile(path);
}

} // namespace ombrix::media
