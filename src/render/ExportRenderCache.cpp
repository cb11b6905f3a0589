/*
 * Keeps finished exports on disk and hands out copies of them, so that the same scene, options and
 * files need not be rendered again. lookup() hashes a byte record of these into a key, which names
 * the entry's output, sidecar and manifest. materialize() waits for a queued store of that key,
 * checks the pieces against the manifest and copies them out; store() and storeAfterHandOver()
 * both end in storePieces(), which removes the old manifest first and writes the new one last.
 * m_mutex guards the entries while they are checked, replaced or removed, and m_queuedMutex guards
 * the number of stores queued for a key.
 */
#include "render/ExportRenderCache.h"

#include "capture/SerialQueue.h"
#include "foundation/FileUtil.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "library/ProjectSidecar.h"
#include "media/AssetHasher.h"
#include "media/MediaError.h"
#include "render/CacheEntryTrim.h"
#include "render/CacheRecordBytes.h"
#include "render/ExportLog.h"
#include "render/ExportSidecarWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <sys/stat.h>
#include <utime.h>

namespace ombrix::exporting {

namespace {

using render::SceneRenderSnapshot;

// A file of an entry is named by the key and a suffix that starts with a dot. removeEntryLocked()
// relies on that dot to find the pieces, pending copies included, with one pattern.
const QString kSidecarSuffix = QStringLiteral(".kova.json");
const QString kManifestSuffix = QStringLiteral(".manifest.json");
const QString kPendingMarker = QStringLiteral(".pending-");

QString number(double value)
{
    // The shortest text that reads back as the same double: 2.5 stays "2.5", and two times that
    // differ only in the last bit still get different texts.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString extensionFor(ExportKind kind)
{
    return kind == ExportKind::gif ? QStringLiteral("gif") : QStringLiteral("mp4");
}

QString pathOf(const QUrl &url)
{
    return standardizedPath(url.toLocalFile());
}

std::optional<QString> pathOf(const std::optional<QUrl> &url)
{
    // An absent URL and one that is not a local file both give nothing; callers then leave the
    // member out of the record.
    if (!url || !url->isLocalFile())
        return std::nullopt;
    return pathOf(*url);
}

QJsonObject rect(const QRectF &r)
{
    // A rectangle with a negative side covers the same area as its normalized form, so both get
    // one record: x 10 with width -4 becomes x 6 with width 4.
    const QRectF n = r.normalized();
    return QJsonObject { { QStringLiteral("x"), n.x() }, { QStringLiteral("y"), n.y() },
        { QStringLiteral("width"), n.width() }, { QStringLiteral("height"), n.height() } };
}

// Ids and labels name things without changing what an export shows or sounds like.
QJsonValue withoutIdsAndLabels(const QJsonValue &value)
{
    // Array items keep their order and number; only members of the objects in them are dropped, at
    // any depth.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(withoutIdsAndLabels(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject in = value.toObject();
    for (auto it = in.begin(); it != in.end(); ++it) {
        // The match is exact and case-sensitive, and a dropped member takes its whole value with
        // it, even a nested object.
        if (it.key() == QLatin1String("id") || it.key() == QLatin1String("label"))
            continue;
        out.insert(it.key(), withoutIdsAndLabels(it.value()));
    }
    return out;
}

QJsonObject snapshotRecord(const SceneRenderSnapshot &s, ExportKind kind)
{
    // This is the object form that keyRecord() nests. appendSnapshotRecord() writes the same
    // members as bytes, so a member added, renamed or made conditional here must change there too.
    // The order of the inserts does not matter, since a QJsonObject keeps its keys sorted.
    QJsonObject r;
    // The companion's document covers the take's lists (zooms, clicks, gestures,
    // overlays, voice clips, mutes, captions, overrides, ramps) and most settings.
    r.insert(QStringLiteral("sidecar"),
        withoutIdsAndLabels(json::JsonCodec<library::ProjectSidecar>::encode(render::makeExportSidecar(s, kind))));

    r.insert(QStringLiteral("videoPath"), pathOf(s.videoURL));
    r.insert(QStringLiteral("clipBaseDirectory"), pathOf(s.clipBaseDirectory));
    r.insert(QStringLiteral("trimStart"), s.trimStart);
    r.insert(QStringLiteral("trimEnd"), s.trimEnd);
    r.insert(QStringLiteral("background"), model::rawValue(s.background));
    if (const auto path = pathOf(s.customBackgroundURL))
        r.insert(QStringLiteral("customBackgroundPath"), *path);
    r.insert(QStringLiteral("inset"), s.inset);
    r.insert(QStringLiteral("cornerRadius"), s.cornerRadius);
    if (s.recordingFrame)
        r.insert(QStringLiteral("recordingFrame"), rect(*s.recordingFrame));
    r.insert(QStringLiteral("showWindowChrome"), s.showWindowChrome);
    r.insert(QStringLiteral("chromeStyle"), model::rawValue(s.chromeStyle));
    r.insert(QStringLiteral("windowTitle"), s.windowTitle);
    r.insert(QStringLiteral("videoSize"),
        QJsonObject {
            { QStringLiteral("width"), s.videoSize.width() }, { QStringLiteral("height"), s.videoSize.height() } });
    r.insert(QStringLiteral("automaticZoomsSuppressed"), s.automaticZoomsSuppressed);
    r.insert(QStringLiteral("showAnnotations"), s.showAnnotations);
    // A sample is a bare array whose positions carry the meaning, so the order t, x, y must be the
    // same in both writers.
    QJsonArray cursor;
    for (const auto &sample : s.cursorSamples)
        cursor.append(QJsonArray { sample.t, sample.x, sample.y });
    r.insert(QStringLiteral("cursorSamples"), cursor);
    r.insert(QStringLiteral("showCursorRing"), s.showCursorRing);
    r.insert(QStringLiteral("drawsSyntheticCursor"), s.drawsSyntheticCursor);
    if (s.cursorRingStyleName)
        r.insert(QStringLiteral("cursorRingStyleName"), *s.cursorRingStyleName);
    // Converting first puts a colour given in another model, such as HSV, into the same four
    // components.
    const QColor ring = s.cursorRingColor.toRgb();
    r.insert(QStringLiteral("cursorRingColor"),
        QJsonObject { { QStringLiteral("red"), ring.redF() }, { QStringLiteral("green"), ring.greenF() },
            { QStringLiteral("blue"), ring.blueF() }, { QStringLiteral("alpha"), ring.alphaF() } });
    r.insert(QStringLiteral("cursorRingSize"), s.cursorRingSize);
    r.insert(QStringLiteral("cursorVisualStyle"), model::rawValue(s.cursorVisualStyle));
    r.insert(QStringLiteral("cursorClickAnimationStyle"), model::rawValue(s.cursorClickAnimationStyle));
    r.insert(QStringLiteral("cursorIconSymbol"), s.cursorIconSymbol);
    QJsonArray camera;
    for (const auto &sample : s.cameraSamples)
        camera.append(QJsonArray { sample.t, sample.scale, sample.focusX, sample.focusY });
    r.insert(QStringLiteral("cameraSamples"), camera);
    // The float is widened before it is recorded, so 0.1f becomes about 0.10000000149 and not 0.1.
    // Both writers must widen alike to give the same number.
    r.insert(QStringLiteral("originalAudioVolume"), double(s.originalAudioVolume));
    r.insert(QStringLiteral("showCaptions"), s.showCaptions);
    if (const auto path = pathOf(s.aiVoiceoverURL))
        r.insert(QStringLiteral("aiVoiceoverPath"), *path);
    if (const auto path = pathOf(s.backgroundMusicURL))
        r.insert(QStringLiteral("backgroundMusicPath"), *path);
    r.insert(QStringLiteral("backgroundMusicVolume"), double(s.backgroundMusicVolume));
    if (s.cropRect)
        r.insert(QStringLiteral("cropRect"), rect(*s.cropRect));
    r.insert(QStringLiteral("zoomReactiveFaceCam"), s.zoomReactiveFaceCam);
    r.insert(QStringLiteral("zoomReactiveFaceCamScale"), s.zoomReactiveFaceCamScale);
    r.insert(QStringLiteral("cursorMotionBlur"), s.cursorMotionBlur);
    r.insert(QStringLiteral("cursorClickSounds"), s.cursorClickSounds);
    r.insert(QStringLiteral("cursorClickSoundVolume"), double(s.cursorClickSoundVolume));
    if (const auto path = pathOf(s.cursorTrackURL))
        r.insert(QStringLiteral("cursorTrackPath"), *path);
    QJsonArray clips;
    for (const auto &clip : s.clips)
        clips.append(QJsonObject { { QStringLiteral("sourceFile"), clip.sourceFile },
            { QStringLiteral("sourceStart"), clip.sourceStart }, { QStringLiteral("sourceEnd"), clip.sourceEnd },
            { QStringLiteral("headOffset"), clip.headOffset } });
    r.insert(QStringLiteral("clips"), clips);
    // Overlays and voice clips add only their path and volume here, in list order.
    QJsonArray overlays;
    for (const auto &overlay : s.videoOverlays)
        overlays.append(QJsonObject {
            { QStringLiteral("path"), pathOf(overlay.url) }, { QStringLiteral("volume"), double(overlay.volume) } });
    r.insert(QStringLiteral("overlayFiles"), overlays);
    QJsonArray voices;
    for (const auto &clip : s.voiceClips)
        voices.append(QJsonObject {
            { QStringLiteral("path"), pathOf(clip.url) }, { QStringLiteral("volume"), double(clip.volume) } });
    r.insert(QStringLiteral("voiceClipFiles"), voices);
    return r;
}

void appendRect(QByteArray &out, const QRectF &r)
{
    // Normalizes as rect() does and adds the members alphabetically, the order in which a
    // QJsonObject would hold them.
    const QRectF n = r.normalized();
    ObjectBytes o(out);
    o.add("height", n.height());
    o.add("width", n.width());
    o.add("x", n.x());
    o.add("y", n.y());
}

void appendPathItems(QByteArray &out, const QList<std::pair<QUrl, float>> &items)
{
    // An empty list still gives an empty array under its key, as in snapshotRecord().
    ArrayBytes list(out);
    for (const auto &[url, volume] : items) {
        ObjectBytes item(list.next());
        item.add("path", pathOf(url));
        item.add("volume", double(volume));
    }
}

// json::encode(snapshotRecord(s, kind)) written directly: the members in their sorted
// order, the long sample lists without an object form.
void appendSnapshotRecord(QByteArray &out, const SceneRenderSnapshot &s, ExportKind kind)
{
    // Members must be added in sorted order by hand, as nothing here sorts them. An optional
    // member is left out under the same condition as in snapshotRecord().
    ObjectBytes r(out);
    if (const auto path = pathOf(s.aiVoiceoverURL))
        r.add("aiVoiceoverPath", *path);
    r.add("automaticZoomsSuppressed", s.automaticZoomsSuppressed);
    r.add("background", model::rawValue(s.background));
    if (const auto path = pathOf(s.backgroundMusicURL))
        r.add("backgroundMusicPath", *path);
    r.add("backgroundMusicVolume", double(s.backgroundMusicVolume));
    {
        // The block ends the inner writers before `r` gets its next member. The same holds for the
        // other blocks below.
        ArrayBytes camera(r.key("cameraSamples"));
        for (const auto &sample : s.cameraSamples) {
            ArrayBytes item(camera.next());
            item.add(sample.t);
            item.add(sample.scale);
            item.add(sample.focusX);
            item.add(sample.focusY);
        }
    }
    r.add("chromeStyle", model::rawValue(s.chromeStyle));
    r.add("clipBaseDirectory", pathOf(s.clipBaseDirectory));
    appendClips(r.key("clips"), s.clips);
    r.add("cornerRadius", s.cornerRadius);
    if (s.cropRect)
        appendRect(r.key("cropRect"), *s.cropRect);
    r.add("cursorClickAnimationStyle", model::rawValue(s.cursorClickAnimationStyle));
    // Capital letters sort before small ones, so "cursorClickSoundVolume" comes before
    // "cursorClickSounds".
    r.add("cursorClickSoundVolume", double(s.cursorClickSoundVolume));
    r.add("cursorClickSounds", s.cursorClickSounds);
    r.add("cursorIconSymbol", s.cursorIconSymbol);
    r.add("cursorMotionBlur", s.cursorMotionBlur);
    {
        const QColor ring = s.cursorRingColor.toRgb();
        ObjectBytes color(r.key("cursorRingColor"));
        color.add("alpha", ring.alphaF());
        color.add("blue", ring.blueF());
        color.add("green", ring.greenF());
        color.add("red", ring.redF());
    }
    r.add("cursorRingSize", s.cursorRingSize);
    if (s.cursorRingStyleName)
        r.add("cursorRingStyleName", *s.cursorRingStyleName);
    {
        ArrayBytes cursor(r.key("cursorSamples"));
        for (const auto &sample : s.cursorSamples) {
            ArrayBytes item(cursor.next());
            item.add(sample.t);
            item.add(sample.x);
            item.add(sample.y);
        }
    }
    if (const auto path = pathOf(s.cursorTrackURL))
        r.add("cursorTrackPath", *path);
    r.add("cursorVisualStyle", model::rawValue(s.cursorVisualStyle));
    if (const auto path = pathOf(s.customBackgroundURL))
        r.add("customBackgroundPath", *path);
    r.add("drawsSyntheticCursor", s.drawsSyntheticCursor);
    r.add("inset", s.inset);
    r.add("originalAudioVolume", double(s.originalAudioVolume));
    {
        // Overlays and voice clips are different types; gathering their URL and volume into pairs
        // lets one function write both.
        QList<std::pair<QUrl, float>> files;
        for (const auto &overlay : s.videoOverlays)
            files.append({ overlay.url, overlay.volume });
        appendPathItems(r.key("overlayFiles"), files);
    }
    if (s.recordingFrame)
        appendRect(r.key("recordingFrame"), *s.recordingFrame);
    r.add("showAnnotations", s.showAnnotations);
    r.add("showCaptions", s.showCaptions);
    r.add("showCursorRing", s.showCursorRing);
    r.add("showWindowChrome", s.showWindowChrome);
    // The companion's document: nested and of many types, written through its object form.
    r.add("sidecar",
        withoutIdsAndLabels(json::JsonCodec<library::ProjectSidecar>::encode(render::makeExportSidecar(s, kind))));
    r.add("trimEnd", s.trimEnd);
    r.add("trimStart", s.trimStart);
    r.add("videoPath", pathOf(s.videoURL));
    {
        ObjectBytes size(r.key("videoSize"));
        size.add("height", s.videoSize.height());
        size.add("width", s.videoSize.width());
    }
    {
        QList<std::pair<QUrl, float>> files;
        for (const auto &clip : s.voiceClips)
            files.append({ clip.url, clip.volume });
        appendPathItems(r.key("voiceClipFiles"), files);
    }
    r.add("windowTitle", s.windowTitle);
    r.add("zoomReactiveFaceCam", s.zoomReactiveFaceCam);
    r.add("zoomReactiveFaceCamScale", s.zoomReactiveFaceCamScale);
}

QList<FileCandidate> fileCandidates(const SceneRenderSnapshot &s)
{
    // Pairs each file with a role that says where the scene uses it. Roles of clips, overlays and
    // voice clips include their times, so one file used for two ranges is listed under two
    // different roles.
    QList<FileCandidate> list;
    appendExistingFile(list, QStringLiteral("source"), s.videoURL);
    const QString base = s.clipBaseDirectory.toLocalFile();
    for (const auto &clip : s.clips) {
        // For "a.mp4" from 0 to 2.5 with offset 0 the role is "clip:a.mp4:0:2.5:0". The four texts
        // go into one arg() call, which replaces all places at once, so a "%2" inside a file name
        // stays as it is.
        const QString role
            = QStringLiteral("clip:%1:%2:%3:%4")
                  .arg(clip.sourceFile, number(clip.sourceStart), number(clip.sourceEnd), number(clip.headOffset));
        // A relative name is resolved against the clip folder, while QDir::filePath() returns an
        // absolute one unchanged.
        appendExistingFile(list, role, QUrl::fromLocalFile(QDir(base).filePath(clip.sourceFile)));
    }
    appendExistingFile(list, QStringLiteral("customBackground"), s.customBackgroundURL);
    for (const auto &overlay : s.videoOverlays) {
        const QString role
            = QStringLiteral("overlay:%1:%2:%3")
                  .arg(number(overlay.startTime), number(overlay.duration), model::rawValue(overlay.mediaKind));
        appendExistingFile(list, role, overlay.url);
    }
    for (const auto &clip : s.voiceClips)
        appendExistingFile(
            list, QStringLiteral("voice:%1:%2").arg(number(clip.startTime), number(clip.duration)), clip.url);
    appendExistingFile(list, QStringLiteral("aiVoiceover"), s.aiVoiceoverURL);
    appendExistingFile(list, QStringLiteral("backgroundMusic"), s.backgroundMusicURL);
    appendExistingFile(list, QStringLiteral("cursorTrack"), s.cursorTrackURL);
    return list;
}

// Copies what is left to read of `in` to `to`, returning the SHA-256 of what was
// copied. Throws when the copy cannot be made or `stop` is requested; `to` is then gone.
QString copyHashing(QFile &in, const QString &to, const std::stop_token &stop = {})
{
    // Each chunk is hashed and written from the same buffer, so the digest describes the bytes
    // that were copied and the source is read just once.
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("%1: %2").arg(to, out.errorString()));
    // Never returns: it closes the file, removes the partial copy and throws, so the code after a
    // call needs no cleanup of its own.
    const auto fail = [&](media::MediaError::Kind kind, const QString &reason) {
        out.close();
        QFile::remove(to);
        throw media::MediaError(kind, QStringLiteral("%1: %2").arg(to, reason));
    };
    media::AssetHasher::Sha256 hash;
    QByteArray chunk;
    while (true) {
        // Tested once per chunk, so a stop takes effect after at most one more chunk.
        if (stop.stop_requested())
            fail(media::MediaError::Kind::Cancelled, QStringLiteral("stopped"));
        chunk = in.read(media::AssetHasher::kChunkSize);
        // An empty read means either the end or a read error; the check after the loop tells
        // which.
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
        if (out.write(chunk) != chunk.size())
            fail(media::MediaError::Kind::Io, out.errorString());
    }
    // Flushing brings out errors of writes that were still buffered, before the digest is returned
    // as proof of a whole copy.
    if (in.error() != QFileDevice::NoError || !out.flush())
        fail(media::MediaError::Kind::Io, QStringLiteral("copy failed"));
    return media::AssetHasher::hexString(hash.result());
}

QString copyHashing(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("%1: %2").arg(from, in.errorString()));
    return copyHashing(in, to);
}

struct PieceRecord {
    // A size of 0 is never accepted: materialize() asks for more than 0 bytes.
    qint64 size = 0;
    QString sha256;
    // The piece's modification time when it was stored, in nanoseconds since 1970;
    // absent in entries of older versions.
    std::optional<qint64> modifiedNs;
};

std::optional<PieceRecord> pieceFrom(const QJsonValue &value)
{
    // Anything but an object reads as an empty one, so a missing or damaged record gives nothing
    // and the entry counts as unsound.
    const QJsonObject object = value.toObject();
    if (!object.value(QStringLiteral("size")).isDouble() || !object.value(QStringLiteral("sha256")).isString())
        return std::nullopt;
    PieceRecord record { qint64(object.value(QStringLiteral("size")).toDouble()),
        object.value(QStringLiteral("sha256")).toString(), std::nullopt };
    bool ok = false;
    // Kept as text because a time near 1.7e18 ns is beyond 2^53, where doubles are whole steps
    // apart: there they could hold it only to 256 ns. A missing text fails to parse and leaves the
    // time absent, which leads to hashing.
    const qint64 modified = object.value(QStringLiteral("modifiedNs")).toString().toLongLong(&ok);
    if (ok)
        record.modifiedNs = modified;
    return record;
}

// The modification time of `path` in nanoseconds since 1970, nothing when it cannot be read.
std::optional<qint64> modifiedNanoseconds(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Widened before the multiplication, so that the product is computed in 64 bits whatever the
    // width of the system's time type.
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Whether a piece is still the bytes its manifest hashed without reading it again: its
// size and modification time are the stored ones, and the manifest was written in a
// later clock tick than the piece, so that a change of the piece in its own tick
// (which keeps both) cannot have followed the manifest. Otherwise it is hashed.
bool unchangedSinceStored(const QString &piece, const PieceRecord &record, const QString &manifest)
{
    // A record without a time or a different size settles it before the two more exact time
    // queries.
    if (!record.modifiedNs || QFileInfo(piece).size() != record.size)
        return false;
    const std::optional<qint64> modified = modifiedNanoseconds(piece);
    const std::optional<qint64> written = modifiedNanoseconds(manifest);
    // The comparison with the manifest is strict: a piece and a manifest both stamped 1000 are
    // hashed again, while a manifest stamped 5000 lets that piece pass.
    return modified && written && *modified == *record.modifiedNs && *written > *modified;
}

// Copies a piece of an entry to `to`: whole when it is unchanged since it was stored,
// else checked against its digest while it is copied. False (and no copy) when the
// piece is not the stored one; throws when the copy cannot be written.
bool copyPiece(const QString &from, const QString &to, const PieceRecord &record, const QString &manifest)
{
    if (unchangedSinceStored(from, record, manifest)) {
        QString error;
        // A failed copy throws instead of returning false, since it says nothing against the
        // stored piece and must not cost the entry.
        if (!files::copyFileContents(from, to, &error))
            throw media::MediaError(media::MediaError::Kind::Io, error);
        return true;
    }
    // The copy is complete before its digest is known, so a mismatch has to remove it again.
    if (copyHashing(from, to) == record.sha256)
        return true;
    QFile::remove(to);
    return false;
}

// Sets the hashing library up once (a hash of nothing): a few milliseconds, spent where
// the caller can afford them.
void setUpHashing()
{
    // A local static is initialized once, even with several threads calling, so later calls cost
    // next to nothing.
    static const bool ready = !media::AssetHasher::sha256HexOfBytes({}).isEmpty();
    Q_UNUSED(ready);
}

// Marks an entry as used now (least recently used entries go first).
void touch(const QString &path)
{
    ::utime(QFile::encodeName(path).constData(), nullptr);
}

} // namespace

// Creates nothing on disk; lookup() and storePieces() make the folder when they need it. The index
// path is built from m_folder because `folder` has been moved from, so m_folder must be
// initialized before m_hashes.
ExportRenderCache::ExportRenderCache(QString folder, std::int64_t limitBytes)
    : m_folder(std::move(folder))
    , m_limitBytes(limitBytes)
    , m_hashes(m_folder + QStringLiteral("/file-hashes.json"))
{
}

ExportRenderCache &ExportRenderCache::shared()
{
    // Made on first use, by one thread only, and destroyed at the process's exit, where the
    // destructor waits for queued stores.
    static ExportRenderCache cache(defaultFolder());
    return cache;
}

QString ExportRenderCache::defaultFolder()
{
    return Paths::caches() + QStringLiteral("/Ombrix/ExportCache");
}

QString ExportRenderCache::entryPath(const QString &key, const QString &suffix) const
{
    return m_folder + QLatin1Char('/') + key + suffix;
}

QJsonObject ExportRenderCache::keyRecord(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportSettings &settings, const ExportProfile &profile)
{
    // An option that is not set is left out, which keeps it distinct from one set to 0.
    QJsonObject settingsRecord { { QStringLiteral("aspect"), model::rawValue(settings.aspect) },
        { QStringLiteral("fps"), fpsValue(settings.fps) }, { QStringLiteral("quality"), rawValue(settings.quality) } };
    if (settings.maxLongEdge)
        settingsRecord.insert(QStringLiteral("maxLongEdge"), *settings.maxLongEdge);
    if (settings.targetBytes)
        settingsRecord.insert(QStringLiteral("targetBytes"), qint64(*settings.targetBytes));

    // Files are hashed through m_hashes, the same index that keyBytes() uses.
    const QJsonArray files = fileReferenceRecords(
        fileCandidates(snapshot), [this](const QString &path) { return m_hashes.fileHash(path); });

    // The schema and the app's version are part of the record, so entries stored by another
    // version have other keys; they are not found and stay until trimming removes them. lookup()
    // hashes keyBytes(), so a member added here belongs there as well.
    return QJsonObject {
        { QStringLiteral("schema"), kSchema },
        { QStringLiteral("appVersion"), QStringLiteral(OMBRIX_VERSION) },
        { QStringLiteral("kind"), model::rawValue(kind) },
        { QStringLiteral("profile"),
            QJsonObject { { QStringLiteral("width"), qint64(profile.size.width()) },
                { QStringLiteral("height"), qint64(profile.size.height()) }, { QStringLiteral("fps"), profile.fps },
                { QStringLiteral("bitrate"), qint64(profile.bitrate) },
                { QStringLiteral("quality"), rawValue(profile.quality) } } },
        { QStringLiteral("settings"), settingsRecord },
        { QStringLiteral("snapshot"), snapshotRecord(snapshot, kind) },
        { QStringLiteral("files"), files },
    };
}

QByteArray ExportRenderCache::keyBytes(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportSettings &settings, const ExportProfile &profile)
{
    // The members of keyRecord() in their sorted order.
    QByteArray out;
    // An estimate that saves regrowing the buffer; it does not limit the record. 10000 samples
    // reserve 65536 + 480000 = 545536 bytes.
    out.reserve(64 * 1024 + 48 * (snapshot.cursorSamples.size() + snapshot.cameraSamples.size()));
    {
        // The block lets `r` finish before `out` is returned.
        ObjectBytes r(out);
        r.add("appVersion", QStringLiteral(OMBRIX_VERSION));
        // The list of files goes through its object form, unlike the sample lists, which are
        // written directly.
        json::appendValue(r.key("files"), fileReferenceRecords(fileCandidates(snapshot), [this](const QString &path) {
            return m_hashes.fileHash(path);
        }));
        r.add("kind", model::rawValue(kind));
        appendProfile(r.key("profile"), profile);
        r.add("schema", kSchema);
        {
            ObjectBytes o(r.key("settings"));
            o.add("aspect", model::rawValue(settings.aspect));
            o.add("fps", fpsValue(settings.fps));
            if (settings.maxLongEdge)
                o.add("maxLongEdge", *settings.maxLongEdge);
            o.add("quality", rawValue(settings.quality));
            if (settings.targetBytes)
                o.add("targetBytes", qint64(*settings.targetBytes));
        }
        appendSnapshotRecord(r.key("snapshot"), snapshot, kind);
    }
    return out;
}

ExportRenderCache::Lookup ExportRenderCache::lookup(const render::SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportSettings &settings, const ExportProfile &profile)
{
    // Comes first because the index of file hashes, which building the key uses, lies in this
    // folder.
    if (!Paths::ensurePrivateFolder(m_folder))
        throw media::MediaError(
            media::MediaError::Kind::Io, QStringLiteral("%1: cannot create the folder").arg(m_folder));
    // Qt's own SHA-256: OpenSSL's costs a few milliseconds on each thread's first use,
    // which here is on the path of every export.
    const QByteArray bytes = keyBytes(snapshot, kind, settings, profile);
    // Here, beside the render, rather than when its file is stored at the end.
    setUpHashing();
    // 32 bytes become 64 hexadecimal digits, the length by which trimLocked() tells entry files
    // from others.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The paths are where the entry's pieces would be; whether they exist is left to
    // materialize().
    return Lookup { key, entryPath(key, QLatin1Char('.') + extensionFor(kind)), entryPath(key, kSidecarSuffix) };
}

std::optional<QString> ExportRenderCache::materialize(
    const Lookup &lookup, ExportKind kind, const QString &temporaryFolder)
{
    // Must come before m_mutex is taken: the queued store needs that mutex to finish, so waiting
    // with it held would never end.
    waitForStore(lookup.key);
    QMutexLocker lock(&m_mutex);
    const QString manifestPath = entryPath(lookup.key, kManifestSuffix);
    const std::optional<QByteArray> manifestData = files::readRegularFile(manifestPath);
    // Without a manifest nothing vouches for the pieces, so whatever is left of the entry is
    // cleared away and the caller has to render.
    if (!manifestData) {
        removeEntryLocked(lookup.key);
        return std::nullopt;
    }
    // Text that is not valid JSON gives an empty object, so both pieces come out absent and the
    // entry is removed below.
    const QJsonObject manifest = QJsonDocument::fromJson(*manifestData).object();
    const auto output = pieceFrom(manifest.value(QStringLiteral("output")));
    const auto sidecar = pieceFrom(manifest.value(QStringLiteral("sidecar")));
    // A GIF is delivered without a sidecar, so a missing one does not spoil its entry.
    const bool needsSidecar = kind != ExportKind::gif;
    // Sizes are compared before anything is copied: a manifest that says 5000 bytes for a file of
    // 4096 ends here without reading the file.
    const bool sound = output && output->size > 0 && QFileInfo(lookup.outputPath).size() == output->size
        && (!needsSidecar || (sidecar && sidecar->size > 0 && QFileInfo(lookup.sidecarPath).size() == sidecar->size));
    if (!sound) {
        removeEntryLocked(lookup.key);
        return std::nullopt;
    }

    // Failing to make the folder throws rather than counting as a miss, and the entry stays for
    // another try.
    if (!Paths::ensurePrivateFolder(temporaryFolder))
        throw media::MediaError(
            media::MediaError::Kind::Io, QStringLiteral("%1: cannot create the folder").arg(temporaryFolder));
    // The new UUID gives each hit a file of its own, so callers that get the same entry do not
    // share a copy they may move or change.
    const QString copy = QStringLiteral("%1/Ombrix-%2-cached-%3.%4")
                             .arg(temporaryFolder, model::rawValue(kind),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), extensionFor(kind));
    const QString copySidecar = render::exportSidecarPath(copy);
    // False means the stored bytes are not those of the manifest. The entry goes, so the next
    // export of this key is stored afresh.
    if (!copyPiece(lookup.outputPath, copy, *output, manifestPath)) {
        removeEntryLocked(lookup.key);
        return std::nullopt;
    }
    if (needsSidecar) {
        bool same = false;
        // Output and sidecar are handed out together or not at all, so a sidecar that fails takes
        // the finished output copy with it.
        try {
            same = copyPiece(lookup.sidecarPath, copySidecar, *sidecar, manifestPath);
        } catch (...) {
            QFile::remove(copy);
            throw;
        }
        if (!same) {
            QFile::remove(copy);
            removeEntryLocked(lookup.key);
            return std::nullopt;
        }
    }
    // Done only after the pieces have passed. It also moves the manifest's time forward, the time
    // unchangedSinceStored() compares with the pieces, so a failed check must not get this far.
    touch(manifestPath);
    return copy;
}

