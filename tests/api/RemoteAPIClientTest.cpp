/*
 * Runs RemoteAPIClient against an HTTP peer hosted by the test and checks both what reached the
 * peer and how each call ended. A call has two steps: makeRequest asks the token provider and
 * builds the request, then send or sendStatusOnly transmits it, retries a 401 and turns the reply
 * into a value or an error. The fixture holds the peer, the network session, the tokens and the
 * client, so a test sets routes and tokens first, makes the call, then reads the recorded requests
 * and counters. The last test needs no fixture and covers the upload helpers.
 */
#include "api/RemoteAPIClient.h"
#include "api/TransportError.h"
#include "api/UploadFiles.h"
#include "foundation/Async.h"

#include "HostedAPIPeer.h"
#include "SilentServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::api;
using namespace std::chrono_literals;
using test::HostedAPIPeer;
using test::PeerReply;

// Replies read as plain objects, noting the thread that decoded the last one.
template <> struct ombrix::json::JsonCodec<QJsonObject> {
    // Static, so every decode in the process shares it, and atomic because a worker may write it
    // while the test thread reads it. A check must read it before the next reply overwrites it.
    static inline std::atomic<QThread *> lastThread = nullptr;
    static QJsonObject decode(const QJsonValue &value, const QString &path)
    {
        lastThread = QThread::currentThread();
        // An array, or any other value that is not an object, ends here. That is how the body
        // "[1]" becomes a decoding failure below.
        if (!value.isObject())
            throw DecodeError::typeMismatch(path, QStringLiteral("Dictionary"));
        return value.toObject();
    }
};

namespace {

// A token provider that hands out `token`, and `renewed` when asked after a rejection.
struct Tokens {
    // The two defaults differ so that the bearer seen by the peer tells which one was sent. An
    // empty optional stands for being signed out.
    std::optional<QString> token = QStringLiteral("token-1");
    std::optional<QString> renewed = QStringLiteral("token-2");
    // Counts every call, forced ones included: a 401 followed by one renewal leaves asked at 2 and
    // forced at 1.
    int asked = 0;
    int forced = 0;

    TokenProvider provider()
    {
        // Captures this, so the object must stay in place and outlive each client that holds the
        // provider. In return, a test can assign token or renewed at any time and the next call
        // picks it up.
        return [this](bool afterRejection) -> QCoro::Task<std::optional<QString>> {
            ++asked;
            // Copies: GCC 12 moves from a member named in co_return.
            if (afterRejection) {
                ++forced;
                co_return std::optional<QString>(renewed);
            }
            co_return std::optional<QString>(token);
        };
    }
};

// GoogleTest builds a new fixture for each test, so routes, recorded requests and token counters
// start afresh every time.
class RemoteAPI : public ::testing::Test {
protected:
    // Blocks until the task ends, then hands out its result or lets its exception through.
    template <typename T> T run(QCoro::Task<T> task) { return ombrix::waitFor(std::move(task)); }
    // The error a call ends with, rethrown as E; fails the test when it ends otherwise.
    template <typename E, typename T> E failure(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const E &error) {
            // Returned by value, so the caller keeps a copy that does not depend on the finished
            // task.
            return error;
        } catch (const std::exception &other) {
            // The cast gives null for an exception that is not one of the project's own errors,
            // and the message then shows code 0.
            const auto *own = dynamic_cast<const Error *>(&other);
            ADD_FAILURE() << "ended with another error: " << other.what() << " (code " << (own ? own->errorCode() : 0)
                          << ")";
            // There is no E to return here, so the exception goes on and ends the test body after
            // the failure is recorded.
            throw;
        }
        ADD_FAILURE() << "the call succeeded";
        // Thrown outside the try block, so the handlers above cannot mistake it for the expected
        // error, even if E were a base class of it.
        throw std::logic_error("no error");
    }
    QJsonObject get(const QString &path, QueryItems query = {}) { return run(getTask(path, std::move(query))); }
    // Takes its arguments by value: the coroutine may suspend after the caller's temporaries are
    // gone, and references to them would then dangle.
    QCoro::Task<QJsonObject> getTask(QString path, QueryItems query = {})
    {
        QCoro::Task<HttpRequest> building = client.makeRequest(path, "GET", std::move(query));
        HttpRequest request = co_await std::move(building);
        QCoro::Task<QJsonObject> sending = client.send<QJsonObject>(std::move(request));
        co_return co_await std::move(sending);
    }

