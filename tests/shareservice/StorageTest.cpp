// The storage behind signed upload targets, as the app's uploads meet it and as a
// hostile caller does: large files by the resumable protocol (across a restart of the
// service), forged or widened targets, keys that climb out of the storage folder, and
// forms that stop half-way.
#include "ShareServiceFixture.h"

#include "share/transport/HostedShareUpload.h"
#include "share/transport/ResumableUpload.h"

#include "foundation/Clock.h"

#include <QTcpSocket>
#include <QUrlQuery>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ombrix::test {
namespace {

using records::HostedDirectUploadResponse;
using records::HostedShareResponse;
using records::HostedSignedUploadTarget;

constexpr qint64 kMiB = 1024 * 1024;

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    for (qint64 i = 0; i < size / 4; ++i)
        words[i] = quint32(i * 2654435761u);
    return bytes;
}

class StorageTest : public ShareServiceFixture {
protected:
    QJsonObject startBody(qint64 videoSize)
    {
        return QJsonObject { { QStringLiteral("title"), QStringLiteral("Large") },
            { QStringLiteral("duration_seconds"), 1 }, { QStringLiteral("width"), 1920 },
            { QStringLiteral("height"), 1080 }, { QStringLiteral("export_kind"), QStringLiteral("web1080") },
            { QStringLiteral("source_kind"), QStringLiteral("import") },
            { QStringLiteral("permission"), QStringLiteral("view") },
            { QStringLiteral("filename"), QStringLiteral("Ombrix-share.mp4") },
            { QStringLiteral("content_type"), QStringLiteral("video/mp4") },
            { QStringLiteral("size_bytes"), videoSize } };
    }
    HostedDirectUploadResponse start(qint64 videoSize)
    {
        api::HttpRequest request
            = ombrix::waitFor(api->makeRequest(QStringLiteral("/videos/hosted-share/direct-upload"), "POST"));
        api::RemoteAPIClient::setJSONBody(request, startBody(videoSize));
        return ombrix::waitFor(api->send<HostedDirectUploadResponse>(std::move(request)));
    }
    HostedShareResponse complete(const QString &uploadId)
    {
        api::HttpRequest request = ombrix::waitFor(
            api->makeRequest(QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(uploadId), "POST"));
        api::RemoteAPIClient::setJSONBody(request, QJsonObject());
        return ombrix::waitFor(api->send<HostedShareResponse>(std::move(request)));
    }
    // The single-request upload's body: one "file" part.
    static QByteArray filePart(const QByteArray &bytes)
    {
        return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"v.mp4\"\r\nContent-Type: "
               "video/mp4\r\n\r\n"
            + bytes + "\r\n--B--\r\n";
    }
    int put(const QString &url, const QByteArray &body)
    {
        return fetch(url, "PUT", { { "Content-Type", "multipart/form-data; boundary=B" } }, body).status;
    }
    // A thread that, until `stop`, looks for the part file of a resumable upload holding at
    // least `bytes` and hands it to `act` with its size; it ends once `act` says done.
    std::thread watchPartFile(
        qint64 bytes, std::atomic<bool> &stop, std::function<bool(const std::filesystem::path &, qint64)> act) const
    {
        const std::filesystem::path resumable
            = (server->dataFolder() + QStringLiteral("/storage/.resumable")).toStdString();
        return std::thread([resumable, bytes, &stop, act = std::move(act)] {
            while (!stop) {
                std::error_code ec;
                for (const auto &entry : std::filesystem::directory_iterator(resumable, ec)) {
                    if (entry.path().extension() != ".part")
                        continue;
                    const auto held = std::filesystem::file_size(entry.path(), ec);
                    if (!ec && qint64(held) >= bytes && act(entry.path(), qint64(held)))
                        return;
                }
                std::this_thread::yield();
            }
        });
    }
    // The access log's lines since the service last started.
    QStringList logSinceStart() const
    {
        QStringList lines = server->log().split(QLatin1Char('\n'));
        qsizetype start = 0;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QLatin1String("listening on")))
                start = i;
        return lines.mid(start);
    }
};

