/*
 * Runs two share clients, one for Supabase and one for a backend of the user's own, against an
 * HTTP peer in the test process that records what it receives. A test sets up faults or replies,
 * sends the call through run(), and then compares the recorded requests with the result, the
 * progress or the error. run() handles Qt events and moves a virtual clock, so waits between
 * retries cost little real time and can be checked to the millisecond. After each test of the
 * fixture the captured log is searched for the key and the token.
 */
#include "share/clients/BYOBackendShareClient.h"
#include "share/clients/SupabaseShareClient.h"

#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "render/ExportError.h"
#include "render/SceneRenderSnapshot.h"

#include "ShareTestSupport.h"
#include "StoragePeer.h"
#include "TempHome.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ombrix;
using namespace ombrix::share;
using namespace std::chrono_literals;
using exporting::ExportError;
using test::StoragePeer;

namespace {

// Long, distinctive texts, so that finding one in a log line cannot be a coincidence.
const QString kAnonKey = QStringLiteral("anon.key.that-must-stay-secret");
const QString kToken = QStringLiteral("bearer-token-that-must-stay-secret");

class ShareBackendClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.isListening());
        // The options hold pointers to the fixture's own network manager and clock. Clients are
        // created in the test bodies, after this has run, and are gone before the fixture's
        // members are.
        options.network = &network;
        options.clock = &clock;
    }
    void TearDown() override
    {
        // Runs after failed calls too, so error paths are covered: a message that quotes a request
        // must not bring the key or token into the log.
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains(kAnonKey)) << line.toStdString();
            EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
        }
    }

    QString file(const QString &name, qint64 size)
    {
        const QString path = files.filePath(name);
        const QByteArray bytes = test::patternBytes(size, int(size % 89));
        EXPECT_TRUE(test::writeFile(path, bytes));
        // Keeps the hash under the path, so a test can compare a whole upload with the peer's
        // SHA-256 without holding the bytes.
        hashes.insert(path, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        return path;
    }

    // Runs `task`, moving the virtual clock on in 50 ms steps while something waits on it.
    template <typename T> T run(QCoro::Task<T> task)
    {
        // Measured in real time, because the virtual clock stands still while a call waits on the
        // network and could never end a hung one.
        QDeadlineTimer deadline(30000);
        return driveUntilDone(std::move(task), [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            // The clock moves only while something is waiting on it, so nowMs() afterwards is the
            // sum of the waits. Both 350 and 1400 are multiples of 50, so the steps meet them
            // exactly.
            if (clock.pendingCount() > 0)
                clock.advance(50ms);
            if (deadline.hasExpired()) {
                // Shows how far the requests came before the call is given up, as the exception
                // text alone would not tell.
                for (const auto &r : peer.requests())
                    qWarning() << "the peer saw" << r.method << r.path << r.status << r.receivedBytes << r.complete
                               << r.closedBeforeAnswer;
                throw std::runtime_error("the call did not end");
            }
        });
    }
    // The error `task` ends with.
    template <typename T> std::exception_ptr failure(QCoro::Task<T> task)
    {
        try {
            run(std::move(task));
        } catch (...) {
            // Handing back the exception itself lets the caller check its text, its type, or both.
            return std::current_exception();
        }
        ADD_FAILURE() << "the call succeeded";
        return {};
    }
    static QString message(const std::exception_ptr &error)
    {
        try {
            // An exception_ptr cannot be looked into directly; throwing it again is the way to
            // reach its text. Something not derived from std::exception would pass through to the
            // caller.
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }

    static bool isTransportError(const std::exception_ptr &error)
    {
        // Tells the type without relying on the wording, for failures whose text may differ
        // between systems.
        try {
            std::rethrow_exception(error);
        } catch (const api::TransportError &) {
            return true;
        } catch (...) {
            return false;
        }
    }

    api::SupabaseShareConfig supabaseConfig() const
    {
        api::SupabaseShareConfig config;
        config.mode = api::ShareBackendMode::customSupabase;
        // Ends in a slash on purpose of the checks below: the expected request paths have a single
        // slash after the host.
        config.baseURL = peer.url(QStringLiteral("/")).toString();
        config.anonKey = kAnonKey;
        // This name and the table's return in the expected paths, in kObject and in the insert
        // test, so they have to be changed together.
        config.bucket = QStringLiteral("kova-exports");
        config.metadataTable = QStringLiteral("kova_exports");
        config.shareHost = QStringLiteral("https://share.example");
        config.shareURLPattern = QStringLiteral("/s/");
        return config;
    }
    api::BYOBackendConfig byoConfig(const QString &token = kToken) const
    {
        // One address fills the first two fields, and pages without an address of their own are
        // expected under it. Its final slash must not appear twice in requests or page addresses.
        const QString base = peer.url(QStringLiteral("/api/")).toString();
        return { base, base, token };
    }
    static ShareRecord::Input shareInput()
    {
        // Fixed values, so a test can build the expected record again from the same input and
        // compare it with what was sent.
        ShareRecord::Input input;
        input.shareID = QStringLiteral("SHARE-1");
        input.title = QStringLiteral("Demo");
        input.publicVideoURL = QUrl(QStringLiteral("https://cdn.example/v.mp4"));
        input.videoPath = QStringLiteral("exports/SHARE-1/v.mp4");
        input.kind = exporting::ExportKind::web1080;
        input.profile
            = exporting::ExportProfile { QSizeF(1920, 1080), 30, 8'000'000, exporting::ExportQuality::automatic };
        input.permission = QStringLiteral("comment");
        return input;
    }
    // Answers every request to a path holding `pathPart` with `reply`.
    void answer(const QString &pathPart, StoragePeer::Reply reply)
    {
        // Replaces the handler set before, so only the latest call counts. The path and reply are
        // captured by value because the handler is used long after this function has returned.
        peer.handler = [pathPart, reply](const StoragePeer::Request &request) -> std::optional<StoragePeer::Reply> {
            if (request.path.contains(pathPart))
                return reply;
            return std::nullopt;
        };
    }
    static StoragePeer::Reply jsonReply(int status, const QByteArray &body)
    {
        return { status, { { "Content-Type", "application/json" } }, body };
    }

    logging::LogCapture log;
    test::TempHome home;
    QTemporaryDir files;
    StoragePeer peer;
    QNetworkAccessManager network;
    VirtualClock clock;
    ShareClientOptions options;
    QHash<QString, QByteArray> hashes;
    render::SceneRenderSnapshot snapshot;
};

// The bucket from supabaseConfig(), then "exports", the upload's ID and the file's own name.
// Uploads of share.mp4 under the ID ABC end up here.
const QString kObject = QStringLiteral("/storage/v1/object/kova-exports/exports/ABC/share.mp4");

} // namespace

