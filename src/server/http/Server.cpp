#include "server/http/Server.h"

#include "server/http/AccessLog.h"
#include "server/http/Asio.h"
#include "server/http/HttpError.h"
#include "server/http/Router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ombrix::server::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kReplyChunk = 256 * 1024;
// Replies held in memory up to this size are sent in one call when the socket has room.
constexpr std::size_t kSentAtOnce = 64 * 1024;
// Connections past the limit that are being told 503 at once; beyond them new ones
// wait in the listen backlog.
constexpr int kOverflowAnswers = 64;
// After an error reply to a request whose body was not read: how long and how much of
// the body is read and dropped so that the client sees the reply, not a reset.
constexpr std::chrono::seconds kLingerTime { 2 };
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

auto redirect(error_code &ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", made once a second per thread.
const std::string &httpDate()
{
    thread_local std::time_t second = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        std::tm parts {};
        gmtime_r(&now, &parts);
        char buffer[64];
        const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        text.assign(buffer, n);
    }
    return text;
}

std::string sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

Reply unauthorizedReply(ErrorStyle style)
{
    if (style == ErrorStyle::Auth)
        return Reply::authError(401, "invalid_token", "Invalid or expired access token");
    return Reply::detail(401, "Not signed in, or the sign-in has expired.");
}

bool isQuietEnd(const error_code &ec)
{
    return ec == beast::error::timeout || ec == asio::error::eof || ec == bhttp::error::end_of_stream
        || ec == asio::error::operation_aborted || ec == asio::error::connection_reset || ec == asio::error::broken_pipe
        || ec == asio::ssl::error::stream_truncated || ec == bhttp::error::partial_message;
}

// The buffers that reply bodies are read into, kept for the next reply rather than
// allocated (and their pages faulted in) for each one.
class ReplyBuffers {
public:
    class Lease {
    public:
        explicit Lease(ReplyBuffers &shelf)
            : m_shelf(shelf)
            , m_buffer(shelf.take())
        {
        }
        ~Lease() { m_shelf.give(std::move(m_buffer)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        char *data() const { return m_buffer.get(); }

    private:
        ReplyBuffers &m_shelf;
        std::unique_ptr<char[]> m_buffer;
    };

private:
    // Past this many idle ones a buffer is freed.
    static constexpr std::size_t kKept = 32;

    std::unique_ptr<char[]> take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                auto buffer = std::move(m_idle.back());
                m_idle.pop_back();
                return buffer;
            }
        }
        return std::unique_ptr<char[]>(new char[kReplyChunk]);
    }

    void give(std::unique_ptr<char[]> buffer)
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kKept)
            m_idle.push_back(std::move(buffer));
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<char[]>> m_idle;
};

ReplyBuffers &replyBuffers()
{
    static ReplyBuffers shelf;
    return shelf;
}

// Whether the page cache holds every page of `size` bytes at `offset` of the file, so
// that reading them cannot wait for the disk (cachestat, Linux 6.5). False where the
// system cannot tell.
bool isCached(int fd, std::uint64_t offset, std::size_t size)
{
    struct Range {
        std::uint64_t offset;
        std::uint64_t length;
    };
    struct Counts {
        std::uint64_t cached;
        std::uint64_t dirty;
        std::uint64_t writeback;
        std::uint64_t evicted;
        std::uint64_t recentlyEvicted;
    };
    constexpr long kCachestat = 451;
    static std::atomic<bool> unsupported { false };
    if (size == 0 || unsupported.load(std::memory_order_relaxed))
        return false;
    Range range { offset, size };
    Counts counts {};
    if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) {
        if (errno == ENOSYS || errno == EOPNOTSUPP)
            unsupported = true;
        return false;
    }
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t pages = (offset + size + page - 1) / page - offset / page;
    return counts.cached >= pages;
}

template <typename Fields> void copyHeaders(const Reply &reply, Fields &fields, bool keepAlive)
{
    for (const auto &field : reply.headers.fields())
        fields.insert(field.name, field.value);
    if (!reply.headers.has("Cache-Control"))
        fields.set(bhttp::field::cache_control, "no-store");
    fields.set(bhttp::field::date, httpDate());
    fields.set(bhttp::field::connection, keepAlive ? "keep-alive" : "close");
}

} // namespace

class ConnectionBase {
public:
    virtual ~ConnectionBase() = default;
    // Posts to the connection's own strand: ends it unless a request is under way.
    virtual void closeIfIdle() = 0;
    // Closes the socket at once; only once no I/O thread runs.
    virtual void closeStopped() = 0;
};