    HostedAPIPeer peer;
    QNetworkAccessManager network;
    Tokens tokens;
    // Must stay the last member. Its initializer uses the three above, and since members are
    // destroyed in reverse order, the client goes before the session and the tokens it points to.
    RemoteAPIClient client { peer.baseURL(), &network, tokens.provider() };
};

} // namespace

// --- building requests ------------------------------------------------------------

TEST_F(RemoteAPI, AnUnusableTokenEndsInMissingAuthWithoutARequest)
{
    // None of these may end up in a header. The last would otherwise begin a second header line at
    // its line break.
    const struct {
        const char *name;
        std::optional<QString> token;
    } cases[] = {
        { "signed out", std::nullopt },
        { "empty", QString() },
        { "8192 characters", QString(8192, QLatin1Char('a')) },
        { "a line break", QStringLiteral("abc\r\nX-Injected: 1") },
    };
    for (const auto &c : cases) {
        tokens.token = c.token;
        const RemoteAPIError error = failure<RemoteAPIError>(getTask(QStringLiteral("/teams")));
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::MissingAuth) << c.name;
        EXPECT_EQ(error.userMessage(), QStringLiteral("Not signed in."));
        // The general sentence replaces "Not signed in." and names only the subject passed in.
        EXPECT_EQ(apiErrorMessage(error, QStringLiteral("workspace")),
            QStringLiteral("Couldn't reach workspace right now. Try again."));
    }
    // Checked after the whole loop: the four failures came from makeRequest, before there was
    // anything to send.
    EXPECT_EQ(peer.requestCount(), 0);

    // One character below the refused 8192, which pins the longest accepted length at 8191.
    tokens.token = QString(8191, QLatin1Char('b'));
    get(QStringLiteral("/teams/t/usage"));
    EXPECT_EQ(peer.lastRequest().header("Authorization"), "Bearer " + QByteArray(8191, 'b'));
}

