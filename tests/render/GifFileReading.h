#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QString>

#include <optional>

namespace ombrix::render::test {

// What a GIF file says, read block by block: each frame's delay (hundredths of a
// second) and the loop count of its application extension (0: forever; none
// without the extension).
struct GifFileFacts {
    QList<int> delays;
    std::optional<int> loopCount;
    bool valid = false;
};

inline GifFileFacts readGifFacts(const QString &path)
{
    GifFileFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    const QByteArray b = file.readAll();
    const auto byte = [&](qsizetype i) { return i < b.size() ? int(uchar(b[i])) : -1; };
    if (!b.startsWith("GIF89a") && !b.startsWith("GIF87a"))
        return facts;
    qsizetype i = 13;
    if (byte(10) & 0x80)
        i += 3 * (1 << ((byte(10) & 7) + 1));
    const auto skipSubBlocks = [&] {
        while (i < b.size() && byte(i) > 0)
            i += byte(i) + 1;
        ++i;
    };
    while (i < b.size()) {
        const int kind = byte(i);
        if (kind == 0x3B) {
            facts.valid = true;
            break;
        }
        if (kind == 0x21) {
            const int label = byte(i + 1);
            if (label == 0xF9 && byte(i + 2) == 4)
                facts.delays.append(byte(i + 4) | (byte(i + 5) << 8));
            if (label == 0xFF && b.mid(i + 3, 11) == "NETSCAPE2.0" && byte(i + 14) == 3 && byte(i + 15) == 1)
                facts.loopCount = byte(i + 16) | (byte(i + 17) << 8);
            i += 2;
            skipSubBlocks();
        } else if (kind == 0x2C) {
            const int packed = byte(i + 9);
            i += 10;
            if (packed & 0x80)
                i += 3 * (1 << ((packed & 7) + 1));
            ++i; // LZW minimum code size
            skipSubBlocks();
        } else {
            break;
        }
    }
    return facts;
}

// The frames of a GIF as shown, one after another.
inline QList<QImage> readGifFrames(const QString &path)
{
    QList<QImage> frames;
    QImageReader reader(path, "gif");
    QImage frame;
    while (reader.read(&frame))
        frames.append(frame.convertToFormat(QImage::Format_RGB32));
    return frames;
}

} // namespace ombrix::render::test
