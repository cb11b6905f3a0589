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
#include <unistd.h>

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
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        storage::ObjectStore store(folder.path().toStdString());
        storage::ResumableUploads uploads(store);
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
            for (std::size_t i = 0; i < pieces.size(); ++i)
                writes->push(pipes[i]->readEnd, pieces[i].size());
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
            std::ifstream stored(store.pathOf(key), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), all);
        }
    }
}

} // namespace
