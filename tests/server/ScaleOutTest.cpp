// Two instances of one deployment (one PostgreSQL database, one storage folder, one
// secret key), the test sending each call to the instance whose turn it is: what one
// instance began, issued or counted holds at the other.
#include "account/SupabaseAuthClient.h"
#include "RawHttp.h"
#include "ServiceCallFixture.h"

#include <QDeadlineTimer>
#include <QUrlQuery>

#include <thread>

namespace ombrix::test {
namespace {

using account::SupabaseAuthClient;
using account::SupabaseAuthError;
using account::SupabaseAuthSession;

constexpr auto kPassword = "horse-battery-1";

class ScaleOutTest : public ServiceCallFixture {
protected:
    void SetUp() override
    {
        ServiceCallFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        OmbrixServerProcess::Options options;
        options.instanceOf = server.get();
        second = std::make_unique<OmbrixServerProcess>(options);
        ASSERT_TRUE(second->start()) << second->failure().toStdString();
        instances = { server.get(), second.get() };
    }
    void TearDown() override { second.reset(); }

    // The instance whose turn it is: they take turns, call by call.
    OmbrixServerProcess &next() { return *instances[turn++ % 2]; }

    SupabaseAuthClient auth(const OmbrixServerProcess &instance)
    {
        const QString base = instance.baseUrl().toString();
        return SupabaseAuthClient(
            { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
            &network);
    }
    template <typename T> std::optional<SupabaseAuthError> failureOf(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const SupabaseAuthError &error) {
            return error;
        }
        return std::nullopt;
    }
    // `url` sent to the other instance (the same path and query).
    static QString at(const OmbrixServerProcess &instance, const QString &url)
    {
        QUrl moved(url);
        moved.setPort(instance.port());
        return moved.toString();
    }

    std::unique_ptr<OmbrixServerProcess> second;
    std::vector<OmbrixServerProcess *> instances;
    std::size_t turn = 0;
};

TEST_P(ScaleOutTest, WhatOneInstanceBeganTheOtherCompletes)
{
    const QByteArray bearer = accessToken.toUtf8();

    // A direct share started through the first instance, its file stored through the
    // second and completed through the first again; its page and video from either.
    const api::HttpResponse started = fetch(server->baseUrl().toString() + "/videos/hosted-share/direct-upload", "POST",
        { { "Authorization", "Bearer " + bearer }, { "Content-Type", "application/json" } },
        json(startBody(QStringLiteral("edit"), true)));
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const auto targets = json::JsonCodec<records::HostedDirectUploadResponse>::decode(
        QJsonDocument::fromJson(started.body).object(), QStringLiteral("$"));
    EXPECT_EQ(putFile(at(*second, targets.video.signedUrl), QByteArray(64, 'v')).status, 200);
    ASSERT_TRUE(targets.sidecar);
    EXPECT_EQ(putFile(at(*server, targets.sidecar->signedUrl), "{}").status, 200);
    // A target one instance signed, widened, is refused by the other.
    QUrl widened(at(*second, targets.video.signedUrl));
    QUrlQuery query(widened);
    query.removeQueryItem(QStringLiteral("max"));
    query.addQueryItem(QStringLiteral("max"), QStringLiteral("99999999"));
    widened.setQuery(query);
    EXPECT_EQ(putFile(widened.toString(), QByteArray(64, 'w')).status, 403);
    const api::HttpResponse made
        = fetch(second->baseUrl().toString() + "/videos/hosted-share/direct-upload/" + targets.uploadId + "/complete",
            "POST", { { "Authorization", "Bearer " + bearer }, { "Content-Type", "application/json" } }, "{}");
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const QString token = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    for (int i = 0; i < 4; ++i) {
        OmbrixServerProcess &instance = next();
        const api::HttpResponse document = fetch(instance.baseUrl().toString() + "/shares/" + token);
        ASSERT_EQ(document.status, 200);
        const QString video = QJsonDocument::fromJson(document.body).object().value("video_url").toString();
        EXPECT_EQ(download(at(*instances[i % 2 ? 0 : 1], video)), QByteArray(64, 'v'));
        EXPECT_EQ(fetch(instance.baseUrl().toString() + "/s/" + token).status, 200);
    }

    // A refresh rotated at one instance is honoured at the other, the lost-reply window
    // included; an older token reused at either ends the family at both.
    const QString email = QStringLiteral("rotate@example.com");
    const auto signedUp = ombrix::waitFor(auth(next()).signUp(email, QString::fromLatin1(kPassword)));
    ASSERT_TRUE(std::holds_alternative<SupabaseAuthSession>(signedUp));
    const SupabaseAuthSession first = std::get<SupabaseAuthSession>(signedUp);
    const SupabaseAuthSession child = ombrix::waitFor(auth(next()).refresh(first.refreshToken));
    EXPECT_EQ(ombrix::waitFor(auth(next()).user(child.accessToken)).email, email);
    EXPECT_EQ(ombrix::waitFor(auth(next()).refresh(first.refreshToken)).refreshToken, child.refreshToken);
    const SupabaseAuthSession grandchild = ombrix::waitFor(auth(next()).refresh(child.refreshToken));
    EXPECT_EQ(failureOf(auth(next()).refresh(first.refreshToken))->status(), 400);
    for (OmbrixServerProcess *instance : instances)
        EXPECT_EQ(failureOf(auth(*instance).user(grandchild.accessToken))->status(), 401);

    // Password guesses are counted by the deployment, not by the instance (these are
    // the first sign-ins of this address).
    const QString guessed = QStringLiteral("guessed@example.com");
    ombrix::waitFor(auth(next()).signUp(guessed, QString::fromLatin1(kPassword)));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(failureOf(auth(next()).signIn(guessed, QStringLiteral("wrong")))->status(), 400) << i;
    for (OmbrixServerProcess *instance : instances)
        EXPECT_EQ(failureOf(auth(*instance).signIn(guessed, QString::fromLatin1(kPassword)))->status(), 429);
}

// An instance that starts while another is receiving an upload into the shared storage
// folder leaves that upload alone: the share it makes holds the whole video.
TEST_P(ScaleOutTest, AnInstanceStartingLeavesTheOthersUploadsAlone)
{
    second.reset();
    const QString incoming = server->dataFolder() + QStringLiteral("/storage/.incoming");
    const auto files = [&] { return QDir(incoming).entryList(QDir::Files | QDir::Hidden).size(); };
    const QByteArray video(2 * 1024 * 1024, 'k');
    const QByteArray body = form(QStringLiteral("Long"), false).replace(QByteArray(64, 'v'), video);
    RawConnection connection(server->port());
    const qsizetype half = body.indexOf(video) + video.size() / 2;
    ASSERT_TRUE(connection.send("POST /videos/hosted-share HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + accessToken.toUtf8() + "\r\nContent-Type: " + kFormType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(half)));
    QDeadlineTimer deadline(60000);
    while (files() == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_GT(files(), 0) << "the video's file was begun";

    OmbrixServerProcess::Options options;
    options.instanceOf = server.get();
    second = std::make_unique<OmbrixServerProcess>(options);
    ASSERT_TRUE(second->start()) << second->failure().toStdString();

    ASSERT_TRUE(connection.send(body.mid(half)));
    const auto reply = connection.readResponse(60000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body.toStdString();
    const QString token = QJsonDocument::fromJson(reply->body).object().value(QStringLiteral("token")).toString();
    EXPECT_EQ(download(mediaDocument(token).value(QStringLiteral("video_url")).toString()), video);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ScaleOutTest, ::testing::Values(TestEngine::PostgreSQL),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace ombrix::test