// ---- Supabase ---------------------------------------------------------------------

TEST_F(ShareBackendClientsTest, SupabaseUploadSendsTheFileWithItsSixHeaders)
{
    const QString video = file(QStringLiteral("share.mp4"), 300'000);
    SupabaseShareClient client(supabaseConfig(), options);
    QList<double> progress;
    const ShareUploadResult result
        = run(client.upload(video, QStringLiteral("ABC"), [&](double f) { progress.append(f); }));

    ASSERT_EQ(peer.requests().size(), 1);
    const StoragePeer::Request &request = peer.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kObject);
    // The same key is sent twice, once as bearer token and once in the apikey header.
    EXPECT_EQ(request.header("authorization"), "Bearer " + kAnonKey.toUtf8());
    EXPECT_EQ(request.header("apikey"), kAnonKey.toUtf8());
    EXPECT_EQ(request.header("content-type"), "video/mp4");
    EXPECT_EQ(request.header("cache-control"), "3600");
    // The exact file size, so the length is stated before the body starts.
    EXPECT_EQ(request.header("content-length"), "300000");
    // Asks the storage not to overwrite an existing object. A repeated upload of the same name is
    // therefore refused, which the test for a lost reply depends on.
    EXPECT_EQ(request.header("x-upsert"), "false");
    EXPECT_EQ(request.sha256, hashes.value(video));
    // Differs from the address of the upload by the extra "public" after "object".
    EXPECT_EQ(
        result.publicURL, peer.url(QStringLiteral("/storage/v1/object/public/kova-exports/exports/ABC/share.mp4")));
    EXPECT_EQ(result.path, QStringLiteral("exports/ABC/share.mp4"));
    EXPECT_FALSE(result.localFileURL.has_value());
    // Three values at least, so the first one and the last two checked below are different
    // entries.
    ASSERT_GE(progress.size(), 3);
    // The upload covers only part of the whole export's progress: it starts at 0.45, reaches 0.85,
    // and jumps to 1.0 at the end without ever going back.
    EXPECT_EQ(progress.first(), 0.45);
    EXPECT_EQ(progress.mid(progress.size() - 2), (QList<double> { 0.85, 1.0 }));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << QDebug::toString(progress).toStdString();

    // The extension is compared without regard to case. Here .mov falls under the video/mp4
    // default, unlike in byoUploadContentType below, which has a type for it.
    EXPECT_EQ(SupabaseShareClient::contentType(QStringLiteral("/a/b.JSON")), QStringLiteral("application/json"));
    EXPECT_EQ(SupabaseShareClient::contentType(QStringLiteral("/a/b.gif")), QStringLiteral("image/gif"));
    EXPECT_EQ(SupabaseShareClient::contentType(QStringLiteral("/a/b.mov")), QStringLiteral("video/mp4"));
    // Surrounding white space goes and the service's name becomes "storage". A text with nothing
    // but white space gives way to the fallback in the second argument.
    EXPECT_EQ(
        SupabaseShareClient::storageErrorMessage("  Supabase: object exceeded maximum size\n", QStringLiteral("F")),
        QStringLiteral("storage: object exceeded maximum size"));
    EXPECT_EQ(SupabaseShareClient::storageErrorMessage(" \n", QStringLiteral("F")), QStringLiteral("F"));
}

