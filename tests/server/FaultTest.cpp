// The service through the faults of the machine it runs on: its database going away
// and coming back under load, its storage filling up, and the service killed in the
// middle of what it was doing.
#include "RawHttp.h"
#include "ServiceCallFixture.h"

#include "server/storage/Checksum.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpSocket>

#include <csignal>

#include <atomic>
#include <thread>
#include <vector>

namespace ombrix::test {
namespace {

class FaultTest : public ServiceCallFixture {
protected:
    QStringList serverArguments() const override { return m_arguments; }
    // A resumable upload of the targets' video, `length` bytes long: the address its
    // chunks go to (empty, with a failure, when it was refused).
    QString resumableUpload(const records::HostedDirectUploadResponse &targets, qint64 length)
    {
        const QByteArray metadata = "bucketName a292YS1leHBvcnRz,contentType " + QByteArray("video/mp4").toBase64()
            + ",objectName " + targets.video.path.toUtf8().toBase64();
        const api::HttpResponse session
            = fetch(server->baseUrl().toString() + QStringLiteral("/storage/v1/upload/resumable"), "POST",
                { { "Tus-Resumable", "1.0.0" }, { "Upload-Length", QByteArray::number(length) },
                    { "x-signature", targets.video.token.toUtf8() }, { "Upload-Metadata", metadata } });
        EXPECT_EQ(session.status, 201) << session.body.toStdString();
        if (session.status != 201)
            return {};
        return server->baseUrl().resolved(QUrl(QString::fromUtf8(session.header("Location")))).toString();
    }
    // Completes the upload `uploadId` of `video`: the share serves it as sent, and the
    // catalogue holds it with the checksum of its bytes.
    void expectSharedAsSent(const QByteArray &bearer, const QString &uploadId, const QByteArray &video)
    {
        const api::HttpResponse made = call(
            "POST", QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(uploadId), bearer, "{}");
        ASSERT_EQ(made.status, 200) << made.body.toStdString();
        const QString token = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
        EXPECT_TRUE(download(mediaDocument(token).value(QStringLiteral("video_url")).toString()) == video);
        if (GetParam() != TestEngine::SQLite)
            return; // the catalogue's rows are read from the SQLite file
        server::storage::Checksum checksum;
        checksum.update(video.constData(), std::size_t(video.size()));
        EXPECT_EQ(
            queryValue(QStringLiteral("SELECT checksum FROM stored_objects WHERE size = ?"), { qint64(video.size()) })
                .toString()
                .toStdString(),
            checksum.text());
    }
    QStringList m_arguments;
};

// A request on a new connection, as the browsers and importers of a share send them.
int rawStatus(quint16 port, const QString &path)
{
    const auto response
        = rawRequest(port, "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 60000);
    return response ? response->status : 0;
}

// PostgreSQL going away (a restart, as its clients see it) while people watch and sign
// in: every call answers 503 with a sentence in the words its client reads, a signed-in
// caller is not told their sign-in expired, and once the database is back the same
// service serves again.
TEST_P(FaultTest, ADatabaseThatGoesAwayIs503ThenServedAgainWithoutARestart)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP() << "a SQLite file does not go away";
    TestDatabase *database = server->postgres();
    ASSERT_TRUE(database);
    const QString token = ownersShare(QStringLiteral("comment"));
    ASSERT_FALSE(token.isEmpty());
    const QByteArray bearer = accessToken.toUtf8();
    const QByteArray signIn = R"({"email":"owner@example.com","password":"horse-battery-1"})";

    // Viewers keep coming throughout: each is served or told 503, never anything else.
    std::atomic<bool> done { false };
    std::atomic<int> served { 0 };
    std::atomic<int> unexpected { 0 };
    std::vector<std::thread> viewers;
    for (int i = 0; i < 4; ++i) {
        viewers.emplace_back([&, port = server->port()] {
            while (!done) {
                const int status = rawStatus(port, (i % 2 ? "/s/" : "/shares/") + token);
                if (status == 200)
                    ++served;
                else if (status != 503)
                    ++unexpected;
            }
        });
    }
    const struct {
        const char *what;
        QByteArray method;
        QString path;
        QByteArray bearer;
        QByteArray body;
        QByteArray type;
        int status; // when the database is there
        const char *sentenceKey;
    } calls[] = {
        { "the media document", "GET", QStringLiteral("/shares/%1").arg(token), {}, {}, {}, 200, "detail" },
        { "the page", "GET", QStringLiteral("/s/%1").arg(token), {}, {}, {}, 200, "detail" },
        { "a comment", "POST", QStringLiteral("/s/%1/comments").arg(token), {}, "text=still+here",
            "application/x-www-form-urlencoded", 200, "detail" },
        { "a signed-in call", "POST", QStringLiteral("/videos/hosted-share/direct-upload"), bearer,
            json(startBody(QStringLiteral("view"))), "application/json", 200, "detail" },
        { "the user", "GET", QStringLiteral("/auth/v1/user"), bearer, {}, {}, 200, "error_description" },
        { "a sign-in", "POST", QStringLiteral("/auth/v1/token?grant_type=password"), {}, signIn, "application/json",
            200, "error_description" },
    };
    const auto tryAll = [&](bool reachable) {
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.what) + (reachable ? " with the database" : " without it"));
            const api::HttpResponse reply = call(c.method, c.path, c.bearer, c.body, c.type);
            if (reachable) {
                EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
                continue;
            }
            EXPECT_EQ(reply.status, 503) << reply.body.toStdString();
            const QString sentence
                = QJsonDocument::fromJson(reply.body).object().value(QLatin1String(c.sentenceKey)).toString();
            EXPECT_FALSE(sentence.isEmpty()) << reply.body.toStdString();
        }
    };
    tryAll(true);
    ASSERT_TRUE(database->setReachable(false));
    tryAll(false);
    ASSERT_TRUE(database->setReachable(true));
    tryAll(true);
    done = true;
    for (std::thread &viewer : viewers)
        viewer.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(served, 0);
    EXPECT_TRUE(server->isRunning());
}