class Server::Impl {
public:
    Impl(ServerOptions o, const Router &r)
        : options(std::move(o))
        , router(r)
        , accessLogWriter(options.accessLog ? nullptr : std::make_unique<AccessLogWriter>())
        , io(std::make_unique<asio::io_context>(1))
        , listenerStrand(asio::make_strand(*io))
        , acceptor(std::in_place, listenerStrand)
        , slotTimer(std::in_place, listenerStrand)
        , graceTimer(std::in_place, listenerStrand)
        , retryTimer(std::in_place, listenerStrand)
        , signals(std::in_place, listenerStrand, SIGINT, SIGTERM)
    {
        // Each I/O thread runs a context of its own and the connections are given out
        // to them in turn: a connection's work stays on one thread instead of moving to
        // whichever thread is free after each hand-back from the pool (waking a thread,
        // often on an idle processor, each time). The first context also holds the
        // listener.
        for (int i = 1; i < std::max(1, options.ioThreads); ++i) {
            connectionIos.push_back(std::make_unique<asio::io_context>(1));
            connectionWork.push_back(asio::make_work_guard(*connectionIos.back()));
        }
    }

    ~Impl()
    {
        ended = true;
        signals.reset();
        retryTimer.reset();
        graceTimer.reset();
        slotTimer.reset();
        acceptor.reset();
        // Destroys the coroutines still parked in them (after a hard stop); their
        // connections end without touching the listener.
        connectionWork.clear();
        connectionIos.clear();
        io.reset();
    }

    void listen();
    void run();
    // Ends every I/O thread's run (from any thread).
    void stopAll()
    {
        io->stop();
        for (const auto &context : connectionIos)
            context->stop();
    }
    // The context the next connection is served on (on the listener's strand).
    asio::io_context &nextConnectionIo()
    {
        const std::size_t at = nextIo++ % (connectionIos.size() + 1);
        return at == 0 ? *io : *connectionIos[at - 1];
    }
    void beginDrain();
    asio::awaitable<void> acceptLoop();
    template <typename Stream> void startConnection(tcp::socket socket, bool overflow);

    void connectionOpened(ConnectionBase *connection, std::weak_ptr<ConnectionBase> weak, bool overflow)
    {
        std::lock_guard lock(registryMutex);
        registry.emplace(connection, std::move(weak));
        (overflow ? overflowCount : activeCount).fetch_add(1);
    }

    void connectionClosed(ConnectionBase *connection, bool overflow)
    {
        {
            std::lock_guard lock(registryMutex);
            registry.erase(connection);
        }
        const int left = (overflow ? overflowCount : activeCount).fetch_sub(1) - 1;
        if (ended)
            return;
        asio::post(listenerStrand, [this] {
            if (slotTimer)
                slotTimer->cancel();
        });
        if (draining && left == 0 && (overflow ? activeCount : overflowCount).load() == 0)
            stopAll();
    }

    void writeAccessLog(std::string_view line)
    {
        if (options.accessLog)
            options.accessLog(line);
        else
            accessLogWriter->write(line);
    }

    ServerOptions options;
    const Router &router;
    std::unique_ptr<AccessLogWriter> accessLogWriter;
    std::unique_ptr<asio::io_context> io;
    std::vector<std::unique_ptr<asio::io_context>> connectionIos; // of the other I/O threads
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> connectionWork;
    std::size_t nextIo = 0;
    asio::strand<asio::io_context::executor_type> listenerStrand;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> slotTimer;
    std::optional<asio::steady_timer> graceTimer;
    std::optional<asio::steady_timer> retryTimer;
    std::optional<asio::signal_set> signals;
    std::optional<asio::ssl::context> tls;
    std::uint16_t boundPort = 0;

    std::atomic<int> activeCount { 0 };
    std::atomic<int> overflowCount { 0 };
    std::atomic<bool> draining { false };
    std::atomic<bool> ended { false };
    std::stop_source stopSource;
    std::mutex registryMutex;
    std::unordered_map<ConnectionBase *, std::weak_ptr<ConnectionBase>> registry;
};

namespace {

template <typename Stream> constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// One client connection: reads requests one after another (keep-alive), routes each,
// writes its reply and logs it. All of it runs on the connection's strand.
template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
public:
    template <typename... Args>
    Connection(Server::Impl &server, bool overflow, tcp::socket &&socket, Args &&...args)
        : m_server(server)
        , m_overflow(overflow)
        , m_stream(std::move(socket), std::forward<Args>(args)...)
    {
        error_code ec;
        const auto endpoint = lowest().socket().remote_endpoint(ec);
        if (!ec)
            m_remote = endpoint.address().to_string();
    }

    ~Connection() override { m_server.connectionClosed(this, m_overflow); }

    static asio::awaitable<void> run(std::shared_ptr<Connection> self)
    {
        try {
            co_await self->serve();
        } catch (const std::exception &e) {
            qCWarning(lcServer).noquote() << "connection failed:" << e.what();
        }
    }