// A piece of an export to store, opened, with its size and modification time then.
struct ExportRenderCache::Piece {
    QString path;
    // Stays open until the store is done; on POSIX systems the bytes can then still be read after
    // the path has been renamed or removed.
    QFile file;
    qint64 size = 0;
    std::optional<qint64> modifiedNs;

    // Opens `path`; false when it cannot be (`error` says why).
    bool open(const QString &from, QString *error)
    {
        path = from;
        file.setFileName(from);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(from, file.errorString());
            return false;
        }
        // Taken from the open file before anything is read, as the state that unchanged() compares
        // with after the copy.
        std::tie(size, modifiedNs) = stat();
        return true;
    }
    std::pair<qint64, std::optional<qint64>> stat() const
    {
        // The word struct is needed, because this member function hides the type of the same name.
        struct stat info { };
        // Asks the open handle and not the path, so the answer concerns the file being read even
        // if another one now has its name.
        if (::fstat(file.handle(), &info) != 0)
            return { -1, std::nullopt };
        return { qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
    }
    // Renaming keeps size and modification time, so a file moved after the hand-over still passes,
    // while one written to in place with a new time or size does not.
    bool unchanged() const { return stat() == std::pair { size, modifiedNs }; }
};

ExportRenderCache::~ExportRenderCache()
{
    // Queued jobs use this object's members, so it must not go away before the last of them has
    // ended.
    waitForStores();
}