TEST_P(StorageTest, ALargeExportTakesTheResumablePath)
{
    const QByteArray bytes = pattern(100 * kMiB);
    share::HostedShareUpload upload;
    upload.title = QStringLiteral("Long demo");
    upload.durationSeconds = 60;
    upload.width = 1920;
    upload.height = 1080;
    upload.sourceKind = QStringLiteral("import");
    upload.exportKind = QStringLiteral("web1080");
    upload.permission = QStringLiteral("view");
    upload.videoPath = file(QStringLiteral("Ombrix-long.mp4"), bytes);
    const HostedShareResponse made = ombrix::waitFor(share::uploadHostedShare(*api, upload));
    EXPECT_EQ(sha(download(made.videoUrl)), sha(bytes));
    const QStringList log = server->log().split(QLatin1Char('\n'));
    EXPECT_GE(log.filter(QStringLiteral("PATCH /storage/v1/upload/resumable/{id} 204")).size(), 17);
    EXPECT_TRUE(log.filter(QStringLiteral("PUT /storage")).isEmpty()) << "no single-request fallback";
}

TEST_P(StorageTest, AResumableUploadGoesOnFromItsOffsetAfterARestart)
{
    const qint64 size = 300 * kMiB;
    const QByteArray bytes = pattern(size);
    const QString video = file(QStringLiteral("Ombrix-long.mp4"), bytes);
    const HostedDirectUploadResponse targets = start(size);

    // Watches the upload's part file and kills the service once it holds 5 chunks.
    std::atomic<qint64> heldAtKill { -1 };
    const pid_t pid = pid_t(server->processId());
    std::atomic<bool> stop { false };
    std::thread watcher = watchPartFile(5 * share::kResumableChunkBytes, stop, [&](const auto &, qint64 held) {
        ::kill(pid, SIGKILL);
        heldAtKill = held;
        return true;
    });
    QCoro::Task<void> uploading
        = share::uploadFileResumable(network, QUrl::fromLocalFile(video), QUrl(targets.video.signedUrl), targets.video);
    const bool killed = waitUntil([&] { return heldAtKill >= 0; }, 120000);
    stop = true;
    watcher.join();
    ASSERT_TRUE(killed) << "the upload ended before the service could be stopped";
    ASSERT_TRUE(server->waitForExit(30000).has_value() || !server->isRunning());
    ASSERT_TRUE(server->restartOnSamePort()) << server->failure().toStdString();
    ombrix::waitFor(std::move(uploading));

    const HostedShareResponse made = complete(targets.uploadId);
    EXPECT_EQ(sha(download(made.videoUrl)), sha(bytes));
    // After the restart the upload asked where it stood and sent only the rest.
    const QStringList after = logSinceStart();
    EXPECT_FALSE(after.filter(QStringLiteral("HEAD /storage/v1/upload/resumable/{id} 200")).isEmpty())
        << after.join('\n').toStdString();
    const qint64 chunksLeft = (size - heldAtKill + share::kResumableChunkBytes - 1) / share::kResumableChunkBytes;
    EXPECT_LE(after.filter(QStringLiteral("PATCH /storage/v1/upload/resumable/{id} 204")).size(), chunksLeft + 1);
}

