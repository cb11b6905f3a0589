#pragma once

#include "render/ExportPresets.h"
#include "render/FileHashIndex.h"
#include "render/SceneRenderSnapshot.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ombrix::exporting {

// Finished exports kept for reuse: an unchanged take exported again with the same
// kind, settings and profile is copied from here instead of rendered.
//
// An entry is the file "<key>.mp4" (".gif" for GIFs), its companion
// "<key>.kova.json" (MP4 only) and, written last, "<key>.manifest.json" with the size,
// SHA-256 and modification time of each. Pieces are written under "<key>.pending-<UUID>.<ext>" and
// renamed into place, so a half-written piece is never seen. An entry without a
// manifest, or with a missing, empty or mismatching piece, is a miss and is removed.
//
// The key is the lowercase hex SHA-256 of a compact, sorted-key JSON record of the
// schema and application version, the kind, the profile, the settings, the
// snapshot (ids and labels left out) and the fingerprint of every file the snapshot
// names. A non-finite number makes the lookup throw: the export then goes uncached.
//
// Bounded: after each store the least recently used entries (by last store or hit)
// are removed until the folder holds at most the limit; the entry just stored stays.
//
// Thread-safe: operations on entries run one at a time; file hashing and the copies a
// store makes run outside that lock. Blocking: call from a worker thread.
class ExportRenderCache {
public:
    static constexpr std::int64_t kDefaultLimitBytes = 4LL * 1024 * 1024 * 1024;
    static constexpr int kSchema = 1;

    struct Lookup {
        QString key;
        QString outputPath;
        QString sidecarPath;

        friend bool operator==(const Lookup &, const Lookup &) = default;
    };

    explicit ExportRenderCache(QString folder, std::int64_t limitBytes = kDefaultLimitBytes);
    // Waits for the stores storeAfterHandOver() queued.
    ~ExportRenderCache();
    ExportRenderCache(const ExportRenderCache &) = delete;
    ExportRenderCache &operator=(const ExportRenderCache &) = delete;

    // The one cache every export uses, in defaultFolder().
    static ExportRenderCache &shared();
    // The user's cache folder + "Ombrix/ExportCache".
    static QString defaultFolder();

    QString folder() const { return m_folder; }

    // The key and entry paths of an export. Creates the folder (0700) and
    // fingerprints the snapshot's files; throws when either fails or the record holds
    // a number that is not finite. Says nothing of whether the entry exists.
    Lookup lookup(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportSettings &settings,
        const ExportProfile &profile);

    // On a hit, a copy of the entry in `temporaryFolder` named
    // "Ombrix-<kind>-cached-<UUID>.<ext>" with its companion beside it; nothing on a
    // miss (a damaged entry is removed). A piece whose size and modification time are
    // still those the manifest recorded, under a manifest written after it, is copied
    // as it is (in the kernel where it can be); any other is checked against the
    // manifest's digest while it is copied. Throws when a copy cannot be written.
    std::optional<QString> materialize(const Lookup &lookup, ExportKind kind, const QString &temporaryFolder);

    // Copies `file` (and its companion, when one lies beside it) into the entry,
    // replacing an older one, then trims the cache to its limit. Throws on a failed
    // copy, rename or manifest write; the entry is then absent, never half written.
    void store(const QString &file, const Lookup &lookup);

    // The store above made after the caller has handed the file over: `file` and its
    // companion are opened now, so that they are read whole even once moved or removed,
    // and copied, hashed and put in place on a thread of the process that outlives the
    // export. materialize() of the same key waits for it. Nothing is stored (the entry
    // is absent, never half written) when a piece's size or modification time changed
    // since it was opened, when `stop` is requested before the entry is complete, or
    // when the store fails (logged). Throws when `file` cannot be opened.
    void storeAfterHandOver(const QString &file, const Lookup &lookup, std::stop_token stop = {});
    // Waits until every store queued through storeAfterHandOver() has ended.
    void waitForStores();

    // The bytes lookup() hashes: json::encode(keyRecord(...)), written directly.
    QByteArray keyBytes(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportSettings &settings,
        const ExportProfile &profile);
    // The canonical record of an export before hashing (what lookup() keys).
    QJsonObject keyRecord(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportSettings &settings,
        const ExportProfile &profile);

private:
    struct Piece;
    void storePieces(Piece &output, Piece *sidecar, const Lookup &lookup, const std::stop_token &stop);
    void waitForStore(const QString &key);
    void removeEntryLocked(const QString &key);
    void trimLocked(const QString &keptKey);
    QString entryPath(const QString &key, const QString &suffix) const;

    QString m_folder;
    std::int64_t m_limitBytes;
    FileHashIndex m_hashes;
    QMutex m_mutex;
    // Keys of the stores queued and not yet ended.
    std::mutex m_queuedMutex;
    std::condition_variable m_queuedChanged;
    QHash<QString, int> m_queued;
};

} // namespace ombrix::exporting
