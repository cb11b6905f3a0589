#include "server/storage/Storage.h"

#include "server/http/AccessLog.h"
#include "server/http/BlockingPool.h"
#include "server/http/FileReply.h"
#include "server/http/HttpError.h"
#include "server/http/Router.h"
#include "server/ServiceContext.h"
#include "server/storage/HeaderText.h"
#include "server/storage/MultipartReader.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/PieceWrites.h"
#include "server/storage/PipedWrites.h"
#include "server/storage/UploadMetadata.h"

#include <QJsonObject>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace ombrix::server::storage {

namespace {

// What a single-request upload's envelope may add to its file: the boundary lines and
// the part's headers.
constexpr std::uint64_t kEnvelopeBytes = 64 * 1024;
// The largest chunk of a resumable upload (the app sends 6 MiB).
constexpr std::uint64_t kMaxChunkBytes = 64 * 1024 * 1024;
constexpr std::size_t kWritePiece = 1024 * 1024;
// The smallest piece through the pipes: the last of a chunk.
constexpr std::size_t kLastPiece = 128 * 1024;

// The size of the next piece through the pipes when `left` bytes of the chunk are still to
// come: toward the end each is half of what is left, down to kLastPiece, so that what is
// left to write and take the checksum of once the last byte is in is short.
std::size_t nextPiece(std::uint64_t left)
{
    if (left > 2 * kWritePiece)
        return kWritePiece;
    if (left <= kLastPiece)
        return static_cast<std::size_t>(left);
    return static_cast<std::size_t>(std::max<std::uint64_t>(kLastPiece, left / 2));
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void requireValid(GrantCheck check)
{
    if (check == GrantCheck::Forged)
        throw http::HttpError(403, "The upload link is not valid.");
    if (check == GrantCheck::Expired)
        throw http::HttpError(403, "The upload link has expired.");
}

[[noreturn]] void storageFailed(const StorageFault &fault)
{
    qCWarning(lcServer).noquote() << "storage:" << fault.what();
    if (fault.diskFull())
        throw http::HttpError(507, "The service has no room left to store the file.");
    throw http::HttpError(500, "The service could not store the file.");
}

std::string tooLarge(std::uint64_t bound)
{
    return "Payload too large: this upload takes at most " + std::to_string(bound) + " bytes.";
}

// The two pieces of a chunk being received, taken from the storage's shelf and put back
// (a fresh megabyte per piece costs page faults and zeroing on every chunk).
class Pieces {
public:
    explicit Pieces(PieceShelf &shelf)
        : m_shelf(shelf)
        , m_pieces { shelf.take(kWritePiece), shelf.take(kWritePiece) }
    {
    }
    ~Pieces()
    {
        for (std::vector<char> &piece : m_pieces)
            m_shelf.give(std::move(piece));
    }
    Pieces(const Pieces &) = delete;
    Pieces &operator=(const Pieces &) = delete;
    std::vector<char> &operator[](int i) { return m_pieces[i]; }

private:
    PieceShelf &m_shelf;
    std::vector<char> m_pieces[2];
};

// The pipes a chunk's pieces are moved through from the socket to the file by the system
// (splice), on a plain connection: the I/O thread fills the free ones from the socket
// while the pool empties the filled ones into the file, in the order they were filled.
// Each holds a piece.
constexpr int kPipes = 4;
class PiecePipes {
public:
    PiecePipes()
    {
        for (Ends &ends : m_pipes) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                close();
                return;
            }
            ends = { fds[0], fds[1] };
            // A smaller pipe (past the user's allowance of pipe memory) only makes the
            // pieces smaller.
            ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kWritePiece));
        }
        m_open = true;
    }
    ~PiecePipes() { close(); }
    PiecePipes(const PiecePipes &) = delete;
    PiecePipes &operator=(const PiecePipes &) = delete;
    bool open() const { return m_open; }
    int readEnd(int i) const { return m_pipes[i].read; }
    int writeEnd(int i) const { return m_pipes[i].write; }

