// The service's calls to outside services, in this process against local peers: https
// verified against the authorities it is given, plain http to loopback only, the
// deadline, the bound on replies and what an error names.
#include "server/http/OutgoingClient.h"

#include "HostedAPIPeer.h"
#include "TempHome.h"

#include <QFile>
#include <QTemporaryDir>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace ombrix;
using namespace ombrix::server;
using namespace ombrix::server::http;
using namespace std::chrono_literals;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// One call on an I/O thread of its own while this thread serves the peer.
struct Outcome {
    // After a call one of the two is set: the reply when `send` returned, the error when it threw
    // an `OutgoingError`.
    std::optional<OutgoingReply> reply;
    std::optional<OutgoingError> error;
};

// The peer is served by this thread's event loop, so waiting here with a plain blocking `get`
// would leave the peer silent and the call without an answer.
Outcome call(OutgoingClient &client, OutgoingRequest request)
{
    asio::io_context io;
    std::promise<Outcome> promise;
    // The coroutine uses this lambda's captures for as long as it runs. They stay valid because
    // the thread is joined before the function returns.
    auto body = [&]() -> asio::awaitable<void> {
        Outcome outcome;
        try {
            asio::awaitable<OutgoingReply> sending = client.send(std::move(request));
            outcome.reply = co_await std::move(sending);
        } catch (const OutgoingError &error) {
            outcome.error = error;
        }
        promise.set_value(std::move(outcome));
    };
    // Spawned before the thread starts, because `run` returns at once when the context has no
    // work.
    asio::co_spawn(io, body(), asio::detached);
    std::thread runner([&io] { io.run(); });
    std::future<Outcome> future = promise.get_future();
    // A wait of zero only looks whether the result is there, so events are handled between two
    // looks.
    const bool done = test::waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 60000);
    // `run` returns when the coroutine has ended and no work is left.
    runner.join();
    EXPECT_TRUE(done);
    return future.get();
}

// `within` is counted from the making of the request, not from its sending. A request that is sent
// twice shares one deadline between both calls.
OutgoingRequest post(const QUrl &url, std::chrono::milliseconds within = 30s)
{
    OutgoingRequest request;
    request.method = "POST";
    request.url = url.toString().toStdString();
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Authorization", "Bearer key-1");
    request.body = R"({"a":1})";
    request.deadline = std::chrono::steady_clock::now() + within;
    return request;
}

// The file is closed as `file` goes out of scope, so the certificate is complete on disk when a
// client is given the path. The path is good for as long as `folder` exists.
QString authorityFile(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("authority.pem"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::TrustedTestAuthority::certificate());
    return path;
}

} // namespace

TEST(ServerOutgoing, HttpsIsVerifiedAgainstTheAuthoritiesGiven)
{
    QTemporaryDir folder;
    HostedAPIPeer peer(HostedAPIPeer::Transport::TestAuthorityTls);
    // The route is given without a query, while the call below adds `?x=1`; the peer keeps the two
    // apart.
    peer.route("POST", QStringLiteral("/v1/answer"), PeerReply::json(201, QJsonObject { { "ok", true } }));
    OutgoingClient trusting(authorityFile(folder).toStdString());
    const Outcome outcome = call(trusting, post(peer.url(QStringLiteral("/v1/answer?x=1"))));
    // The text after the assertion is evaluated only when it fails, which matters because `error`
    // is empty after a success.
    ASSERT_TRUE(outcome.reply) << outcome.error->what();
    EXPECT_EQ(outcome.reply->status, 201);
    EXPECT_EQ(outcome.reply->body, R"({"ok":true})");
    EXPECT_EQ(outcome.reply->headers.get("Content-Type"), std::optional<std::string_view>("application/json"));
    const test::PeerRequest asked = peer.lastRequest();
    EXPECT_EQ(asked.path, QByteArray("/v1/answer"));
    EXPECT_EQ(asked.query, QByteArray("x=1"));
    EXPECT_EQ(asked.header("Authorization"), QByteArray("Bearer key-1"));
    EXPECT_EQ(asked.body, QByteArray(R"({"a":1})"));
    // The port is part of the header because it is not the default one of https.
    EXPECT_EQ(asked.header("Host"), "127.0.0.1:" + QByteArray::number(peer.port()));

    // The system's authorities alone do not know the test's; a certificate signed by no
    // one is refused as well.
    OutgoingClient plain;
    Outcome refused = call(plain, post(peer.url(QStringLiteral("/v1/answer"))));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), OutgoingError::Kind::Tls);
    HostedAPIPeer selfSigned(HostedAPIPeer::Transport::SelfSignedTls);
    refused = call(trusting, post(selfSigned.url(QStringLiteral("/v1/answer"))));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), OutgoingError::Kind::Tls);
    // The handshake fails before any request is sent, so the peer never sees the path or the key
    // in the header.
    EXPECT_EQ(selfSigned.requestCount(), 0);
}