    void closeIfIdle() override
    {
        asio::post(lowest().get_executor(), [weak = this->weak_from_this()] {
            if (auto self = weak.lock(); self && self->m_idle)
                self->lowest().cancel();
        });
    }

    void closeStopped() override
    {
        error_code ec;
        lowest().socket().close(ec);
    }

    auto &lowest() { return beast::get_lowest_layer(m_stream); }

private:
    // The body of a streamed route, read as its handler asks.
    class StreamedBody final : public BodySource {
    public:
        StreamedBody(Connection &connection, bhttp::request_parser<bhttp::buffer_body> &parser)
            : m_connection(connection)
            , m_parser(parser)
        {
        }

        // A body of a known length skips the parser: once the bytes read with the headers
        // are handed out, the socket reads straight into the handler's buffer, as much as
        // it holds, instead of through the connection's buffer in small pieces.
        void readDirectly(std::uint64_t length) { m_direct = length; }

        asio::awaitable<std::size_t> readSome(std::span<char> into) override
        {
            if (m_direct) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), *m_direct));
                if (want == 0)
                    co_return 0;
                auto &held = m_connection.m_buffer;
                if (held.size() > 0) {
                    const std::size_t n = asio::buffer_copy(asio::buffer(into.data(), want), held.data());
                    held.consume(n);
                    *m_direct -= n;
                    co_return n;
                }
                m_connection.lowest().expires_after(m_connection.m_server.options.bodyTimeout);
                error_code ec;
                const std::size_t n
                    = co_await m_connection.m_stream.async_read_some(asio::buffer(into.data(), want), redirect(ec));
                if (ec) {
                    m_lost = true;
                    throw ConnectionLost("the request body did not arrive: " + ec.message());
                }
                *m_direct -= n;
                co_return n;
            }
            if (into.empty() || m_parser.is_done())
                co_return 0;
            while (!m_parser.is_done()) {
                m_parser.get().body().data = into.data();
                m_parser.get().body().size = into.size();
                m_connection.lowest().expires_after(m_connection.m_server.options.bodyTimeout);
                error_code ec;
                co_await bhttp::async_read_some(m_connection.m_stream, m_connection.m_buffer, m_parser, redirect(ec));
                if (ec == bhttp::error::need_buffer)
                    ec = {};
                if (ec == bhttp::error::body_limit)
                    throw HttpError(413, "Payload too large: the limit is " + sizeText(m_limit) + ".");
                if (ec) {
                    m_lost = true;
                    throw ConnectionLost("the request body did not arrive: " + ec.message());
                }
                const std::size_t n = into.size() - m_parser.get().body().size;
                if (n > 0)
                    co_return n;
            }
            co_return 0;
        }

        bool finished() const override { return m_direct ? *m_direct == 0 : m_parser.is_done(); }

        bool canSplice() override
        {
            if constexpr (kIsTls<Stream>)
                return false;
            else
                return m_direct && m_connection.m_buffer.size() == 0;
        }

        bool maySplice() override
        {
            if constexpr (kIsTls<Stream>)
                return false;
            else
                return m_direct.has_value();
        }

        asio::awaitable<std::size_t> spliceSome(int pipe, std::size_t most) override
        {
            if (!canSplice())
                co_return 0;
            auto &socket = m_connection.lowest().socket();
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(most, *m_direct));
            if (want == 0)
                co_return 0;
            error_code ec;
            // (Set once: each setting is a system call.)
            if (!socket.non_blocking())
                socket.non_blocking(true, ec);
            for (;;) {
                const ssize_t n
                    = ::splice(socket.native_handle(), nullptr, pipe, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    *m_direct -= static_cast<std::uint64_t>(n);
                    co_return static_cast<std::size_t>(n);
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    m_lost = true;
                    throw ConnectionLost(std::string("the request body did not arrive: ")
                        + (n == 0 ? "the connection was closed" : std::strerror(errno)));
                }
                // Nothing to move: the socket has nothing yet, or the pipe is full.
                int queued = 0;
                if (::ioctl(socket.native_handle(), FIONREAD, &queued) == 0 && queued > 0)
                    co_return 0;
                co_await awaitBytes();
            }
        }

        // Waits until the socket has bytes or its end, at most the body timeout (the
        // stream's own timer bounds only its reads).
        asio::awaitable<void> awaitBytes()
        {
            auto &socket = m_connection.lowest().socket();
            asio::steady_timer late(socket.get_executor());
            late.expires_after(m_connection.m_server.options.bodyTimeout);
            late.async_wait([&socket](const error_code &expired) {
                if (!expired)
                    socket.cancel();
            });
            error_code ec;
            co_await socket.async_wait(tcp::socket::wait_read, redirect(ec));
            late.cancel();
            if (!ec)
                co_return;
            m_lost = true;
            throw ConnectionLost("the request body did not arrive: " + ec.message());
        }

        bool lost() const { return m_lost; }
        std::uint64_t m_limit = 0;

    private:
        Connection &m_connection;
        bhttp::request_parser<bhttp::buffer_body> &m_parser;
        // The bytes of a Content-Length body still to come, when it is read directly.
        std::optional<std::uint64_t> m_direct;
        bool m_lost = false;
    };

    asio::awaitable<void> serve()
    {
        error_code ec;
        const auto &options = m_server.options;
        // A connection past the limit only waits for its request to be told 503: a
        // silent one gives its place up soon.
        lowest().expires_after(m_overflow
                ? std::min<std::chrono::milliseconds>(options.headerTimeout, std::chrono::seconds(2))
                : options.headerTimeout);
        if constexpr (kIsTls<Stream>) {
            co_await m_stream.async_handshake(asio::ssl::stream_base::server, redirect(ec));
            if (ec) {
                lowest().close();
                co_return;
            }
        }
        bool first = true;
        // While stopping, a request the client had already sent (pipelined behind the one
        // before) is still served, with "Connection: close"; an idle connection ends.
        for (;;) {
            if (m_buffer.size() == 0) {
                if (m_server.draining)
                    break;
                // A request sent behind the one before (pipelined) is there already:
                // taken at once, without arming the idle timer or a turn of the loop.
                std::size_t n = readWaiting();
                if (n == 0) {
                    if (!first)
                        lowest().expires_after(options.idleTimeout);
                    m_idle = true;
                    n = co_await m_stream.async_read_some(m_buffer.prepare(kReadChunk), redirect(ec));
                    m_idle = false;
                    if (ec)
                        break;
                }
                m_buffer.commit(n);
            }
            if (!first)
                lowest().expires_after(options.headerTimeout);
            first = false;
            if (!co_await serveOne())
                break;
        }
        co_await close();
    }

    asio::awaitable<bool> serveOne()
    {
        const auto started = Clock::now();
        const auto &options = m_server.options;
        error_code ec;
        bhttp::request_parser<bhttp::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        // The route's limit applies once it is known; the parser's own default (1 MiB)
        // would refuse a larger Content-Length while the headers are read.
        head.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (!parseHeldHead(head, ec))
            co_await bhttp::async_read_header(m_stream, m_buffer, head, redirect(ec));
        if (ec == bhttp::error::header_limit) {
            co_await answerEarly(Reply::detail(431, "The request headers are too large."), "OTHER", started, true);
            co_return false;
        }
        if (ec) {
            if (!isQuietEnd(ec))
                co_await answerEarly(Reply::detail(400, "The request is malformed."), "OTHER", started, true);
            co_return false;
        }

        const auto &header = head.get();
        Request request;
        request.method = methodFromName(std::string_view(header.method_string().data(), header.method_string().size()));
        request.target = std::string(header.target());
        const std::size_t question = request.target.find('?');
        request.path = request.target.substr(0, question);
        if (question != std::string::npos)
            request.query = request.target.substr(question + 1);
        for (const auto &field : header)
            request.headers.add(std::string_view(field.name_string().data(), field.name_string().size()),
                std::string_view(field.value().data(), field.value().size()));
        request.remoteAddress = m_remote;
        if (head.content_length())
            request.contentLength = *head.content_length();
        const bool hasBody = head.chunked() || (request.contentLength && *request.contentLength > 0);
        const bool keepAlive = header.keep_alive();
        const std::string_view method = methodName(request.method);

        if (m_overflow) {
            Reply busy = Reply::detail(503, "The service is busy; try again in a moment.");
            busy.headers.set("Retry-After", "1");
            co_await finish(request, std::move(busy), "-", started, false, hasBody);
            co_return false;
        }

        if (request.target == "*" && request.method == Method::Options) {
            Reply reply = Reply::empty(204);
            reply.headers.set("Allow", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
            co_return co_await finish(request, std::move(reply), "*", started, keepAlive, hasBody);
        }

        const Router::Match match = m_server.router.match(request.method, request.path);
        const ErrorStyle style = match.route ? match.route->errorStyle : m_server.router.errorStyleFor(request.path);
        switch (match.outcome) {
        case Router::Match::Outcome::BadPath:
            co_return co_await finish(
                request, Reply::error(style, 400, "The request path is malformed."), "-", started, keepAlive, hasBody);
        case Router::Match::Outcome::NotFound:
            co_return co_await finish(
                request, Reply::error(style, 404, "Not found."), "-", started, keepAlive, hasBody);
        case Router::Match::Outcome::MethodNotAllowed: {
            Reply reply = request.method == Method::Options
                ? Reply::empty(204)
                : Reply::error(style, 405, std::string(method) + " is not allowed here.");
            reply.headers.set("Allow", match.allowed);
            co_return co_await finish(request, std::move(reply), "-", started, keepAlive, hasBody);
        }
        case Router::Match::Outcome::Found:
            break;
        }

        const Route &route = *match.route;
        request.pattern = route.pattern;
        request.parameters = match.parameters;
        const std::uint64_t limit = route.options.bodyLimit;
        if (request.contentLength && *request.contentLength > limit)
            co_return co_await finish(request,
                Reply::error(style, 413, "Payload too large: the limit is " + sizeText(limit) + "."), route.pattern,
                started, false, hasBody);

        if (hasBody) {
            const auto expect = request.headers.get("Expect");
            if (expect && equalsIgnoringCase(*expect, "100-continue")) {
                bhttp::response<bhttp::empty_body> proceed { bhttp::status::continue_, 11 };
                lowest().expires_after(options.bodyTimeout);
                co_await bhttp::async_write(m_stream, proceed, redirect(ec));
                if (ec)
                    co_return false;
            }
        }

        if (route.options.body == BodyMode::Buffered) {
            bhttp::request_parser<bhttp::string_body> parser { std::move(head) };
            parser.body_limit(limit);
            while (!parser.is_done()) {
                lowest().expires_after(options.bodyTimeout);
                co_await bhttp::async_read_some(m_stream, m_buffer, parser, redirect(ec));
                if (ec)
                    break;
            }
            if (ec == bhttp::error::body_limit)
                co_return co_await finish(request,
                    Reply::error(style, 413, "Payload too large: the limit is " + sizeText(limit) + "."), route.pattern,
                    started, false, true);
            if (ec) {
                log(method, route.pattern, 0, started, {});
                co_return false;
            }
            request.body = std::move(parser.get().body());
            Reply reply = co_await invoke(route, request, style);
            co_return co_await finish(request, std::move(reply), route.pattern, started, keepAlive, false);
        }

        const bool chunked = head.chunked();
        bhttp::request_parser<bhttp::buffer_body> parser { std::move(head) };
        parser.body_limit(limit);
        StreamedBody body(*this, parser);
        body.m_limit = limit;
        // (A Content-Length past the limit was answered above.)
        if (!chunked)
            body.readDirectly(request.contentLength.value_or(0));
        request.bodySource = &body;
        std::optional<Reply> reply;
        try {
            reply = co_await invoke(route, request, style);
        } catch (const ConnectionLost &) {
        }
        if (!reply || body.lost()) {
            log(method, route.pattern, 0, started, request.userId);
            co_return false;
        }
        co_return co_await finish(request, std::move(*reply), route.pattern, started, keepAlive, !body.finished());
    }

    // Reads what the socket holds already into the connection's buffer, without waiting
    // (a plain connection); 0 when it holds nothing yet, or has ended or failed: the
    // read that waits tells which.
    std::size_t readWaiting()
    {
        if constexpr (kIsTls<Stream>) {
            return 0;
        } else {
            const auto into = m_buffer.prepare(kReadChunk);
            for (;;) {
                const ssize_t n = ::recv(lowest().socket().native_handle(), into.data(), into.size(), MSG_DONTWAIT);
                if (n < 0 && errno == EINTR)
                    continue;
                return n > 0 ? static_cast<std::size_t>(n) : 0;
            }
        }
    }

    // Parses the request's head from the bytes held in the buffer when they hold all of
    // it (the usual case: it came in one piece), with the same limits and errors as the
    // read that waits for it; false when more must be read.
    bool parseHeldHead(bhttp::request_parser<bhttp::empty_body> &head, error_code &ec)
    {
        if (m_buffer.size() == 0)
            return false;
        const std::size_t used = head.put(m_buffer.data(), ec);
        m_buffer.consume(used);
        if (ec == bhttp::error::need_more) {
            ec = {};
            return false;
        }
        return ec || head.is_header_done();
    }

    // Runs the handler (after the Bearer check); turns its errors into replies.
    asio::awaitable<Reply> invoke(const Route &route, Request &request, ErrorStyle style)
    {
        try {
            if (route.options.needsBearer) {
                const auto token = request.bearerToken();
                const auto &authenticator = m_server.router.authenticator();
                if (!token || !authenticator)
                    co_return unauthorizedReply(style);
                const auto user = co_await authenticator(*token);
                if (!user)
                    co_return unauthorizedReply(style);
                request.userId = *user;
            }
            co_return co_await route.handler(request);
        } catch (const HttpError &e) {
            co_return Reply::error(style, e.status(), e.sentence(), e.code());
        } catch (const ConnectionLost &) {
            throw;
        } catch (const std::exception &e) {
            qCWarning(lcServer).noquote() << QString::fromUtf8(methodName(request.method).data())
                                          << QString::fromStdString(route.pattern) << "failed:" << e.what();
        }
        co_return Reply::error(style, 500, "The service could not answer; try again.");
    }

    // Writes an error for a request whose route was not reached.
    asio::awaitable<void> answerEarly(Reply reply, std::string_view method, Clock::time_point started, bool unreadBody)
    {
        Request request;
        request.method = methodFromName(method);
        co_await finish(request, std::move(reply), "-", started, false, unreadBody);
    }

    // Writes the reply and logs the request; whether the connection may serve another.
    asio::awaitable<bool> finish(const Request &request, Reply reply, std::string_view pattern,
        Clock::time_point started, bool keepAlive, bool unreadBody)
    {
        const bool keep = keepAlive && !unreadBody && !m_server.draining;
        const bool wrote = co_await write(reply, request.method == Method::Head, keep);
        log(methodName(request.method), pattern, wrote ? reply.status : 0, started, request.userId);
        if (wrote && unreadBody)
            co_await linger();
        co_return wrote &&keep;
    }

    void log(std::string_view method, std::string_view pattern, int status, Clock::time_point started,
        std::string_view userId)
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        m_server.writeAccessLog(accessLogLine(method, pattern, status, ms, userId));
    }

    asio::awaitable<bool> write(Reply &reply, bool headOnly, bool keepAlive)
    {
        error_code ec;
        const auto timeout = m_server.options.bodyTimeout;
        const bool noBody = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
        if (headOnly || noBody || !reply.source) {
            if (headOnly || noBody) {
                bhttp::response<bhttp::empty_body> response { static_cast<bhttp::status>(reply.status), 11 };
                copyHeaders(reply, response, keepAlive);
                if (!noBody)
                    response.content_length(reply.contentLength());
                co_return co_await writeWhole(response);
            }
            bhttp::response<bhttp::string_body> response { static_cast<bhttp::status>(reply.status), 11 };
            copyHeaders(reply, response, keepAlive);
            response.body() = std::move(reply.body);
            response.content_length(response.body().size());
            co_return co_await writeWhole(response);
        }

        bhttp::response<bhttp::buffer_body> response { static_cast<bhttp::status>(reply.status), 11 };
        copyHeaders(reply, response, keepAlive);
        response.content_length(reply.sourceLength);
        response.body().data = nullptr;
        response.body().more = true;
        bhttp::response_serializer<bhttp::buffer_body> serializer { response };
        lowest().expires_after(timeout);
        co_await bhttp::async_write_header(m_stream, serializer, redirect(ec));
        if (ec)
            co_return false;
        // The body goes out as it stands, after the headers (its length is announced).
        std::optional<ReplyBuffers::Lease> chunk;
        std::uint64_t left = reply.sourceLength;
        while (left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReplyChunk, left));
            if constexpr (!kIsTls<Stream>) {
                if (const auto span = reply.source->fileSpan(); span && isCached(span->fd, span->offset, piece)) {
                    if (!co_await sendFile(span->fd, span->offset, piece))
                        co_return false;
                    reply.source->skip(piece);
                    left -= piece;
                    continue;
                }
            }
            if (!chunk)
                chunk.emplace(replyBuffers());
            std::size_t n = 0;
            try {
                n = co_await reply.source->read(std::span<char>(chunk->data(), piece));
            } catch (const std::exception &e) {
                qCWarning(lcServer).noquote() << "a reply body failed:" << e.what();
                co_return false;
            }
            if (n == 0 || n > left) {
                qCWarning(lcServer).noquote() << "a reply body ended before its announced length";
                co_return false;
            }
            lowest().expires_after(timeout);
            co_await asio::async_write(m_stream, asio::buffer(chunk->data(), n), redirect(ec));
            if (ec)
                co_return false;
            left -= n;
        }
        co_return true;
    }

    // Writes a reply held whole in memory. On a plain connection a short one is sent at
    // once when the socket has room for it (the usual case), without arming the write
    // timer or a turn of the loop; what does not fit is written as any reply, waiting for
    // room at most the body timeout.
    template <typename Message> asio::awaitable<bool> writeWhole(Message &message)
    {
        error_code ec;
        if constexpr (!kIsTls<Stream>) {
            if (Message::body_type::size(message.body()) <= kSentAtOnce) {
                m_out.clear();
                bhttp::response_serializer<typename Message::body_type> serializer { message };
                while (!ec && !serializer.is_done()) {
                    serializer.next(ec, [&](error_code &, const auto &buffers) {
                        for (const auto &piece : beast::buffers_range_ref(buffers))
                            m_out.append(static_cast<const char *>(piece.data()), piece.size());
                        serializer.consume(beast::buffer_bytes(buffers));
                    });
                }
                if (ec)
                    co_return false;
                std::size_t sent = 0;
                while (sent < m_out.size()) {
                    const ssize_t n = ::send(lowest().socket().native_handle(), m_out.data() + sent,
                        m_out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0)
                        sent += static_cast<std::size_t>(n);
                    else if (n < 0 && errno == EINTR)
                        continue;
                    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    else
                        co_return false;
                }
                if (sent == m_out.size())
                    co_return true;
                lowest().expires_after(m_server.options.bodyTimeout);
                co_await asio::async_write(
                    m_stream, asio::buffer(m_out.data() + sent, m_out.size() - sent), redirect(ec));
                co_return !ec;
            }
        }
        lowest().expires_after(m_server.options.bodyTimeout);
        co_await bhttp::async_write(m_stream, message, redirect(ec));
        co_return !ec;
    }

    // Sends `size` bytes of the file from `offset` with sendfile on this I/O thread: the
    // pages are in the page cache (isCached), so the call never waits for the disk, and
    // the socket is non-blocking, so a full socket makes it wait for room like any
    // write, bounded by the body timeout.
    asio::awaitable<bool> sendFile(int fd, std::uint64_t offset, std::size_t size)
    {
        auto &socket = lowest().socket();
        error_code ec;
        if (!socket.native_non_blocking())
            socket.native_non_blocking(true, ec);
        if (ec)
            co_return false;
        off_t at = static_cast<off_t>(offset);
        while (size > 0) {
            const ssize_t n = ::sendfile(socket.native_handle(), fd, &at, size);
            if (n > 0) {
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                qCWarning(lcServer).noquote() << "a reply body ended before its announced length";
                co_return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                co_return false;
            // Waits for room; the timer ends the wait of a client that stopped reading.
            asio::steady_timer deadline(socket.get_executor());
            deadline.expires_after(m_server.options.bodyTimeout);
            deadline.async_wait([weak = this->weak_from_this()](const error_code &waited) {
                if (waited)
                    return;
                if (auto self = weak.lock()) {
                    error_code ignored;
                    self->lowest().socket().cancel(ignored);
                }
            });
            co_await socket.async_wait(tcp::socket::wait_write, redirect(ec));
            deadline.cancel();
            if (ec)
                co_return false;
        }
        co_return true;
    }

    // Stops sending, then reads and drops what the client still sends for a moment, so
    // that a reply sent before its request's body (413) reaches the client instead of
    // being lost to a connection reset.
    asio::awaitable<void> linger()
    {
        error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        lowest().expires_after(kLingerTime);
        std::vector<char> scratch(kReadChunk);
        std::size_t dropped = 0;
        while (!ec && dropped < kLingerBytes) {
            dropped += co_await lowest().async_read_some(asio::buffer(scratch), redirect(ec));
        }
        lowest().close();
    }

    asio::awaitable<void> close()
    {
        error_code ec;
        if (!lowest().socket().is_open())
            co_return;
        if constexpr (kIsTls<Stream>) {
            lowest().expires_after(std::chrono::seconds(1));
            co_await m_stream.async_shutdown(redirect(ec));
        } else {
            lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        }
        lowest().close();
    }

    Server::Impl &m_server;
    const bool m_overflow;
    Stream m_stream;
    beast::flat_buffer m_buffer;
    std::string m_remote;
    // The bytes of a reply sent at once (writeWhole), kept for the next.
    std::string m_out;
    bool m_idle = false;
};

} // namespace

