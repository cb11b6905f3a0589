/*
 * Reuses the encoded sound of an earlier export when the same sound is needed again.
 * mixThroughSoundtrackCache drives it: lookup turns the plan into a key, cachedTrack checks the
 * entry, and on a miss the native mix runs and store keeps its track. The manifest is removed
 * first and written last, so an entry cut short counts as a miss. Methods ending in Locked expect
 * the caller to hold m_mutex, which is not recursive. Cache errors are logged and end in a mix; a
 * cancel goes on to the caller.
 */
#include "render/SoundtrackCache.h"

#include "foundation/FileUtil.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "media/AssetHasher.h"
#include "media/AudioMixWriter.h"
#include "media/MediaError.h"
#include "render/CacheEntryTrim.h"
#include "render/ExportLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <utime.h>

namespace ombrix::exporting {

namespace {

using media::TimelineAudioPlan;

const QString kTrackSuffix = QStringLiteral(".m4a");
const QString kManifestSuffix = QStringLiteral(".manifest.json");
const QString kPendingMarker = QStringLiteral(".pending-");

media::MediaError ioError(const QString &what)
{
    return media::MediaError(media::MediaError::Kind::Io, what);
}

QString roleName(TimelineAudioPlan::Role role)
{
    // These names are hashed into the key, so changing one turns kept entries with that role into
    // misses.
    switch (role) {
    case TimelineAudioPlan::Role::recording:
        return QStringLiteral("recording");
    case TimelineAudioPlan::Role::voice:
        return QStringLiteral("voice");
    case TimelineAudioPlan::Role::overlay:
        return QStringLiteral("overlay");
    case TimelineAudioPlan::Role::voiceover:
        return QStringLiteral("voiceover");
    case TimelineAudioPlan::Role::music:
        return QStringLiteral("music");
    }
    return QStringLiteral("unknown");
}

// Everything of the plan the native mix reads (the passthrough is not its business).
QJsonObject planRecord(const TimelineAudioPlan &plan)
{
    // Arrays keep their order in the JSON, so the same sources listed in another order give
    // another key.
    QJsonArray sources;
    for (const TimelineAudioPlan::Source &s : plan.sources)
        sources.append(QJsonObject { { QStringLiteral("role"), roleName(s.role) },
            { QStringLiteral("path"), standardizedPath(s.path) }, { QStringLiteral("channels"), s.channels },
            { QStringLiteral("start"), s.start }, { QStringLiteral("sourceStart"), s.sourceStart },
            { QStringLiteral("duration"), s.duration }, { QStringLiteral("gain"), s.gain } });
    QJsonArray pieces;
    for (const TimelineAudioPlan::Piece &p : plan.pieces)
        pieces.append(QJsonObject { { QStringLiteral("outputStart"), p.outputStart },
            { QStringLiteral("outputDuration"), p.outputDuration }, { QStringLiteral("start"), p.start },
            { QStringLiteral("duration"), p.duration }, { QStringLiteral("speed"), p.speed } });
    QJsonObject record { { QStringLiteral("span"), plan.span }, { QStringLiteral("sources"), sources },
        { QStringLiteral("pieces"), pieces }, { QStringLiteral("outputSamples"), qint64(plan.outputSamples) } };
    // Left out without clicks, so a click path or gain that sounds nowhere does not alter the key.
    if (plan.hasClicks()) {
        QJsonArray times;
        for (double t : plan.clickTimes)
            times.append(t);
        record.insert(QStringLiteral("clicks"),
            QJsonObject { { QStringLiteral("path"), standardizedPath(plan.clickSoundPath) },
                { QStringLiteral("gain"), plan.clickGain }, { QStringLiteral("times"), times } });
    }
    return record;
}

// A null time sets the file's times to now. The result is ignored: on failure the entry merely
// looks older than it is.
void touch(const QString &path)
{
    ::utime(QFile::encodeName(path).constData(), nullptr);
}

bool isHexKey(QStringView text)
{
    // SHA-256 is 32 bytes, two hex digits each. Uppercase digits are refused, as the keys are
    // lowercase.
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

// m_hashes is built from m_folder, not from the moved-out parameter, so m_folder must stay
// declared before it.
SoundtrackCache::SoundtrackCache(QString folder, std::int64_t limitBytes)
    : m_folder(std::move(folder))
    , m_limitBytes(limitBytes)
    , m_hashes(m_folder + QStringLiteral("/file-hashes.json"))
{
}

SoundtrackCache &SoundtrackCache::shared()
{
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static SoundtrackCache cache(defaultFolder());
    return cache;
}

QString SoundtrackCache::defaultFolder()
{
    const QString caches = Paths::caches();
    const QString base = caches.isEmpty() ? Paths::privateTemporaryFolder() : caches;
    return base + QStringLiteral("/Ombrix/SoundtrackCache");
}

QString SoundtrackCache::entryPath(const QString &key, const QString &suffix) const
{
    return m_folder + QLatin1Char('/') + key + suffix;
}

QJsonObject SoundtrackCache::keyRecord(const TimelineAudioPlan &plan)
{
    // A file used by several sources, such as a recording split by mutes, is fingerprinted once.
    // The set only answers membership; the list keeps first-seen order, so equal plans give equal
    // records.
    QList<FileCandidate> candidates;
    QSet<QString> seen;
    for (const TimelineAudioPlan::Source &source : plan.sources) {
        const QString path = standardizedPath(source.path);
        if (!seen.contains(path)) {
            seen.insert(path);
            candidates.append(FileCandidate { QStringLiteral("source"), path });
        }
    }
    // Not checked against `seen`: a click sound that is also a source is listed under both labels.
    if (plan.hasClicks())
        candidates.append(FileCandidate { QStringLiteral("clickSound"), standardizedPath(plan.clickSoundPath) });
    const QJsonArray files
        = fileReferenceRecords(candidates, [this](const QString &path) { return m_hashes.fileHash(path); });
    return QJsonObject {
        { QStringLiteral("schema"), kSchema },
        { QStringLiteral("encoding"), media::nativeMixEncoding() },
        { QStringLiteral("plan"), planRecord(plan) },
        { QStringLiteral("files"), files },
    };
}

SoundtrackCache::Lookup SoundtrackCache::lookup(const TimelineAudioPlan &plan)
{
    if (!Paths::ensurePrivateFolder(m_folder))
        throw ioError(QStringLiteral("%1: cannot create the folder").arg(m_folder));
    // json::encode sorts every object's keys, writes no whitespace and refuses
    // numbers that are not finite.
    const QString key = media::AssetHasher::sha256HexOfBytes(json::encode(keyRecord(plan)));
    // No lock is taken and nothing is reserved: the entry may come or go before cachedTrack looks
    // at it.
    return Lookup { key, entryPath(key, kTrackSuffix), entryPath(key, kManifestSuffix) };
}

std::optional<QString> SoundtrackCache::cachedTrack(const Lookup &lookup)
{
    // Held through the digest check too, so no store on this cache can replace the track while it
    // is being read.
    QMutexLocker lock(&m_mutex);
    const std::optional<QByteArray> data = files::readRegularFile(lookup.manifestPath, nullptr, 64 * 1024);
    // Without a manifest a track cannot be verified, so one left by an interrupted store is
    // deleted as well.
    if (!data) {
        removeEntryLocked(lookup.key);
        return std::nullopt;
    }
    // Unreadable JSON gives an empty object, whose missing size then fails the check below.
    const QJsonObject manifest = QJsonDocument::fromJson(*data).object();
    const QJsonValue size = manifest.value(QStringLiteral("size"));
    const QString digest = manifest.value(QStringLiteral("sha256")).toString();
    const QFileInfo track(lookup.trackPath);
    // The cheap tests come first: if the manifest says 5000 bytes and the track has 4999, it is
    // refused without being hashed. isFile follows links, hence the separate symlink test.
    bool whole = size.isDouble() && size.toDouble() > 0 && !digest.isEmpty() && track.isFile() && !track.isSymLink()
        && track.size() == qint64(size.toDouble());
    if (whole) {
        // A track that cannot be hashed counts as damaged instead of failing the lookup.
        try {
            whole = media::AssetHasher::sha256Hex(lookup.trackPath) == digest;
        } catch (const std::exception &) {
            whole = false;
        }
    }
    if (!whole) {
        qCInfo(lcExport).noquote() << QStringLiteral("soundtrack cache entry damaged; removed");
        removeEntryLocked(lookup.key);
        return std::nullopt;
    }
    // The manifest's time stands for the entry's last use. The lock ends with this call, so a
    // later store may trim the track before the caller has muxed it; the caller must be ready for
    // that mux to fail.
    touch(lookup.manifestPath);
    return lookup.trackPath;
}

void SoundtrackCache::store(const QString &mixedFile, const Lookup &lookup)
{
    QMutexLocker lock(&m_mutex);
    if (!Paths::ensurePrivateFolder(m_folder))
        throw ioError(QStringLiteral("%1: cannot create the folder").arg(m_folder));
    // The old manifest goes first: until the new one is written the entry is a miss.
    QFile::remove(lookup.manifestPath);
    // The UUID keeps stores of the same key in separate processes apart, which the mutex cannot
    // do. The leading key lets trimLocked recognise the file if it is left behind.
    const QString pending = entryPath(
        lookup.key, kPendingMarker + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kTrackSuffix);
    // A false result is turned into a throw inside the try, so both kinds of failure remove the
    // pending file in one place.
    try {
        if (!media::keepAudioTrack(mixedFile, pending))
            throw ioError(QStringLiteral("%1: no audio track to keep").arg(mixedFile));
    } catch (...) {
        QFile::remove(pending);
        throw;
    }
    // Taken before the rename, so the manifest describes the very bytes that are moved into place.
    const QString digest = media::AssetHasher::sha256Hex(pending);
    const qint64 size = QFileInfo(pending).size();
    QString error;
    if (!files::replaceFile(pending, lookup.trackPath, &error)) {
        QFile::remove(pending);
        throw ioError(QStringLiteral("%1: %2").arg(lookup.trackPath, error));
    }
    const QJsonObject manifest { { QStringLiteral("size"), size }, { QStringLiteral("sha256"), digest } };
    // If this fails the new track stays without a manifest, which the next cachedTrack for the key
    // treats as a miss and deletes.
    if (!files::writeAtomically(
            lookup.manifestPath, json::encode(manifest), QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw ioError(QStringLiteral("%1: %2").arg(lookup.manifestPath, error));
    // Runs last, when the new entry is already in the folder and counts towards the limit.
    trimLocked(lookup.key);
}

void SoundtrackCache::remove(const Lookup &lookup)
{
    QMutexLocker lock(&m_mutex);
    removeEntryLocked(lookup.key);
}

void SoundtrackCache::removeEntryLocked(const QString &key)
{
    // Manifest first: a stop between the two lines leaves a bare track, which is a miss. Files
    // already gone are no error.
    QFile::remove(entryPath(key, kManifestSuffix));
    QFile::remove(entryPath(key, kTrackSuffix));
}

void SoundtrackCache::trimLocked(const QString &keptKey)
{
    // One hour: a pending file last written 59 minutes ago may still belong to a store in another
    // process and stays; one of 61 minutes is removed.
    const QDateTime stalePending = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto isEntryFile = [&](const QFileInfo &info) {
        const QString name = info.fileName();
        // The order matters: a short name such as "file-hashes.json" (16 characters) fails the key
        // test, so at(64) is not reached beyond the end of the name.
        if (!isHexKey(QStringView(name).left(64)) || name.size() <= 64 || name.at(64) != QLatin1Char('.'))
            return false; // not an entry (the hash index)
        // The filter also cleans up here. Fresh or stale, a pending file is not offered as an
        // entry.
        if (name.contains(kPendingMarker)) {
            // A store that never finished.
            if (info.lastModified().toUTC() < stalePending)
                QFile::remove(info.filePath());
            return false;
        }
        return true;
    };
    for (const CacheEntryUse &entry :
        entriesBeyondLimit(m_folder, QDir::Files | QDir::Hidden, kManifestSuffix, m_limitBytes, keptKey, isEntryFile)) {
        // remove() would lock m_mutex a second time and deadlock.
        removeEntryLocked(entry.key);
        qCInfo(lcExport).noquote()
            << QStringLiteral("soundtrack cache full; removed a soundtrack of %1 bytes").arg(entry.bytes);
    }
}

CachedMix mixThroughSoundtrackCache(SoundtrackCache *cache, const QString &videoPath,
    const media::TimelineAudioPlan &plan, const QString &outputPath, std::stop_token stop)
{
    // Leaves before the cache is touched, so a silent plan creates no folder and no entry.
    if (!plan.hasAudio())
        return CachedMix::nothing;
    // Stays empty without a cache or when lookup() throws, and then nothing is stored after the
    // mix. If only cachedTrack() fails it is set, and the store is still tried.
    std::optional<SoundtrackCache::Lookup> lookup;
    if (cache) {
        try {
            lookup = cache->lookup(plan);
            if (const std::optional<QString> track = cache->cachedTrack(*lookup)) {
                try {
                    // False, unlike an exception, keeps the entry and goes on to the mix.
                    if (media::muxWithAudioTrack(videoPath, *track, outputPath, stop))
                        return CachedMix::reused;
                } catch (const media::MediaError &error) {
                    // A cancel says nothing about the track: without this rethrow a good entry
                    // would be deleted and a full mix started.
                    if (error.kind() == media::MediaError::Kind::Cancelled)
                        throw;
                    qCInfo(lcExport).noquote()
                        << QStringLiteral("kept soundtrack unusable (%1); mixing").arg(error.userMessage());
                    cache->remove(*lookup);
                }
            }
        } catch (const media::MediaError &error) {
            if (error.kind() == media::MediaError::Kind::Cancelled)
                throw;
            qCInfo(lcExport).noquote() << QStringLiteral("soundtrack cache unavailable (%1)").arg(error.userMessage());
        } catch (const std::exception &error) {
            qCInfo(lcExport).noquote()
                << QStringLiteral("soundtrack cache unavailable (%1)").arg(QString::fromUtf8(error.what()));
        }
    }
    // Outside the cache's try blocks, so that errors of the mix itself reach the caller.
    if (!media::AudioMixWriter().mix(videoPath, plan, outputPath, stop))
        return CachedMix::nothing;
    if (lookup) {
        try {
            cache->store(outputPath, *lookup);
            // The file is made again from the kept track, as every later export of the
            // same sound makes it, so that an unchanged export is the same file whether
            // its sound was mixed or kept (the two muxes place the same samples in
            // boxes that differ); the mixed file stays when that fails.
            if (const std::optional<QString> track = cache->cachedTrack(*lookup)) {
                // Beside the output, so the rename stays within one folder and replaces the mixed
                // file in one step; until then the finished mix is untouched.
                const QString remuxed = outputPath + QStringLiteral(".kept-sound.mp4");
                try {
                    if (media::muxWithAudioTrack(videoPath, *track, remuxed, stop)) {
                        if (::rename(QFile::encodeName(remuxed).constData(), QFile::encodeName(outputPath).constData())
                            != 0)
                            QFile::remove(remuxed);
                    }
                } catch (const media::MediaError &error) {
                    // Removed before the kind is looked at, so a cancel leaves no partial file
                    // either.
                    QFile::remove(remuxed);
                    if (error.kind() == media::MediaError::Kind::Cancelled)
                        throw;
                    qCInfo(lcExport).noquote()
                        << QStringLiteral("kept soundtrack not muxed (%1); the mix stays").arg(error.userMessage());
                }
            }
        } catch (const media::MediaError &error) {
            if (error.kind() == media::MediaError::Kind::Cancelled)
                throw;
            // The mix at outputPath is already complete, so a failed store costs only the later
            // reuse.
            qCInfo(lcExport).noquote() << QStringLiteral("soundtrack not kept (%1)").arg(error.userMessage());
        } catch (const std::exception &error) {
            qCInfo(lcExport).noquote()
                << QStringLiteral("soundtrack not kept (%1)").arg(QString::fromUtf8(error.what()));
        }
    }
    // Also returned when the file was remade from the kept track, since the mix did run.
    return CachedMix::mixed;
}

} // namespace ombrix::exporting