private:
    struct Ends {
        int read = -1;
        int write = -1;
    };
    void close()
    {
        for (Ends &ends : m_pipes) {
            for (int fd : { ends.read, ends.write })
                if (fd >= 0)
                    ::close(fd);
            ends = {};
        }
        m_open = false;
    }
    Ends m_pipes[kPipes];
    bool m_open = false;
};

// Runs `work` on the pool, turning storage faults into error replies.
template <typename Work> auto onPool(http::BlockingPool &pool, Work work) -> asio::awaitable<decltype(work())>
{
    try {
        co_return co_await pool.run(std::move(work));
    } catch (const StorageFault &fault) {
        storageFailed(fault);
    }
}

// Awaits work started on the pool, turning storage faults into error replies.
asio::awaitable<void> awaitStorage(http::StartedWork &work)
{
    try {
        co_await work.finished();
    } catch (const StorageFault &fault) {
        storageFailed(fault);
    }
}

// Drops an object writer (and its temporary file) on the pool. (Work handed to the pool
// holds its values by reference: GCC 12 may destroy a temporary of a co_await
// expression twice.)
template <typename Owned> asio::awaitable<void> dropOnPool(http::BlockingPool &pool, std::unique_ptr<Owned> &owned)
{
    if (owned)
        co_await pool.run([&owned] { owned.reset(); });
}

// The single "file" part of a signed upload, written to a new object as it arrives (each
// piece while the next is read).
class SignedPartSink final : public PartSink {
public:
    SignedPartSink(http::BlockingPool &pool, ObjectStore::Writer &writer, std::uint64_t bound)
        : m_writes(pool, [&writer](const char *data, std::size_t size) { writer.write(data, size); })
        , m_bound(bound)
    {
    }

    asio::awaitable<void> begin(const PartHead &head) override
    {
        if (m_parts++ > 0 || head.name != "file")
            throw http::HttpError(400, "The upload must hold one part, named \"file\".");
        co_return;
    }
    asio::awaitable<void> data(std::string_view bytes) override
    {
        if (m_received + bytes.size() > m_bound)
            throw http::HttpError(413, tooLarge(m_bound));
        m_received += bytes.size();
        try {
            co_await m_writes.write(bytes);
        } catch (const StorageFault &fault) {
            storageFailed(fault);
        }
    }
    asio::awaitable<void> end() override { co_return; }
    bool sawFile() const { return m_parts == 1; }
    // Every piece written; a failure of the last comes out here.
    asio::awaitable<void> finish()
    {
        try {
            co_await m_writes.finish();
        } catch (const StorageFault &fault) {
            storageFailed(fault);
        }
    }
    asio::awaitable<void> settle() { co_await m_writes.settle(); }

private:
    PieceWrites m_writes;
    std::uint64_t m_bound;
    std::uint64_t m_received = 0;
    int m_parts = 0;
};

std::string header(const http::Request &request, std::string_view name)
{
    const auto value = request.headers.get(name);
    return value ? std::string(*value) : std::string();
}

http::Reply tusReply(int status)
{
    http::Reply reply = http::Reply::empty(status);
    reply.headers.set("Tus-Resumable", "1.0.0");
    return reply;
}

void requireTus(const http::Request &request)
{
    if (header(request, "Tus-Resumable") != "1.0.0") {
        throw http::HttpError(412, "This storage speaks the resumable protocol 1.0.0 only.");
    }
}

asio::awaitable<http::Reply> putSigned(Storage &storage, http::Request &request)
{
    http::BlockingPool &pool = storage.context().blocking;
    const std::string key(request.parameter("key"));
    if (!isValidObjectKey(key))
        throw http::HttpError(400, "That is not an object of this storage.");
    const auto expires = parseDecimal<std::int64_t>(request.queryValue("expires").value_or(""));
    const auto bound = parseDecimal<std::uint64_t>(request.queryValue("max").value_or(""));
    const auto type = request.queryValue("type");
    const auto signature = request.queryValue("signature");
    if (!expires || !bound || !type || !signature)
        throw http::HttpError(403, "The upload link is not valid.");
    const UploadGrant grant { key, *type, *bound, *expires };
    requireValid(storage.signer().check(grant, *signature, nowSeconds()));
    if (request.contentLength && *request.contentLength > *bound + kEnvelopeBytes)
        throw http::HttpError(413, tooLarge(*bound));

    std::unique_ptr<ObjectStore::Writer> writer
        = co_await onPool(pool, [&storage] { return storage.objects().create(); });
    std::exception_ptr failure;
    SignedPartSink sink(pool, *writer, *bound);
    try {
        co_await readMultipart(request, sink);
        if (!sink.sawFile())
            throw http::HttpError(400, "The upload must hold one part, named \"file\".");
        co_await sink.finish();
        co_await onPool(pool, [&] { writer->commit(key); });
    } catch (...) {
        failure = std::current_exception();
    }
    co_await sink.settle();
    co_await dropOnPool(pool, writer);
    if (failure)
        std::rethrow_exception(failure);
    co_return http::Reply::json(
        QJsonObject { { QStringLiteral("Key"), QString::fromStdString(std::string(kBucket) + "/" + key) } });
}