template <typename Stream> void Server::Impl::startConnection(tcp::socket socket, bool overflow)
{
    std::shared_ptr<Connection<Stream>> connection;
    if constexpr (kIsTls<Stream>)
        connection = std::make_shared<Connection<Stream>>(*this, overflow, std::move(socket), *tls);
    else
        connection = std::make_shared<Connection<Stream>>(*this, overflow, std::move(socket));
    connectionOpened(connection.get(), connection, overflow);
    auto executor = connection->lowest().get_executor();
    asio::co_spawn(executor, Connection<Stream>::run(std::move(connection)), asio::detached);
}

void Server::Impl::listen()
{
    if (!options.tlsCertificateFile.empty()) {
        tls.emplace(asio::ssl::context::tls_server);
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
            | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1
            | asio::ssl::context::single_dh_use);
        error_code ec;
        tls->use_certificate_chain_file(options.tlsCertificateFile, ec);
        if (ec)
            throw std::runtime_error(
                "the TLS certificate " + options.tlsCertificateFile + " cannot be used: " + ec.message());
        tls->use_private_key_file(options.tlsKeyFile, asio::ssl::context::pem, ec);
        if (ec)
            throw std::runtime_error("the TLS key " + options.tlsKeyFile + " cannot be used: " + ec.message());
        if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
            throw std::runtime_error("the TLS key " + options.tlsKeyFile + " does not belong to the certificate");
    }

    error_code ec;
    const auto address = asio::ip::make_address(options.address, ec);
    if (ec)
        throw std::runtime_error("\"" + options.address + "\" is not an IP address");
    const tcp::endpoint endpoint(address, options.port);
    const auto where
        = (address.is_v6() ? "[" + options.address + "]" : options.address) + ":" + std::to_string(options.port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    boundPort = acceptor->local_endpoint().port();
}

