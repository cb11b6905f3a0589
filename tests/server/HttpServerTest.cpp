// The HTTP layer in this process, with routes of the test's own: bodies (buffered and
// streamed), error replies, the Bearer check, HEAD and a stop with a request in flight.
#include "foundation/Logging.h"
#include "RawHttp.h"
#include "server/http/AccessLog.h"
#include "server/http/BlockingPool.h"
#include "server/http/FileReply.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/Router.h"
#include "server/http/Server.h"
#include "TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::server;
using namespace ombrix::server::http;
using test::RawConnection;

namespace {

// Builds one request as raw bytes, ready to be joined to others for a single write. `extraHeaders`
// goes in as it stands, so each header in it must end with "\r\n": the blank line that closes the
// head is appended directly behind it.
QByteArray requestText(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
    const QByteArray &extraHeaders = {})
{
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    // A POST with no body still announces "Content-Length: 0", which is how the empty-body case
    // reaches the handler. A caller that puts its own Content-Length in `extraHeaders` keeps it,
    // so a test can announce more than it sends.
    if ((!body.isEmpty() || method == "POST") && !extraHeaders.contains("Content-Length"))
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// A body that is not a JSON object gives an empty object, so a check on one of its values fails
// with a plain mismatch and needs no error handling here.
QJsonObject jsonOf(const RawConnection::Response &response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// A server on a free loopback port with the test's routes, run on its own thread.
struct Harness {
    // Registers the routes, then starts the server. The address, port and access log of `options`
    // are overwritten; the other settings, such as the timeouts and the number of I/O threads, are
    // the test's own.
    explicit Harness(ServerOptions options = {})
    {
        options.address = "127.0.0.1";
        options.port = 0;
        // Lines are added while the test thread may be looking at them, hence the lock. After
        // stop() has joined the server's thread a test may read `accessLines` without it.
        options.accessLog = [this](std::string_view line) {
            std::lock_guard lock(accessMutex);
            accessLines.emplace_back(line);
        };
        // Registered without route options, so the body is buffered under the default limit; what
        // readJsonObject throws for a bad body becomes the error reply.
        router.post("/echo",
            [](Request &request) -> asio::awaitable<Reply> { co_return Reply::json(readJsonObject(request)); });
        // Counts a streamed body without keeping it: each readBody fills at most the 64 KiB chunk,
        // and a result of 0 marks the end of the body. The route's own limit of 256 MiB replaces
        // the 8 MiB that holds for "/echo".
        router.post("/upload",
            [this](Request &request) -> asio::awaitable<Reply> {
                std::vector<char> chunk(64 * 1024);
                std::uint64_t total = 0;
                while (const std::size_t n = co_await request.readBody(chunk)) {
                    total += n;
                    // Kept so that the test can see that no single read was handed more than one
                    // chunk's worth; atomic because the test thread loads it while the server
                    // runs.
                    largestRead = std::max<std::uint64_t>(largestRead, n);
                }
                co_return Reply::json(QJsonObject { { QStringLiteral("bytes"), static_cast<qint64>(total) } });
            },
            { .body = BodyMode::Streamed, .bodyLimit = 256ull * 1024 * 1024 });
        // Tells the test that the handler is running, then waits for the test to release it. The
        // wait blocks a thread of the pool and not the I/O thread, which must stay free to carry
        // out a stop. Both promises serve one time, so a harness can take one request to this
        // route.
        router.get("/slow", [this](Request &) -> asio::awaitable<Reply> {
            started.set_value();
            co_await pool.run([this] { release.get_future().wait(); });
            co_return Reply::text(200, "finished");
        });
        // "?n=7&bytes=40000": a text of that many bytes starting "7:".
        router.get("/repeat", [](Request &request) -> asio::awaitable<Reply> {
            std::string text = request.queryValue("n").value_or("") + ":";
            // The resize pads behind the tag, or cuts when `bytes` is smaller than the tag. With
            // n=7 and bytes=40000 the text is "7:" and 39998 times 'r'.
            text.resize(std::stoul(request.queryValue("bytes").value_or("0")), 'r');
            co_return Reply::text(200, text);
        });
        // The co_return behind the throw is not reached, but it makes the lambda a coroutine: the
        // exception then comes out where the handler is awaited. Without it the lambda would be an
        // ordinary function that throws at the call itself. The two "refuses" routes do the same.
        router.get("/fails", [](Request &) -> asio::awaitable<Reply> {
            throw std::runtime_error("the disk is gone");
            co_return Reply::empty();
        });
        router.get("/refuses", [](Request &) -> asio::awaitable<Reply> {
            throw HttpError(409, "That name is taken.");
            co_return Reply::empty();
        });
        router.get("/files/{name}", [this](Request &request) -> asio::awaitable<Reply> {
            co_return co_await fileReply(
                pool, request, files.path().toStdString() + "/" + std::string(request.parameter("name")), "video/mp4");
        });
        // The style goes by path prefix and not by route, so a path below "/auth/v1" that has no
        // route is answered in it too.
        router.setErrorStyle("/auth/v1", ErrorStyle::Auth);
        router.get("/auth/v1/refuses", [](Request &) -> asio::awaitable<Reply> {
            throw HttpError(422, "User already registered", "user_already_exists");
            co_return Reply::empty();
        });
        router.get("/me",
            [](Request &request) -> asio::awaitable<Reply> {
                co_return Reply::json(
                    QJsonObject { { QStringLiteral("user"), QString::fromStdString(request.userId) } });
            },
            { .needsBearer = true });
        // An empty result means that the token is not accepted, and the caller gets a 401. The
        // string returned for an accepted one is what the handler finds in `request.userId`.
        router.setAuthenticator([](std::string_view token) -> asio::awaitable<std::optional<std::string>> {
            if (token == "good-token")
                co_return std::string("user-1");
            co_return std::nullopt;
        });
        server = std::make_unique<Server>(options, router);
        // Listening comes before the port is read, since port 0 leaves the choice to the system,
        // and before the thread starts, so a test can connect as soon as the constructor returns.
        server->listen();
        port = server->port();
        thread = std::thread([this] { server->run(); });
    }

    // Releasing after the stop lets a "/slow" job that still waits come to its end; otherwise the
    // pool would wait for it without end when it is joined. A promise can be set once, and a
    // second set_value throws, which would end the process from a destructor. A test that has
    // released the handler itself must therefore put a fresh promise in place.
    ~Harness()
    {
        stop();
        release.set_value();
    }

    // Returns when run() has ended. It may be called again, and does nothing after a test has
    // joined the thread itself, because the thread is then no longer joinable.
    void stop()
    {
        if (thread.joinable()) {
            server->stop();
            thread.join();
        }
    }

    // Members are destroyed in reverse order, so the directory outlasts the pool and the server
    // that answer from its files.
    QTemporaryDir files;
    Router router;
    std::unique_ptr<Server> server;
    // Joined before the server ends: its results go to the server's I/O context.
    BlockingPool pool { 2 };
    // Has to be joined before it is destroyed, or the process terminates; the destructor sees to
    // that through stop().
    std::thread thread;
    quint16 port = 0;
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<std::uint64_t> largestRead { 0 };
    std::mutex accessMutex;
    std::vector<std::string> accessLines;
};

} // namespace

// Each case has a connection of its own, because a 413 closes the one it came on. Refusals must be
// JSON like the echo itself.
TEST(ServerHttp, BuffersJsonBodiesUpToTheLimitAndNamesTheFaultOfBadOnes)
{
    Harness harness;
    // With the 8 bytes of {"a":""} around it the body is 8388606 bytes long, just within the limit
    // of 8388608. The two refused bodies are 8388609 bytes (0x800001), one too many: one is known
    // from its header before a byte of it is sent, the other from its chunk size.
    const QByteArray eightMiB(8 * 1024 * 1024 - 10, 'a');
    const struct {
        const char *name;
        QByteArray request;
        int status;
        const char *detail; // a part of the "detail" sentence; nullptr: the echo
    } cases[] = {
        { "object", requestText("POST", "/echo", "{\"email\":\"a@b.c\"}"), 200, nullptr },
        { "malformed", requestText("POST", "/echo", "{\"email\":"), 400, "not valid JSON" },
        { "array", requestText("POST", "/echo", "[1]"), 400, "must be a JSON object" },
        { "empty", requestText("POST", "/echo", ""), 400, "empty" },
        { "at the limit", requestText("POST", "/echo", "{\"a\":\"" + eightMiB + "\"}"), 200, nullptr },
        { "announced above the limit", requestText("POST", "/echo", {}, "Content-Length: 8388609\r\n"), 413,
            "Payload too large: the limit is 8 MiB." },
        { "chunked above the limit",
            "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800001\r\n" + QByteArray(0x800001, 'x')
                + "\r\n0\r\n\r\n",
            413, "Payload too large" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(harness.port);
        ASSERT_TRUE(connection.send(c.request));
        const auto response = connection.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->header("content-type"), "application/json");
        if (c.detail) {
            EXPECT_TRUE(jsonOf(*response).value(QStringLiteral("detail")).toString().contains(QLatin1String(c.detail)))
                << response->body.left(200).toStdString();
        }
        if (c.status == 413) {
            // The body was not read: the service closes after its reply.
            EXPECT_EQ(response->header("connection"), "close");
            EXPECT_TRUE(connection.waitForClose());
        }
    }
}

// Requests sent behind each other on one connection, however their bytes are cut into
// writes, are each answered once, in the order they were sent.
TEST(ServerHttp, AnswersRequestsSentBehindEachOtherInTheirOrder)
{
    Harness harness;
    const auto echo = [](int n, const QByteArray &extraHeaders = {}) {
        return requestText("POST", "/echo", "{\"n\":" + QByteArray::number(n) + "}", extraHeaders);
    };
    // Only the head: the five bytes it announces come with the second write, in front of two
    // further requests. The server must take exactly those five for the body and parse the rest as
    // new requests.
    const QByteArray upload = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
    // A head longer than one read of the connection, within the header limit.
    const QByteArray padded = "X-Pad: " + QByteArray(20 * 1024, 'p') + "\r\n";
    const struct {
        const char *name;
        std::vector<QByteArray> writes; // sent with a pause between them
    } cases[] = {
        { "all in one write", { echo(1) + requestText("GET", "/refuses") + echo(3) } },
        { "a head cut in two", { echo(1).left(20), echo(1).mid(20) + requestText("GET", "/refuses") + echo(3) } },
        { "a body with the next request behind it", { upload, "abcde" + requestText("GET", "/refuses") + echo(3) } },
        { "a head longer than a read", { echo(1, padded) + requestText("GET", "/refuses") + echo(3, padded) } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(harness.port);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            // The pause makes it likely that the server reads the first write by itself, before
            // the rest is there.
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(connection.send(c.writes[i]));
        }
        const auto first = connection.readResponse();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, 200);
        const QJsonObject firstBody = jsonOf(*first);
        // The first request is an echo or an upload depending on the case. A missing key reads as
        // 0, so just the member that belongs to the request can match.
        EXPECT_TRUE(firstBody.value(QStringLiteral("n")).toInt() == 1
            || firstBody.value(QStringLiteral("bytes")).toInteger() == 5)
            << first->body.toStdString();
        const auto second = connection.readResponse();
        ASSERT_TRUE(second);
        // The refusal in the middle shows that an error reply keeps its place and leaves the
        // connection open for the request behind it.
        EXPECT_EQ(second->status, 409);
        const auto third = connection.readResponse();
        ASSERT_TRUE(third);
        EXPECT_EQ(third->status, 200);
        EXPECT_EQ(jsonOf(*third).value(QStringLiteral("n")).toInt(), 3);
        // Nothing more: each request had one answer.
        EXPECT_FALSE(connection.readResponse(200));
    }
}

// Replies that the client does not read for a while fill the socket: what did not fit
// goes out once there is room, each reply whole and in its place.
TEST(ServerHttp, RepliesThatDoNotFitTheSocketGoOutWholeInOrder)
{
    Harness harness;
    RawConnection connection(harness.port);
    constexpr int kReplies = 600;
    constexpr int kBytes = 40000; // 24 MB in all, more than the sockets between hold
    QByteArray requests;
    for (int n = 0; n < kReplies; ++n)
        requests += requestText("GET", "/repeat?n=" + QByteArray::number(n) + "&bytes=" + QByteArray::number(kBytes));
    ASSERT_TRUE(connection.send(requests));
    // Nothing is read during this time, so the replies pile up until the socket takes no more and
    // the server has to hold the remainder back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int n = 0; n < kReplies; ++n) {
        SCOPED_TRACE(n);
        const auto response = connection.readResponse();
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
        ASSERT_EQ(response->body.size(), kBytes);
        const QByteArray tag = QByteArray::number(n) + ':';
        ASSERT_TRUE(response->body.startsWith(tag)) << response->body.left(20).toStdString();
        // Neither the number nor the colon contains an 'r', so for n=599 the count must be 40000 -
        // 4 = 39996. Together with the size this shows bytes that were lost, or mixed in from the
        // tag of another reply.
        ASSERT_EQ(response->body.count('r'), kBytes - tag.size());
    }
}