asio::awaitable<http::Reply> createResumable(Storage &storage, http::Request &request)
{
    requireTus(request);
    const std::string metadata = header(request, "Upload-Metadata");
    const auto objectName = metadataValue(metadata, "objectName");
    const auto contentType = metadataValue(metadata, "contentType");
    const auto length = parseDecimal<std::uint64_t>(header(request, "Upload-Length"));
    if (!objectName || !contentType || !isValidObjectKey(*objectName))
        throw http::HttpError(403, "The upload is not allowed: its object or type is missing.");
    if (!length)
        throw http::HttpError(400, "Upload-Length must be the file's size in bytes.");
    const auto parsed = UploadSigner::fromToken(header(request, "x-signature"), *objectName, *contentType);
    if (!parsed)
        throw http::HttpError(403, "The upload link is not valid.");
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    const UploadGrant &grant = parsed->first;
    const std::string &mac = parsed->second;
    requireValid(storage.signer().check(grant, mac, nowSeconds()));
    if (*length > grant.maxBytes)
        throw http::HttpError(413, tooLarge(grant.maxBytes));
    if (*length == 0)
        throw http::HttpError(400, "An empty file is sent in one request.");

    const std::int64_t now = nowSeconds();
    const ResumableSession session = co_await onPool(storage.context().blocking, [&storage, &grant, &length, &now] {
        storage.resumable().sweep(now);
        return storage.resumable().create(grant.key, grant.contentType, *length, grant.expiresAt);
    });
    http::Reply reply = tusReply(201);
    reply.headers.set("Location", std::string(kResumablePath) + "/" + session.id);
    reply.headers.set("Upload-Offset", "0");
    co_return reply;
}

// The session of the request's upload; on the pool.
ResumableSession liveSession(Storage &storage, const http::Request &request)
{
    const auto session = storage.resumable().find(request.parameter("id"));
    if (!session)
        throw http::HttpError(404, "There is no such upload.");
    if (!session->done && session->expiresAt < nowSeconds())
        throw http::HttpError(410, "The upload has expired.");
    return *session;
}

asio::awaitable<http::Reply> resumableOffset(Storage &storage, http::Request &request)
{
    requireTus(request);
    ResumableSession session;
    const std::uint64_t offset = co_await onPool(storage.context().blocking, [&storage, &request, &session] {
        session = liveSession(storage, request);
        return storage.resumable().offsetOf(session);
    });
    http::Reply reply = tusReply(200);
    reply.headers.set("Upload-Offset", std::to_string(offset));
    reply.headers.set("Upload-Length", std::to_string(session.length));
    co_return reply;
}

// Awaits the turn that opened a chunk's upload, if it is still to be awaited.
asio::awaitable<void> awaitOpened(std::shared_ptr<http::StartedWork> &opening)
{
    if (!opening)
        co_return;
    const std::shared_ptr<http::StartedWork> opened = std::move(opening);
    co_await awaitStorage(*opened);
}

// Awaits the turn that opened a chunk's upload and the piece read through the service's
// buffer that is being written and fed, whichever are still to be awaited.
asio::awaitable<void> awaitBuffered(std::shared_ptr<http::StartedWork> &opening,
    std::shared_ptr<http::StartedWork> &writing, std::shared_ptr<http::StartedWork> &feeding)
{
    co_await awaitOpened(opening);
    if (writing) {
        co_await awaitStorage(*writing);
        writing.reset();
    }
    if (feeding) {
        co_await feeding->finished();
        feeding.reset();
    }
}

