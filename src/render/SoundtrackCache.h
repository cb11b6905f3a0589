#pragma once

#include "media/TimelineAudioPlan.h"
#include "render/FileHashIndex.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace ombrix::exporting {

// Soundtracks of exports kept for reuse: the AAC track a native mix made, so that an
// export whose pictures changed but whose sound did not is given the same track by
// packet copy instead of mixing and encoding it again.
//
// An entry is "<key>.m4a" (the mixed file's audio track, packets unchanged: codec
// parameters, time base and the encoder's priming with the edit list that skips it)
// and, written last, "<key>.manifest.json" with the track's size and SHA-256. Both are
// written under "<key>.pending-<UUID>.<ext>" and renamed into place. An entry is
// reused only when its manifest is there and the track's size and digest are those it
// records; anything else is removed and the mix runs.
//
// The key is the lowercase hex SHA-256 of a compact, sorted-key JSON record of the
// schema, the native mix's encoding (its version, encoder settings and library
// versions), the whole audio plan (every source with its role, file, channels, place,
// start in the file, length and gain; the pieces and their speeds; the click sound,
// its gain and times; the length in samples) and the fingerprint of every file the
// plan reads (stat-keyed: a file is hashed again only when its size or modification
// time changed). A non-finite number makes the lookup throw: the mix then runs
// uncached.
//
// Bounded: after each store the least recently used entries (by last store or reuse)
// are removed until the folder holds at most the limit; the entry just stored stays.
//
// Thread-safe: operations on entries run one at a time; file hashing runs outside
// that lock. Blocking: call from a worker thread.
class SoundtrackCache {
public:
    static constexpr std::int64_t kDefaultLimitBytes = 512LL * 1024 * 1024;
    static constexpr int kSchema = 1;

    struct Lookup {
        QString key;
        QString trackPath; // folder + key + ".m4a"
        QString manifestPath;
        friend bool operator==(const Lookup &, const Lookup &) = default;
    };

    explicit SoundtrackCache(QString folder, std::int64_t limitBytes = kDefaultLimitBytes);

    // The one cache every export uses, in defaultFolder().
    static SoundtrackCache &shared();
    // The user's cache folder + "Ombrix/SoundtrackCache"; without one, the same under
    // the private temporary folder.
    static QString defaultFolder();

    QString folder() const { return m_folder; }

    // The canonical record of a plan's soundtrack before hashing (what lookup() keys).
    QJsonObject keyRecord(const media::TimelineAudioPlan &plan);
    // The key and entry paths of a plan's soundtrack. Creates the folder (0700) and
    // fingerprints the plan's files; throws when either fails or the record holds a
    // number that is not finite. Says nothing of whether the entry exists.
    Lookup lookup(const media::TimelineAudioPlan &plan);

    // The entry's track when it is whole (see above), marked as used; nothing
    // otherwise (a damaged entry is removed).
    std::optional<QString> cachedTrack(const Lookup &lookup);
    // Keeps the audio track of `mixedFile` as the entry of the lookup's key, replacing
    // an older one, then trims the cache to its limit. Throws when the track cannot be
    // copied or the entry written; the entry is then absent, never half written.
    void store(const QString &mixedFile, const Lookup &lookup);
    // Removes the entry (a track that turned out unusable).
    void remove(const Lookup &lookup);

private:
    void removeEntryLocked(const QString &key);
    void trimLocked(const QString &keptKey);
    QString entryPath(const QString &key, const QString &suffix) const;

    QString m_folder;
    std::int64_t m_limitBytes;
    FileHashIndex m_hashes;
    QMutex m_mutex;
};

// What mixThroughSoundtrackCache did.
enum class CachedMix {
    nothing, // the plan had nothing to mix or the video no video track: no file
    mixed, // the native mix ran (its track is kept when the cache could store it)
    reused, // the kept track was copied in beside the video
};

// The native mix of `plan` onto `videoPath` at `outputPath` through `cache` (null:
// no cache): a whole kept track of the same plan is muxed with the video by packet
// copy; otherwise the mix runs and its track is kept. A failing cache never fails the
// mix (it is logged); a kept track that cannot be muxed is removed and the mix runs.
// Throws what the native mix throws.
CachedMix mixThroughSoundtrackCache(SoundtrackCache *cache, const QString &videoPath,
    const media::TimelineAudioPlan &plan, const QString &outputPath, std::stop_token stop = {});

} // namespace ombrix::exporting
