/*
 * Fingerprints files for cache keys and remembers the results at two levels. A lookup takes the
 * file's size and modification time, tries the index's own records, then the digest memo shared
 * across the process, and reads the contents only when both miss. A new record then goes into the
 * index, which is saved to its JSON file. The free functions decode that file, collect the files a
 * render reads and turn them into sorted key records.
 */
#include "render/FileHashIndex.h"

#include "foundation/FileUtil.h"
#include "foundation/Json.h"
#include "media/AssetHasher.h"
#include "media/MediaError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace ombrix::exporting {

namespace {

// Size and time are part of the key, so a changed file misses its old digest instead of getting a
// stale one.
struct MemoKey {
    QString path;
    std::uint64_t size;
    double modifiedAt;
    bool operator<(const MemoKey &other) const
    {
        return std::tie(path, size, modifiedAt) < std::tie(other.path, other.size, other.modifiedAt);
    }
};

// Digests already computed in this process, shared by every index.
class DigestMemo {
public:
    std::optional<QString> find(const MemoKey &key)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_digests.find(key);
        if (it == m_digests.end())
            return std::nullopt;
        return it->second;
    }
    void insert(const MemoKey &key, const QString &digest)
    {
        QMutexLocker lock(&m_mutex);
        // Assigns rather than keeps: two threads that missed the same key may both hash the file
        // and both store a digest.
        m_digests[key] = digest;
    }

private:
    QMutex m_mutex;
    std::map<MemoKey, QString> m_digests;
};

DigestMemo &digestMemo()
{
    // Built on first use; C++ makes the initialisation of a local static safe between threads.
    static DigestMemo memo;
    return memo;
}

} // namespace

QJsonObject FileHashRecord::toJson() const
{
    return QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("size"), qint64(size) },
        { QStringLiteral("modifiedAt"), modifiedAt }, { QStringLiteral("sha256"), sha256 } };
}

std::optional<FileHashRecord> FileHashRecord::fromJson(const QJsonObject &object)
{
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    const QJsonValue modifiedAt = object.value(QStringLiteral("modifiedAt"));
    const QJsonValue sha = object.value(QStringLiteral("sha256"));
    if (!path.isString() || !size.isDouble() || !modifiedAt.isDouble() || !sha.isString())
        return std::nullopt;
    // A size no file can have (negative, or past 64 bits) makes the record unusable;
    // converting it would be undefined.
    const double bytes = size.toDouble();
    if (!(bytes >= 0) || bytes >= 18446744073709551616.0)
        return std::nullopt;
    return FileHashRecord { path.toString(), std::uint64_t(bytes), modifiedAt.toDouble(), sha.toString() };
}

std::optional<QHash<QString, FileHashRecord>> decodeFileHashIndex(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QHash<QString, FileHashRecord> records;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto record = it.value().isObject() ? FileHashRecord::fromJson(it.value().toObject()) : std::nullopt;
        // One bad entry, or one filed under a key other than its own path, rejects the whole
        // document, so the caller never works with part of an index.
        if (!record || record->path != it.key())
            return std::nullopt;
        records.insert(it.key(), *record);
    }
    return records;
}

QString standardizedPath(const QString &path)
{
    // A relative path is resolved against the current directory: in /tmp, "a/../b" becomes
    // "/tmp/b".
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void appendExistingFile(QList<FileCandidate> &list, const QString &role, const std::optional<QUrl> &url)
{
    if (!url || !url->isLocalFile())
        return;
    const QString path = url->toLocalFile();
    if (QFileInfo(path).isFile())
        list.append(FileCandidate { role, path });
}

QJsonArray fileReferenceRecords(
    const QList<FileCandidate> &candidates, const std::function<FileHashRecord(const QString &path)> &fingerprint)
{
    QList<QJsonObject> references;
    for (const FileCandidate &candidate : candidates) {
        QJsonObject reference = fingerprint(candidate.path).toJson();
        reference.insert(QStringLiteral("role"), candidate.role);
        references.append(reference);
    }
    // Makes the result independent of the order in which the candidates were appended. Duplicates
    // are kept, and records with equal role and path stay in candidate order.
    std::stable_sort(references.begin(), references.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const QString roleA = a.value(QStringLiteral("role")).toString();
        const QString roleB = b.value(QStringLiteral("role")).toString();
        if (roleA != roleB)
            return roleA < roleB;
        return a.value(QStringLiteral("path")).toString() < b.value(QStringLiteral("path")).toString();
    });
    QJsonArray files;
    for (const QJsonObject &reference : std::as_const(references))
        files.append(reference);
    return files;
}

FileHashIndex::FileHashIndex(QString indexPath)
    : m_indexPath(std::move(indexPath))
{
}

FileHashRecord FileHashIndex::fileHash(const QString &path)
{
    const QString key = standardizedPath(path);
    struct stat attributes { };
    // stat follows symbolic links while the key keeps the link's own path, so size and time are
    // those of the target. The attributes are taken before the contents are read: if a later write
    // changes either one, the next call no longer matches this record and looks for a new digest.
    if (::stat(QFile::encodeName(key).constData(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("%1: cannot read its attributes").arg(key));
    const auto size = std::uint64_t(attributes.st_size);
    const double modifiedAt = double(attributes.st_mtim.tv_sec) + double(attributes.st_mtim.tv_nsec) / 1e9;

    {
        // The lock ends with this block so that a long hash does not hold up other callers.
        // Loading comes first, because the save below writes the whole map and would otherwise
        // replace the stored records with just the new one.
        QMutexLocker lock(&m_mutex);
        loadLocked();
        const auto it = m_records.constFind(key);
        if (it != m_records.constEnd() && it->size == size && it->modifiedAt == modifiedAt)
            return *it;
    }

    const MemoKey memoKey { key, size, modifiedAt };
    QString digest;
    if (const auto known = digestMemo().find(memoKey)) {
        digest = *known;
    } else {
        digest = media::AssetHasher::sha256Hex(key);
        digestMemo().insert(memoKey, digest);
    }

    const FileHashRecord record { key, size, modifiedAt, digest };
    QMutexLocker lock(&m_mutex);
    // Inserted before the save, so if that throws, the record still goes to disk with the next
    // save that succeeds.
    m_records.insert(key, record);
    saveLocked();
    return record;
}

void FileHashIndex::loadLocked()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or malformed index is tried once and then counts as empty.
    m_loaded = true;
    const std::optional<QByteArray> data = files::readRegularFile(m_indexPath);
    if (!data)
        return;
    if (auto records = decodeFileHashIndex(*data))
        m_records = std::move(*records);
}

void FileHashIndex::saveLocked()
{
    // QHash has no fixed order; going through QJsonObject, which sorts its keys, gives the same
    // records the same layout in each save.
    QJsonObject object;
    for (auto it = m_records.constBegin(); it != m_records.constEnd(); ++it)
        object.insert(it.key(), it->toJson());
    const QString folder = QFileInfo(m_indexPath).absolutePath();
    QString error;
    if (!QDir().mkpath(folder)
        || !files::writeAtomically(
            m_indexPath, json::encode(object), QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw media::MediaError(media::MediaError::Kind::Io,
            QStringLiteral("%1: cannot write the file hashes: %2").arg(m_indexPath, error));
}

} // namespace ombrix::exporting
