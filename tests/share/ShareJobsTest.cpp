/*
 * Runs whole share jobs through the controller and checks what each one leaves in the clipboard,
 * the reply hook, the analytics, the peers and the render folder. The tests cover a Supabase
 * project, the hosted service and the user's own HTTP backend, along with size refusals, a missing
 * sign-in and cancels at two points of the upload. Each test sets its backend and the peers'
 * answers before it calls share(), because the job starts talking to them from there. A final
 * table test checks the file size text by itself.
 */
#include "share/flows/ShareJobs.h"
#include "share/flows/ShareJobSupport.h"

#include "ShareJobsFixture.h"

#include <QJsonObject>
#include <QUrlQuery>

using namespace ombrix;
using namespace ombrix::share;
using app::AppAnalytics;
using exporting::ExportController;
using exporting::ExportQuality;
using exporting::ExportSettings;
using exporting::ExportTask;
using Event = app::AppAnalytics::Event;
using Stage = ExportTask::Stage::Case;
using test::kAnonKey;

namespace {
using ShareJobsTest = test::ShareJobsFixture;
}

// The size check happens before any upload: the first render's 61.2 MB is over the default limit
// of 48 MiB (50331648 bytes), so it is dropped and the 4096 bytes of the second are sent. That is
// why the log speaks of attempt 2 of 4 and the storage peer holds a single video.
TEST_F(ShareJobsTest, ALargeRenderIsRenderedAgainCompactAndTheLinkIsCopied)
{
    useSupabase();
    renderer.sizes = { 61'200'000, 4096 };
    // The spaces around the title check that it is trimmed before it becomes the task's title. No
    // permission is given, so the subtitle shows the default, comment.
    const std::optional<QUuid> id = share({ .title = QStringLiteral("  Tour  ") });
    ASSERT_TRUE(id);
    EXPECT_EQ(controller.task(*id)->title, QStringLiteral("Tour"));
    EXPECT_EQ(controller.task(*id)->subtitle, QStringLiteral("Sharing · comment"));
    ASSERT_TRUE(waitForEnd(*id));
    ASSERT_EQ(stageOf(*id), Stage::succeeded) << messageOf(*id).value_or(QString()).toStdString();

    EXPECT_TRUE(logs.contains(QStringLiteral("Rendered file is 61.2 MB; retrying smaller for share")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Share Link 2/4 · 1280x720 · 24 fps · Compact")))
        << logs.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(renderer.settings.size(), 2);
    EXPECT_EQ(renderer.settings[1].fps, exporting::ExportFPSOption::fps24);
    EXPECT_EQ(renderer.settings[1].quality, ExportQuality::compact);
    EXPECT_EQ(renderer.settings[1].maxLongEdge, 1280.0);

    const QUrl link = controller.task(*id)->stage.output->url;
    EXPECT_TRUE(link.toString().startsWith(QStringLiteral("https://share.example/s/")));
    EXPECT_EQ(clipboard->texts, QStringList { link.toString() });
    ASSERT_EQ(replies.size(), 1);
    // The reply carries the window title set in SetUp(), not the title "Tour" given to the share.
    EXPECT_EQ(replies[0], (QStringList { link.toString(), QStringLiteral("web1080"), QStringLiteral("Docs window") }));
    EXPECT_EQ(replyTakes, QList<QUuid> { state.recordingID() }) << "the answer names the take shared";
    expectProgressClimbsToOne();
    EXPECT_EQ(analytics.eventKinds(), (QList<Event> { Event::shareStarted, Event::shareCompleted }));
    EXPECT_TRUE(analytics.events().last().properties.value(QStringLiteral("backend_mode"))
        == AppAnalytics::Value(QStringLiteral("customSupabase")));

    // One object, the second render, in the share's folder, and the share's record.
    QStringList stored = storage.objects().keys();
    // Sorting puts the record's /rest/ path ahead of the video's path, so the two can be checked
    // by index.
    stored.sort();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], QStringLiteral("/rest/v1/kova_exports"));
    const QString object = stored[1];
    EXPECT_TRUE(object.endsWith(QStringLiteral("/Ombrix-share-2.mp4"))) << object.toStdString();
    // The last part of the link also appears in the object's path, which ties the stored video to
    // the link that was handed out.
    EXPECT_TRUE(object.contains(link.fileName())) << object.toStdString();
    EXPECT_FALSE(controller.lastHostedShare.token) << "not a hosted share";
    EXPECT_TRUE(renderFilesLeft().isEmpty()) << renderFilesLeft().join(QLatin1Char(' ')).toStdString();
}

