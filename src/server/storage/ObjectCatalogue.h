#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ombrix::server::store {
class Database;
}

// The stored files written without waiting for the disk. A file is put at its key once
// its bytes are in the page cache, so that an upload ends as soon as it has arrived;
// before that, its size and the checksum it was received with are noted in the
// database. A thread of its own flushes new files to the disk a moment later (the file,
// then its folders) and notes them as durable. A process that is killed loses nothing:
// the page cache keeps its files. A crash of the machine may lose or damage those not
// flushed yet: at the next start, each file not noted as durable is read again, and
// one that does not hold what was received is removed, so that its shares are not
// served (the share service forgets them).
//
// The calls block (database, file system): run them on the blocking pool.
namespace ombrix::server::storage {

class ObjectCatalogue {
public:
    // `root` is the storage folder. Starts no thread yet (see checkAtStart).
    ObjectCatalogue(store::Database &database, std::string root, std::chrono::milliseconds flushAfter);
    // Flushes every file not flushed yet, then ends the thread.
    ~ObjectCatalogue();
    ObjectCatalogue(const ObjectCatalogue &) = delete;
    ObjectCatalogue &operator=(const ObjectCatalogue &) = delete;

    // Checks the files not noted as durable (when no other instance serves this storage
    // folder: their files may be on their way), flushes those that hold what they were
    // received with, and removes the others; then starts the flushing thread. Returns
    // the keys removed.
    std::vector<std::string> checkAtStart();

    // Before a received file is put at `key`.
    void storing(std::string_view key, std::uint64_t size, const std::string &checksum);
    // After the file at `from` was moved to `to`.
    void moved(std::string_view from, std::string_view to);
    // After the file at `key`, or every file under the folder `prefix`, was removed.
    void removed(std::string_view key);
    void removedFolder(std::string_view prefix);
    // A file was put at its key: the thread flushes it once `flushAfter` has passed.
    void stored();

private:
    void run(std::stop_token stop);
    // Flushes rounds of files until none is left or a round flushes nothing.
    void flushAll();
    std::string pathOf(std::string_view key) const { return m_root + "/" + std::string(key); }

    store::Database &m_database;
    std::string m_root;
    std::chrono::milliseconds m_flushAfter;
    int m_instanceLock = -1;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_pending = false;
    std::chrono::steady_clock::time_point m_since;
    std::jthread m_thread;
};

} // namespace ombrix::server::storage