TEST(ServerOutgoing, OnlyHttpsOrLoopbackIsCalledAndNoErrorNamesThePath)
{
    HostedAPIPeer peer;
    peer.route("GET", QStringLiteral("/ok"), PeerReply::json(200, QJsonObject {}));
    OutgoingClient client;
    OutgoingRequest get = post(peer.url(QStringLiteral("/ok")));
    get.method = "GET";
    get.body.clear();
    const Outcome outcome = call(client, get);
    ASSERT_TRUE(outcome.reply) << outcome.error->what();
    // The request has no body, and a GET without one is sent without a length.
    EXPECT_FALSE(peer.lastRequest().hasHeader("Content-Length"));

    // One reason for refusal each: plain http to another machine, another scheme, a user and
    // password, text that is no address, and a fragment, which is refused even with https.
    for (const char *url : { "http://example.org/secret-path?key=secret-query", "ftp://127.0.0.1/x",
             "http://user:pw@127.0.0.1/x", "not a url", "https://127.0.0.1/x#fragment" }) {
        EXPECT_FALSE(OutgoingClient::isAllowedUrl(url)) << url;
        OutgoingRequest request = post(QUrl());
        // Set as plain text, so that `QUrl` cannot alter the address before the client judges it.
        request.url = url;
        const Outcome refused = call(client, request);
        ASSERT_TRUE(refused.error) << url;
        EXPECT_EQ(refused.error->kind(), OutgoingError::Kind::RefusedAddress) << url;
        // The first address has the word in both its path and its query, so neither may appear in
        // the message.
        EXPECT_EQ(std::string(refused.error->what()).find("secret"), std::string::npos);
    }
    // Only the text is judged here and nothing is called, so nobody needs to listen on these
    // ports.
    EXPECT_TRUE(OutgoingClient::isAllowedUrl("http://localhost:9/x"));
    EXPECT_TRUE(OutgoingClient::isAllowedUrl("http://[::1]:9/x"));
    EXPECT_TRUE(OutgoingClient::isAllowedUrl("https://api.example.org/2/tweets"));
}

TEST(ServerOutgoing, TheDeadlineAndTheReplyBoundEndACall)
{
    HostedAPIPeer peer;
    peer.route("POST", QStringLiteral("/stall"), PeerReply::stalled());
    peer.route("POST", QStringLiteral("/large"), PeerReply::text(200, QByteArray(300 * 1024, 'a')));
    peer.route("POST", QStringLiteral("/dropped"), PeerReply::dropped());
    OutgoingClient client;

    // 300 milliseconds is far below the 60 seconds `call` waits, so it is the request's own
    // deadline that ends the call.
    Outcome outcome = call(client, post(peer.url(QStringLiteral("/stall")), 300ms));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), OutgoingError::Kind::TimedOut);
    // The message names the host alone, without port or path.
    EXPECT_EQ(std::string(outcome.error->what()), "127.0.0.1 did not answer in time");

    OutgoingRequest bounded = post(peer.url(QStringLiteral("/large")));
    // The reply has 307200 bytes and the bound is 262144, so the call ends with an error and not
    // with a shortened body.
    bounded.maxReplyBytes = 256 * 1024;
    outcome = call(client, bounded);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), OutgoingError::Kind::TooLarge);
    // A bound equal to the size of the body lets it through, so the limit itself is still allowed.
    bounded.maxReplyBytes = 300 * 1024;
    outcome = call(client, bounded);
    ASSERT_TRUE(outcome.reply) << outcome.error->what();
    EXPECT_EQ(outcome.reply->body.size(), 300u * 1024);

    outcome = call(client, post(peer.url(QStringLiteral("/dropped"))));
    ASSERT_TRUE(outcome.error);
    // Here a connection was made and then lost, which is told apart from one that could not be
    // made at all.
    EXPECT_EQ(outcome.error->kind(), OutgoingError::Kind::Broken);

    // Nothing listens there.
    const QUrl closed = peer.url(QStringLiteral("/x"));
    QUrl nowhere = closed;
    // Only the port is exchanged, so the host is still one that plain http may call and the
    // failure comes from connecting.
    nowhere.setPort(1);
    outcome = call(client, post(nowhere));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), OutgoingError::Kind::Unreachable);
}