// The renders have the default 4096 bytes and pass the local size check, so here it is the
// server's 413 that drives the retries. All four attempts are rendered and refused, and the job
// then fails with the size message instead of the server's own text.
TEST_F(ShareJobsTest, SizeRefusalsTryTheNextAttemptAndTheLastOneFails)
{
    useSupabase();
    // A count of -1 keeps the fault in force for all four attempts; a fault that ran out would let
    // a later upload succeed.
    storage.addFault({ .method = "POST",
        .pathContains = QStringLiteral("/storage/"),
        .times = -1,
        .reply = test::StoragePeer::Reply { 413, {}, "Payload too large" } });
    const std::optional<QUuid> id = share({});
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitForEnd(*id));
    EXPECT_EQ(stageOf(*id), Stage::failed);
    EXPECT_EQ(messageOf(*id), exporting::shareSizeLimitMessage());
    // The wording is compared as well, since the check above would still pass if the function's
    // text changed.
    EXPECT_EQ(messageOf(*id),
        QStringLiteral("This video is over the hosted-share size limit. Try a shorter recording or a lower export "
                       "resolution."));
    EXPECT_EQ(renderer.settings.size(), 4);
    EXPECT_TRUE(logs.contains(QStringLiteral("Share upload was too large; retrying compact export")));
    // A failed share must leave the clipboard alone and send no reply, because there is no link to
    // give.
    EXPECT_TRUE(clipboard->texts.isEmpty());
    EXPECT_TRUE(replies.isEmpty());
    ASSERT_EQ(analytics.eventKinds(), (QList<Event> { Event::shareStarted, Event::shareFailed }));
    EXPECT_TRUE(analytics.events().last().properties.contains(QStringLiteral("error_domain")));
    EXPECT_TRUE(analytics.events().last().properties.value(QStringLiteral("share_permission"))
        == AppAnalytics::Value(QStringLiteral("comment")));
    EXPECT_TRUE(renderFilesLeft().isEmpty());
}

