/*
 * Keeps rendered pictures as files in one folder, each found again by a hash of its name. store()
 * writes header, rows and checksum to a pending file, renames it into place and then has trim()
 * delete the oldest entries above the size limit. load() checks each part before it returns a
 * picture, deletes an entry that fails and renews the file time of one that passes, so trimming
 * goes by last use. The header bytes must be built the same way on both sides, since the checksum
 * covers them.
 */
#include "render/compose/DesktopWallpaperStore.h"

#include "foundation/Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utime.h>

namespace ombrix::render {

namespace {

// Exactly eight bytes with no terminator, so sizeof gives the length on disk. load() deletes an
// entry that starts differently, so a new value here retires the pictures already stored.
constexpr char kMagic[8] = { 'O', 'M', 'B', 'R', 'W', 'A', 'L', '1' };
const QString kEntrySuffix = QStringLiteral(".wallpaper");
const QString kPendingMarker = QStringLiteral(".pending-");
// Bounds what load() allocates from numbers read out of a file: 16384 x 16384 at four bytes a
// pixel is 1 GiB.
constexpr int kMaxSide = 16384;
constexpr qint64 kStalePendingSeconds = 3600;

// The sides, format and row length of a stored picture, after its name.
struct Layout {
    // Four fields of the same fixed width leave no padding, so the 16 bytes can be written and
    // hashed as they lie in memory, in the machine's byte order.
    qint32 width = 0;
    qint32 height = 0;
    qint32 format = 0;
    qint32 bytesPerLine = 0;
};

// A short read counts as failure, which is how an entry that was cut off is noticed.
bool readAll(QFile &file, void *into, qint64 size)
{
    return file.read(static_cast<char *>(into), size) == size;
}

bool writeAll(QFile &file, const void *from, qint64 size)
{
    return file.write(static_cast<const char *>(from), size) == size;
}

// Everything before the rows: the magic, the name's length and bytes, the layout.
QByteArray headerOf(const QByteArray &name, const Layout &layout)
{
    QByteArray header;
    // The header takes 8 + 4 + name length + 16 bytes, so 78 for a 50-byte name.
    const auto length = quint32(name.size());
    header.append(kMagic, sizeof kMagic);
    header.append(reinterpret_cast<const char *>(&length), sizeof length);
    header.append(name);
    header.append(reinterpret_cast<const char *>(&layout), sizeof layout);
    return header;
}

// Hashes header and rows as one stream without joining them in a buffer. The canonical form has a
// fixed byte order, so the 16 bytes can be compared directly.
std::array<char, 16> checksumOf(const QByteArray &header, const uchar *rows, std::size_t size)
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, header.constData(), std::size_t(header.size()));
    XXH3_128bits_update(&state, rows, size);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
    std::array<char, 16> out {};
    std::memcpy(out.data(), canonical.digest, out.size());
    return out;
}

// These formats use four bytes a pixel and no colour table, so rows have no padding and the pixel
// block alone restores the picture.
bool acceptedFormat(qint32 format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied
        || format == QImage::Format_ARGB32;
}

// A null time means now. A failure is ignored: the entry merely looks older to trim().
void touch(const QString &path)
{
    ::utime(QFile::encodeName(path).constData(), nullptr);
}

} // namespace

DesktopWallpaperStore::DesktopWallpaperStore(QString folder, std::int64_t limitBytes)
    : m_folder(std::move(folder))
    , m_limitBytes(limitBytes)
{
}

// The hash gives a file name of fixed length without separators, whatever bytes the name holds.
QString DesktopWallpaperStore::entryPath(const QByteArray &name) const
{
    return m_folder + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex()) + kEntrySuffix;
}

