#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace ombrix::render {

// Drawn wallpapers kept on disk between processes, so that an export drawn again (a
// re-export after an edit) reads the picture back in a few milliseconds instead of
// drawing it for a tenth of a second ahead of its first frame.
//
// An entry is the file "<SHA-256 of its name>.wallpaper": a header with the whole name
// (the bytes of everything that decides the pixels, given by the caller), the picture's
// sides, format and row length, then its rows, then an XXH3-128 checksum of all that.
// A file cut short, changed, of another name or another layout is removed and
// nothing is read from it, so a damaged entry is drawn again, never shown. Entries are
// written under "<file>.pending-<UUID>" and renamed into place.
//
// Bounded: after each store the least recently used entries (by store or read) are
// removed until the folder holds at most the limit; the entry just stored stays.
//
// Thread safe; blocking (call from a worker thread); never throws.
class DesktopWallpaperStore {
public:
    // Some twenty 1080p pictures, or five at 4K.
    static constexpr std::int64_t kDefaultLimitBytes = 192LL * 1024 * 1024;

    explicit DesktopWallpaperStore(QString folder, std::int64_t limitBytes = kDefaultLimitBytes);

    QString folder() const { return m_folder; }
    // The file of an entry's name.
    QString entryPath(const QByteArray &name) const;

    // The picture stored under `name` (its device pixel ratio `pixelRatio`), marked as
    // used; nothing when there is none or it is damaged (then removed).
    std::optional<QImage> load(const QByteArray &name, qreal pixelRatio = 1) const;
    // Keeps `image` under `name` (replacing an older entry), then trims the folder to its
    // limit. False when it could not be written; the folder then holds no part of it.
    bool store(const QByteArray &name, const QImage &image) const;

private:
    void trim(const QString &kept) const;

    QString m_folder;
    std::int64_t m_limitBytes;
};

} // namespace ombrix::render