// GCC 12 takes the coroutine frame's own operator delete for a mismatch here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<http::Reply> appendResumable(Storage &storage, http::Request &request)
{
    requireTus(request);
    http::BlockingPool &pool = storage.context().blocking;
    if (header(request, "Content-Type") != "application/offset+octet-stream")
        throw http::HttpError(415, "A chunk is sent as application/offset+octet-stream.");
    const auto offset = parseDecimal<std::uint64_t>(header(request, "Upload-Offset"));
    if (!offset)
        throw http::HttpError(400, "Upload-Offset must be a number of bytes.");
    // The session and its file in one turn of the pool, while the socket fills the first
    // piece: a chunk's time goes to its bytes.
    std::unique_ptr<ResumableUploads::Chunk> chunk;
    const auto executor = co_await asio::this_coro::executor;
    const auto open = [&storage, &request, &offset, &chunk]() -> ResumableUploads::Chunk & {
        // As the chunk before left it, when it kept the part open.
        std::optional<ResumableSession> kept = storage.resumable().findKept(request.parameter("id"));
        if (kept && kept->expiresAt < nowSeconds())
            kept.reset();
        const ResumableSession session = kept ? *kept : liveSession(storage, request);
        if (*offset + request.contentLength.value_or(0) > session.length)
            throw http::HttpError(413, "The chunk goes past the upload's length.");
        try {
            chunk = storage.resumable().append(session, *offset);
        } catch (const OffsetConflict &conflict) {
            throw http::HttpError(
                409, std::string("The chunk does not start where the upload stands: ") + conflict.what() + ".");
        }
        chunk->reserve(request.contentLength.value_or(0));
        return *chunk;
    };
    // On a plain connection with a body of known length, the pieces go to the file
    // through `writes`, whose first turn opens the chunk: its writes begin as soon as it
    // is open. Once the bytes that came with the headers are taken, the pieces go from
    // the socket to the file through pipes without passing through here; their checksum
    // is taken from the file once they are written, on a turn of its own beside the
    // next write.
    std::shared_ptr<PipedWrites> writes;
    std::shared_ptr<http::StartedWork> opening;
    if (request.contentLength && *request.contentLength > 0 && request.bodyMaySplice()) {
        writes = std::make_shared<PipedWrites>(pool, executor);
        writes->begin(open);
    } else {
        opening = pool.start(executor, [&open] { open(); });
    }
    const auto writesFinished = [&writes]() -> asio::awaitable<void> {
        try {
            co_await writes->finished();
        } catch (const StorageFault &fault) {
            storageFailed(fault);
        }
    };
    std::exception_ptr failure;
    std::uint64_t held = *offset;
    // Two pieces: one is written on the pool, and its checksum taken on another thread of
    // it, while the socket fills the other.
    Pieces pieces(storage.pieces());
    std::shared_ptr<http::StartedWork> writing;
    std::shared_ptr<http::StartedWork> feeding;
    // The last piece of a body of known length is written, the upload finished and its
    // file let go of in one turn of the pool.
    bool closed = false;
    std::uint64_t received = 0;
    std::optional<PiecePipes> pipes;
    const auto spliceable = [&] {
        if (!writes || received >= *request.contentLength || !request.bodyCanSplice())
            return false;
        if (!pipes)
            pipes.emplace();
        return pipes->open();
    };
    try {
        int buffered = 0; // pieces read through the buffers and handed to `writes`
        for (int current = 0; !spliceable(); current ^= 1) {
            std::vector<char> &buffer = pieces[current];
            // A buffer handed to `writes` is reused once it is written.
            if (writes && buffered >= 2)
                co_await writesFinished();
            std::size_t got = 0;
            while (got < buffer.size()) {
                const std::size_t n
                    = co_await request.readBody(std::span<char>(buffer.data() + got, buffer.size() - got));
                if (n == 0)
                    break;
                got += n;
                received += n;
                // Once the bytes that came with the headers are taken, the rest goes
                // through the pipes: this piece ends with them.
                if (spliceable())
                    break;
            }
            if (writes) {
                if (got == 0 || writes->failed())
                    break;
                writes->push(buffer.data(), got);
                ++buffered;
                if (received >= *request.contentLength)
                    break;
                continue;
            }
            co_await awaitBuffered(opening, writing, feeding);
            if (got == 0 || closed)
                break;
            ResumableUploads::Chunk *target = chunk.get();
            const char *bytes = buffer.data();
            const bool last = request.contentLength && received == *request.contentLength;
            if (last) {
                closed = true;
                writing = pool.start(executor, [&chunk, &held, bytes, got] {
                    chunk->write(bytes, got);
                    chunk->feed(bytes, got);
                    held = chunk->offset();
                    chunk->finish();
                    chunk.reset();
                });
            } else {
                feeding = pool.start(executor, [target, bytes, got] { target->feed(bytes, got); });
                writing = pool.start(executor, [target, bytes, got] { target->write(bytes, got); });
            }
        }
        if (writes) {
            // The pipes are filled in turn and handed over to the writes in that order
            // (`handed` so far; the writes empty them in the same order).
            const std::uint64_t length = *request.contentLength;
            int handed = 0;
            // A connection lost part-way: what arrived is written before the chunk fails.
            std::exception_ptr lost;
            while (received < length && !lost && pipes && pipes->open()) {
                if (writes->failed())
                    break;
                const int busy = handed - writes->emptied();
                if (busy < kPipes) {
                    const int filling = handed % kPipes;
                    const std::size_t want = nextPiece(length - received);
                    std::size_t got = 0;
                    while (got < want) {
                        std::size_t n = 0;
                        try {
                            n = co_await request.bodySource->spliceSome(pipes->writeEnd(filling), want - got);
                        } catch (const http::ConnectionLost &) {
                            lost = std::current_exception();
                        }
                        if (n == 0)
                            break; // the pipe is full, or the connection lost
                        got += n;
                    }
                    if (got > 0) {
                        received += got;
                        writes->push(pipes->readEnd(filling), got);
                        ++handed;
                        continue;
                    }
                    if (lost)
                        break;
                    // The socket had bytes that could not be moved into an empty pipe: once
                    // the pieces handed over are written, a piece is read as usual and
                    // written with its checksum.
                    co_await writesFinished();
                    std::vector<char> &buffer = pieces[0];
                    const std::size_t n = co_await request.readBody(std::span<char>(buffer.data(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - received))));
                    if (n == 0)
                        break;
                    received += n;
                    const char *bytes = buffer.data();
                    co_await onPool(pool, [&chunk, bytes, n] {
                        chunk->write(bytes, n);
                        chunk->feed(bytes, n);
                    });
                    continue;
                }
                // Every pipe is being written: the socket waits until half of them are free.
                co_await writes->emptiedTo(handed - kPipes / 2);
            }
            // The chunk is let go of (the upload's lock with it) in the turn that ends
            // its writes and checksum.
            std::function<void()> close;
            if (!lost)
                close = [&chunk, &held] {
                    held = chunk->offset();
                    chunk->finish();
                    chunk.reset();
                };
            writes->allPushed(std::move(close));
            co_await writesFinished();
            if (lost)
                std::rethrow_exception(lost);
            closed = true;
        }
        if (!closed) {
            co_await awaitOpened(opening);
            held = chunk->offset();
            // Closed in the same turn (which lets go of the upload's lock).
            co_await onPool(pool, [&chunk] {
                chunk->finish();
                chunk.reset();
            });
        }
    } catch (const OffsetConflict &conflict) {
        failure = std::make_exception_ptr(http::HttpError(413, conflict.what()));
    } catch (...) {
        failure = std::current_exception();
    }
    // The session's turn, or a piece still being written, when the body failed.
    if (opening) {
        try {
            co_await opening->finished();
        } catch (...) {
        }
    }
    for (const std::shared_ptr<http::StartedWork> &work : { writing, feeding }) {
        if (work) {
            try {
                co_await work->finished();
            } catch (...) {
            }
        }
    }
    if (writes)
        co_await writes->settled();
    // What was written goes to the checksum kept for the next chunk.
    if (chunk)
        co_await pool.run([&chunk] {
            chunk->settleChecksum();
            chunk.reset();
        });
    if (failure)
        std::rethrow_exception(failure);
    http::Reply reply = tusReply(204);
    reply.headers.set("Upload-Offset", std::to_string(held));
    co_return reply;
}
#pragma GCC diagnostic pop