TEST_F(ShareBackendClientsTest, SupabaseRetriesBusyRepliesAfter350And1400Ms)
{
    const QString video = file(QStringLiteral("share.mp4"), 5000);
    // Two busy replies use up both waits, and the third attempt goes through.
    peer.addFault({ .method = "POST", .times = 2, .reply = StoragePeer::Reply { 503, {}, "busy" } });
    SupabaseShareClient client(supabaseConfig(), options);
    run(client.upload(video, QStringLiteral("ABC")));
    EXPECT_EQ(peer.requests().size(), 3);
    // 350 + 1400 ms of waiting, with nothing added for the requests themselves.
    EXPECT_EQ(clock.nowMs(), 1750);
    EXPECT_TRUE(peer.object(kObject).has_value());

    // Three busy replies match the three attempts, so the call fails with the last one. The ID is
    // a new one, as the object under ABC already exists.
    peer.addFault({ .method = "POST", .times = 3, .reply = StoragePeer::Reply { 503, {}, "still busy" } });
    const std::exception_ptr error = failure(client.upload(video, QStringLiteral("DEF")));
    EXPECT_EQ(message(error), QStringLiteral("status 503: still busy"));
    // Three requests from the first upload and three from this one; there is no fourth attempt.
    EXPECT_EQ(peer.requests().size(), 6);
}

TEST_F(ShareBackendClientsTest, SupabaseRefusalsThatAreNotRetried)
{
    const QString video = file(QStringLiteral("share.mp4"), 5000);
    SupabaseShareClient client(supabaseConfig(), options);
    // An empty body gives the fallback text, and only 413 counts as a size limit. The service's
    // name is replaced even inside JSON, which is otherwise shown as it came. In the last case CR
    // and LF become one space each, hence the two spaces.
    const struct {
        int status;
        QByteArray body;
        QString message;
        bool sizeLimit;
    } cases[] = {
        { 413, {}, QStringLiteral("status 413: Upload failed."), true },
        { 400, "{\"message\":\"Supabase says no\"}", QStringLiteral("status 400: {\"message\":\"storage says no\"}"),
            false },
        { 401, "bad\r\nkey", QStringLiteral("status 401: bad  key"), false },
    };
    for (const auto &c : cases) {
        peer.addFault({ .method = "POST", .reply = StoragePeer::Reply { c.status, {}, c.body } });
        const qsizetype before = peer.requests().size();
        const std::exception_ptr error = failure(client.upload(video, QStringLiteral("ABC")));
        EXPECT_EQ(message(error), c.message);
        EXPECT_EQ(exporting::isShareSizeLimitError(error), c.sizeLimit);
        // One request more than before, since the peer keeps the requests of earlier cases.
        EXPECT_EQ(peer.requests().size(), before + 1);
    }
    // No time passed on the virtual clock, so none of the refusals was followed by a wait for a
    // retry.
    EXPECT_EQ(clock.nowMs(), 0);
}