asio::awaitable<void> Server::Impl::acceptLoop()
{
    for (;;) {
        error_code ec;
        while (!draining && activeCount.load() >= options.maxConnections && overflowCount.load() >= kOverflowAnswers) {
            slotTimer->expires_at(asio::steady_timer::time_point::max());
            co_await slotTimer->async_wait(redirect(ec));
        }
        if (draining || !acceptor->is_open())
            co_return;
        tcp::socket socket(co_await acceptor->async_accept(asio::make_strand(nextConnectionIo()), redirect(ec)));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open())
                co_return;
            qCWarning(lcServer).noquote() << "accepting a connection failed:" << QString::fromStdString(ec.message());
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space
                || ec == asio::error::no_memory) {
                // Out of file descriptors or memory: give connections time to end
                // instead of spinning on the failure.
                retryTimer->expires_after(std::chrono::milliseconds(100));
                co_await retryTimer->async_wait(redirect(ec));
            }
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        const bool overflow = activeCount.load() >= options.maxConnections;
        if (tls)
            startConnection<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), overflow);
        else
            startConnection<beast::tcp_stream>(std::move(socket), overflow);
    }
}

void Server::Impl::beginDrain()
{
    if (draining.exchange(true))
        return;
    error_code ec;
    acceptor->close(ec);
    slotTimer->cancel();
    stopSource.request_stop();
    std::vector<std::shared_ptr<ConnectionBase>> open;
    {
        std::lock_guard lock(registryMutex);
        for (auto &[raw, weak] : registry) {
            if (auto connection = weak.lock())
                open.push_back(std::move(connection));
        }
    }
    qCInfo(lcServer).noquote() << QStringLiteral("stopping: new connections are refused, %1 open").arg(open.size());
    for (auto &connection : open)
        connection->closeIfIdle();
    open.clear();
    if (activeCount.load() + overflowCount.load() == 0) {
        stopAll();
        return;
    }
    graceTimer->expires_after(options.shutdownGrace);
    graceTimer->async_wait([this](const error_code &waitError) {
        if (waitError)
            return;
        qCWarning(lcServer).noquote() << QStringLiteral(
            "stopping: requests still running after the grace time are ended (%1)")
                                             .arg(activeCount.load());
        stopAll();
    });
}