asio::awaitable<http::Reply> getObject(Storage &storage, http::Request &request)
{
    const std::string key(request.parameter("key"));
    if (!isPublishedKey(key))
        throw http::HttpError(404, "There is no such file.");
    http::Reply reply = co_await http::fileReply(
        storage.context().blocking, request, storage.objects().pathOf(key), contentTypeForName(key));
    // Published objects change only by being removed (a revision stores new ones).
    reply.headers.set("Cache-Control", "private, max-age=3600");
    reply.headers.set("X-Content-Type-Options", "nosniff");
    // A stored file never runs as a page of this origin (an SVG or HTML asset).
    reply.headers.set("Content-Security-Policy", "default-src 'none'; sandbox");
    co_return reply;
}

} // namespace

std::vector<char> PieceShelf::take(std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_pieces.empty() && m_pieces.back().size() == size) {
            std::vector<char> piece = std::move(m_pieces.back());
            m_pieces.pop_back();
            return piece;
        }
    }
    return std::vector<char>(size);
}

void PieceShelf::give(std::vector<char> piece)
{
    // Enough for a few uploads at once; the rest go back to the system.
    constexpr std::size_t kKept = 8;
    std::lock_guard lock(m_mutex);
    if (m_pieces.size() < kKept)
        m_pieces.push_back(std::move(piece));
}

