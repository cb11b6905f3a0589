// A resumable chunk's pieces written from pipes with their checksum behind them: the
// work given for the chunk's end runs once, after every piece is written and fed, also
// when nothing was left to do by then, and never after a failure.
#include "server/storage/PipedWrites.h"
#include "server/http/BlockingPool.h"
#include "server/storage/ObjectStore.h"
#include "server/storage/ResumableUploads.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ombrix::server;

namespace {

// A pipe holding `bytes`, its write end closed.
struct FilledPipe {
    FilledPipe(const std::string &bytes)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        readEnd = ends[0];
        if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("the pipe is too small");
        ::close(ends[1]);
    }
    ~FilledPipe() { ::close(readEnd); }
    int readEnd = -1;
};

// Hands the pipes over to `writes`, each holding its piece.
void handOver(storage::PipedWrites &writes, const std::vector<std::unique_ptr<FilledPipe>> &pipes,
    const std::vector<std::string> &pieces)
{
    for (std::size_t i = 0; i < pieces.size(); ++i)
        writes.push(pipes[i]->readEnd, pieces[i].size());
}

// A storage folder with its resumable uploads.
struct UploadFolder {
    bool valid() const { return dir.isValid(); }
    std::string stored(const std::string &key) const
    {
        std::ifstream file(store.pathOf(key), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    QTemporaryDir dir;
    storage::ObjectStore store { dir.path().toStdString() };
    storage::ResumableUploads uploads { store };
};

TEST(PipedWrites, TheChunksEndRunsOnceAfterEverythingIsWrittenAndFedOrNotAfterAFailure)
{
    struct Case {
        const char *name;
        bool endAfterTheWrites; // the end is told once every piece is written and fed
        int piecesCutShort; // of the last piece, this many bytes never arrive
        bool endFails;
        bool ends; // the end ran
        bool fails; // `finished` rethrew
    };
    const Case cases[] = {
        { "told while the pieces are written", false, 0, false, true, false },
        { "told when nothing is left to write", true, 0, false, true, false },
        { "a piece that cannot be written", false, 10, false, false, true },
        { "an end that fails", false, 0, true, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploadFolder folder;
        ASSERT_TRUE(folder.valid());
        storage::ResumableUploads &uploads = folder.uploads;
        const std::vector<std::string> pieces
            = { std::string(40000, 'a'), std::string(30001, 'b'), std::string(20003, 'c') };
        std::string all;
        for (const std::string &piece : pieces)
            all += piece;
        const std::string key = "exports/case/video.mp4";
        const storage::ResumableSession session = uploads.create(key, "video/mp4", all.size(), 4102444800);
        std::unique_ptr<storage::ResumableUploads::Chunk> chunk = uploads.append(session, 0);

        asio::io_context io;
        http::BlockingPool pool(2);
        std::vector<std::unique_ptr<FilledPipe>> pipes;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const bool last = i + 1 == pieces.size();
            pipes.push_back(std::make_unique<FilledPipe>(
                last ? pieces[i].substr(0, pieces[i].size() - static_cast<std::size_t>(c.piecesCutShort)) : pieces[i]));
        }
        int endRuns = 0;
        bool placed = false;
        bool failed = false;
        auto body = [&]() -> asio::awaitable<void> {
            auto writes = std::make_shared<storage::PipedWrites>(pool, io.get_executor(), *chunk);
            handOver(*writes, pipes, pieces);
            if (c.endAfterTheWrites)
                co_await writes->finished();
            writes->allPushed([&] {
                ++endRuns;
                if (c.endFails)
                    throw storage::StorageFault("the disk went away");
                placed = chunk->finish();
                chunk.reset();
            });
            try {
                co_await writes->finished();
            } catch (const std::exception &) {
                failed = true;
            }
            co_await writes->settled();
        };
        asio::co_spawn(io, body(), asio::detached);
        io.run();
        pool.join();

        EXPECT_EQ(endRuns, c.ends ? 1 : 0);
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(placed, c.ends && !c.fails);
        if (placed) {
            EXPECT_EQ(folder.stored(key), all);
        }
    }
}

// Made without a chunk, the writes open it in their first turn: what is handed over
// meanwhile (bytes read through a buffer, then pipes) waits for it and is written after
// it in the order handed; an opening that fails writes nothing and is what `finished`
// rethrows.
TEST(PipedWrites, PiecesHandedOverBeforeTheChunkIsOpenAreWrittenInOrderOnceItIs)
{
    struct Case {
        const char *name;
        bool openFails;
        bool endAfterTheWrites; // the end is told once every piece is written and fed
    };
    const Case cases[] = {
        { "opened, the end told while writing", false, false },
        { "opened, the end told after the writes", false, true },
        { "an opening that fails", true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploadFolder folder;
        ASSERT_TRUE(folder.valid());
        storage::ResumableUploads &uploads = folder.uploads;
        // The buffered piece first, of an awkward length, then pipes.
        const std::string head(4093, 'h');
        const std::vector<std::string> pieces
            = { std::string(65535, 'a'), std::string(3, 'b'), std::string(20003, 'c') };
        std::string all = head;
        for (const std::string &piece : pieces)
            all += piece;
        const std::string key = "exports/case/video.mp4";
        const storage::ResumableSession session = uploads.create(key, "video/mp4", all.size(), 4102444800);
        std::unique_ptr<storage::ResumableUploads::Chunk> chunk;

        asio::io_context io;
        http::BlockingPool pool(2);
        std::vector<std::unique_ptr<FilledPipe>> pipes;
        for (const std::string &piece : pieces)
            pipes.push_back(std::make_unique<FilledPipe>(piece));
        int endRuns = 0;
        bool placed = false;
        std::string failure;
        auto body = [&]() -> asio::awaitable<void> {
            auto writes = std::make_shared<storage::PipedWrites>(pool, io.get_executor());
            writes->begin([&]() -> storage::ResumableUploads::Chunk & {
                if (c.openFails)
                    throw storage::OffsetConflict("someone else writes");
                chunk = uploads.append(session, 0);
                return *chunk;
            });
            writes->push(head.data(), head.size());
            handOver(*writes, pipes, pieces);
            if (c.endAfterTheWrites)
                co_await writes->finished();
            writes->allPushed([&] {
                ++endRuns;
                placed = chunk->finish();
                chunk.reset();
            });
            try {
                co_await writes->finished();
            } catch (const std::exception &e) {
                failure = e.what();
            }
            co_await writes->settled();
            EXPECT_EQ(writes->emptied(), c.openFails ? 0 : int(pieces.size()));
        };
        asio::co_spawn(io, body(), asio::detached);
        io.run();
        pool.join();

        EXPECT_EQ(failure, c.openFails ? "someone else writes" : "");
        EXPECT_EQ(endRuns, c.openFails ? 0 : 1);
        EXPECT_EQ(placed, !c.openFails);
        if (placed) {
            EXPECT_EQ(folder.stored(key), all);
        } else {
            EXPECT_EQ(uploads.offsetOf(session), 0u);
        }
    }
}

// An upload's chunks read their checksum on through the window the chunk before kept:
// between chunks nothing holds the upload's lock (a window outlives the chunk's file), and
// a part that is another file by the next chunk is read through a window of its own.
TEST(ResumableChunks, GoOnThroughTheWindowKeptWithoutHoldingTheLockOrReadingAReplacedPart)
{
    struct Case {
        const char *name;
        bool replaced; // the part is put back as a copy (another file) between chunks
    };
    const Case cases[] = {
        { "chunk after chunk", false },
        { "the part replaced by its copy between chunks", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploadFolder folder;
        ASSERT_TRUE(folder.valid());
        storage::ResumableUploads &uploads = folder.uploads;
        // Chunks of awkward lengths, the second across the end of the first window.
        const std::vector<std::size_t> lengths = { (std::size_t(5) << 20) + 3, (std::size_t(4) << 20) + 4093, 8191 };
        std::string all;
        for (std::size_t i = 0; i < lengths.size(); ++i)
            for (std::size_t j = 0; j < lengths[i]; ++j)
                all += char('a' + (j * 7 + i) % 26);
        const std::string key = "exports/case/video.mp4";
        const storage::ResumableSession session = uploads.create(key, "video/mp4", all.size(), 4102444800);
        const std::string part = folder.store.workingFolder("resumable") + "/" + session.id + ".part";
        ASSERT_TRUE(std::filesystem::exists(part)) << part;

        std::uint64_t offset = 0;
        bool placed = false;
        for (const std::size_t length : lengths) {
            std::unique_ptr<storage::ResumableUploads::Chunk> chunk = uploads.append(session, offset);
            chunk->write(all.data() + offset, length);
            chunk->feedWritten(offset + length);
            offset += length;
            placed = chunk->finish();
            chunk.reset();

            const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                EXPECT_TRUE(placed);
                continue;
            }
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "after " << offset << " bytes";
            ::close(fd);
            if (c.replaced) {
                const std::string copy = part + ".copy";
                std::filesystem::copy_file(part, copy);
                ASSERT_EQ(std::rename(copy.c_str(), part.c_str()), 0);
            }
        }
        EXPECT_TRUE(placed);
        EXPECT_EQ(folder.stored(key), all);
    }
}

// How many descriptors of this process refer to the file at `path` (removed or not).
int descriptorsOf(const std::string &path)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && (target == path || target == path + " (deleted)"))
            ++count;
    }
    return count;
}

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Between chunks a few uploads keep their part open, the ones a chunk went to last: one
// more lets go of the part of the upload used the longest ago, not its own, and that one
// goes on from its part read anew with the checksum it kept.
TEST(ResumableChunks, TheUploadsUsedLastKeepTheirPartOpen)
{
    UploadFolder folder;
    ASSERT_TRUE(folder.valid());
    storage::ResumableUploads &uploads = folder.uploads;
    constexpr int kUploads = 9; // one more than keep their part
    constexpr std::size_t kChunk = 70001;
    struct Upload {
        storage::ResumableSession session;
        std::string part;
        std::string bytes;
        std::uint64_t offset = 0;
    };
    std::vector<Upload> all(kUploads);
    const auto chunkOf = [&](Upload &upload) {
        std::unique_ptr<storage::ResumableUploads::Chunk> chunk = uploads.append(upload.session, upload.offset);
        chunk->write(upload.bytes.data() + upload.offset, kChunk);
        chunk->feedWritten(upload.offset + kChunk);
        upload.offset += kChunk;
        chunk->finish();
    };
    for (int i = 0; i < kUploads; ++i) {
        Upload &upload = all[i];
        for (std::size_t j = 0; j < 3 * kChunk; ++j)
            upload.bytes += char('a' + (j * 5 + i) % 26);
        upload.session = uploads.create(
            "exports/u" + std::to_string(i) + "/video.mp4", "video/mp4", upload.bytes.size(), secondsNow() + 3600);
        upload.part = folder.store.workingFolder("resumable") + "/" + upload.session.id + ".part";
    }
    // The first eight, then the first again, then the ninth.
    for (int i = 0; i < kUploads - 1; ++i)
        chunkOf(all[i]);
    chunkOf(all[0]);
    chunkOf(all[kUploads - 1]);
    for (int i = 0; i < kUploads; ++i)
        EXPECT_EQ(descriptorsOf(all[i].part) > 0, i != 1) << "upload " << i;

    for (Upload &upload : all)
        while (upload.offset < upload.bytes.size())
            chunkOf(upload);
    for (int i = 0; i < kUploads; ++i) {
        EXPECT_EQ(folder.stored(all[i].session.key), all[i].bytes) << "upload " << i;
        EXPECT_EQ(descriptorsOf(folder.store.pathOf(all[i].session.key)), 0) << "upload " << i;
    }
}

