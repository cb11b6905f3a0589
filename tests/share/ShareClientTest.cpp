/*
 * Checks the share clients at three levels: the settings they resolve, the upload fields they
 * build and the requests they send. One fixture supplies the stored settings, an in-memory keyring
 * and a network manager, and its API client talks to a test peer that records requests and hands
 * out prepared replies. Tests write settings first, then build a client directly or through
 * ShareClient::make, and wait on its coroutine tasks until they finish. Secrets reach the clients
 * through a process-wide reader, so it has to be installed before a test body and removed after
 * it.
 */
#include "share/clients/ShareClient.h"

#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "render/ExportError.h"
#include "render/SceneRenderSnapshot.h"

#include "HostedAPIPeer.h"
#include "ShareTestSupport.h"
#include "TempHome.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::share;
using api::ShareBackendMode;
using exporting::ExportKind;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// Member order matters here. home comes first, so it exists before the other members and outlives
// them, and apiClient comes last because its initializer reads peer.baseURL() and the address of
// network. GoogleTest builds a new fixture for each test, so keyring entries and recorded requests
// don't carry over.
class ShareClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // options stores a pointer into the fixture, so a client built from it must not outlive
        // the test.
        options.network = &network;
        // The account is taken by value so that the coroutine frame owns its copy, even if the
        // caller's string is gone by the time the body runs.
        api::setShareSecretReader([this](QString account) -> QCoro::Task<std::optional<QString>> {
            // An account that is missing gives nullopt, which stays distinct from one stored with
            // an empty secret.
            if (keyring.contains(account))
                co_return keyring.value(account);
            co_return std::nullopt;
        });
    }
    // The installed reader captures this. Leaving it in place would let a later test call into a
    // destroyed fixture.
    void TearDown() override { api::setShareSecretReader({}); }

    template <typename T> T run(QCoro::Task<T> task) { return ombrix::waitFor(std::move(task)); }
    // Runs a task that is expected to throw and returns the exception for inspection. If the task
    // succeeds, a non-fatal failure is recorded and a null pointer returned, so the test still
    // runs on to its next line.
    std::exception_ptr failure(QCoro::Task<QUrl> task)
    {
        try {
            run(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the call succeeded";
        return {};
    }

    ShareRequest request(const QString &video) const
    {
        ShareRequest r;
        r.shareID = QStringLiteral("SHARE-1");
        r.title = QStringLiteral("Demo");
        r.video = localShareUploadResult(video);
        r.kind = ExportKind::square;
        r.permission = QStringLiteral("comment");
        return r;
    }
    // Takes the two trim points unchecked, so a test can also pass an end that lies before the
    // start.
    static render::SceneRenderSnapshot trimmed(double start, double end)
    {
        render::SceneRenderSnapshot s;
        s.trimStart = start;
        s.trimEnd = end;
        return s;
    }
    // Each call names the same path, so the file has to be treated as one shared video within a
    // test. The directory goes away with the fixture.
    QString video()
    {
        const QString path = files.filePath(QStringLiteral("v.mp4"));
        test::writeFile(path, test::patternBytes(4096));
        return path;
    }

    test::TempHome home;
    QTemporaryDir files;
    QNetworkAccessManager network;
    ShareClientOptions options;
    QMap<QString, QString> keyring;
    HostedAPIPeer peer;
    // The provider ignores its argument and yields a fixed token, which a later test expects to
    // find in the authorization header.
    api::RemoteAPIClient apiClient { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
};

} // namespace

TEST_F(ShareClientTest, LimitsPerBackend)
{
    UserDefaults &defaults = UserDefaults::standard();
    HostedAPIShareClient hosted(nullptr, std::nullopt, options);
    SupabaseShareClient supabase({}, options);
    // The setting counts units of 1,048,576 bytes, so 0.5 gives 524,288. Unset, zero and negative
    // values fall back to the defaults, 512 units for hosted and 48 for the others. Hosted is also
    // capped at 512: a setting of 2000 leaves it at 536,870,912 while the others get
    // 2,097,152,000. The last row exceeds a signed 32-bit integer by one, so the limit needs 64
    // bits.
    const struct {
        std::optional<double> setting;
        std::int64_t hosted;
        std::int64_t others;
    } cases[] = {
        { std::nullopt, 536'870'912, 50'331'648 },
        { 0, 536'870'912, 50'331'648 },
        { -3, 536'870'912, 50'331'648 },
        { 0.5, 524'288, 524'288 },
        { 100, 104'857'600, 104'857'600 },
        { 2000, 536'870'912, 2'097'152'000 },
        { 2048, 536'870'912, 2'147'483'648 },
    };
    for (const auto &c : cases) {
        // The hosted and Supabase clients were built before the loop, yet each row expects its own
        // limit, so neither may freeze the setting at construction.
        if (c.setting)
            defaults.setDouble(QString::fromLatin1(kShareMaxUploadMBKey), *c.setting);
        else
            defaults.remove(QString::fromLatin1(kShareMaxUploadMBKey));
        EXPECT_EQ(ShareClient(hosted).maxUploadBytes(), c.hosted);
        EXPECT_EQ(ShareClient(supabase).maxUploadBytes(), c.others);
        EXPECT_EQ(ShareClient(BYOBackendShareClient({}, options)).maxUploadBytes(), c.others);
    }
}

TEST_F(ShareClientTest, PermissionsResolveToTheThreeKnownOnes)
{
    UserDefaults &defaults = UserDefaults::standard();
    // A requested value wins over the stored one, and case is ignored in both. Anything unknown
    // becomes "comment", the least surprising example being " edit": its leading space is not
    // trimmed, so it matches nothing.
    const struct {
        std::optional<QString> requested;
        std::optional<QString> stored;
        QString permission;
    } cases[] = {
        { std::nullopt, std::nullopt, QStringLiteral("comment") },
        { std::nullopt, QStringLiteral("EDIT"), QStringLiteral("edit") },
        { QStringLiteral("View"), QStringLiteral("edit"), QStringLiteral("view") },
        { QStringLiteral("Owner"), std::nullopt, QStringLiteral("comment") },
        { QStringLiteral(" edit"), std::nullopt, QStringLiteral("comment") },
        { std::nullopt, QStringLiteral("admin"), QStringLiteral("comment") },
    };
    for (const auto &c : cases) {
        if (c.stored)
            defaults.setString(QString::fromLatin1(kDefaultSharePermissionKey), *c.stored);
        else
            defaults.remove(QString::fromLatin1(kDefaultSharePermissionKey));
        EXPECT_EQ(resolvedSharePermission(c.requested), c.permission);
    }
}

TEST_F(ShareClientTest, MakeFollowsTheModeAndAMadeClientKeepsItsSettings)
{
    UserDefaults &defaults = UserDefaults::standard();
    // With no mode stored, make falls back to the hosted backend.
    EXPECT_EQ(run(ShareClient::make(&apiClient, std::nullopt, options)).mode(), ShareBackendMode::hosted);

    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    defaults.setString(QStringLiteral("kovaCustomSupabaseURL"), QStringLiteral("https://mine.example"));
    keyring.insert(QStringLiteral("customSupabaseAnonKey"), QStringLiteral("key-1"));
    ShareClient supabase = run(ShareClient::make(&apiClient, std::nullopt, options));
    ASSERT_EQ(supabase.mode(), ShareBackendMode::customSupabase);

    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
    defaults.setString(QStringLiteral("kovaBYOBackendURL"), QStringLiteral("https://own.example"));
    // Replaces the secret after the Supabase client was made. The checks on kept below would see
    // "key-2" if that client looked up its key again instead of holding its own.
    keyring.insert(QStringLiteral("customSupabaseAnonKey"), QStringLiteral("key-2"));
    ShareClient byo = run(ShareClient::make(&apiClient, std::nullopt, options));
    EXPECT_EQ(byo.mode(), ShareBackendMode::byoHTTP);
    EXPECT_EQ(std::get<BYOBackendShareClient>(byo.backend()).config().baseURL, QStringLiteral("https://own.example"));

    // The earlier client still has the settings it was made with.
    const api::SupabaseShareConfig &kept = std::get<SupabaseShareClient>(supabase.backend()).config();
    EXPECT_EQ(kept.baseURL, QStringLiteral("https://mine.example"));
    EXPECT_EQ(kept.anonKey, QStringLiteral("key-1"));
    EXPECT_EQ(supabase.mode(), ShareBackendMode::customSupabase);
}

TEST_F(ShareClientTest, HostedUploadStaysLocal)
{
    const QString path = video();
    ShareClient client(HostedAPIShareClient(&apiClient, std::nullopt, options));
    QList<double> progress;
    const ShareUploadResult result
        = run(client.upload(path, QStringLiteral("F"), [&](double f) { progress.append(f); }));
    // For the hosted backend, upload just wraps the local path. Progress is reported once, as 0,
    // and the peer sees no request, since the bytes are sent later by createShare.
    EXPECT_EQ(result, localShareUploadResult(path));
    EXPECT_EQ(result.localFileURL, QUrl::fromLocalFile(path));
    EXPECT_EQ(progress, QList<double> { 0 });
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(ShareClientTest, HostedShareFields)
{
    const QString path = video();
    HostedAPIShareClient client(&apiClient, QStringLiteral("  \n"), options);
    ShareRequest r = request(path);
    const render::SceneRenderSnapshot snapshot = trimmed(2.5, 12.5);
    HostedShareUpload upload = client.hostedUpload(r, snapshot);
    const exporting::ExportProfile square
        = exporting::profile(ExportKind::square, {}, 10.0, snapshot.sourceSizeWithoutBackground());
    // The duration is the trimmed span, 12.5 - 2.5 = 10, and the same 10 seconds went into the
    // expected profile above.
    EXPECT_EQ(upload.durationSeconds, 10.0);
    EXPECT_EQ(upload.width, qint64(square.size.width()));
    EXPECT_EQ(upload.height, qint64(square.size.height()));
    EXPECT_EQ(upload.frameRate, double(square.fps));
    EXPECT_EQ(upload.sourceKind, QStringLiteral("import"));
    EXPECT_EQ(upload.exportKind, QStringLiteral("square"));
    EXPECT_EQ(upload.videoPath, path);

    // An explicit profile replaces the one derived from the kind. Its fractional width checks the
    // conversion: 1919.6 is truncated to 1919, not rounded to 1920.
    r.profile = exporting::ExportProfile { QSizeF(1919.6, 1080), 30, 1, exporting::ExportQuality::automatic };
    r.replyToShareToken = QString();
    r.kind = ExportKind::fourK;
    // The trim ends before it starts, 1 - 5 = -4, and the duration is clamped to zero. The export
    // kind still comes from the request, although the size comes from the explicit profile.
    upload = client.hostedUpload(r, trimmed(5, 1));
    EXPECT_EQ(upload.width, 1919);
    EXPECT_EQ(upload.height, 1080);
    EXPECT_EQ(upload.durationSeconds, 0.0);
    EXPECT_EQ(upload.exportKind, QStringLiteral("fourK"));

    // On the wire: blank team and empty reply-to token are left out.
    const QUrl page = *run(client.createShare(r, snapshot));
    EXPECT_EQ(page, QUrl(QStringLiteral("https://share.example/s/tok-1")));
    const QJsonObject start
        = peer.requests("POST", QStringLiteral("/videos/hosted-share/direct-upload")).first().jsonObject();
    EXPECT_EQ(start.value("width").toInteger(), 1919);
    EXPECT_EQ(start.value("source_kind").toString(), QStringLiteral("import"));
    EXPECT_EQ(start.value("export_kind").toString(), QStringLiteral("fourK"));
    EXPECT_FALSE(start.contains("team_id"));
    EXPECT_FALSE(start.contains("reply_to_share_token"));
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

TEST_F(ShareClientTest, HostedRepliesAreKeptAndAPageWithoutURLFallsBack)
{
    const QString path = video();
    ShareClient client(HostedAPIShareClient(&apiClient, QStringLiteral("team-9"), options));
    // Bound by reference, so that lastResponse() is read from the very backend that the
    // createShare calls below go through.
    auto &hosted = std::get<HostedAPIShareClient>(client.backend());
    QJsonObject first = HostedAPIPeer::sampleHostedShare();
    QJsonObject second = first;
    second.insert("video_id", "video-2");
    second.insert("url", "");
    // The replies are consumed in order, one per createShare call: a complete share, a share with
    // a blank URL, then a server error.
    peer.routeSequence("POST", QStringLiteral("/videos/hosted-share/direct-upload/*/complete"),
        { PeerReply::json(200, first), PeerReply::json(200, second), PeerReply::detail(500, QStringLiteral("down")) });

    EXPECT_EQ(
        run(client.createShare(request(path), trimmed(0, 4))), QUrl(QStringLiteral("https://share.example/s/tok-1")));
    EXPECT_EQ(peer.lastRequest().header("authorization"), "Bearer token");
    // The second reply has no URL: the page is the configured share host's, for the share id.
    const api::SupabaseShareConfig settings = run(api::SupabaseShareConfig::current());
    EXPECT_EQ(run(client.createShare(request(path), trimmed(0, 4))),
        settings.shareURL(QStringLiteral("SHARE-1"), QUrl::fromLocalFile(path)));
    // The reply is kept even though its URL was blank and the returned page came from the
    // fallback.
    EXPECT_EQ(hosted.lastResponse()->videoId, QStringLiteral("video-2"));
    const QJsonObject start
        = peer.requests("POST", QStringLiteral("/videos/hosted-share/direct-upload")).last().jsonObject();
    EXPECT_EQ(start.value("team_id").toString(), QStringLiteral("team-9"));

    const std::exception_ptr error = failure(client.createShare(request(path), trimmed(0, 4)));
    EXPECT_EQ(exporting::exportErrorMessage(error), QStringLiteral("API error (500): down"));
    // The failed third call leaves the previous response in place, so lastResponse() reflects the
    // last success.
    EXPECT_EQ(hosted.lastResponse()->videoId, QStringLiteral("video-2"));
}

TEST_F(ShareClientTest, HostedSharingNeedsASignIn)
{
    // A null API client stands for being signed out. The call has to fail before any traffic,
    // which the request count at the end confirms.
    ShareClient client(HostedAPIShareClient(nullptr, std::nullopt, options));
    const std::exception_ptr error = failure(client.createShare(request(video()), trimmed(0, 4)));
    EXPECT_EQ(exporting::exportErrorMessage(error),
        QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings."));
    EXPECT_EQ(peer.requestCount(), 0);
}