constexpr qint64 kMiB = 1024 * 1024;

// The service's storage folder is a file system of 4 MiB of its own.
class FullDiskTest : public FaultTest {
protected:
    void SetUp() override
    {
        if (!OmbrixServerProcess::ownStorageAvailable())
            GTEST_SKIP() << "this machine gives no process a file system of its own (unshare --mount)";
        FaultTest::SetUp();
    }
    void configure(OmbrixServerProcess::Options &options) const override { options.storageBytes = 4 * kMiB; }
};

// A full disk refuses what does not fit with 507 and a sentence, by every way of
// uploading, harms nothing already stored and keeps nothing of what failed: the room
// is there for the next upload that fits.
TEST_P(FullDiskTest, UploadsThatDoNotFitAre507AndWhatIsStoredStays)
{
    const QString kept = ownersShare(QStringLiteral("view"));
    const QString keptVideo = mediaDocument(kept).value(QStringLiteral("video_url")).toString();
    ASSERT_EQ(download(keptVideo), QByteArray(64, 'v'));
    const QByteArray bearer = accessToken.toUtf8();
    const QByteArray big(5 * kMiB, 'b');
    const auto saysWhy = [](const api::HttpResponse &reply) {
        EXPECT_EQ(reply.status, 507) << reply.body.left(300).toStdString();
        EXPECT_TRUE(reply.body.contains("room")) << reply.body.left(300).toStdString();
    };

    {
        SCOPED_TRACE("a signed target");
        const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, big.size()));
        ASSERT_TRUE(targets);
        saysWhy(putFile(targets->video.signedUrl, big));
    }
    {
        SCOPED_TRACE("a form");
        saysWhy(call("POST", QStringLiteral("/videos/hosted-share"), bearer,
            form(QStringLiteral("Big"), false).replace(QByteArray(64, 'v'), big), kFormType));
    }
    {
        SCOPED_TRACE("what fits after the failures");
        const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, 3 * kMiB));
        ASSERT_TRUE(targets);
        EXPECT_EQ(putFile(targets->video.signedUrl, QByteArray(3 * kMiB, 'f')).status, 200);
        const api::HttpResponse made = call("POST",
            QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(targets->uploadId), bearer, "{}");
        EXPECT_EQ(made.status, 200) << made.body.toStdString();
    }
    {
        SCOPED_TRACE("a resumable upload");
        const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, big.size()));
        ASSERT_TRUE(targets);
        const QString location = resumableUpload(*targets, big.size());
        ASSERT_FALSE(location.isEmpty());
        saysWhy(fetch(location, "PATCH",
            { { "Tus-Resumable", "1.0.0" }, { "Upload-Offset", "0" },
                { "Content-Type", "application/offset+octet-stream" } },
            big));
        // What it holds is what it says it holds.
        const api::HttpResponse offset = fetch(location, "HEAD", { { "Tus-Resumable", "1.0.0" } });
        EXPECT_EQ(offset.status, 200);
        EXPECT_LT(offset.header("Upload-Offset").toLongLong(), big.size());
    }
    EXPECT_EQ(download(keptVideo), QByteArray(64, 'v'));
    EXPECT_EQ(mediaDocument(kept).value(QStringLiteral("video_url")).toString(), keptVideo);
}

