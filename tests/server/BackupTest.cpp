// `ombrix-server backup DIR` run beside the serving service, and the copy restored into
// a new data folder: the same shares are served from it.
#include "RawHttp.h"
#include "ServiceCallFixture.h"

#include <QDirIterator>
#include <QProcess>

#include <atomic>
#include <thread>

namespace ombrix::test {
namespace {

using BackupTest = ServiceCallFixture;

// Copies every file below `from` to `to`.
void copyTree(const QString &from, const QString &to)
{
    // Hidden files have to be asked for, or they would be left out of the restored folder.
    // Directories are not listed themselves; they come into being through the files in them.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        // QFile::copy does not overwrite, so a target that already exists fails here. A failed
        // ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
    }
}

TEST_P(BackupTest, ACopyMadeWhileServingServesTheSameShares)
{
    const QString view = ownersShare(QStringLiteral("view"));
    const QString edit = ownersShare(QStringLiteral("edit"));

    // People go on commenting while the copy is made.
    std::atomic<bool> done { false };
    // The port is copied before the thread starts, so the thread does not touch the server object
    // the test is using meanwhile. It holds `done` and `edit` by reference and must be joined
    // before they go.
    std::thread commenting([&, port = server->port()] {
        while (!done) {
            const QByteArray body = "text=meanwhile";
            rawRequest(port,
                "POST /s/" + edit.toUtf8()
                    + "/comments HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    });
    const QString copy = folder.filePath(QStringLiteral("backup"));
    const auto result = server->runCommand({ QStringLiteral("backup"), copy });
    // Stopped and joined before the first ASSERT: a failing one returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    done = true;
    commenting.join();
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardOutput.contains(QStringLiteral("backed up"))) << result.standardOutput.toStdString();
    // In Qt's permission flags 0x0070 are the group's bits and 0x0007 everyone else's, so the mask
    // must come out empty.
    EXPECT_EQ(QFileInfo(copy).permissions() & 0x0077, 0) << "the copy holds the secret key: private";
    EXPECT_NE(server->runCommand({ QStringLiteral("backup"), copy }).exitCode, 0) << "never over an earlier copy";

    // Restored into a new data folder (and a new database).
    OmbrixServerProcess::Options options;
    std::unique_ptr<TestDatabase> restoredDatabase;
    // For PostgreSQL the copy holds a dump, which must be loaded into a new database before the
    // service starts; for another engine, copying the files is enough.
    if (GetParam() == TestEngine::PostgreSQL) {
        restoredDatabase = TestDatabase::make(TestEngine::PostgreSQL);
        ASSERT_TRUE(restoredDatabase);
        QProcess restore;
        restore.setProcessChannelMode(QProcess::ForwardedChannels);
        restore.start(QStringLiteral("pg_restore"),
            { QStringLiteral("--no-owner"), QStringLiteral("--dbname"), restoredDatabase->spec(),
                copy + QStringLiteral("/ombrix.pgdump") });
        // False if pg_restore cannot be started or takes over two minutes, so the exit code is
        // read just after a real end.
        ASSERT_TRUE(restore.waitForFinished(120000));
        ASSERT_EQ(restore.exitCode(), 0);
        options.databaseSpec = restoredDatabase->spec();
    }
    OmbrixServerProcess restored(options);
    ASSERT_TRUE(QDir().mkpath(restored.dataFolder()));
    // The files must be in place before start(), so that the service comes up on the restored data
    // and not on an empty folder.
    copyTree(copy, restored.dataFolder());
    ASSERT_TRUE(restored.start()) << restored.failure().toStdString();
    // Moves a URL to the restored service's port. The first service is not stopped by this test,
    // so a URL with its port could be answered from the original data.
    const auto at = [&](const QString &url) {
        QUrl moved(url);
        moved.setPort(restored.port());
        return moved.toString();
    };
    for (const QString &token : { view, edit }) {
        SCOPED_TRACE(token.toStdString());
        const api::HttpResponse document = fetch(restored.baseUrl().toString() + QStringLiteral("/shares/") + token);
        ASSERT_EQ(document.status, 200) << document.body.toStdString();
        const QJsonObject media = QJsonDocument::fromJson(document.body).object();
        EXPECT_EQ(download(at(media.value(QStringLiteral("video_url")).toString())), QByteArray(64, 'v'));
        EXPECT_EQ(fetch(restored.baseUrl().toString() + QStringLiteral("/s/") + token).status, 200);
    }
    // The owner's sign-in holds there too.
    EXPECT_EQ(
        fetch(restored.baseUrl().toString() + QStringLiteral("/auth/v1/user"), "GET",
            { { "apikey", server::config::kDefaultAnonKey }, { "Authorization", "Bearer " + accessToken.toUtf8() } })
            .status,
        200);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, BackupTest, ::testing::ValuesIn(allTestEngines()),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace ombrix::test
