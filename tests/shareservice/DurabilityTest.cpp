// Stored files go in place before they reach the disk and are flushed a moment later:
// what a crash of the machine may do to a file not flushed yet (cut it short, leave
// other bytes in it) is found at the next start, and its share is not served; a
// killed service loses nothing; flushed files are not read again at each start.
#include "ShareServiceFixture.h"

#include "share/transport/HostedShareUpload.h"

namespace ombrix::test {
namespace {

using records::HostedShareResponse;

constexpr qint64 kMiB = 1024 * 1024;

QByteArray pattern(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    for (qint64 i = 0; i < size / 4; ++i)
        words[i] = quint32(i * 2654435761u) ^ seed;
    return bytes;
}

class DurabilityTest : public ShareServiceFixture {
protected:
    HostedShareResponse share(const QString &name, const QByteArray &bytes)
    {
        share::HostedShareUpload upload;
        upload.title = name;
        upload.durationSeconds = 1;
        upload.width = 320;
        upload.height = 240;
        upload.sourceKind = QStringLiteral("import");
        upload.exportKind = QStringLiteral("web1080");
        upload.permission = QStringLiteral("view");
        upload.videoPath = file(name + QStringLiteral(".mp4"), bytes);
        return ombrix::waitFor(share::uploadHostedShare(*api, upload));
    }
    // Whether the service noted the file at `key` as flushed to the disk; nothing when
    // it notes nothing of it.
    std::optional<bool> durable(const QString &key)
    {
        const QVariant value
            = queryValue(QStringLiteral("SELECT durable FROM stored_objects WHERE object_key = ?"), { key });
        return value.isNull() ? std::nullopt : std::optional<bool>(value.toInt() == 1);
    }
    QString pathOf(const QString &key) const { return server->dataFolder() + QStringLiteral("/storage/") + key; }
    int status(const QString &url) { return fetch(url).status; }
    QString base() const { return server->baseUrl().toString(); }
};

// Files wait an hour before they are flushed: what a crash leaves is never flushed.
class HeldFilesTest : public DurabilityTest {
protected:
    QStringList serverArguments() const override { return { QStringLiteral("--flush-after"), QStringLiteral("3600") }; }
};

class FlushedFilesTest : public DurabilityTest {
protected:
    QStringList serverArguments() const override { return { QStringLiteral("--flush-after"), QStringLiteral("0") }; }
};

TEST_P(HeldFilesTest, AFileACrashDamagedIsFoundAtTheNextStartAndItsShareIsNotServed)
{
    // Three chunks of the resumable upload, two, and one single request.
    const QByteArray keptBytes = pattern(13 * kMiB, 1);
    const QByteArray cutBytes = pattern(7 * kMiB, 2);
    const QByteArray changedBytes = pattern(kMiB, 3);
    const HostedShareResponse kept = share(QStringLiteral("Kept"), keptBytes);
    const HostedShareResponse cut = share(QStringLiteral("Cut"), cutBytes);
    const HostedShareResponse changed = share(QStringLiteral("Changed"), changedBytes);
    for (const HostedShareResponse *made : { &kept, &cut, &changed })
        ASSERT_EQ(durable(made->videoPath), false) << made->videoPath.toStdString();

    // A crash of the machine: the page cache is gone with whatever the disk had not got.
    server->kill9();
    ASSERT_TRUE(server->waitForExit(30000).has_value() || !server->isRunning());
    {
        QFile video(pathOf(cut.videoPath));
        ASSERT_TRUE(video.resize(cutBytes.size() / 2));
    }
    {
        QFile video(pathOf(changed.videoPath));
        ASSERT_TRUE(video.open(QIODevice::ReadWrite));
        video.seek(changedBytes.size() / 2);
        video.write("\0\0\0\0", 4);
    }
    ASSERT_TRUE(server->restartOnSamePort()) << server->failure().toStdString();

    for (const HostedShareResponse *lost : { &cut, &changed }) {
        SCOPED_TRACE(lost->url.toStdString());
        EXPECT_EQ(status(base() + QStringLiteral("/shares/") + lost->token), 404);
        const api::HttpResponse page = fetch(base() + QStringLiteral("/s/") + lost->token);
        EXPECT_EQ(page.status, 404);
        EXPECT_TRUE(page.body.contains("<h1>Not found</h1>")) << page.body.toStdString();
        EXPECT_EQ(status(lost->videoUrl), 404) << "the damaged file is not served";
        EXPECT_FALSE(QFile::exists(pathOf(lost->videoPath)));
        EXPECT_EQ(durable(lost->videoPath), std::nullopt);
    }
    // The share whose file held what was received is served, and flushed now.
    EXPECT_EQ(mediaDocument(kept.token).value(QStringLiteral("video_url")).toString(), kept.videoUrl);
    EXPECT_EQ(sha(download(kept.videoUrl)), sha(keptBytes));
    EXPECT_EQ(durable(kept.videoPath), true);
}

TEST_P(HeldFilesTest, AKilledServiceLosesNothingAndAStopFlushesWhatItHolds)
{
    const QByteArray bytes = pattern(7 * kMiB, 4);
    const HostedShareResponse made = share(QStringLiteral("Killed"), bytes);
    server->kill9();
    ASSERT_TRUE(server->waitForExit(30000).has_value() || !server->isRunning());
    ASSERT_TRUE(server->restartOnSamePort()) << server->failure().toStdString();
    EXPECT_EQ(sha(download(made.videoUrl)), sha(bytes));
    EXPECT_EQ(durable(made.videoPath), true) << "checked and flushed as the service started";

    const HostedShareResponse later = share(QStringLiteral("Stopped"), pattern(kMiB, 5));
    ASSERT_EQ(durable(later.videoPath), false);
    server->sendSignal(SIGTERM);
    ASSERT_EQ(server->waitForExit(60000), std::optional<int>(0));
    EXPECT_EQ(durable(later.videoPath), true) << "a stop leaves nothing for a crash";
}

TEST_P(FlushedFilesTest, FilesAreFlushedWithoutARequestAndNotReadAgainAtStart)
{
    const QByteArray bytes = pattern(7 * kMiB, 6);
    const HostedShareResponse made = share(QStringLiteral("Flushed"), bytes);
    // No request after the share: the service flushes its files by itself.
    ASSERT_TRUE(waitUntil([&] { return durable(made.videoPath) == true; }, 60000));

    // Files noted as flushed are taken as they stand at the next start (a start stays
    // quick however many there are): one changed behind the service's back is not
    // read again, so it is still served, as it now is.
    server->kill9();
    ASSERT_TRUE(server->waitForExit(30000).has_value() || !server->isRunning());
    QByteArray changed = bytes;
    changed[bytes.size() / 2] = char(~changed[bytes.size() / 2]);
    {
        QFile video(pathOf(made.videoPath));
        ASSERT_TRUE(video.open(QIODevice::ReadWrite));
        video.seek(bytes.size() / 2);
        video.write(changed.constData() + bytes.size() / 2, 1);
    }
    ASSERT_TRUE(server->restartOnSamePort()) << server->failure().toStdString();
    EXPECT_EQ(mediaDocument(made.token).value(QStringLiteral("video_url")).toString(), made.videoUrl);
    EXPECT_EQ(sha(download(made.videoUrl)), sha(changed));
}

INSTANTIATE_TEST_SUITE_P(Engines, HeldFilesTest, ::testing::Values(TestEngine::SQLite),
    [](const auto &param) { return testEngineName(param.param); });
INSTANTIATE_TEST_SUITE_P(Engines, FlushedFilesTest, ::testing::Values(TestEngine::SQLite),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace
} // namespace ombrix::test