// A resumable upload cut short by a full disk, its chunk sent again from where the
// upload stands once there is room, keeps the checksum of the bytes it holds: the same
// as those bytes stored in one request (a checksum of bytes received but not written
// would mark the file damaged at the next start after a crash, and its share removed).
TEST_P(FullDiskTest, AResumableUploadThatRanOutOfRoomKeepsTheChecksumOfItsBytes)
{
    const QByteArray bearer = accessToken.toUtf8();
    const auto complete = [&](const QString &upload) {
        const api::HttpResponse made
            = call("POST", QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(upload), bearer, "{}");
        EXPECT_EQ(made.status, 200) << made.body.toStdString();
        return QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    };
    const auto unshare = [&](const QString &token) {
        EXPECT_EQ(call("DELETE", QStringLiteral("/shares/%1").arg(token), bearer).status, 204);
    };
    QByteArray video(2 * kMiB + 12345, Qt::Uninitialized);
    for (qsizetype i = 0; i < video.size(); ++i)
        video[i] = char((i * 2654435761u) >> 11);
    const auto checksumOfVideo = [&] {
        return queryValue(
            QStringLiteral("SELECT checksum FROM stored_objects WHERE size = ?"), { qint64(video.size()) })
            .toString()
            .toStdString();
    };

    // Most of the room is taken by a share that goes away later.
    const auto filler = startUpload(bearer, startBody(QStringLiteral("view"), false, 3 * kMiB));
    ASSERT_TRUE(filler);
    ASSERT_EQ(putFile(filler->video.signedUrl, QByteArray(3 * kMiB, 'f')).status, 200);
    const QString fillerToken = complete(filler->uploadId);

    const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, video.size()));
    ASSERT_TRUE(targets);
    const QString location = resumableUpload(*targets, video.size());
    ASSERT_FALSE(location.isEmpty());
    const auto patch = [&](qint64 from) {
        return fetch(location, "PATCH",
            { { "Tus-Resumable", "1.0.0" }, { "Upload-Offset", QByteArray::number(from) },
                { "Content-Type", "application/offset+octet-stream" } },
            video.mid(from));
    };
    EXPECT_EQ(patch(0).status, 507);
    const qint64 held = fetch(location, "HEAD", { { "Tus-Resumable", "1.0.0" } }).header("Upload-Offset").toLongLong();
    ASSERT_LT(held, video.size());

    // Room again: the rest of the chunk from where the upload stands.
    unshare(fillerToken);
    const api::HttpResponse rest = patch(held);
    ASSERT_EQ(rest.status, 204) << rest.body.toStdString();
    const QString token = complete(targets->uploadId);
    EXPECT_EQ(download(mediaDocument(token).value(QStringLiteral("video_url")).toString()), video);
    const std::string resumed = checksumOfVideo();
    ASSERT_FALSE(resumed.empty());

    // The same bytes stored in one request.
    unshare(token);
    ASSERT_TRUE(checksumOfVideo().empty());
    const auto again = startUpload(bearer, startBody(QStringLiteral("view"), false, video.size()));
    ASSERT_TRUE(again);
    ASSERT_EQ(putFile(again->video.signedUrl, video).status, 200);
    complete(again->uploadId);
    EXPECT_EQ(checksumOfVideo(), resumed);
}