// Sends a body far above the 8 MiB of a buffered route, then looks at where a streamed body ends,
// at its limit and at "100 Continue".
TEST(ServerHttp, StreamsBodiesToTheHandlerInPieces)
{
    Harness harness;
    // The 7 bytes over make the last write a short one: 48 blocks of 1 MiB, then `block.left(7)`.
    const qsizetype size = 48 * 1024 * 1024 + 7;
    RawConnection connection(harness.port);
    ASSERT_TRUE(connection.send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"));
    const QByteArray block(1024 * 1024, 'z');
    for (qsizetype sent = 0; sent < size; sent += block.size())
        ASSERT_TRUE(connection.send(block.left(std::min<qsizetype>(block.size(), size - sent))));
    const auto response = connection.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(jsonOf(*response).value(QStringLiteral("bytes")).toInteger(), size);
    EXPECT_LE(harness.largestRead.load(), 64u * 1024);
    // Whole body read: the connection serves the next request.
    ASSERT_TRUE(connection.send(requestText("POST", "/echo", "{}")));
    const auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);

    // A body that arrives with the next request behind it in one write, and a chunked
    // body: each is counted to its own end and the request behind it is served.
    const struct {
        const char *name;
        QByteArray body;
        qint64 bytes;
    } bodies[] = {
        { "known length", "Content-Length: 10\r\n\r\n0123456789", 10 },
        { "chunked", "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n", 7 },
    };
    for (const auto &b : bodies) {
        SCOPED_TRACE(b.name);
        RawConnection pipelined(harness.port);
        ASSERT_TRUE(
            pipelined.send("POST /upload HTTP/1.1\r\nHost: x\r\n" + b.body + requestText("POST", "/echo", "{}")));
        const auto counted = pipelined.readResponse();
        ASSERT_TRUE(counted);
        EXPECT_EQ(jsonOf(*counted).value(QStringLiteral("bytes")).toInteger(), b.bytes);
        const auto behind = pipelined.readResponse();
        ASSERT_TRUE(behind);
        EXPECT_EQ(behind->status, 200);
    }

    // A body announced past the streamed route's limit is refused before it is sent,
    // and a client that waits for "100 Continue" gets it before sending.
    const auto tooLarge = test::rawRequest(harness.port,
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(257ll * 1024 * 1024) + "\r\n\r\n");
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, 413);
    RawConnection expecting(harness.port);
    ASSERT_TRUE(
        expecting.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    // The interim 100 is read as a reply of its own; the final one follows after the three bytes
    // have been sent.
    const auto proceed = expecting.readResponse();
    ASSERT_TRUE(proceed);
    EXPECT_EQ(proceed->status, 100);
    ASSERT_TRUE(expecting.send("abc"));
    const auto counted = expecting.readResponse();
    ASSERT_TRUE(counted);
    EXPECT_EQ(jsonOf(*counted).value(QStringLiteral("bytes")).toInteger(), 3);
}