// A chunk refused in the middle of the pipelined series (another writer holds the upload:
// 409) ends the series there, the chunk written behind it unanswered; the upload asks
// the service where it stands and sends exactly the rest.
TEST_P(StorageTest, AChunkRefusedInThePipelinedSeriesGoesOnFromTheOffsetTheServiceHolds)
{
    const qint64 size = 300 * kMiB;
    const QByteArray bytes = pattern(size);
    const QString video = file(QStringLiteral("Ombrix-long.mp4"), bytes);
    const HostedDirectUploadResponse targets = start(size);

    // Once the service holds 5 chunks, takes the upload's lock as the chunk being written
    // lets go of it: the chunks after it are refused while the lock is held.
    std::atomic<int> lockFd { -1 };
    std::atomic<bool> stop { false };
    std::thread watcher
        = watchPartFile(5 * share::kResumableChunkBytes, stop, [&](const std::filesystem::path &part, qint64) {
              const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
                  lockFd = fd;
                  return true;
              }
              if (fd >= 0)
                  ::close(fd);
              return false;
          });
    VirtualClock clock;
    share::StorageUploadOptions options;
    options.clock = &clock;
    bool uploaded = false;
    const auto upload = [&]() -> QCoro::Task<void> {
        co_await share::uploadFileResumable(
            network, QUrl::fromLocalFile(video), QUrl(targets.video.signedUrl), targets.video, options);
        uploaded = true;
    };
    QCoro::Task<void> uploading = upload();
    // Refused, asked and refused again, the upload waits 3 s on the clock before its
    // next try.
    const bool waiting = waitUntil([&] { return clock.pendingCount() > 0 || uploaded; }, 120000);
    stop = true;
    watcher.join();
    ASSERT_TRUE(waiting && !uploaded) << "the upload ended before a chunk was refused";
    ASSERT_GE(lockFd.load(), 0);
    ::close(lockFd);
    clock.advance(std::chrono::seconds(3));
    ombrix::waitFor(std::move(uploading));

    const HostedShareResponse made = complete(targets.uploadId);
    EXPECT_EQ(sha(download(made.videoUrl)), sha(bytes));
    const QStringList log = server->log().split(QLatin1Char('\n'));
    EXPECT_GE(log.filter(QStringLiteral("PATCH /storage/v1/upload/resumable/{id} 409")).size(), 2);
    EXPECT_GE(log.filter(QStringLiteral("HEAD /storage/v1/upload/resumable/{id} 200")).size(), 2);
}

TEST_P(StorageTest, ASignedTargetStoresOnlyWhatItWasSignedFor)
{
    const HostedDirectUploadResponse targets = start(1000);
    const QUrl signedUrl(targets.video.signedUrl);
    const QByteArray body = filePart(pattern(1000));
    const auto changed = [&](const QString &item, const QString &value) {
        QUrl url = signedUrl;
        QUrlQuery query(url);
        query.removeQueryItem(item);
        query.addQueryItem(item, value);
        url.setQuery(query);
        return url.toString();
    };
    QUrl otherPath = signedUrl;
    otherPath.setPath(signedUrl.path().replace(QStringLiteral("Ombrix-share.mp4"), QStringLiteral("other.mp4")));
    const QUrlQuery query(signedUrl);
    const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
    const struct {
        const char *what;
        QString url;
    } forged[] = {
        { "another path", otherPath.toString() },
        { "another type", changed(QStringLiteral("type"), QStringLiteral("text/html")) },
        { "a later expiry", changed(QStringLiteral("expires"), QString::number(expires + 3600)) },
        { "a larger bound", changed(QStringLiteral("max"), QStringLiteral("100000000")) },
        { "no signature", changed(QStringLiteral("signature"), QString()) },
    };
    for (const auto &f : forged)
        EXPECT_EQ(put(f.url, body), 403) << f.what;
    // The resumable protocol checks the same signature against its metadata.
    const auto create = [&](const QString &objectName, const QByteArray &signature) {
        const QByteArray metadata = "bucketName a292YS1leHBvcnRz,contentType " + QByteArray("video/mp4").toBase64()
            + ",objectName " + objectName.toUtf8().toBase64();
        return fetch(server->baseUrl().toString() + QStringLiteral("/storage/v1/upload/resumable"), "POST",
            { { "Tus-Resumable", "1.0.0" }, { "Upload-Length", "1000" }, { "x-signature", signature },
                { "Upload-Metadata", metadata } })
            .status;
    };
    EXPECT_EQ(create(targets.video.path + QStringLiteral("x"), targets.video.token.toUtf8()), 403);
    EXPECT_EQ(create(QStringLiteral("../../secret.key"), targets.video.token.toUtf8()), 403);
    EXPECT_EQ(create(targets.video.path, targets.video.token.toUtf8() + "x"), 403);
    // The token as the service wrote it, and no other spelling of the same numbers or
    // of the same signature (its last character's unused bits set).
    EXPECT_EQ(create(targets.video.path, "0" + targets.video.token.toUtf8()), 403);
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QByteArray respelled = targets.video.token.toUtf8();
    respelled.back() = alphabet.at(alphabet.indexOf(respelled.back()) ^ 1);
    EXPECT_EQ(create(targets.video.path, respelled), 403);
    EXPECT_TRUE(storedFiles().filter(QRegularExpression(QStringLiteral("^p/"))).isEmpty())
        << storedFiles().join(' ').toStdString();

    // More than the bound: refused, and nothing is stored.
    const QString key = server->dataFolder() + QStringLiteral("/storage/") + targets.video.path;
    EXPECT_EQ(put(targets.video.signedUrl, filePart(pattern(1001))), 413);
    EXPECT_EQ(put(targets.video.signedUrl, filePart(pattern(2 * kMiB))), 413);
    EXPECT_FALSE(QFile::exists(key));
    EXPECT_TRUE(storedFiles().filter(QRegularExpression(QStringLiteral("^p/|^\\.incoming/."))).isEmpty())
        << storedFiles().join(' ').toStdString();
    // The target itself stores the file, without its envelope.
    EXPECT_EQ(put(targets.video.signedUrl, body), 200);
    EXPECT_EQ(fileBytes(key), pattern(1000));
    EXPECT_EQ(download(complete(targets.uploadId).videoUrl), pattern(1000));
}