void Server::Impl::run()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::function<void(const error_code &, int)> onSignal;
    onSignal = [this, &onSignal](const error_code &ec, int) {
        if (ec)
            return;
        if (draining) {
            qCWarning(lcServer).noquote() << "stopping now: a second signal arrived";
            stopAll();
            return;
        }
        beginDrain();
        signals->async_wait(onSignal);
    };
    signals->async_wait(onSignal);
    asio::co_spawn(listenerStrand, acceptLoop(), asio::detached);

    std::vector<std::thread> threads;
    for (const auto &context : connectionIos)
        threads.emplace_back([&context] { context->run(); });
    io->run();
    stopAll();
    for (auto &thread : threads)
        thread.join();
    // Connections cut off at the end of the grace time: their clients learn at once.
    std::lock_guard lock(registryMutex);
    for (auto &[raw, weak] : registry) {
        if (auto connection = weak.lock())
            connection->closeStopped();
    }
}

Server::Server(ServerOptions options, const Router &router)
    : m_impl(std::make_unique<Impl>(std::move(options), router))
{
}

Server::~Server() = default;

void Server::listen()
{
    m_impl->listen();
}

std::uint16_t Server::port() const
{
    return m_impl->boundPort;
}

void Server::run()
{
    m_impl->run();
}

void Server::stop()
{
    asio::post(m_impl->listenerStrand, [impl = m_impl.get()] { impl->beginDrain(); });
}

std::stop_token Server::stopToken() const
{
    return m_impl->stopSource.get_token();
}

} // namespace ombrix::server::http