// A chunk whose connection ends part-way keeps every byte of it that arrived, and
// the checksum of exactly those: the upload goes on from the offset the service gives,
// and the stored file is recorded with the checksum of its bytes.
TEST_P(FaultTest, AChunkCutOffPartWayKeepsWhatWasWrittenAndItsChecksum)
{
    const QByteArray bearer = accessToken.toUtf8();
    // Long enough that the rest, sent in one request, passes through each of the
    // service's pipes more than once.
    QByteArray video(12 * kMiB + 4321, Qt::Uninitialized);
    for (qsizetype i = 0; i < video.size(); ++i)
        video[i] = char((i * 2654435761u) >> 13);
    const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, video.size()));
    ASSERT_TRUE(targets);
    const QString location = resumableUpload(*targets, video.size());
    ASSERT_FALSE(location.isEmpty());
    const QByteArray chunkHead = "PATCH " + QUrl(location).path().toUtf8()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
          "Content-Type: application/offset+octet-stream\r\nContent-Length: "
        + QByteArray::number(video.size()) + "\r\n\r\n";

    // The whole chunk announced, its first 3.5 MiB sent, and the connection ended.
    const qint64 sent = 3 * kMiB + kMiB / 2;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(chunkHead + video.left(sent));
    while (socket.bytesToWrite() > 0)
        ASSERT_TRUE(socket.waitForBytesWritten(10000));
    socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil(
        [&] { return server->log().contains(QLatin1String("PATCH /storage/v1/upload/resumable/{id} aborted")); },
        60000))
        << server->log().toStdString();

    // Every byte that arrived before the end is in the file.
    const qint64 held = fetch(location, "HEAD", { { "Tus-Resumable", "1.0.0" } }).header("Upload-Offset").toLongLong();
    ASSERT_EQ(held, sent);
    const api::HttpResponse rest = fetch(location, "PATCH",
        { { "Tus-Resumable", "1.0.0" }, { "Upload-Offset", QByteArray::number(held) },
            { "Content-Type", "application/offset+octet-stream" } },
        video.mid(held));
    ASSERT_EQ(rest.status, 204) << rest.body.toStdString();
    expectSharedAsSent(bearer, targets->uploadId, video);
}