TEST_F(ShareBackendClientsTest, SupabaseRetriesALostReplyAndAcceptsTheObjectItStored)
{
    const QString video = file(QStringLiteral("share.mp4"), 200'000);
    SupabaseShareClient client(supabaseConfig(), options);
    // The first attempt is stored but its reply is lost; the second is refused as existing.
    peer.addFault({ .method = "POST", .loseAnswer = true });
    const ShareUploadResult result = run(client.upload(video, QStringLiteral("ABC")));
    EXPECT_EQ(result.path, QStringLiteral("exports/ABC/share.mp4"));
    // The upload that was stored, the repeat that was refused with 400, and a HEAD that looks at
    // what is stored. The matching length turns the refusal into a success.
    ASSERT_EQ(peer.requests().size(), 3);
    EXPECT_EQ(peer.requests()[1].status, 400);
    EXPECT_EQ(peer.requests()[2].method, "HEAD");
    EXPECT_FALSE(peer.requests()[2].hasHeader("apikey"));

    // An object of another length under that name is not this upload's: the refusal stands.
    run(client.upload(file(QStringLiteral("other.mp4"), 1000), QStringLiteral("X")));
    // Has to exist before file() can write into it. The subfolder gives the second file the same
    // name, so both uploads aim at exports/X/other.mp4.
    ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("longer")));
    const QString longer = file(QStringLiteral("longer/other.mp4"), 2000);
    // The cut makes the first attempt end without a reply, so the 400 comes on a repeat and leads
    // to the HEAD. That finds 1000 bytes where this upload has 2000.
    peer.addFault({ .method = "POST", .dropAfterBodyBytes = 10 });
    const std::exception_ptr error = failure(client.upload(longer, QStringLiteral("X")));
    // Only the 12 characters of "status 400: " are compared; what follows is the peer's own
    // wording.
    EXPECT_EQ(message(error).left(12), QStringLiteral("status 400: "));
    EXPECT_EQ(peer.requests().last().method, "HEAD");
}

TEST_F(ShareBackendClientsTest, SupabaseResendsAfterAConnectionCutMidBody)
{
    const QString video = file(QStringLiteral("share.mp4"), 3 * 1024 * 1024);
    // Cut twice: the network stack may send a request again itself when its connection
    // closes mid-body; whatever it does, the client's retries after 350 and 1400 ms
    // bring the whole file.
    peer.addFault({ .method = "POST", .times = 2, .dropAfterBodyBytes = 1024 * 1024 });
    SupabaseShareClient client(supabaseConfig(), options);
    run(client.upload(video, QStringLiteral("ABC")));
    EXPECT_EQ(peer.requests().size(), 3);
    // An upper limit and not an exact value: a resend by the network stack uses no virtual time,
    // so the total may be less than 350 + 1400.
    EXPECT_LE(clock.nowMs(), 1750);
    // The hash shows that the stored object is the complete file from one attempt, not pieces of
    // several put together.
    EXPECT_EQ(peer.object(kObject)->sha256, hashes.value(video));
}