void ExportRenderCache::store(const QString &file, const Lookup &lookup)
{
    // Stores in the calling thread and lets every failure through to the caller, unlike the queued
    // form.
    Piece output;
    QString error;
    if (!output.open(file, &error))
        throw media::MediaError(media::MediaError::Kind::Io, error);
    Piece sidecar;
    // A sidecar that cannot be opened is no error; the entry is then stored with the output alone.
    // materialize() accepts such an entry only for a GIF.
    const bool withSidecar = sidecar.open(render::exportSidecarPath(file), &error);
    storePieces(output, withSidecar ? &sidecar : nullptr, lookup, {});
}

void ExportRenderCache::storeAfterHandOver(const QString &file, const Lookup &lookup, std::stop_token stop)
{
    // The files are opened in the caller's thread, so once this returns the caller may move them.
    // Shared pointers carry the pieces into the job because a QFile cannot be copied. Only a
    // failure to open the output is thrown; later ones are logged.
    auto output = std::make_shared<Piece>();
    QString error;
    if (!output->open(file, &error))
        throw media::MediaError(media::MediaError::Kind::Io, error);
    auto sidecar = std::make_shared<Piece>();
    if (!sidecar->open(render::exportSidecarPath(file), &error))
        sidecar.reset();
    {
        // Counted before the job is posted, so that a materialize() called right afterwards waits
        // for it. It is a count because one key can be queued more than once.
        std::lock_guard lock(m_queuedMutex);
        ++m_queued[lookup.key];
    }
    // One thread for the process, storing in the order asked; its end, at the
    // process's exit, waits for what is still queued. The hashing library is set up
    // before it, so that its own clean-up at exit, which runs in the reverse order of
    // set-ups, comes after that wait and not under a store.
    setUpHashing();
    static capture::SerialQueue stores(QStringLiteral("export cache stores"));
    // The job takes the pointers, the lookup and the stop token by value, since the caller's own
    // are gone by the time it runs.
    stores.post(
        [this, output, sidecar, lookup, stop] {
            try {
                storePieces(*output, sidecar.get(), lookup, stop);
            } catch (const std::exception &failure) {
                qCInfo(lcExport).noquote()
                    << QStringLiteral("export cache store skipped (%1)").arg(QString::fromUtf8(failure.what()));
            }
            // Reached after a failed store as well, so that those waiting for this key are not
            // left waiting.
            std::lock_guard lock(m_queuedMutex);
            // Two queued stores of a key count 2, 1, 0. The key is removed at 0 because the waits
            // look for its presence, not its number.
            if (--m_queued[lookup.key] == 0)
                m_queued.remove(lookup.key);
            // Wakes all waiters, as they may wait for different keys. The mutex is still held, so
            // a waiting destructor cannot go on before this call is done.
            m_queuedChanged.notify_all();
        });
}