TEST_F(RemoteAPI, RequestsCarryTheBearerAcceptAndTheEncodedPathAndQuery)
{
    get(QStringLiteral("/teams/t/usage"));
    test::PeerRequest seen = peer.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/teams/t/usage");
    EXPECT_FALSE(seen.hasQuery); // an empty list leaves no "?"
    EXPECT_EQ(seen.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_FALSE(seen.hasHeader("Content-Type"));

    peer.route("GET", "/teams/*/library", PeerReply::json(200, QJsonObject {}));
    get(QStringLiteral("/teams/t/library"), { { "limit", "100" }, { "offset", "a&b=c d" } });
    seen = peer.lastRequest();
    // The "&", "=" and space inside the value are escaped, so it stays one item: "a&b=c d" travels
    // as "a%26b%3Dc%20d". Unescaped, the peer would read a separate item named "b".
    EXPECT_EQ(seen.query, "limit=100&offset=a%26b%3Dc%20d");
    EXPECT_EQ(
        seen.queryItems().queryItemValue(QStringLiteral("offset"), QUrl::FullyDecoded), QStringLiteral("a&b=c d"));

    // A "?" or "#" in the path stays in the path; pathSegment keeps a "/" in its segment.
    peer.route("GET", "/**", PeerReply::json(200, QJsonObject {}));
    get(QStringLiteral("/videos/a?b#c/edit"));
    EXPECT_EQ(peer.lastRequest().path, "/videos/a%3Fb%23c/edit");
    EXPECT_FALSE(peer.lastRequest().hasQuery);
    get(QStringLiteral("/videos/") + RemoteAPIClient::pathSegment(QStringLiteral("../teams?x=1/%2F")) + "/edit");
    // pathSegment turns "/" into "%2F" and the "%" of an existing "%2F" into "%25", giving
    // "%252F". makeRequest must leave those escapes alone; encoding them again would turn the
    // first "%2F" into "%252F" too.
    EXPECT_EQ(peer.lastRequest().path, "/videos/..%2Fteams%3Fx%3D1%2F%252F/edit");
}

TEST_F(RemoteAPI, BaseAndPathJoinWithOneSlash)
{
    peer.route("GET", "/**", PeerReply::json(200, QJsonObject {}));
    const QString root = peer.baseURL().toString();
    // The join gives one slash whether both sides bring one or neither does: "/api/v1/" with
    // "/teams" and "/api/v1" with "teams" both give "/api/v1/teams".
    const struct {
        QString base;
        QString path;
        QByteArray sent;
    } cases[] = {
        { root, QStringLiteral("/teams"), "/teams" },
        { root + "/", QStringLiteral("/teams"), "/teams" },
        { root + "/api/v1/", QStringLiteral("/teams"), "/api/v1/teams" },
        { root + "/api/v1", QStringLiteral("teams"), "/api/v1/teams" },
    };
    for (const auto &c : cases) {
        RemoteAPIClient other(QUrl(c.base), nullptr, tokens.provider()); // a session of its own
        QCoro::Task<HttpRequest> building = other.makeRequest(c.path, "GET");
        HttpRequest request = run(std::move(building));
        run(other.send<QJsonObject>(request));
        EXPECT_EQ(peer.lastRequest().path, c.sent) << c.base.toStdString();
    }
}

TEST_F(RemoteAPI, ABaseURLThatCannotCarryTheTokenIsInvalid)
{
    // Plain http is refused for this host, although the loopback addresses used elsewhere in these
    // tests are accepted with it. The others lack a usable scheme or host.
    for (const char *base : { "http://api.example.com", "not a url", "file:///tmp/api", "" }) {
        RemoteAPIClient other(QUrl(QString::fromUtf8(base)), &network, tokens.provider());
        // The constructor accepts any URL; the error appears only once a request is built.
        const RemoteAPIError error = failure<RemoteAPIError>(other.makeRequest(QStringLiteral("/teams"), "GET"));
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidURL) << base;
        EXPECT_EQ(error.userMessage(), QStringLiteral("Invalid API URL."));
    }
}

// --- checking replies -------------------------------------------------------------

TEST_F(RemoteAPI, OnlyStatusesFrom200To299Succeed)
{
    for (int status : { 200, 201, 204, 299 })
        EXPECT_NO_THROW(RemoteAPIClient::validate(status, {})) << status;
    // 199 and 300 sit just outside the accepted range, so an off-by-one at either end shows up
    // here.
    for (int status : { 199, 300, 304, 400, 404, 500 }) {
        try {
            RemoteAPIClient::validate(status, {});
            ADD_FAILURE() << status;
        } catch (const RemoteAPIError &error) {
            EXPECT_EQ(error.kind(), RemoteAPIError::Kind::Http);
            EXPECT_EQ(error.status(), status);
        }
    }
    // EXPECT_THROW checks only the type, so the inner handler inspects the error and rethrows it.
    // Status 0 means that no HTTP status was received, which gives InvalidResponse rather than
    // Http, whatever the body holds.
    EXPECT_THROW(
        try { RemoteAPIClient::validate(0, "{}"); } catch (const RemoteAPIError &error) {
            EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidResponse);
            EXPECT_EQ(error.userMessage(), QStringLiteral("Unexpected response from API."));
            throw;
        },
        RemoteAPIError);

    // Over HTTP: 299 passes, 199, 300 and 304 fail.
    peer.route("GET", "/s/299", PeerReply::json(299, QJsonObject { { "ok", true } }));
    peer.route("GET", "/s/300", PeerReply::detail(300, QStringLiteral("choose")));
    peer.route("GET", "/s/304", PeerReply::empty(304));
    EXPECT_EQ(get(QStringLiteral("/s/299")).value(QStringLiteral("ok")), QJsonValue(true));
    EXPECT_EQ(failure<RemoteAPIError>(getTask(QStringLiteral("/s/300"))).userMessage(),
        QStringLiteral("API error (300): choose"));
    EXPECT_EQ(failure<RemoteAPIError>(getTask(QStringLiteral("/s/304"))).status(), 304);
    // HTTP treats 1xx as interim replies, yet the call must end with this status instead of
    // waiting for a final one.
    peer.route("GET", "/s/199", PeerReply::empty(199));
    EXPECT_EQ(failure<RemoteAPIError>(getTask(QStringLiteral("/s/199"))).status(), 199);
}