// Between two chunks of an upload any connection goes on with it, while during a chunk
// every other is refused; a connection that ends in the middle of a chunk lets go of the
// upload, which holds what arrived and goes on from there on another connection.
TEST_P(FaultTest, BetweenChunksAnyConnectionGoesOnAndDuringOneNoOther)
{
    const QByteArray bearer = accessToken.toUtf8();
    const qint64 chunk = 2 * kMiB + 17;
    QByteArray video(4 * chunk + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < video.size(); ++i)
        video[i] = char((i * 2654435761u) >> 7);
    const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, video.size()));
    ASSERT_TRUE(targets);
    const QString location = resumableUpload(*targets, video.size());
    ASSERT_FALSE(location.isEmpty());
    const auto head = [&](qint64 from, qint64 length) {
        return "PATCH " + QUrl(location).path().toUtf8()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: " + QByteArray::number(from)
            + "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " + QByteArray::number(length)
            + "\r\n\r\n";
    };
    const auto patch = [&](qint64 from, qint64 length) {
        return fetch(location, "PATCH",
            { { "Tus-Resumable", "1.0.0" }, { "Upload-Offset", QByteArray::number(from) },
                { "Content-Type", "application/offset+octet-stream" } },
            video.mid(from, length));
    };
    const auto heldNow = [&] {
        return fetch(location, "HEAD", { { "Tus-Resumable", "1.0.0" } }).header("Upload-Offset").toLongLong();
    };
    // The part's length, which grows once a chunk is open and written to.
    const auto partLength = [&] {
        QDirIterator it(server->dataFolder() + QStringLiteral("/storage"), { QStringLiteral("*.part") },
            QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? QFileInfo(it.next()).size() : qint64(-1);
    };

    // A first chunk on a connection that stays open, the next on another.
    RawConnection first(server->port());
    ASSERT_TRUE(first.send(head(0, chunk) + video.left(chunk)));
    auto answer = first.readResponse(60000);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 204) << answer->body.toStdString();
    EXPECT_EQ(answer->header("upload-offset"), std::to_string(chunk));
    api::HttpResponse sent = patch(chunk, chunk);
    ASSERT_EQ(sent.status, 204) << sent.body.toStdString();
    EXPECT_EQ(sent.header("Upload-Offset").toLongLong(), 2 * chunk);
    // The first connection, behind: refused, and the upload stays where it is.
    ASSERT_TRUE(first.send(head(chunk, chunk) + video.mid(chunk, chunk)));
    answer = first.readResponse(60000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 409) << answer->body.toStdString();
    EXPECT_EQ(heldNow(), 2 * chunk);

    {
        // Half a chunk on one connection: another's chunk at the same offset is refused
        // meanwhile; the first's goes on.
        RawConnection writing(server->port());
        ASSERT_TRUE(writing.send(head(2 * chunk, chunk) + video.mid(2 * chunk, chunk / 2)));
        ASSERT_TRUE(waitUntil([&] { return partLength() > 2 * chunk; }, 60000));
        sent = patch(2 * chunk, chunk);
        EXPECT_EQ(sent.status, 409) << sent.body.toStdString();
        ASSERT_TRUE(writing.send(video.mid(2 * chunk + chunk / 2, chunk - chunk / 2)));
        answer = writing.readResponse(60000);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 204) << answer->body.toStdString();
        EXPECT_EQ(answer->header("upload-offset"), std::to_string(3 * chunk));

        // The same connection's next chunk ends half-way with the connection.
        ASSERT_TRUE(writing.send(head(3 * chunk, chunk) + video.mid(3 * chunk, chunk / 2)));
        ASSERT_TRUE(waitUntil([&] { return partLength() > 3 * chunk; }, 60000));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return server->log().contains(QLatin1String("PATCH /storage/v1/upload/resumable/{id} aborted")); },
        60000))
        << server->log().toStdString();
    const qint64 held = heldNow();
    EXPECT_EQ(held, 3 * chunk + chunk / 2);
    sent = patch(held, video.size() - held);
    ASSERT_EQ(sent.status, 204) << sent.body.toStdString();
    EXPECT_EQ(sent.header("Upload-Offset").toLongLong(), video.size());
    expectSharedAsSent(bearer, targets->uploadId, video);
}

// Chunks of awkward lengths, each moved through the service's pipes in pieces that get
// smaller toward the chunk's end, are stored in order and with the checksum of their bytes.
TEST_P(FaultTest, ChunksOfAwkwardLengthsAreStoredInOrderWithTheirChecksum)
{
    const QByteArray bearer = accessToken.toUtf8();
    const std::vector<qint64> lengths = { 2 * kMiB + 131073, 131071, 1, 128 * 1024, kMiB + 7, 3 * kMiB - 5 };
    qint64 size = 0;
    for (const qint64 length : lengths)
        size += length;
    QByteArray video(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < video.size(); ++i)
        video[i] = char((i * 2654435761u) >> 9);
    const auto targets = startUpload(bearer, startBody(QStringLiteral("view"), false, video.size()));
    ASSERT_TRUE(targets);
    const QString location = resumableUpload(*targets, video.size());
    ASSERT_FALSE(location.isEmpty());
    qint64 offset = 0;
    for (const qint64 length : lengths) {
        const api::HttpResponse sent = fetch(location, "PATCH",
            { { "Tus-Resumable", "1.0.0" }, { "Upload-Offset", QByteArray::number(offset) },
                { "Content-Type", "application/offset+octet-stream" } },
            video.mid(offset, length));
        ASSERT_EQ(sent.status, 204) << "at " << offset << ": " << sent.body.toStdString();
        offset += length;
        EXPECT_EQ(sent.header("Upload-Offset").toLongLong(), offset);
    }
    expectSharedAsSent(bearer, targets->uploadId, video);
}