void ExportRenderCache::waitForStores()
{
    std::unique_lock lock(m_queuedMutex);
    // The condition is tested again after each wake-up, and an empty queue returns at once.
    m_queuedChanged.wait(lock, [this] { return m_queued.isEmpty(); });
}

void ExportRenderCache::waitForStore(const QString &key)
{
    std::unique_lock lock(m_queuedMutex);
    // Waits for this key only; stores queued for other keys do not hold the caller up by
    // themselves.
    m_queuedChanged.wait(lock, [&] { return !m_queued.contains(key); });
}

void ExportRenderCache::storePieces(Piece &output, Piece *sidecar, const Lookup &lookup, const std::stop_token &stop)
{
    // The pieces must be open and not yet read, since copying starts at their current position.
    // The work has two phases: copying and hashing under pending names, then swapping the copies
    // in under m_mutex.
    if (!Paths::ensurePrivateFolder(m_folder))
        throw media::MediaError(
            media::MediaError::Kind::Io, QStringLiteral("%1: cannot create the folder").arg(m_folder));
    // Each piece is copied and hashed under a name of its own, outside the lock.
    const QString pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // One copied piece: where it lies now, the name it will get, and the digest for the manifest.
    struct Copied {
        QString pending;
        QString to;
        QString digest;
    };
    std::vector<Copied> copies;
    // Called on the ways out that fail; copies already moved to their final names are no longer
    // found under their pending ones.
    const auto removeCopies = [&copies] {
        for (const Copied &copy : copies)
            QFile::remove(copy.pending);
    };
    const auto copy = [&](Piece &from, const QString &to) {
        // A path is the folder, a slash, the key and the suffix: with folder "/c" the suffix
        // starts at 2 + 1 + 64 = 67.
        const QString suffix = to.mid(m_folder.size() + 1 + lookup.key.size()); // ".mp4", ".kova.json"
        // Listed before it is written, so that removeCopies() also knows a copy that fails
        // half-way.
        copies.push_back(Copied { entryPath(lookup.key, kPendingMarker + pendingId + suffix), to, {} });
        copies.back().digest = copyHashing(from.file, copies.back().pending, stop);
        // What was read must be what was opened: a file changed meanwhile (written
        // again where it was handed over) is not this export.
        if (!from.unchanged())
            throw media::MediaError(
                media::MediaError::Kind::Io, QStringLiteral("%1: changed while it was stored").arg(from.path));
    };
    try {
        copy(output, lookup.outputPath);
        if (sidecar)
            copy(*sidecar, lookup.sidecarPath);
    } catch (...) {
        removeCopies();
        throw;
    }

    // Taken only now, so a long copy does not keep other lookups of the cache waiting.
    QMutexLocker lock(&m_mutex);
    // Tested again because time may have passed while waiting for the lock. This is the last
    // chance to stop; from here the entry is completed or fails.
    if (stop.stop_requested()) {
        removeCopies();
        throw media::MediaError(media::MediaError::Kind::Cancelled, QStringLiteral("%1: stopped").arg(lookup.key));
    }
    // The old manifest goes first: until the new one is written the entry is a miss.
    const QString manifestPath = entryPath(lookup.key, kManifestSuffix);
    QFile::remove(manifestPath);
    QJsonObject manifest;
    for (const Copied &piece : copies) {
        QString error;
        // If the second piece fails, the first already has its final name. Without a manifest it
        // does not count, and the next materialize() of this key removes it.
        if (!files::replaceFile(piece.pending, piece.to, &error)) {
            removeCopies();
            throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("%1: %2").arg(piece.to, error));
        }
        QJsonObject record { { QStringLiteral("size"), QFileInfo(piece.to).size() },
            { QStringLiteral("sha256"), piece.digest } };
        // Read from the piece under its final name, which is the file that unchangedSinceStored()
        // looks at later.
        if (const std::optional<qint64> modified = modifiedNanoseconds(piece.to))
            record.insert(QStringLiteral("modifiedNs"), QString::number(*modified));
        manifest.insert(piece.to == lookup.outputPath ? QStringLiteral("output") : QStringLiteral("sidecar"), record);
    }
    // A sidecar left by an earlier store of this key would belong to no record in the new
    // manifest.
    if (!sidecar)
        QFile::remove(lookup.sidecarPath);
    // A manifest lost in a crash (or left empty) reads as a miss, as do pieces that
    // did not reach the disk (their sizes or digests differ): nothing waits for it.
    QString error;
    if (!files::writeAtomically(manifestPath, json::encode(manifest), QFileDevice::ReadOwner | QFileDevice::WriteOwner,
            &error, files::Sync::none))
        throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("%1: %2").arg(manifestPath, error));
    // Trimming comes once the entry is complete and names its key as the one to keep, so the new
    // export does not push itself out.
    trimLocked(lookup.key);
}

