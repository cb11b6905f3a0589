#pragma once

#include "server/store/Database.h"

#include <QString>

#include <vector>

// The stored files that the service wrote without waiting for the disk: what each held
// as it was received (size and checksum), until it is flushed to the disk. After a
// crash of the machine, the files not flushed yet are the ones to check.
namespace ombrix::server::store {

struct StoredObjectRow {
    QString key;
    qint64 size = 0;
    QString checksum;
    bool durable = false;
    qint64 storedAt = 0; // ms since the epoch
    bool operator==(const StoredObjectRow &) const = default;
};

class StoredObjects : public Repository {
public:
    using Repository::Repository;

    // A file about to be put at `key` (replacing any row of it), not flushed yet.
    void stored(const StoredObjectRow &row);
    // The file at `from` now lies at `to`; its new folders are not flushed yet. Whether
    // `from` had a row.
    bool moved(const QString &from, const QString &to);
    void removed(const QString &key);
    // Every row of a key under the folder `prefix` ("p/<upload id>").
    void removedFolder(const QString &prefix);
    // Files not flushed yet, the oldest first.
    std::vector<StoredObjectRow> notDurable(int limit);
    // The file checked is on the disk: only when its row still says what `row` says.
    void markDurable(const StoredObjectRow &row);
};

} // namespace ombrix::server::store