// The service's clock set back after a restart makes no token good again that had
// expired before it, whether the service was stopped or killed since and with no token
// issued in between: the service keeps the latest time its clock showed.
TEST_P(FaultTest, AClockSetBackAfterARestartRevivesNoExpiredToken)
{
    const QString preload = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");
    if (!QFileInfo::exists(preload))
        GTEST_SKIP() << "libfaketime is not installed (scripts/install-deps installs it)";
    // The system clock as the service reads it, this far from the real one; the
    // monotonic clock is left as it is.
    const auto clockAt = [&](const char *offset) {
        return QStringList { QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("FAKETIME=") + offset,
            QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1"), QStringLiteral("DONT_FAKE_MONOTONIC=1"),
            QStringLiteral("NO_FAKE_STAT=1") };
    };
    // An access token issued now, good for an hour.
    const QByteArray bearer = accessToken.toUtf8();
    const auto user = [&] { return call("GET", QStringLiteral("/auth/v1/user"), bearer).status; };
    ASSERT_EQ(user(), 200);
    const struct {
        const char *how;
        bool kill;
        const char *later;
    } ends[] = { { "killed", true, "+2h" }, { "stopped", false, "+4h" } };
    for (const auto &end : ends) {
        SCOPED_TRACE(end.how);
        const auto stop = [&] {
            if (end.kill)
                server->kill9();
            else
                server->sendSignal(SIGTERM);
            server->waitForExit();
        };
        // Hours later: the token has expired.
        stop();
        server->setEnvironment(clockAt(end.later));
        ASSERT_TRUE(server->restart()) << server->failure().toStdString();
        EXPECT_EQ(user(), 401);
        // Then the clock is set back to where it was when the token was issued.
        stop();
        server->setEnvironment(clockAt("+0"));
        ASSERT_TRUE(server->restart()) << server->failure().toStdString();
        EXPECT_EQ(user(), 401) << "the clock set back made an expired token good again";
    }
    // New sign-ins still work, on the clock that went on from the latest time it showed.
    EXPECT_FALSE(signUp(QStringLiteral("after@example.com")).isEmpty());
}

// A service killed with a form half sent, and started again: no share and no file of
// that form is left, and what was there before stays.
TEST_P(FaultTest, AServiceKilledDuringAFormLeavesNothingOfIt)
{
    const QString kept = ownersShare(QStringLiteral("view"));
    const QStringList before = storedFiles();
    const QByteArray body
        = form(QStringLiteral("Killed"), false).replace(QByteArray(64, 'v'), QByteArray(8 * kMiB, 'k'));
    RawConnection connection(server->port());
    ASSERT_TRUE(connection.send("POST /videos/hosted-share HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + accessToken.toUtf8() + "\r\nContent-Type: " + kFormType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(4 * kMiB)));
    // The service is writing the video when it is killed: bytes of it are on the disk.
    const auto writing = [&] {
        QDirIterator it(server->dataFolder() + QStringLiteral("/storage/.incoming"), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            if (it.nextFileInfo().size() > 0)
                return true;
        }
        return false;
    };
    QDeadlineTimer deadline(60000);
    while (!writing() && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_TRUE(writing()) << "the video's file was begun";
    server->kill9();
    ASSERT_FALSE(server->waitForExit());
    ASSERT_TRUE(server->restart()) << server->failure().toStdString();
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(download(mediaDocument(kept).value(QStringLiteral("video_url")).toString()), QByteArray(64, 'v'));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, FaultTest, ::testing::ValuesIn(allTestEngines()),
    [](const auto &param) { return testEngineName(param.param); });
INSTANTIATE_TEST_SUITE_P(Engines, FullDiskTest, ::testing::Values(TestEngine::SQLite),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace ombrix::test