TEST_F(ShareJobsTest, AHostedShareIsRecordedForLaterUpdatesUnlessTheModeChanged)
{
    // No backend mode is set and the request has no API client, so the hosted mode applies and the
    // share is refused before a task is queued. The error therefore shows in the controller's
    // state, and the analytics hold a failure without a start.
    const std::optional<QUuid> refused = share({});
    EXPECT_FALSE(refused) << "nobody signed in";
    EXPECT_EQ(controller.state().kind, ExportController::State::Case::failed);
    EXPECT_EQ(controller.state().text,
        QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings."));
    EXPECT_EQ(analytics.eventKinds(), QList<Event> { Event::shareFailed });
    EXPECT_EQ(hosted.requestCount(), 0);

    NewShare request;
    request.api = &apiClient;
    request.permission = QStringLiteral("edit");
    const std::optional<QUuid> id = share(request);
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitForEnd(*id));
    ASSERT_EQ(stageOf(*id), Stage::succeeded) << messageOf(*id).value_or(QString()).toStdString();
    // This is a reference to the live member, so its values must be read before the next share()
    // clears them.
    const ExportController::LastHostedShare &last = controller.lastHostedShare;
    EXPECT_EQ(last.api.data(), &apiClient);
    EXPECT_EQ(last.token, QStringLiteral("tok-1"));
    EXPECT_EQ(last.url, QUrl(QStringLiteral("https://share.example/s/tok-1")));
    EXPECT_EQ(last.permission, QStringLiteral("edit"));
    EXPECT_EQ(last.videoID, QStringLiteral("video-1"));
    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("https://share.example/s/tok-1") });
    // An editable share sends its project and the take's recording with it.
    const QJsonObject start = hosted.requests("POST", "/videos/hosted-share/direct-upload").first().jsonObject();
    EXPECT_TRUE(start.contains(QStringLiteral("sidecar_filename"))) << QJsonDocument(start).toJson().toStdString();
    EXPECT_TRUE(renderFilesLeft().isEmpty());
    // Checked here because the second share below adds its own values to the same progress list.
    expectProgressClimbsToOne();

    // The mode changes while the next share runs: it completes, but is not recorded.
    hosted.route("POST", "/videos/hosted-share/direct-upload/*/complete", [](const test::PeerRequest &) {
        // The setting changes inside the answer to the last hosted request, after the upload has
        // gone through the hosted service. The job still succeeds and copies tok-2, but
        // lastHostedShare stays empty, since a later update would no longer match the chosen
        // backend.
        UserDefaults::standard().setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
        QJsonObject reply = test::HostedAPIPeer::sampleHostedShare();
        reply.insert(QStringLiteral("token"), QStringLiteral("tok-2"));
        reply.insert(QStringLiteral("url"), QStringLiteral("https://share.example/s/tok-2"));
        return test::PeerReply::json(200, reply);
    });
    const std::optional<QUuid> second = share(request);
    ASSERT_TRUE(second);
    EXPECT_FALSE(controller.lastHostedShare.token) << "a new share forgets the last one";
    ASSERT_TRUE(waitForEnd(*second));
    ASSERT_EQ(stageOf(*second), Stage::succeeded);
    EXPECT_FALSE(controller.lastHostedShare.token);
    EXPECT_EQ(clipboard->texts.last(), QStringLiteral("https://share.example/s/tok-2"));
    // The event names the mode in force when the share ended, not the one it started with.
    EXPECT_TRUE(analytics.events().last().properties.value(QStringLiteral("backend_mode"))
        == AppAnalytics::Value(QStringLiteral("byoHTTP")));
}

// Cancels between two uploads: the video is already stored and the project file is half sent. The
// job has to drop the open connection, delete the stored video and remove its local files, without
// inserting a record or touching the clipboard.
TEST_F(ShareJobsTest, ACancelledShareLeavesNothingBehind)
{
    useSupabase();
    // With text already in the clipboard, a cancelled share that cleared or replaced it would be
    // noticed.
    clipboard->texts = { QStringLiteral("what was there") };
    // The video is stored, then the project's upload stalls until the cancel.
    storage.addFault({ .method = "POST", .pathContains = QStringLiteral(".kova.json"), .stallAfterBodyBytes = 4 });
    // Only DELETE is answered here; an empty result leaves the other requests to the peer's usual
    // handling, so the video is really stored.
    storage.handler = [](const test::StoragePeer::Request &request) -> std::optional<test::StoragePeer::Reply> {
        if (request.method == "DELETE")
            return test::StoragePeer::Reply { 200, {}, "{}" };
        return std::nullopt;
    };
    const std::optional<QUuid> id = share({ .permission = QStringLiteral("edit") });
    ASSERT_TRUE(id);
    // Waiting for the 4 bytes makes sure that the cancel arrives while the project file is being
    // sent. An earlier cancel could find no stored video to delete.
    ASSERT_TRUE(storage.waitUntil(
        [&] {
            const auto requests = storage.requests("POST");
            return !requests.isEmpty() && requests.last().path.endsWith(QStringLiteral(".kova.json"))
                && requests.last().receivedBytes >= 4;
        },
        30000));
    controller.cancelTask(*id);
    // Checked without waiting: the task counts as cancelled at once, while the cleanup on the
    // server goes on and is polled for below.
    EXPECT_EQ(stageOf(*id), Stage::cancelled);
    EXPECT_EQ(controller.task(*id)->statusText(), QStringLiteral("Cancelled"));
    ASSERT_TRUE(storage.waitUntil([&] { return !storage.requests("DELETE").isEmpty(); }, 10000));
    EXPECT_TRUE(storage.requests("DELETE").first().path.endsWith(QStringLiteral("/Ombrix-share-1.mp4")));
    EXPECT_EQ(storage.requests("DELETE").first().header("apikey"), kAnonKey.toUtf8());
    EXPECT_GE(storage.connectionsClosedByClient(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return renderFilesLeft().isEmpty(); }));

    // Checked again after the cleanup, so that the end of the aborted work cannot turn the task
    // into a failed one.
    EXPECT_EQ(stageOf(*id), Stage::cancelled);
    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("what was there") });
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(analytics.eventKinds(), QList<Event> { Event::shareStarted });
    // The two requests are the video and the project file; a third would be the record.
    EXPECT_TRUE(storage.requests("POST").size() == 2) << "no record inserted";
}