// An expired upload swept away lets go of the part its chunks kept open, whether it was
// kept between chunks or a chunk was being written when the sweep came.
TEST(ResumableChunks, ASweptUploadLetsGoOfItsPart)
{
    struct Case {
        const char *name;
        bool duringAChunk;
    };
    const Case cases[] = {
        { "between chunks", false },
        { "during a chunk", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UploadFolder folder;
        ASSERT_TRUE(folder.valid());
        storage::ResumableUploads &uploads = folder.uploads;
        const std::string bytes(200000, 'x');
        // Expired already for a chunk the sweep comes during (a chunk's time is not checked
        // here), an hour to go otherwise.
        const std::int64_t expiresAt = c.duringAChunk ? secondsNow() - 10 : secondsNow() + 3600;
        const storage::ResumableSession session
            = uploads.create("exports/swept/video.mp4", "video/mp4", 2 * bytes.size(), expiresAt);
        const std::string part = folder.store.workingFolder("resumable") + "/" + session.id + ".part";
        std::unique_ptr<storage::ResumableUploads::Chunk> chunk = uploads.append(session, 0);
        chunk->write(bytes.data(), bytes.size());
        chunk->feedWritten(bytes.size());
        if (c.duringAChunk)
            uploads.sweep(secondsNow());
        chunk.reset();
        if (!c.duringAChunk) {
            ASSERT_GT(descriptorsOf(part), 0) << "kept between chunks";
            uploads.sweep(expiresAt + 1);
        }
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_EQ(descriptorsOf(part), 0);
        EXPECT_FALSE(uploads.find(session.id));
        EXPECT_FALSE(uploads.findKept(session.id));
    }
}

} // namespace