std::optional<QImage> DesktopWallpaperStore::load(const QByteArray &name, qreal pixelRatio) const
{
    const QString path = entryPath(name);
    QFile file(path);
    // A missing entry is the ordinary miss, so nothing is deleted here. Unbuffered, the rows go
    // straight into the image.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const auto damaged = [&]() -> std::optional<QImage> {
        file.close();
        QFile::remove(path);
        return std::nullopt;
    };
    char magic[sizeof kMagic];
    quint32 length = 0;
    // The length must match the wanted name before it sizes a buffer, so a damaged length cannot
    // cause a huge allocation.
    if (!readAll(file, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0
        || !readAll(file, &length, sizeof length) || length != quint32(name.size()))
        return damaged();
    QByteArray storedName(qsizetype(length), Qt::Uninitialized);
    Layout layout;
    if (!readAll(file, storedName.data(), length) || storedName != name || !readAll(file, &layout, sizeof layout))
        return damaged();
    if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxSide || layout.height > kMaxSide
        || !acceptedFormat(layout.format))
        return damaged();
    const QByteArray header = headerOf(name, layout);
    // Widened before multiplying, because a damaged row length could overflow 32 bits. For 1920 x
    // 1080 this is 7680 x 1080 = 8,294,400 bytes; the file must hold exactly that plus the header
    // and the 16-byte checksum.
    const qint64 rowBytes = qint64(layout.bytesPerLine) * layout.height;
    if (layout.bytesPerLine <= 0 || file.size() != header.size() + rowBytes + 16)
        return damaged();
    QImage image(layout.width, layout.height, QImage::Format(layout.format));
    // The rows are read as one block, which is right only if Qt chose the same row length as the
    // stored one.
    if (image.isNull() || image.bytesPerLine() != layout.bytesPerLine || image.sizeInBytes() != rowBytes)
        return damaged();
    std::array<char, 16> stored {};
    if (!readAll(file, image.bits(), rowBytes) || !readAll(file, stored.data(), qint64(stored.size())))
        return damaged();
    if (checksumOf(header, image.constBits(), std::size_t(rowBytes)) != stored)
        return damaged();
    touch(path);
    // The ratio is not in the file; it comes from the caller and leaves the pixels as they are.
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

bool DesktopWallpaperStore::store(const QByteArray &name, const QImage &image) const
{
    if (image.isNull() || !acceptedFormat(image.format()) || !Paths::ensurePrivateFolder(m_folder))
        return false;
    const Layout layout { image.width(), image.height(), qint32(image.format()), qint32(image.bytesPerLine()) };
    const QByteArray header = headerOf(name, layout);
    const auto rowBytes = std::size_t(image.sizeInBytes());
    const std::array<char, 16> checksum = checksumOf(header, image.constBits(), rowBytes);
    const QString path = entryPath(name);
    // A unique name keeps concurrent writers apart. It lies in the same folder, so the rename
    // replaces the entry in one step and a reader never opens a half-written one.
    const QString pending = path + kPendingMarker + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(pending);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const bool written = writeAll(file, header.constData(), header.size())
        && writeAll(file, image.constBits(), qint64(rowBytes))
        && writeAll(file, checksum.data(), qint64(checksum.size()));
    file.close();
    if (!written || file.error() != QFileDevice::NoError
        || ::rename(QFile::encodeName(pending).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(pending);
        return false;
    }
    trim(path);
    return true;
}

// Files that are neither pending nor entries are left alone and not counted. A pending file is
// spared for an hour, as another process may still be writing it.
void DesktopWallpaperStore::trim(const QString &kept) const
{
    const QFileInfoList files = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QFileInfoList entries;
    std::int64_t total = 0;
    for (const QFileInfo &file : files) {
        if (file.fileName().contains(kPendingMarker)) {
            // Left by a process that ended while storing.
            if (file.lastModified().secsTo(now) > kStalePendingSeconds)
                QFile::remove(file.absoluteFilePath());
        } else if (file.fileName().endsWith(kEntrySuffix)) {
            entries.append(file);
            total += file.size();
        }
    }
    std::sort(entries.begin(), entries.end(),
        [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    // Oldest first: with a limit of 100 MB and entries of 40, 40 and 30 MB, removing the first
    // leaves 70 and ends the loop.
    for (const QFileInfo &entry : entries) {
        if (total <= m_limitBytes)
            break;
        // The picture just stored stays even if it alone exceeds the limit, so the folder can end
        // up above it.
        if (entry.absoluteFilePath() == QFileInfo(kept).absoluteFilePath())
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            total -= entry.size();
    }
}

} // namespace ombrix::render