TEST_P(StorageTest, KeysNeverLeaveTheStorageFolder)
{
    const QString secret = server->dataFolder() + QStringLiteral("/secret.key");
    ASSERT_TRUE(QFile::exists(secret));
    const QString base = server->baseUrl().toString() + QStringLiteral("/storage/v1/object/public/kova-exports/");
    for (const QString &key : { QStringLiteral("m/..%2F..%2Fsecret.key"), QStringLiteral("..%2Fsecret.key"),
             QStringLiteral("m/%2E%2E/%2E%2E/secret.key"), QStringLiteral("m/x/..%5C..%5Csecret.key"),
             QStringLiteral("%2Fetc%2Fpasswd") }) {
        const api::HttpResponse reply = fetch(base + key);
        EXPECT_EQ(reply.status, 404) << key.toStdString();
        EXPECT_FALSE(reply.body.contains(fileBytes(secret))) << key.toStdString();
    }
    // A signed PUT to such a key cannot be made: the key is refused before any signature.
    const int refused = put(server->baseUrl().toString()
            + QStringLiteral("/storage/v1/object/kova-exports/p/"
                             "..%2F..%2Fevil?expires=9999999999&max=10&type=text%2Fplain&signature=x"),
        filePart("evil"));
    EXPECT_TRUE(refused == 400 || refused == 404) << refused;
    EXPECT_FALSE(QFile::exists(server->dataFolder() + QStringLiteral("/evil")));
}

TEST_P(StorageTest, AFormThatStopsHalfWayMakesNoShare)
{
    const QByteArray video = pattern(4 * kMiB);
    const QByteArray body = "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nCut\r\n"
                            "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"permission\"\r\n\r\nview\r\n"
                            "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"file\"; filename=\"v.mp4\"\r\n"
                            "Content-Type: video/mp4\r\n\r\n"
        + video + "\r\n--KovaBoundary-X--\r\n";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    const QByteArray head = "POST /videos/hosted-share HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + accessToken.toUtf8() + "\r\nContent-Type: multipart/form-data; boundary=KovaBoundary-X\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    socket.write(head + body.left(body.size() / 2));
    while (socket.bytesToWrite() > 0)
        ASSERT_TRUE(socket.waitForBytesWritten(10000));
    socket.abort();
    // The service logs the request once it has let go of what it received.
    ASSERT_TRUE(
        waitUntil([&] { return server->log().contains(QLatin1String("POST /videos/hosted-share aborted")); }, 60000))
        << server->log().toStdString();
    EXPECT_TRUE(publishedFiles().isEmpty()) << storedFiles().join(' ').toStdString();
    EXPECT_TRUE(storedFiles().filter(QRegularExpression(QStringLiteral("^p/|^\\.incoming/."))).isEmpty())
        << storedFiles().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::Values(TestEngine::SQLite),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace
} // namespace ombrix::test
