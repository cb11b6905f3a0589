#pragma once

#include "media/RecordingJoiner.h"
#include "render/ExportPresets.h"
#include "render/FileHashIndex.h"
#include "render/SceneRenderSnapshot.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ombrix::exporting {

// Rendered stretches of exports kept for reuse: a take of N output frames is cut into
// runs of a fixed number of frames, each keyed by the SHA-256 of a canonical JSON
// record of everything that decides its pixels (the kind, the profile, the run's time
// window and frame count, what the snapshot draws inside that window, the render
// version and the fingerprint of every file the run reads). An edit confined to one
// stretch of the take changes only the keys of the runs it reaches.
//
// Entries are "<key>.mp4" in the folder, stored under "<key>.pending-<UUID>.mp4" (a
// hard link to the rendered file on the same filesystem, else a copy) and renamed over
// the entry, so an entry is never seen half written and a failed store keeps the old
// one. Pending files older than an hour are swept. An entry is reused only when it is
// an MP4 with one H.264 track of exactly the run's frame count whose samples all lie
// in the file; anything else is a miss, rendered again over it.
//
// Bounded: after each store the least recently used entries (by store or reuse) are
// removed until the folder holds at most the limit; the entry just stored stays.
//
// Thread-safe: operations on entries run one at a time; file hashing runs outside that
// lock. Blocking: call from a worker thread.
class SegmentRenderCache {
public:
    static constexpr std::int64_t kDefaultLimitBytes = 4LL * 1024 * 1024 * 1024;
    static constexpr int kSchema = 6;

    struct Segment {
        int index = 0;
        int startFrame = 0;
        int endFrame = 0; // exclusive
        int frameCount() const { return endFrame > startFrame ? endFrame - startFrame : 0; }
        friend bool operator==(const Segment &, const Segment &) = default;
    };

    struct Lookup {
        QString key; // 64 lowercase hexadecimal digits
        QString outputPath; // folder + key + ".mp4"
        Segment segment;
        friend bool operator==(const Lookup &, const Lookup &) = default;
    };

    struct Options {
        std::int64_t limitBytes = kDefaultLimitBytes;
        // Moves the pending file over the entry (rename(2)); tests make it fail.
        std::function<int(const char *from, const char *to)> rename;
    };

    explicit SegmentRenderCache(QString folder);
    SegmentRenderCache(QString folder, Options options);

    // The one cache every export uses, in defaultFolder().
    static SegmentRenderCache &shared();
    // The user's cache folder + "Ombrix/SegmentRenderCache"; without one, the same
    // under the private temporary folder (never the shared system one).
    static QString defaultFolder();

    QString folder() const { return m_folder; }

    // The keys of runs of max(segmentFrames, 1) frames over 0 ..< totalFrames, in
    // order. Creates the folder (0700) and fingerprints each file once; throws when the
    // folder cannot be made, a file cannot be fingerprinted or a record holds a number
    // that is not finite. Empty for totalFrames below 1.
    QList<Lookup> lookup(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
        int totalFrames, int segmentFrames);
    Lookup key(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
        const Segment &segment);
    // The bytes key() hashes: json::encode(payload(...)), written directly.
    QByteArray payloadBytes(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
        const Segment &segment);
    // The record key() hashes, as an object.
    QJsonObject payload(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
        const Segment &segment);

    // The entry when it can be reused (see above), marked as used; nothing otherwise.
    std::optional<QString> cachedFile(const Lookup &lookup);
    // The same with the coding its headers give, read in the same look at the file.
    struct CachedSegment {
        QString path;
        media::VideoCoding coding;
    };
    std::optional<CachedSegment> cachedSegment(const Lookup &lookup);
    // Makes `file` the entry of the lookup's key (the file stays where it was), then
    // trims the cache to its limit. Nothing happens when `file` does not exist. Throws
    // when the folder cannot be made or the file cannot be linked, copied or renamed;
    // an older entry is then kept.
    void store(const QString &file, const Lookup &lookup);

    // The fingerprints of the files a run reads, sorted by role, then path.
    QJsonArray fileReferences(
        const render::SceneRenderSnapshot &snapshot, const QList<model::VideoOverlayClip> &overlays);

    // --- The snapshot's part of one run's record (pure) ------------------------------

    // What the snapshot draws in frames shown from timeline time `windowStart` (the
    // run's first frame) to `lastFrame` (its last frame); `windowEnd` is the run's end.
    struct Window {
        double start = 0;
        double end = 0;
        double lastFrame = 0;
        int fps = 30;
    };
    static QJsonObject snapshotPayload(
        const render::SceneRenderSnapshot &snapshot, const QList<model::VideoOverlayClip> &overlays, Window window);
    // json::encode(snapshotPayload(...)) appended to `out`.
    static void appendSnapshotPayload(QByteArray &out, const render::SceneRenderSnapshot &snapshot,
        const QList<model::VideoOverlayClip> &overlays, Window window);
    // The overlays shown in the window, in order.
    static QList<model::VideoOverlayClip> overlaysInWindow(
        const QList<model::VideoOverlayClip> &overlays, double windowStart, double lastFrame);
    // The samples from ws to we plus one on each side, in order.
    template <typename Sample> static QList<Sample> sampleWindow(const QList<Sample> &samples, double ws, double we);

    // The time window of a run: its first frame's and its end's timeline times through
    // the export's time map (speed ramps applied), and its last frame's.
    static Window window(
        const render::SceneRenderSnapshot &snapshot, const ExportProfile &profile, const Segment &segment);

private:
    QJsonArray fileReferencesWith(const render::SceneRenderSnapshot &snapshot,
        const QList<model::VideoOverlayClip> &overlays, QHash<QString, FileHashRecord> &seen);
    QJsonObject payloadWith(const render::SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile,
        const Segment &segment, QHash<QString, FileHashRecord> &seen);
    // What the keys of one lookup share: each file's fingerprint, and the encoded file
    // references of each set of overlays a window shows.
    struct SharedKeyParts {
        QHash<QString, FileHashRecord> fingerprints;
        QList<std::pair<QList<model::VideoOverlayClip>, QByteArray>> files;
    };
    QByteArray payloadBytesWith(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
        const ExportProfile &profile, const Segment &segment, SharedKeyParts &shared);
    Lookup keyOf(const QByteArray &payloadBytes, const Segment &segment) const;
    void sweepPendingLocked();
    void trimLocked(const QString &keptKey);

    QString m_folder;
    Options m_options;
    FileHashIndex m_hashes;
    QMutex m_mutex;
};

template <typename Sample>
QList<Sample> SegmentRenderCache::sampleWindow(const QList<Sample> &samples, double ws, double we)
{
    const qsizetype n = samples.size();
    if (n == 0)
        return {};
    std::optional<qsizetype> first, last;
    for (qsizetype i = 0; i < n; ++i) {
        if (samples.at(i).t >= ws) {
            first = i;
            break;
        }
    }
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (samples.at(i).t <= we) {
            last = i;
            break;
        }
    }
    const qsizetype lo = std::min(first.value_or(n - 1), last.value_or(0));
    const qsizetype hi = std::max(first.value_or(0), last.value_or(0));
    const qsizetype from = std::max<qsizetype>(lo - 1, 0);
    const qsizetype to = std::min<qsizetype>(hi + 1, n - 1);
    if (to < from)
        return {};
    return samples.mid(from, to - from + 1);
}

} // namespace ombrix::exporting