TEST_F(ShareBackendClientsTest, SupabaseSettingsThatCannotWork)
{
    const QString video = file(QStringLiteral("share.mp4"), 100);
    const QString empty = file(QStringLiteral("empty.mp4"), 0);
    api::SupabaseShareConfig insecure = supabaseConfig();
    // Plain http to an address reserved for documentation. The refusal has to come from the
    // setting itself, before a connection is tried.
    insecure.baseURL = QStringLiteral("http://192.0.2.1/");
    api::SupabaseShareConfig slashes = supabaseConfig();
    // Nothing but slashes is treated like a missing address, so it gives the same message as a
    // missing key.
    slashes.baseURL = QStringLiteral("//");
    api::SupabaseShareConfig keyless = supabaseConfig();
    keyless.anonKey.clear();
    const struct {
        api::SupabaseShareConfig config;
        QString path;
        QString message;
    } cases[] = {
        { insecure, video, QStringLiteral("The share backend URL must use https.") },
        { slashes, video, ExportError::description(ExportError::Kind::shareNotConfigured) },
        { keyless, video, ExportError::description(ExportError::Kind::shareNotConfigured) },
        { supabaseConfig(), empty, QStringLiteral("Cannot upload an empty export.") },
    };
    for (const auto &c : cases) {
        SupabaseShareClient client(c.config, options);
        EXPECT_EQ(message(failure(client.upload(c.path, QStringLiteral("A")))), c.message);
        // Creating a share involves no file, so the empty export is a problem for upload() alone;
        // its settings are valid.
        if (c.path != empty) {
            EXPECT_EQ(message(failure(client.createShare(shareInput(), snapshot))), c.message);
        }
    }
    // Both calls must notice these problems before sending a request.
    EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(ShareBackendClientsTest, SupabaseInsertsTheRecordOnce)
{
    SupabaseShareClient client(supabaseConfig(), options);
    run(client.createShare(shareInput(), snapshot));
    ASSERT_EQ(peer.requests().size(), 1);
    const StoragePeer::Request &insert = peer.requests().first();
    EXPECT_EQ(insert.path, QStringLiteral("/rest/v1/kova_exports"));
    // Asks the server not to send the inserted row back.
    EXPECT_EQ(insert.header("prefer"), "return=minimal");
    EXPECT_EQ(insert.header("content-type"), "application/json");
    EXPECT_EQ(insert.header("apikey"), kAnonKey.toUtf8());
    const QJsonObject row = QJsonDocument::fromJson(insert.body).object();
    // Compares the whole row, so a missing, extra or changed column fails. This needs
    // ShareRecord::make to give the same JSON for the same input.
    EXPECT_EQ(row, ShareRecord::make(shareInput(), snapshot).toJson());

    // The status that upload() retries. The insert is sent once and fails, which the count of two
    // below confirms, and an empty body gives the insert's own fallback text.
    answer(QStringLiteral("/rest/v1/"), { 503, {}, {} });
    EXPECT_EQ(message(failure(client.createShare(shareInput(), snapshot))), QStringLiteral("Metadata insert failed."));
    EXPECT_EQ(peer.requests().size(), 2);

    // Without a table there is nowhere to insert: the call succeeds and sends nothing, so the
    // count stays at two.
    api::SupabaseShareConfig noTable = supabaseConfig();
    noTable.metadataTable.clear();
    run(SupabaseShareClient(noTable, options).createShare(shareInput(), snapshot));
    EXPECT_EQ(peer.requests().size(), 2);
}

TEST_F(ShareBackendClientsTest, AStopMidUploadEndsCancelled)
{
    const QString video = file(QStringLiteral("share.mp4"), 2 * 1024 * 1024);
    // The peer stops after a quarter of the 2 MiB body, so the upload cannot finish before the
    // stop arrives.
    peer.addFault({ .method = "POST", .stallAfterBodyBytes = 512 * 1024 });
    std::stop_source stop;
    SupabaseShareClient client(supabaseConfig(), options);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Waits until the peer has really received that quarter, so the stop hits a running
        // transfer and not a request still being set up. The timer fires from the events that
        // run() handles.
        if (!peer.requests().isEmpty() && peer.requests().last().receivedBytes >= 512 * 1024)
            stop.request_stop();
    });
    watch.start(5);
    const std::exception_ptr error = failure(client.upload(video, QStringLiteral("ABC"), {}, stop.get_token()));
    EXPECT_TRUE(exporting::isCancellation(error)) << message(error).toStdString();
    // Cancelling must also close the connection. The peer learns of that a little later, so this
    // waits for it instead of checking once.
    EXPECT_TRUE(peer.waitUntil([&] { return peer.connectionsClosedByClient() >= 1; }))
        << peer.connectionsClosedByClient() << " " << peer.requests().size();
    // A cancelled upload is not a lost connection: it must not be tried again.
    EXPECT_EQ(peer.requests().size(), 1);
}

// ---- bring your own backend ----------------------------------------------------------