TEST_F(RemoteAPI, ErrorSentencesComeFromTheBody)
{
    // A string "detail" is shown as it is, any other "detail" as compact JSON, and a body without
    // one as raw text, which is why {"error": "nope"} keeps its space. The service name is
    // replaced in any letter case, in raw text too. Bytes that are not valid UTF-8 leave the
    // sentence empty after the colon.
    const struct {
        QByteArray body;
        QString sentence;
    } cases[] = {
        { R"({"detail": "Supabase storage said no"})", "API error (400): backend storage said no" },
        { R"({"detail": "SUPABASE and supabase"})", "API error (400): backend and backend" },
        { R"({"detail": {"code": 7, "why": "quota"}})", R"(API error (400): {"code":7,"why":"quota"})" },
        { R"({"detail": ["a", 1]})", R"(API error (400): ["a",1])" },
        { R"({"detail": 12})", "API error (400): 12" },
        { R"({"error": "nope"})", R"(API error (400): {"error": "nope"})" },
        { R"({})", "API error (400): {}" },
        { R"(["detail"])", R"(API error (400): ["detail"])" },
        { "plain text, Supabase", "API error (400): plain text, backend" },
        { "caf\xc3\xa9", QStringLiteral("API error (400): caf\u00e9") },
        { "bad \xff\xfe bytes", "API error (400): " },
        { "", "API error (400): " },
    };
    for (const auto &c : cases) {
        peer.route("GET", "/fail", PeerReply::text(400, c.body));
        SCOPED_TRACE(c.body.toStdString());
        const RemoteAPIError error = failure<RemoteAPIError>(getTask(QStringLiteral("/fail")));
        EXPECT_EQ(error.userMessage(), c.sentence);
        EXPECT_EQ(error.status(), 400);
    }
}

TEST_F(RemoteAPI, AReplyThatIsNotTheRecordFailsToDecode)
{
    // The status is 200 each time, so only the body can fail. "[1]" is valid JSON and is refused
    // by the codec above, while "not json" does not parse at all.
    for (const QByteArray &body : { QByteArray(), QByteArray("[1]"), QByteArray("not json") }) {
        peer.route("GET", "/odd", PeerReply::text(200, body));
        const RemoteAPIError error = failure<RemoteAPIError>(getTask(QStringLiteral("/odd")));
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::Decoding);
        EXPECT_TRUE(error.userMessage().startsWith(QStringLiteral("Could not decode response: ")));
    }
}

TEST_F(RemoteAPI, ALargeReplyDecodesOnAWorker)
{
    // Each item takes about 30 bytes or more, so the body exceeds a megabyte.
    QJsonArray big;
    for (int i = 0; i < 40000; ++i)
        big.append(QStringLiteral("item %1 ....................").arg(i));
    peer.route("GET", "/big", PeerReply::json(200, QJsonObject { { "items", big } }));
    const QJsonObject reply = get(QStringLiteral("/big"));
    EXPECT_EQ(reply.value(QStringLiteral("items")).toArray().size(), 40000);
    EXPECT_NE(json::JsonCodec<QJsonObject>::lastThread.load(), QThread::currentThread());
    get(QStringLiteral("/teams/t/usage"));
    // The small reply is decoded on the calling thread, which shows that the worker is used
    // because of size and not for every reply.
    EXPECT_EQ(json::JsonCodec<QJsonObject>::lastThread.load(), QThread::currentThread());
}