Storage::Storage(ServiceContext &context)
    : m_context(context)
    , m_objects(context.config.resolvedStorageFolder().toStdString())
    , m_resumable(m_objects)
    , m_signer(crypto::SecretKey::fromBytes(context.secretKey))
{
    if (context.database) {
        m_catalogue = std::make_unique<ObjectCatalogue>(
            *context.database, m_objects.root(), std::chrono::seconds(context.config.flushAfterSeconds));
        m_objects.setCatalogue(m_catalogue.get());
        m_damagedAtStart = m_catalogue->checkAtStart();
    }
}

std::string Storage::publicUrl(std::string_view key) const
{
    return m_context.webOrigin.toStdString() + std::string(kPublicPathPrefix) + std::string(key);
}

std::string Storage::signedUrl(const UploadGrant &grant) const
{
    return m_context.webOrigin.toStdString() + m_signer.signedPath(grant);
}

std::uint64_t Storage::maxObjectBytes() const
{
    return static_cast<std::uint64_t>(m_context.config.maxVideoBytes);
}

std::shared_ptr<Storage> registerStorageRoutes(http::Router &router, ServiceContext &context)
{
    auto storage = std::make_shared<Storage>(context);
    Storage &s = *storage;

    http::RouteOptions streamed;
    streamed.body = http::BodyMode::Streamed;
    streamed.bodyLimit = s.maxObjectBytes() + kEnvelopeBytes;
    router.add(
        http::Method::Put, std::string(kUploadPathPrefix) + "{key...}",
        [storage](http::Request &request) { return putSigned(*storage, request); }, streamed);

    http::RouteOptions small;
    small.bodyLimit = 0;
    router.post(
        std::string(kResumablePath), [storage](http::Request &request) { return createResumable(*storage, request); },
        small);
    router.add(
        http::Method::Head, std::string(kResumablePath) + "/{id}",
        [storage](http::Request &request) { return resumableOffset(*storage, request); }, small);
    http::RouteOptions chunk;
    chunk.body = http::BodyMode::Streamed;
    chunk.bodyLimit = kMaxChunkBytes;
    router.add(
        http::Method::Patch, std::string(kResumablePath) + "/{id}",
        [storage](http::Request &request) { return appendResumable(*storage, request); }, chunk);

    router.get(std::string(kPublicPathPrefix) + "{key...}",
        [storage](http::Request &request) { return getObject(*storage, request); });
    return storage;
}

} // namespace ombrix::server::storage