// Cancels one step later than the test before: the server has the whole insert but the job has not
// seen the answer. The job cannot know whether the record exists, so it must delete it by the id
// it chose itself, and then the video.
TEST_F(ShareJobsTest, ACancelWhileTheRecordIsInsertedDeletesTheRecordAndTheFiles)
{
    useSupabase();
    // The video is stored; the metadata insert reaches the project, whose answer is slow.
    storage.handler = [](const test::StoragePeer::Request &request) -> std::optional<test::StoragePeer::Reply> {
        if (request.method == "DELETE" || request.path.contains(QStringLiteral("/rest/v1/")))
            return test::StoragePeer::Reply { request.method == "DELETE" ? 200 : 201, {}, {} };
        return std::nullopt;
    };
    // The delay of 60 seconds is longer than the waits below, so the answer cannot arrive before
    // the cancel.
    storage.addFault({ .method = "POST", .pathContains = QStringLiteral("/rest/v1/"), .delayMs = 60000 });
    const std::optional<QUuid> id = share({ .permission = QStringLiteral("view") });
    ASSERT_TRUE(id);
    // Finds the insert once its body has arrived in full; a partial body could not be parsed for
    // the record's id.
    const auto insert = [&]() -> std::optional<test::StoragePeer::Request> {
        for (const test::StoragePeer::Request &request : storage.requests("POST"))
            if (request.path.contains(QStringLiteral("/rest/v1/")) && request.complete)
                return request;
        return std::nullopt;
    };
    ASSERT_TRUE(storage.waitUntil([&] { return insert().has_value(); }, 30000));
    const QString recordID = QJsonDocument::fromJson(insert()->body).object().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(recordID.isEmpty());
    controller.cancelTask(*id);

    // A view share has no project file, so one record and one video make two deletions.
    ASSERT_TRUE(storage.waitUntil([&] { return storage.requests("DELETE").size() == 2; }, 10000));
    const QList<test::StoragePeer::Request> deletes = storage.requests("DELETE");
    // The record goes first, so no record is left pointing to a deleted video. The last part of
    // the insert's path names the table, which must be the same in both requests.
    EXPECT_TRUE(deletes[0].path.endsWith(QStringLiteral("/rest/v1/") + insert()->path.section(QLatin1Char('/'), -1)));
    // The id is matched with the filter id=eq.<id>, which limits the deletion to this share's row.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromLatin1(deletes[0].target)).query())
                  .queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded),
        QStringLiteral("eq.") + recordID);
    EXPECT_EQ(deletes[0].header("apikey"), kAnonKey.toUtf8());
    EXPECT_TRUE(deletes[1].path.endsWith(QStringLiteral("/Ombrix-share-1.mp4")));
    EXPECT_EQ(stageOf(*id), Stage::cancelled);
    EXPECT_TRUE(clipboard->texts.isEmpty());
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(analytics.eventKinds(), QList<Event> { Event::shareStarted });
}