TEST(BYOBackendCapabilities, FlagsAndLimitsFromEachSource)
{
    // A flag is looked for at the top level first, then under "capabilities", then under
    // "endpoints". An explicit "no" or 0 settles it: "shares":0 wins over a list naming shares,
    // and "shares":"no" over an endpoint for them. Names are matched without regard to case, in
    // singular or plural.
    const struct {
        const char *body;
        // The limit is in bytes: 200 MB is 200 * 1'048'576 = 209'715'200, and a byte value wins
        // over one in MB. The largest 64-bit number is kept exactly and one more gives no limit.
        // 1e30 does not fit either, so the 3 MB beside it count. 8796093022208 MB is 2^43 * 2^20 =
        // 2^63, just too large.
        BYOBackendCapabilities capabilities;
    } cases[] = {
        { R"({"uploads":true,"shares":true,"max_upload_mb":200})", { true, true, 209'715'200 } },
        { R"({"uploads":true,"shares":true,"max_upload_mb":200,"max_upload_bytes":1000})", { true, true, 1000 } },
        { R"({"capabilities":["Uploads","SHARE"]})", { true, true, {} } },
        { R"({"capabilities":{"upload":"enabled","shares":"no"},"endpoints":{"POST /shares":{}}})",
            { true, false, {} } },
        { R"({"endpoints":{"POST /uploads":{},"POST /shares":{}}})", { true, true, {} } },
        { R"({"uploads":"true","endpoints":["/uploads"]})", { true, false, {} } },
        { R"({"uploads":1,"shares":0,"capabilities":["shares"]})", { true, false, {} } },
        { R"({"max_upload_bytes":"1048576"})", { false, false, 1'048'576 } },
        { R"({"max_upload_bytes":"10 MB"})", { false, false, {} } },
        { R"({"maxUploadBytes":2.9})", { false, false, 2 } },
        { R"({"max_upload_bytes":9223372036854775807})", { false, false, 9'223'372'036'854'775'807 } },
        { R"({"max_upload_bytes":9223372036854775808})", { false, false, {} } },
        { R"({"max_upload_bytes":1e30,"max_upload_mb":3})", { false, false, 3 * 1'048'576 } },
        { R"({"max_upload_mb":8796093022208})", { false, false, {} } },
        { R"([true])", { false, false, {} } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseBYOBackendCapabilities(c.body), c.capabilities) << c.body;
    // Text that is not JSON throws, while the valid array in the last case merely yields no
    // capabilities.
    EXPECT_THROW(parseBYOBackendCapabilities("uploads: yes"), json::DecodeError);

    EXPECT_EQ(byoUploadContentType(QStringLiteral("a.MOV")), QStringLiteral("video/quicktime"));
    EXPECT_EQ(byoUploadContentType(QStringLiteral("a.jpeg")), QStringLiteral("image/jpeg"));
    // An extension without a type of its own falls back to video/mp4.
    EXPECT_EQ(byoUploadContentType(QStringLiteral("a.webm")), QStringLiteral("video/mp4"));
}

TEST_F(ShareBackendClientsTest, BYOHealthAndCapabilityChecks)
{
    // The reply's text follows the status as it is, so an empty body leaves the message ending
    // after the colon. The fallback sentence is used only for bytes that are not valid UTF-8.
    const struct {
        StoragePeer::Reply reply;
        QString error; // empty: succeeds
    } health[] = {
        { { 204, {}, {} }, {} },
        { { 500, {}, "down" }, QStringLiteral("status 500: down") },
        { { 500, {}, {} }, QStringLiteral("status 500: ") },
        { { 503, {}, "\xff\xfe" }, QStringLiteral("status 503: BYO backend health check failed.") },
    };
    BYOBackendShareClient client(byoConfig(), options);
    for (const auto &c : health) {
        // The handler is replaced for each case while the client stays the same, so a failed check
        // must not spoil the next one.
        answer(QStringLiteral("/api/health"), c.reply);
        if (c.error.isEmpty())
            run(client.checkHealth());
        else
            EXPECT_EQ(message(failure(client.checkHealth())), c.error);
    }
    EXPECT_EQ(peer.requests().last().header("authorization"), "Bearer " + kToken.toUtf8());

    answer(QStringLiteral("/api/capabilities"), jsonReply(200, R"({"uploads":true,"shares":true})"));
    // The reply names no limit, so the third value stays empty, which is different from a limit of
    // zero.
    EXPECT_EQ(run(client.fetchCapabilities()), (BYOBackendCapabilities { true, true, {} }));
    // Status 200 alone is not enough: a web page in place of the JSON must fail.
    answer(QStringLiteral("/api/capabilities"), jsonReply(200, "<html>"));
    EXPECT_THROW(run(client.fetchCapabilities()), json::DecodeError);

    // An empty token means that the header is left out, not that an empty bearer token is sent.
    BYOBackendShareClient anonymous(byoConfig(QString()), options);
    answer(QStringLiteral("/api/health"), { 200, {}, {} });
    run(anonymous.checkHealth());
    EXPECT_FALSE(peer.requests().last().hasHeader("authorization"));

    api::BYOBackendConfig insecure { QStringLiteral("http://192.0.2.1/api"), {}, kToken };
    // Taken before the two refused settings, so the comparison at the end shows that neither of
    // them led to a request.
    const qsizetype before = peer.requests().size();
    EXPECT_EQ(message(failure(BYOBackendShareClient(insecure, options).checkHealth())),
        QStringLiteral("The share backend URL must use https."));
    EXPECT_EQ(message(failure(BYOBackendShareClient({ QStringLiteral("/"), {}, {} }, options).checkHealth())),
        ExportError::description(ExportError::Kind::shareNotConfigured));
    EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(ShareBackendClientsTest, BYOUploadSendsTheRawFileAndReadsItsAddress)
{
    // The space and the ampersand test the query: an ampersand left unescaped would cut the name
    // short and begin another parameter.
    const QString video = file(QStringLiteral("my clip&1.mov"), 70'000);
    BYOBackendShareClient client(byoConfig(), options);
    // Gives two addresses, of which publicUrl must win, and a path, which is used instead of one
    // made up by the client.
    answer(QStringLiteral("/api/uploads"),
        jsonReply(200, R"({"url":"https://cdn.example/u","publicUrl":"https://cdn.example/p","path":"p/1"})"));
    QList<double> progress;
    const ShareUploadResult result
        = run(client.upload(video, QStringLiteral("F/1?x"), [&](double f) { progress.append(f); }));
    EXPECT_EQ(result.publicURL, QUrl(QStringLiteral("https://cdn.example/p")));
    EXPECT_EQ(result.path, QStringLiteral("p/1"));
    EXPECT_EQ(progress.first(), 0.45);
    EXPECT_EQ(progress.mid(progress.size() - 2), (QList<double> { 0.85, 1.0 }));

    const StoragePeer::Request &request = peer.requests().last();
    // Read from the raw request target, where the escapes are still present, and decoded fully
    // only for the comparison.
    const QUrlQuery query(QUrl(QString::fromLatin1(request.target)).query());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("folder_id"), QUrl::FullyDecoded), QStringLiteral("F/1?x"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("filename"), QUrl::FullyDecoded), QStringLiteral("my clip&1.mov"));
    EXPECT_EQ(request.header("content-type"), "video/quicktime");
    EXPECT_EQ(request.header("content-length"), "70000");
    // The headers repeat the name and folder from the query, but without escapes.
    EXPECT_EQ(request.header("x-kova-filename"), "my clip&1.mov");
    EXPECT_EQ(request.header("x-kova-folder-id"), "F/1?x");
    EXPECT_EQ(request.sha256, hashes.value(video));

    // public_url and download_url both win over url. A null counts as absent and lets url take
    // over, but an empty string counts as given and fails. Without a path in the reply the client
    // uses exports, the folder and the file name.
    const struct {
        QByteArray reply;
        QString url; // empty: the missing-address failure
        QString path;
    } replies[] = {
        { R"({"public_url":"https://cdn.example/a","url":"https://cdn.example/b"})",
            QStringLiteral("https://cdn.example/a"), QStringLiteral("exports/F/my clip&1.mov") },
        { R"({"download_url":"https://cdn.example/d","url":"https://cdn.example/b"})",
            QStringLiteral("https://cdn.example/d"), QStringLiteral("exports/F/my clip&1.mov") },
        { R"({"public_url":"","url":"https://cdn.example/b"})", {}, {} },
        { R"({"public_url":null,"url":"https://cdn.example/b"})", QStringLiteral("https://cdn.example/b"),
            QStringLiteral("exports/F/my clip&1.mov") },
        { R"({})", {}, {} },
    };
    for (const auto &c : replies) {
        // 201 here and 200 above: both count as success.
        answer(QStringLiteral("/api/uploads"), jsonReply(201, c.reply));
        if (c.url.isEmpty()) {
            EXPECT_EQ(message(failure(client.upload(video, QStringLiteral("F")))),
                QStringLiteral("BYO upload response must include `url` or `public_url`."));
        } else {
            const ShareUploadResult r = run(client.upload(video, QStringLiteral("F")));
            EXPECT_EQ(r.publicURL.toString(), c.url);
            EXPECT_EQ(r.path, c.path);
        }
    }
    // A wrong type, JSON that breaks off and an empty body are decoding errors. The empty object
    // above is different: it can be read but lacks an address.
    for (const QByteArray &reply : { QByteArray(R"({"url":5})"), QByteArray("{\"url\":"), QByteArray() }) {
        answer(QStringLiteral("/api/uploads"), jsonReply(200, reply));
        EXPECT_THROW(run(client.upload(video, QStringLiteral("F"))), json::DecodeError) << reply.constData();
    }
    // The status decides that this is a size limit; the body is plain text and not JSON.
    answer(QStringLiteral("/api/uploads"), { 413, {}, "Payload Too Large" });
    EXPECT_TRUE(exporting::isShareSizeLimitError(failure(client.upload(video, QStringLiteral("F")))));
}

TEST_F(ShareBackendClientsTest, BYOUploadFailuresEndAtOnce)
{
    const QString video = file(QStringLiteral("v.mp4"), 2 * 1024 * 1024);
    // A copy, so the short limit applies to this client only and the fixture's options stay as
    // they are.
    ShareClientOptions shortWait = options;
    shortWait.uploadTimeout = 300ms;
    BYOBackendShareClient client(byoConfig(), shortWait);

    // The peer stops reading early in the 2 MiB body and stays silent, so only the timeout can end
    // the call.
    peer.addFault({ .method = "POST", .stallAfterBodyBytes = 100'000 });
    std::exception_ptr error = failure(client.upload(video, QStringLiteral("F")));
    EXPECT_EQ(message(error), api::transportErrorSentence(api::TransportErrorKind::TimedOut));

    // A cut connection fails the upload at once: one request, no retry.
    const qsizetype before = peer.requests().size();
    peer.addFault({ .method = "POST", .times = -1, .dropAfterBodyBytes = 1024 * 1024 });
    error = failure(client.upload(video, QStringLiteral("F")));
    // Checks the type alone, because a cut connection can be reported with different words.
    EXPECT_TRUE(isTransportError(error)) << message(error).toStdString();
    EXPECT_EQ(peer.requests().size(), before + 1);
    // Covers both failures: no wait for a retry took place, and the 300 ms limit ran in real time,
    // not on the virtual clock.
    EXPECT_EQ(clock.nowMs(), 0);
}

TEST_F(ShareBackendClientsTest, BYOShareCreationNamesItsPage)
{
    BYOBackendShareClient client(byoConfig(), options);
    // Written without the final slash that byoConfig() has, so the pages below have one slash
    // before "shares".
    const QString host = peer.url(QStringLiteral("/api")).toString();
    // An empty body is accepted and the page takes the record's own ID, SHARE-1; an id in the
    // reply replaces it. A usable share_url wins over url. If shareUrl is no address, the page is
    // made from the id, even though url holds a good one.
    const struct {
        StoragePeer::Reply reply;
        QString page;
    } cases[] = {
        { { 201, {}, {} }, host + QStringLiteral("/shares/SHARE-1") },
        { jsonReply(200, R"({"id":"srv-9"})"), host + QStringLiteral("/shares/srv-9") },
        { jsonReply(200, R"({"share_url":"https://own.example/s/1","url":"https://own.example/u"})"),
            QStringLiteral("https://own.example/s/1") },
        { jsonReply(200, R"({"shareUrl":"not a url","url":"https://own.example/u","id":"x"})"),
            host + QStringLiteral("/shares/x") },
    };
    for (const auto &c : cases) {
        answer(QStringLiteral("/api/shares"), c.reply);
        EXPECT_EQ(run(client.createShare(shareInput(), snapshot)).toString(), c.page);
    }
    // The last request of the loop stands for the others, as the cases differ in their replies and
    // send the same input.
    const StoragePeer::Request &request = peer.requests().last();
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), ShareRecord::make(shareInput(), snapshot).toJson());

    // Unlike the empty body above, a body that is there must be an object; an array is a decoding
    // error.
    answer(QStringLiteral("/api/shares"), jsonReply(200, "[1]"));
    EXPECT_THROW(run(client.createShare(shareInput(), snapshot)), json::DecodeError);
    // A refusal carries the status and the server's own text, as with uploads.
    answer(QStringLiteral("/api/shares"), { 422, {}, "bad record" });
    EXPECT_EQ(message(failure(client.createShare(shareInput(), snapshot))), QStringLiteral("status 422: bad record"));
}