void ExportRenderCache::removeEntryLocked(const QString &key)
{
    // The caller holds m_mutex. A key consists of hexadecimal digits, so it adds no wildcard to
    // the pattern, and the dot keeps it from matching anything but this key's files.
    const QDir dir(m_folder);
    for (const QString &name : dir.entryList({ key + QStringLiteral(".*") }, QDir::Files))
        QFile::remove(dir.filePath(name));
}

void ExportRenderCache::trimLocked(const QString &keptKey)
{
    // A key has 64 digits, so an entry's first dot is at index 64; in "file-hashes.json" it is at
    // index 11, which keeps the index from being trimmed.
    const auto isEntryFile = [](const QFileInfo &info) {
        return info.fileName().indexOf(QLatin1Char('.')) == 64; // else not an entry (the hash index)
    };
    // Works on whole entries: an output never loses just its sidecar or manifest to the limit. The
    // caller holds m_mutex here too.
    for (const CacheEntryUse &entry :
        entriesBeyondLimit(m_folder, QDir::Files, kManifestSuffix, m_limitBytes, keptKey, isEntryFile)) {
        removeEntryLocked(entry.key);
        qCInfo(lcExport).noquote()
            << QStringLiteral("export cache full; removed an entry of %1 bytes").arg(entry.bytes);
    }
}

} // namespace ombrix::exporting