// The job makes two calls here: /uploads takes the video and answers with its public address, then
// /shares takes the record and answers with the link. Both must carry the bearer token from the
// keyring.
TEST_F(ShareJobsTest, AShareThroughTheUsersOwnBackend)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
    defaults.setString(QStringLiteral("kovaBYOBackendURL"), hosted.url(QStringLiteral("/byo/")).toString());
    keyring.insert(QStringLiteral("byoBackendBearerToken"), QStringLiteral("byo-token"));
    hosted.route("POST", "/byo/uploads",
        test::PeerReply::json(200,
            QJsonObject { { QStringLiteral("public_url"), QStringLiteral("https://cdn.example/v.mp4") },
                { QStringLiteral("path"), QStringLiteral("exports/v.mp4") } }));
    hosted.route("POST", "/byo/shares",
        test::PeerReply::json(
            200, QJsonObject { { QStringLiteral("share_url"), QStringLiteral("https://mine.example/p/42") } }));
    // A size above the renderer's 4096 pattern bytes shows that the whole file is sent, not just
    // its written start.
    renderer.sizes = { 12345 };

    // Nobody is signed in: the user's own backend needs no account.
    const std::optional<QUuid> id = share({ .permission = QStringLiteral("view"), .title = QStringLiteral(" Demo ") });
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitForEnd(*id));
    ASSERT_EQ(stageOf(*id), Stage::succeeded) << messageOf(*id).value_or(QString()).toStdString();
    EXPECT_EQ(controller.state(), ExportController::State::shared(QUrl(QStringLiteral("https://mine.example/p/42"))));

    const test::PeerRequest upload = hosted.requests("POST", "/byo/uploads").value(0);
    EXPECT_EQ(upload.bearer(), "byo-token");
    EXPECT_EQ(upload.body.size(), 12345);
    const QJsonObject record = hosted.requests("POST", "/byo/shares").value(0).jsonObject();
    EXPECT_EQ(hosted.requests("POST", "/byo/shares").value(0).bearer(), "byo-token");
    EXPECT_EQ(record.value(QStringLiteral("title")).toString(), QStringLiteral("Demo"))
        << QJsonDocument(record).toJson().toStdString();
    EXPECT_EQ(record.value(QStringLiteral("permission")).toString(), QStringLiteral("view"));

    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("https://mine.example/p/42") });
    EXPECT_EQ(replies,
        (QList<QStringList> { { QStringLiteral("https://mine.example/p/42"), QStringLiteral("web1080"),
            QStringLiteral("Docs window") } }));
    EXPECT_FALSE(controller.lastHostedShare.token) << "only hosted shares are kept for updates";
    EXPECT_EQ(analytics.eventKinds(), (QList<Event> { Event::shareStarted, Event::shareCompleted }));
    EXPECT_TRUE(renderFilesLeft().isEmpty());
    expectProgressClimbsToOne();
}

// The units are decimal, as 50331648 bytes (48 MiB) read 50.3 MB. Megabytes get at most one
// decimal and gigabytes two, and trailing zeros are dropped: 600 MB, but 1.25 GB.
TEST(ShareJobSizes, SizesReadAsAFileManagerWritesThem)
{
    const struct {
        std::int64_t bytes;
        const char *text;
    } cases[] = {
        { 61'200'000, "61.2 MB" },
        { 600'000'000, "600 MB" },
        { 1'250'000'000, "1.25 GB" },
        { 50'331'648, "50.3 MB" },
        { 2'000'000, "2 MB" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(flows::fileSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}