// --- transport failures and the 401 rule --------------------------------------------

TEST_F(RemoteAPI, TransportFailuresAreRethrownUnchanged)
{
    test::SilentServer silent;
    RemoteAPIClient stalled(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.port())), &network, tokens.provider());
    // The server never answers, so this short limit is what ends the call.
    stalled.setTransferTimeout(200ms);
    QCoro::Task<HttpRequest> building = stalled.makeRequest(QStringLiteral("/teams"), "GET");
    HttpRequest request = run(std::move(building));
    const TransportError timedOut = failure<TransportError>(stalled.sendStatusOnly(request));
    EXPECT_EQ(timedOut.userMessage(), QStringLiteral("The request timed out."));

    // Port 0 lets the system pick a free port. Closing the server leaves an address where nothing
    // listens, so connecting is refused. The port has to be read before close, after which
    // serverPort returns 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    RemoteAPIClient closed(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), &network, tokens.provider());
    QCoro::Task<HttpRequest> closedBuilding = closed.makeRequest(QStringLiteral("/teams"), "GET");
    HttpRequest closedRequest = run(std::move(closedBuilding));
    const TransportError unreachable = failure<TransportError>(closed.sendStatusOnly(closedRequest));
    EXPECT_EQ(
        unreachable.userMessage(), QStringLiteral("Couldn't connect to the server. Check your network connection."));
}

TEST_F(RemoteAPI, A401IsRetriedOnceWithAForcedRenewal)
{
    // The first request carries token-1 and gets the 401; the provider is then asked with
    // afterRejection set and gives token-2, which the second request carries. The two calls
    // counted in asked are the one in makeRequest and this renewal.
    peer.routeSequence("GET", "/teams/*/usage",
        { PeerReply::detail(401, QStringLiteral("expired")), PeerReply::json(200, QJsonObject { { "ok", 1 } }) });
    EXPECT_EQ(get(QStringLiteral("/teams/t/usage")).value(QStringLiteral("ok")), QJsonValue(1));
    EXPECT_EQ(tokens.forced, 1);
    EXPECT_EQ(tokens.asked, 2);
    const QList<test::PeerRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].bearer(), "token-1");
    EXPECT_EQ(seen[1].bearer(), "token-2");
}

TEST_F(RemoteAPI, A401WithoutANewTokenOrTwiceEndsInHttp401)
{
    // This route answers 401 every time, so the retry is rejected as well. Two requests and one
    // forced renewal show that the client stops there instead of looping.
    peer.route("GET", "/teams/*/usage", PeerReply::detail(401, QStringLiteral("revoked")));
    RemoteAPIError twice = failure<RemoteAPIError>(getTask(QStringLiteral("/teams/t/usage")));
    EXPECT_EQ(twice.kind(), RemoteAPIError::Kind::Http);
    EXPECT_EQ(twice.status(), 401);
    EXPECT_EQ(twice.userMessage(), QStringLiteral("API error (401): revoked"));
    EXPECT_EQ(peer.requestCount(), 2);
    EXPECT_EQ(tokens.forced, 1);

    // A renewal may give no token or the very one just rejected. Neither is worth a second
    // request, so the first 401 stands.
    for (const std::optional<QString> &renewed : { std::optional<QString>(), std::optional<QString>("token-1") }) {
        // Without this the count would still include the two requests made above.
        peer.clearRequests();
        tokens.renewed = renewed;
        const RemoteAPIError once = failure<RemoteAPIError>(getTask(QStringLiteral("/teams/t/usage")));
        EXPECT_EQ(once.status(), 401);
        EXPECT_EQ(peer.requestCount(), 1); // nothing new to send
    }
}

