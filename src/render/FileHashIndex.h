#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace ombrix::exporting {

// A file's fingerprint as the render caches key it: standardised absolute path,
// size, modification time (seconds since 1970) and the SHA-256 of its bytes.
struct FileHashRecord {
    QString path;
    std::uint64_t size = 0;
    double modifiedAt = 0;
    QString sha256;

    QJsonObject toJson() const;
    static std::optional<FileHashRecord> fromJson(const QJsonObject &object);

    friend bool operator==(const FileHashRecord &, const FileHashRecord &) = default;
};

// The records of a "file-hashes.json" document, keyed by path; nothing when the
// document is not of the index's shape (the index then starts empty).
std::optional<QHash<QString, FileHashRecord>> decodeFileHashIndex(const QByteArray &data);

// A path with "." and ".." resolved (symbolic links are not followed).
QString standardizedPath(const QString &path);

// A file a render reads, under the role that says why (both render caches list them).
struct FileCandidate {
    QString role;
    QString path;
};
// Appends the URL's file under `role` when the URL is present, is a local file URL and
// a file exists there; leaves the list as it is otherwise.
void appendExistingFile(QList<FileCandidate> &list, const QString &role, const std::optional<QUrl> &url);
// The key records of the candidates: {role, path, size, modifiedAt, sha256} from
// `fingerprint`, sorted by role, then path (stable). Throws what `fingerprint` throws.
QJsonArray fileReferenceRecords(
    const QList<FileCandidate> &candidates, const std::function<FileHashRecord(const QString &path)> &fingerprint);

// The "file-hashes.json" of one render cache's folder: the latest fingerprint of
// every path the cache has hashed. A file's contents are hashed only when it is new
// or its size or modification time changed; the index is read once, lazily, and
// written whole (sorted, compact, atomically) after each new hash.
//
// Thread-safe. Hashing runs outside the index's lock, on the calling thread; one
// process-wide memo of (path, size, modification time) -> digest serves every index,
// so the export and segment caches read a changed file once between them.
class FileHashIndex {
public:
    explicit FileHashIndex(QString indexPath);

    // Throws when the file's attributes cannot be read, it cannot be hashed, or the
    // index cannot be written (the new record stays in memory then).
    FileHashRecord fileHash(const QString &path);

    QString indexPath() const { return m_indexPath; }

private:
    void loadLocked();
    void saveLocked();

    QString m_indexPath;
    QMutex m_mutex;
    bool m_loaded = false;
    QHash<QString, FileHashRecord> m_records;
};

} // namespace ombrix::exporting