// Sends 10 of 1000 announced bytes and then nothing. Both ways of reading a body must give up
// after `bodyTimeout`: "/upload" waits inside its handler's readBody, "/echo" for a body that is
// buffered.
TEST(ServerHttp, ClosesAConnectionWhoseBodyStalls)
{
    ServerOptions options;
    options.bodyTimeout = std::chrono::milliseconds(300);
    Harness harness(options);
    for (const char *target : { "/upload", "/echo" }) {
        SCOPED_TRACE(target);
        RawConnection connection(harness.port);
        ASSERT_TRUE(connection.send(
            QByteArray("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789"));
        EXPECT_TRUE(connection.waitForClose());
    }
    // The service itself goes on answering.
    const auto after = test::rawRequest(harness.port, requestText("POST", "/echo", "{}"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Compares whole bodies, so that nothing beyond the expected members may appear. For "/fails" this
// means that the exception's text stays out of the reply; it is looked for in the log instead.
TEST(ServerHttp, ErrorRepliesTakeTheRoutesStyle)
{
    // Declared before the harness and so destroyed after it: the capture is there for as long as
    // the server's threads run.
    logging::LogCapture log;
    Harness harness;
    const struct {
        QByteArray request;
        int status;
        QJsonObject body;
        const char *allow = nullptr;
    } cases[] = {
        { requestText("GET", "/fails"), 500,
            { { QStringLiteral("detail"), QStringLiteral("The service could not answer; try again.") } } },
        { requestText("GET", "/refuses"), 409,
            { { QStringLiteral("detail"), QStringLiteral("That name is taken.") } } },
        { requestText("GET", "/auth/v1/refuses"), 422,
            { { QStringLiteral("error"), QStringLiteral("user_already_exists") },
                { QStringLiteral("error_description"), QStringLiteral("User already registered") } } },
        { requestText("GET", "/auth/v1/missing"), 404,
            { { QStringLiteral("error"), QStringLiteral("not_found") },
                { QStringLiteral("error_description"), QStringLiteral("Not found.") } } },
        { requestText("GET", "/missing"), 404, { { QStringLiteral("detail"), QStringLiteral("Not found.") } } },
        { requestText("DELETE", "/echo"), 405,
            { { QStringLiteral("detail"), QStringLiteral("DELETE is not allowed here.") } }, "POST, OPTIONS" },
        { requestText("GET", "/bad%zzpath"), 400,
            { { QStringLiteral("detail"), QStringLiteral("The request path is malformed.") } } },
        { requestText("GET", "/me"), 401,
            { { QStringLiteral("detail"), QStringLiteral("Not signed in, or the sign-in has expired.") } } },
        { requestText("GET", "/me", {}, "Authorization: Bearer stale\r\n"), 401,
            { { QStringLiteral("detail"), QStringLiteral("Not signed in, or the sign-in has expired.") } } },
        { requestText("GET", "/me", {}, "Authorization: Bearer good-token\r\n"), 200,
            { { QStringLiteral("user"), QStringLiteral("user-1") } } },
    };
    for (const auto &c : cases) {
        // The trace names the case by its request line, the text up to the first carriage return.
        SCOPED_TRACE(c.request.left(c.request.indexOf('\r')).toStdString());
        const auto response = test::rawRequest(harness.port, c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(jsonOf(*response), c.body);
        EXPECT_EQ(response->header("cache-control"), "no-store");
        if (c.allow) {
            EXPECT_EQ(response->header("allow"), c.allow);
        }
    }
    harness.stop(); // every line written
    EXPECT_TRUE(log.contains(QStringLiteral("GET /fails failed: the disk is gone")));
    // Lines name the route and the caller, with the time taken between.
    bool seen = false;
    // The time in the middle differs from run to run, so the line is matched at its two ends.
    for (const std::string &line : harness.accessLines)
        seen = seen || (line.starts_with("GET /me 200 ") && line.ends_with(" ms user user-1"));
    EXPECT_TRUE(seen);
    // A request that matched no route has "-" where the route would stand.
    EXPECT_TRUE(std::any_of(harness.accessLines.begin(), harness.accessLines.end(),
        [](const std::string &line) { return line.starts_with("GET - 404 "); }));
}

// The client has no route for HEAD to rely on: the GET route answers it, Bearer check included.
TEST(ServerHttp, HeadGivesTheHeadersOfGetWithoutTheBody)
{
    Harness harness;
    RawConnection connection(harness.port);
    ASSERT_TRUE(connection.send(requestText("HEAD", "/me", {}, "Authorization: Bearer good-token\r\n")));
    // The last argument says that no body follows. Without it the reader would wait for the 17
    // bytes that the header announces, the length of {"user":"user-1"}.
    const auto head = connection.readResponse(30000, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "17");
    // No body followed: the next reply on the connection is read whole and in order.
    ASSERT_TRUE(connection.send(requestText("GET", "/me", {}, "Authorization: Bearer good-token\r\n")));
    const auto get = connection.readResponse();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, QByteArray("{\"user\":\"user-1\"}"));
}

// Holds two connections when the stop comes: one that has been answered and is idle, and one whose
// handler is at work. The first must be closed at once, the second after its reply.
TEST(ServerHttp, StopLetsTheRequestInFlightFinishAndRefusesNewConnections)
{
    Harness harness;
    RawConnection idle(harness.port);
    ASSERT_TRUE(idle.send(requestText("POST", "/echo", "{}")));
    ASSERT_TRUE(idle.readResponse());
    RawConnection busy(harness.port);
    ASSERT_TRUE(busy.send(requestText("GET", "/slow")));
    // Without this wait the stop could arrive before the handler runs, and there would be no
    // request in flight to finish.
    ASSERT_EQ(harness.started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::promise<void> stopping;
    // The callback tells when the stop has taken hold, which need not be when stop() returns. The
    // checks below would otherwise race with the server's thread. `stopping` is declared first
    // because the callback refers to it.
    std::stop_callback onStop(harness.server->stopToken(), [&] { stopping.set_value(); });
    harness.server->stop();
    ASSERT_EQ(stopping.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(RawConnection(harness.port).isConnected());
    EXPECT_TRUE(idle.waitForClose());

    // Comes after the checks on the other connections, so that these are made while the request is
    // still in flight.
    harness.release.set_value();
    const auto finished = busy.readResponse();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_EQ(finished->body, QByteArray("finished"));
    EXPECT_EQ(finished->header("connection"), "close");
    harness.thread.join();
    // The destructor sets this promise again, which would throw on the one already used.
    harness.release = {};
}

// The handler is not released here, so run() can return by the 200 ms of grace alone. The pool's
// job goes on waiting until the harness's destructor sets the promise.
TEST(ServerHttp, StopEndsRequestsThatOutlastTheGrace)
{
    ServerOptions options;
    options.shutdownGrace = std::chrono::milliseconds(200);
    Harness harness(options);
    RawConnection busy(harness.port);
    ASSERT_TRUE(busy.send(requestText("GET", "/slow")));
    ASSERT_EQ(harness.started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    harness.server->stop();
    // run() returns although the handler never finishes; the client sees the end.
    harness.thread.join();
    EXPECT_TRUE(busy.waitForClose());
}

// Checks the form of a line, then the writer through a pipe, which is large enough to take these
// few lines before anything is read from it.
TEST(ServerAccessLog, WritesLinesInTheLogsFormOffTheCallersThread)
{
    // The time is rounded to one decimal, 1.26 to 1.3. In the second line an empty route gives
    // "-", status 0 gives "aborted", and an empty user leaves that part out.
    EXPECT_EQ(accessLogLine("GET", "/teams/{team}/members", 200, 1.26, "u-1"),
        "GET /teams/{team}/members 200 1.3 ms user u-1");
    EXPECT_EQ(accessLogLine("POST", "", 0, 0, ""), "POST - aborted 0.0 ms");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // Room for two lines.
        AccessLogWriter writer(fds[1], 2 * 40);
        writer.write("GET /health 200 0.1 ms");
        writer.write("GET /health 200 0.2 ms");
    }
    {
        AccessLogWriter writer(fds[1], 40);
        // A line longer than the room is dropped, and counted.
        writer.write("GET /health 200 0.3 ms xxxxxxxxxxxxxxxxxxxxxxxxxx");
        writer.write("GET /health 200 0.4 ms");
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // The read gives 0 when the pipe is empty and its write end is closed; with that end still
    // open the loop would block here.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(text.substr(0, 78), "[Ombrix.Server] GET /health 200 0.1 ms\n[Ombrix.Server] GET /health 200 0.2 ms\n");
    // Searched for and not compared by position: where the note on dropped lines stands relative
    // to the line that was kept is left open.
    EXPECT_NE(text.find("[Ombrix.Server] GET /health 200 0.4 ms\n"), std::string::npos);
    EXPECT_NE(text.find("[Ombrix.Server] 1 access-log lines were dropped"), std::string::npos);
    EXPECT_EQ(text.find("0.3 ms"), std::string::npos);
}

// Lines that come while the writer gathers after a write still go out, in order and
// without waiting for the writer's end: at the end of the gathering, or at once when
// they pass the wake size; and a line to an idle writer goes out at once.
TEST(ServerAccessLog, LinesThatComeWhileTheWriterGathersGoOutInOrderBeforeItsEnd)
{
    const std::string line = "[Ombrix.Server] GET /health 200 0.1 ms\n";
    struct Case {
        const char *name;
        std::chrono::milliseconds gather;
        std::size_t wakeBytes;
        bool idleAfter; // the writer goes idle after the gathering; the next line wakes it
    };
    // Each case leaves one way to wake the writer. In the first the size of 1 MiB is out of reach
    // and 50 ms pass soon; in the second the hour is out of reach and three lines of 39 bytes make
    // up the 117 that wake it.
    const Case cases[] = {
        { "woken at the end of the gathering", std::chrono::milliseconds(50), 1024 * 1024, true },
        { "woken by the queue's size", std::chrono::hours(1), 3 * line.size(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string text;
        // Reads until `text` holds `size` bytes, for at most five seconds.
        const auto readUpTo = [&](std::size_t size) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (text.size() < size && std::chrono::steady_clock::now() < until) {
                pollfd ready { fds[0], POLLIN, 0 };
                if (::poll(&ready, 1, 50) != 1)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        };
        {
            AccessLogWriter writer(fds[1], 1024 * 1024, c.gather, c.wakeBytes);
            writer.write("GET /health 200 0.1 ms");
            // Having this line in hand shows that the writer has written and is now gathering. All
            // lines have times of the same width, so multiples of `line.size()` mark where each
            // begins.
            readUpTo(line.size());
            ASSERT_EQ(text, line);
            // The writer gathers now: three lines, each told apart.
            for (const char *time : { "0.2", "0.3", "0.4" })
                writer.write(std::string("GET /health 200 ") + time + " ms");
            // Reads while the writer still lives: its destructor would write what is left and hide
            // a line that had waited for it.
            readUpTo(4 * line.size());
            EXPECT_EQ(text.substr(line.size()),
                "[Ombrix.Server] GET /health 200 0.2 ms\n[Ombrix.Server] GET /health 200 0.3 ms\n"
                "[Ombrix.Server] GET /health 200 0.4 ms\n");
            if (c.idleAfter) {
                // Three times the gathering, 150 ms, lets the writer go idle. The other case has
                // to skip this, as its gathering lasts an hour.
                std::this_thread::sleep_for(c.gather * 3);
                writer.write("GET /health 200 0.5 ms");
                readUpTo(5 * line.size());
                EXPECT_EQ(text.substr(4 * line.size()), "[Ombrix.Server] GET /health 200 0.5 ms\n");
            }
        }
        ::close(fds[1]);
        ::close(fds[0]);
    }
}

// The client asks for 64 MiB and reads nothing, so the server's sending comes to a halt.
// `bodyTimeout` bounds that wait as well, and the access log shows the reply as aborted.
TEST(ServerFileReply, EndsAReplyThatItsClientStopsReading)
{
    ServerOptions options;
    options.bodyTimeout = std::chrono::milliseconds(300);
    Harness harness(options);
    // Far more than the sockets between hold.
    QFile file(harness.files.path() + QStringLiteral("/long.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray block(1024 * 1024, 'v');
    for (int i = 0; i < 64; ++i)
        file.write(block);
    file.close();
    // Stays open to the end of the test: the reply must end because of the timeout and not because
    // the client went away.
    RawConnection reader(harness.port);
    ASSERT_TRUE(reader.send(requestText("GET", "/files/long.mp4")));
    const auto abandoned = [&] {
        // The server is still running and may be adding lines, so this look at them takes the
        // lock.
        std::lock_guard lock(harness.accessMutex);
        return std::any_of(harness.accessLines.begin(), harness.accessLines.end(),
            [](const std::string &line) { return line.starts_with("GET /files/{name} aborted"); });
    };
    EXPECT_TRUE(test::waitUntil(abandoned, 60000));
}

// Compares replies byte for byte with a file whose content depends on the position, first whole,
// then by range and by condition.
TEST(ServerFileReply, ServesWholeFilesAndSingleRanges)
{
    Harness harness;
    QByteArray content(3 * 1024 * 1024 + 11, Qt::Uninitialized);
    // The first term repeats after 256 bytes and the second moves the pattern on by one at each
    // 4096: bytes 0 and 256 are both 0, byte 4096 is 1. A piece taken from the block next to the
    // right one therefore differs.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    QFile file(harness.files.path() + QStringLiteral("/take.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const auto whole = test::rawRequest(harness.port, requestText("GET", "/files/take.mp4"));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content);
    EXPECT_EQ(whole->header("content-type"), "video/mp4");
    EXPECT_EQ(whole->header("accept-ranges"), "bytes");
    const std::string etag = whole->header("etag");
    ASSERT_FALSE(etag.empty());

    const qsizetype size = content.size();
    // For the file's 3145739 bytes "-10" means 3145729 to 3145738, and an end past the file is cut
    // to its last byte. A start at the size itself gives 416; its body is not compared, marked by
    // length -1. Several ranges, a reversed one, an unknown unit or an If-Range with another tag
    // give the whole file with 200 and no Content-Range. If-None-Match also accepts the tag in its
    // weak form, W/.
    const struct {
        QByteArray headers;
        int status;
        qsizetype first; // of the body expected, in the file
        qsizetype length;
        std::string contentRange;
    } cases[] = {
        { "Range: bytes=0-99\r\n", 206, 0, 100, "bytes 0-99/" + std::to_string(size) },
        { "Range: bytes=100-\r\n", 206, 100, size - 100,
            "bytes 100-" + std::to_string(size - 1) + "/" + std::to_string(size) },
        { "Range: bytes=-10\r\n", 206, size - 10, 10,
            "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size) },
        { "Range: bytes=5-999999999\r\n", 206, 5, size - 5,
            "bytes 5-" + std::to_string(size - 1) + "/" + std::to_string(size) },
        { "Range: bytes=" + QByteArray::number(size) + "-\r\n", 416, 0, -1, "bytes */" + std::to_string(size) },
        { "Range: bytes=0-1,5-6\r\n", 200, 0, size, "" },
        { "Range: bytes=9-3\r\n", 200, 0, size, "" },
        { "Range: lines=1-2\r\n", 200, 0, size, "" },
        { "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n", 200, 0, size, "" },
        { "Range: bytes=0-9\r\nIf-Range: " + QByteArray::fromStdString(etag) + "\r\n", 206, 0, 10,
            "bytes 0-9/" + std::to_string(size) },
        { "If-None-Match: " + QByteArray::fromStdString(etag) + "\r\n", 304, 0, 0, "" },
        { "If-None-Match: \"other\", W/" + QByteArray::fromStdString(etag) + "\r\n", 304, 0, 0, "" },
        { "If-None-Match: \"other\"\r\n", 200, 0, size, "" },
    };
    // All cases share this connection, so a reply with bytes too many or too few would spoil the
    // one after it.
    RawConnection connection(harness.port);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers.toStdString());
        ASSERT_TRUE(connection.send(requestText("GET", "/files/take.mp4", {}, c.headers)));
        // A 304 has no body, and the reader has to be told so, as with HEAD.
        const auto response = connection.readResponse(30000, c.status == 304);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->header("content-range"), c.contentRange);
        if (c.length >= 0 && c.status != 304) {
            EXPECT_EQ(response->body, content.mid(c.first, c.length));
        }
    }
    // Pieces the page cache no longer holds are read on the pool between pieces that are
    // sent from the cache: the bytes still come in order.
    {
        QFile written(file.fileName());
        ASSERT_TRUE(written.open(QIODevice::ReadWrite));
        // Pages not yet written to disk are not dropped by the advice below, so they are written
        // out first. The range starts 5 bytes past the first MiB, away from a page boundary.
        ASSERT_EQ(::fdatasync(written.handle()), 0);
        ASSERT_EQ(::posix_fadvise(written.handle(), 1024 * 1024 + 5, 1024 * 1024, POSIX_FADV_DONTNEED), 0);
    }
    const auto dropped = test::rawRequest(harness.port, requestText("GET", "/files/take.mp4"));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->body, content);

    RawConnection heads(harness.port);
    ASSERT_TRUE(heads.send(requestText("HEAD", "/files/take.mp4")));
    const auto headers = heads.readResponse(30000, true);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->header("content-length"), std::to_string(size));
    // The route matches and the file is missing, so this 404 comes from the file reply and not
    // from the router.
    const auto missing = test::rawRequest(harness.port, requestText("GET", "/files/nothing.mp4"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// Connections are spread over the I/O threads, each with a context of its own: every one
// is served, more than once on its connection, and stopping ends every thread's run.
TEST(ServerHttp, ConnectionsOnEveryIoThreadAreServedAndStopEndsThemAll)
{
    ServerOptions options;
    options.ioThreads = 3;
    Harness harness(options);
    std::vector<std::unique_ptr<RawConnection>> connections;
    // Five connections on three threads: at least one thread has to serve more than one of them.
    for (int i = 0; i < 5; ++i)
        connections.push_back(std::make_unique<RawConnection>(harness.port));
    for (int round = 0; round < 2; ++round) {
        // All five requests are sent before a reply is read, so they can be in progress together;
        // the number in each echo shows that a reply went to its own connection.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const QByteArray body = "{\"n\":" + QByteArray::number(qsizetype(i)) + "}";
            ASSERT_TRUE(connections[i]->send(requestText("POST", "/echo", body)));
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const auto response = connections[i]->readResponse();
            ASSERT_TRUE(response) << "connection " << i << ", round " << round;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(jsonOf(*response).value(QStringLiteral("n")).toInt(), int(i));
        }
    }
    harness.stop();
    // The client's ends are still open here, so each close that is seen comes from the server.
    for (const auto &connection : connections)
        EXPECT_TRUE(connection->waitForClose());
}