TEST_F(RemoteAPI, CallsOverlapWhileTheyWaitOnAReplaceableSession)
{
    peer.route("GET", "/slow", PeerReply::stalled());
    // Held by a unique_ptr so that the test can destroy the session while a call is still using
    // it.
    auto spare = std::make_unique<QNetworkAccessManager>();
    client.setSession(spare.get());
    // A QCoro task starts running when it is called, so this request is already on the spare
    // session before the next line switches the client to another. A call keeps the session it
    // started with.
    QCoro::Task<QJsonObject> slow = getTask(QStringLiteral("/slow"));
    client.setSession(&network);
    EXPECT_EQ(get(QStringLiteral("/teams/t/usage")).value(QStringLiteral("team_id")), QJsonValue("team-1"));
    EXPECT_TRUE(peer.waitForRequests(2)); // the slow one may arrive last
    EXPECT_FALSE(slow.isReady());
    spare.reset(); // the session of the waiting call goes away: it ends, cancelled
    EXPECT_EQ(failure<TransportError>(std::move(slow)).kind(), TransportErrorKind::Cancelled);
}

TEST_F(RemoteAPI, StatusOnlyCallsFollowTheSameRules)
{
    // The 401 leads to a renewal and a second request here as well, and the 204 then succeeds
    // without a body to decode.
    peer.routeSequence("DELETE", "/shares/*", { PeerReply::empty(401), PeerReply::empty(204) });
    // The "/" in "s/1" is escaped, so the identifier stays one segment and matches the single "*"
    // in the route.
    QCoro::Task<HttpRequest> building
        = client.makeRequest(QStringLiteral("/shares/") + RemoteAPIClient::pathSegment("s/1"), "DELETE");
    HttpRequest request = run(std::move(building));
    run(client.sendStatusOnly(request));
    EXPECT_EQ(peer.requestCount("DELETE", "/shares/*"), 2);
    EXPECT_EQ(peer.lastRequest().path, "/shares/s%2F1");

    // Although a successful call returns no value, the body of a failed one is still read for its
    // detail.
    peer.route("DELETE", "/shares/*", PeerReply::detail(403, QStringLiteral("not yours")));
    const RemoteAPIError error = failure<RemoteAPIError>(client.sendStatusOnly(request));
    EXPECT_EQ(error.userMessage(), QStringLiteral("API error (403): not yours"));
}

// --- helpers ----------------------------------------------------------------------

TEST(UploadFiles, ContentTypesAndSizes)
{
    // The type comes from the extension in any letter case. An unknown or missing extension falls
    // back to video/mp4, so "notes.txt" gets the same type as "a.mp4".
    const struct {
        const char *name;
        const char *type;
    } cases[] = { { "a.json", "application/json" }, { "a.GIF", "image/gif" }, { "clip.MOV", "video/quicktime" },
        { "a.webm", "video/webm" }, { "a.mp3", "audio/mpeg" }, { "a.m4a", "audio/mp4" }, { "a.png", "image/png" },
        { "a.jpg", "image/jpeg" }, { "a.JPEG", "image/jpeg" }, { "notes.txt", "video/mp4" },
        { "noextension", "video/mp4" }, { "a.mp4", "video/mp4" } };
    for (const auto &c : cases)
        EXPECT_EQ(mimeType(QStringLiteral("/tmp/") + QString::fromUtf8(c.name)), QString::fromUtf8(c.type)) << c.name;

    QTemporaryDir dir;
    // A missing file, a directory and an empty file all give 0, so a caller cannot tell them apart
    // by size.
    EXPECT_EQ(fileSize(dir.filePath(QStringLiteral("missing.mp4"))), 0);
    EXPECT_EQ(fileSize(dir.path()), 0);
    QFile empty(dir.filePath(QStringLiteral("empty.mp4")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(fileSize(empty.fileName()), 0);
    QFile some(dir.filePath(QStringLiteral("some.mp4")));
    ASSERT_TRUE(some.open(QIODevice::WriteOnly));
    some.write(QByteArray(1234, 'x'));
    // QFile buffers writes, so the file is closed before its size is read; until then some of the
    // 1234 bytes might not be on disk.
    some.close();
    EXPECT_EQ(fileSize(some.fileName()), 1234);
}
