/*
 * Checks how an existing share is revised and deleted, with the renderer, the hosted service and
 * the storage played by test doubles. Updates run as whole jobs through updateShare, or as a bare
 * HostedRevision through uploadHostedShareRevision where a test needs exact replies or files. A
 * revision first asks for a direct upload, sends its files to the targets in the reply and posts a
 * completion; some refusals of that first request lead to one multipart POST instead. The
 * controller's lastHostedShare ties the flows together: a successful update fills it, and a hosted
 * deletion reads it and clears part of it.
 */
#include "share/flows/HostedShareRevision.h"
#include "share/flows/ShareJobs.h"

#include "platform/BundleInfo.h"
#include "render/ExportError.h"

#include "ShareJobsFixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace ombrix;
using namespace ombrix::share;
using exporting::ExportController;
using test::PeerReply;
using test::PeerRequest;
using Event = app::AppAnalytics::Event;
using Stage = exporting::ExportTask::Stage::Case;

namespace {

// Job tests go through update(); tests of the upload alone build their input with revision() and
// run it with revisionFailure().
class ShareUpdateTest : public test::ShareJobsFixture {
protected:
    // The base fixture is constructed before this member, so hosted can already give its URL here.
    // Updates are held to the configured service, and this entry makes the local peer that
    // service.
    platform::BundleInfo::ScopedOverride plist {
        { { QStringLiteral("OmbrixAPIBaseURL"), hosted.baseURL().toString() } }
    };

    void SetUp() override
    {
        // The base class prepares the doubles first; the route below is added on top of that.
        ShareJobsFixture::SetUp();
        // Default answer for the multipart revision of whatever token. The direct-upload paths
        // have no default here, so a test that needs a certain reply from them sets its own.
        hosted.route("POST", "/shares/*/revision", PeerReply::json(200, test::HostedAPIPeer::sampleHostedShare()));
    }

    QUuid update(ShareUpdate request)
    {
        // Blank fields are filled in so that a test names just what it is about. A value that is
        // set stays, which is how the test with a foreign base URL gets it through to the job.
        if (request.shareToken.isEmpty())
            request.shareToken = QStringLiteral("tok-1");
        if (request.apiBaseURL.isEmpty())
            request.apiBaseURL = hosted.baseURL();
        updateShare(controller, state, std::nullopt, std::move(request), options);
        // The job has to add its task before updateShare returns, because the id is taken from the
        // end of the list straight away.
        return controller.tasks().last().id;
    }
    // The parts of a multipart body by name, in order (file parts by name too).
    static QStringList partNames(const QByteArray &body)
    {
        QStringList names;
        qsizetype at = 0;
        while ((at = body.indexOf("Content-Disposition: form-data; name=\"", at)) >= 0) {
            // 38 is the length of the searched text up to and including the opening quote, so `at`
            // now stands on the first character of the name. It also moves the next search past
            // this match; without it the loop would find the same part forever.
            at += 38;
            names << QString::fromUtf8(body.mid(at, body.indexOf('"', at) - at));
        }
        return names;
    }
    // Runs a revision with the files of `assetCount` assets, without the job.
    std::exception_ptr revisionFailure(HostedRevision revision)
    {
        // The failure is handed back as a value, so one helper serves both outcomes: a null
        // pointer means the revision went through, anything else can be examined with whatOf().
        try {
            ombrix::waitFor(uploadHostedShareRevision(network, std::move(revision)));
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }
    // Needs a non-null pointer, since rethrowing a null one is undefined; callers assert that
    // first. An exception not derived from std::exception passes through to the test.
    static QString whatOf(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
    // Writes real files into the fixture's folder, because the upload reads them from disk. With
    // assetCount 2 the assets are asset-0.png and asset-1.png, three bytes each.
    HostedRevision revision(int assetCount)
    {
        HostedRevision r;
        r.apiBaseURL = hosted.baseURL();
        r.shareToken = QStringLiteral("tok-1");
        r.title = QStringLiteral("Tour");
        r.videoPath = dir.filePath(QStringLiteral("v.mp4"));
        test::writeFile(r.videoPath, test::patternBytes(2048));
        r.sidecarPath = dir.filePath(QStringLiteral("v.kova.json"));
        test::writeFile(*r.sidecarPath, "{}");
        for (int i = 0; i < assetCount; ++i) {
            const QString asset = dir.filePath(QStringLiteral("asset-%1.png").arg(i));
            test::writeFile(asset, "png");
            r.assetPaths << asset;
        }
        r.profile = exporting::ExportProfile { QSizeF(1920, 1080), 30, 8'000'000, exporting::ExportQuality::automatic };
        r.duration = 30;
        return r;
    }
    // A reply to the start request with as many asset targets as asked for, which may be fewer
    // than the assets of the revision.
    QJsonObject directReply(int assetTargets) const
    {
        QJsonObject reply = hosted.sampleDirectUpload();
        // This is a copy of the video target. Changing its path below leaves the video entry
        // alone, while the other fields of the sample carry over to the sidecar and the assets.
        QJsonObject target = reply.value(QStringLiteral("video")).toObject();
        target.insert(QStringLiteral("path"), QStringLiteral("uploads/upload-1/sidecar.json"));
        reply.insert(QStringLiteral("sidecar"), target);
        QJsonArray assets;
        for (int i = 0; i < assetTargets; ++i) {
            target.insert(QStringLiteral("path"), QStringLiteral("uploads/upload-1/asset-%1").arg(i));
            assets.append(target);
        }
        reply.insert(QStringLiteral("assets"), assets);
        return reply;
    }
};

} // namespace

// Follows one job through two detours: a render that is too large and a service that refuses
// direct uploads.
TEST_F(ShareUpdateTest, ALargeUpdateRendersAgainAndFallsBackToTheMultipartRevision)
{
    // One size per render: the first file of 600 MB makes the job render again with a smaller
    // profile, and the second, of 4096 bytes, is the one that is sent.
    renderer.sizes = { 600'000'000, 4096 };
    // A 405 to the start request counts as "not offered here" and leads to the multipart revision
    // instead of a failure.
    hosted.route("POST", "/shares/tok-1/revision/direct-upload", PeerReply::detail(405, QStringLiteral("no")));
    // The share already lists screen.mp4. That is what lets the job leave the recording out of the
    // body, as the log line and the part names show later.
    hosted.route("GET", "/shares/tok-1",
        PeerReply::json(200,
            QJsonObject { { "permission", "Edit" },
                { "asset_urls", QJsonObject { { "assets/screen.mp4", "https://cdn.example/screen.mp4" } } } }));
    // Differs from the "Edit" in the lookup reply above, so the check at the end shows that the
    // lookup does not overwrite the kept permission.
    controller.lastHostedShare.permission = QStringLiteral("view");
    // The blanks around the title must be trimmed. With no permission the subtitle ends right
    // after its separator.
    const QUuid id = update({ .title = QStringLiteral(" Tour "), .permission = std::nullopt });
    EXPECT_EQ(controller.task(id)->title, QStringLiteral("Tour"));
    EXPECT_EQ(controller.task(id)->subtitle, QStringLiteral("Updating share · "));
    ASSERT_TRUE(waitForEnd(id));
    ASSERT_EQ(stageOf(id), Stage::succeeded) << messageOf(id).value_or(QString()).toStdString();

    EXPECT_TRUE(logs.contains(QStringLiteral("Updated file is 600 MB; retrying smaller for share")));
    // The second of at most four attempts; the numbers are those of the smaller profile.
    EXPECT_TRUE(logs.contains(QStringLiteral("Update Share 2/4 · 1280x720 · 24 fps · Compact")))
        << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("Reusing 1 existing edit asset")));
    // The pattern matches the whole path, so the refused direct-upload request is not counted
    // here.
    const QList<PeerRequest> multipart = hosted.requests("POST", "/shares/tok-1/revision");
    ASSERT_EQ(multipart.size(), 1);
    EXPECT_EQ(partNames(multipart[0].body),
        (QStringList {
            "title", "duration_seconds", "width", "height", "frame_rate", "export_kind", "file", "sidecar" }))
        << "the recording is on the share already";
    // The job was given no API client, hence no credentials go along and lastHostedShare.api stays
    // empty below.
    EXPECT_FALSE(multipart[0].hasHeader("Authorization"));
    EXPECT_TRUE(test::leftoverBodies().isEmpty());

    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("https://share.example/s/tok-1") });
    const ExportController::LastHostedShare &last = controller.lastHostedShare;
    EXPECT_EQ(last.token, QStringLiteral("tok-1"));
    EXPECT_EQ(last.url, QUrl(QStringLiteral("https://share.example/s/tok-1")));
    EXPECT_FALSE(last.api);
    EXPECT_EQ(last.permission, QStringLiteral("view")) << "neither the job nor the reply names one";
    EXPECT_EQ(analytics.eventKinds(), (QList<Event> { Event::shareUpdateStarted, Event::shareUpdateCompleted }));
    EXPECT_TRUE(analytics.events().first().properties.value(QStringLiteral("export_kind"))
        == app::AppAnalytics::Value(QStringLiteral("web1080")));
    EXPECT_TRUE(renderFilesLeft().isEmpty());
    expectProgressClimbsToOne();
}

// Separates replies that mean "use multipart" from those that end the revision with an error.
TEST_F(ShareUpdateTest, RevisionRepliesDecideTheFallback)
{
    // An unset start or complete stands for a good reply. An unset failure means success, while a
    // set but empty one means an error without text. The last number is how many multipart
    // requests are expected.
    const struct {
        const char *name;
        std::optional<PeerReply> start;
        std::optional<PeerReply> complete;
        std::optional<QString> failure;
        int multipart;
    } cases[] = {
        { "start 404", PeerReply::detail(404, QStringLiteral("gone")), std::nullopt, std::nullopt, 1 },
        { "start 500", PeerReply::text(500, "busy"), std::nullopt, QStringLiteral("busy"), 0 },
        { "start 403 empty", PeerReply::empty(403), std::nullopt, QString(), 0 },
        { "completion 404", std::nullopt, PeerReply::detail(404, QStringLiteral("no such upload")),
            QStringLiteral("no such upload"), 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the multipart request of the first case would be counted in the later ones.
        hosted.clearRequests();
        // The routes are set anew for each case, so a refusal from the case before does not answer
        // this one.
        hosted.route(
            "POST", "/shares/tok-1/revision/direct-upload", c.start ? *c.start : PeerReply::json(200, directReply(0)));
        hosted.route("POST", "/shares/tok-1/revision/direct-upload/*/complete",
            c.complete ? *c.complete : PeerReply::json(200, test::HostedAPIPeer::sampleHostedShare()));
        const std::exception_ptr error = revisionFailure(revision(0));
        // A 404 at the start gives 1. A 404 at completion gives 0, because by then the service has
        // accepted the direct upload and its error is reported.
        EXPECT_EQ(hosted.requestCount("POST", "/shares/tok-1/revision"), c.multipart);
        if (!c.failure) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        const QString text = whatOf(error);
        // Needed beside the next check: every string contains the empty one, so for the empty 403
        // contains() alone would pass with whatever text.
        EXPECT_EQ(text.isEmpty(), c.failure->isEmpty()) << text.toStdString();
        EXPECT_TRUE(text.contains(*c.failure)) << text.toStdString();
    }
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// The service may hand out fewer asset targets than there are assets; the surplus is skipped and
// the revision still completes.
TEST_F(ShareUpdateTest, TheDirectRevisionSendsEachFileWithATarget)
{
    hosted.route("POST", "/shares/tok-1/revision/direct-upload", PeerReply::json(200, directReply(2)));
    // Three assets against two targets: 1 video + 1 sidecar + 2 assets make the 4 PUTs expected
    // below.
    HostedRevision r = revision(3);
    QList<double> seen;
    // Capturing by reference is fine because revisionFailure() waits for the upload to end before
    // it returns.
    r.progress = [&](double p) { seen << p; };
    EXPECT_FALSE(revisionFailure(r));
    const QJsonObject start = hosted.requests("POST", "/shares/tok-1/revision/direct-upload").first().jsonObject();
    // The request announces all three assets, although the reply then covers two.
    EXPECT_EQ(start.value(QStringLiteral("assets")).toArray().size(), 3);
    EXPECT_EQ(start.value(QStringLiteral("duration_seconds")).toDouble(), 30.0);
    EXPECT_EQ(start.value(QStringLiteral("sidecar_content_type")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(hosted.requestCount("PUT", "/storage/**"), 4) << "video, sidecar and two of three assets";
    EXPECT_EQ(hosted.requestCount("POST", "/shares/tok-1/revision/direct-upload/upload-1/complete"), 1);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), 0.05);
    EXPECT_EQ(seen.last(), 1.0);

    // The suffix is matched without regard to case, and one without a type of its own falls back
    // to plain bytes.
    EXPECT_EQ(hostedUploadContentType(QStringLiteral("/a/logo.SVG")), QStringLiteral("image/svg+xml"));
    EXPECT_EQ(hostedUploadContentType(QStringLiteral("/a/intro.gif")), QStringLiteral("application/octet-stream"));
}

// Two refusals, one after rendering and one because of the address, must leave the clipboard and
// the last share as they were.
TEST_F(ShareUpdateTest, RefusedUpdatesChangeNothingAndSendNothingAbroad)
{
    // The renderer now delivers no sidecar beside the video, and a revision cannot do without one.
    renderer.companion = false;
    clipboard->texts = { QStringLiteral("before") };
    controller.lastHostedShare.token = QStringLiteral("old");
    const QUuid noSidecar = update({});
    ASSERT_TRUE(waitForEnd(noSidecar));
    EXPECT_EQ(messageOf(noSidecar), QStringLiteral("Editable share revisions require a Ombrix sidecar."));

    renderer.companion = true;
    // Taken after the first refusal, so that whatever it sent does not blur the count for the
    // foreign address.
    const int before = hosted.requestCount();
    const QUuid foreign = update({ .apiBaseURL = QUrl(QStringLiteral("https://elsewhere.example")) });
    ASSERT_TRUE(waitForEnd(foreign));
    EXPECT_EQ(messageOf(foreign), QStringLiteral("Share updates can only go to the Ombrix hosted service."));
    EXPECT_EQ(hosted.requestCount(), before);

    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("before") });
    EXPECT_EQ(controller.lastHostedShare.token, QStringLiteral("old"));
    // A refused update is still counted as started, so each of the two jobs gives a started and a
    // failed event.
    EXPECT_EQ(analytics.eventKinds(),
        (QList<Event> { Event::shareUpdateStarted, Event::shareUpdateFailed, Event::shareUpdateStarted,
            Event::shareUpdateFailed }));
    EXPECT_TRUE(renderFilesLeft().isEmpty());
}

// Walks through the backends in one test; the state left by one step is the starting point of the
// next.
TEST_F(ShareUpdateTest, DeletingAShareAtEachBackend)
{
    // No id in the link: nothing is sent.
    EXPECT_FALSE(ombrix::waitFor(deleteShare(controller, QUrl(QStringLiteral("https://share.example")), options)));

    // Hosted: the kept client and token.
    hosted.route("DELETE", "/shares/*", PeerReply::empty(204));
    controller.lastHostedShare.api = &apiClient;
    // Differs from the "abc" in the link on purpose: the request must go to /shares/tok-9, so the
    // kept token wins over the link.
    controller.lastHostedShare.token = QStringLiteral("tok-9");
    controller.lastHostedShare.videoID = QStringLiteral("video-9");
    EXPECT_TRUE(ombrix::waitFor(deleteShare(controller, QUrl(QStringLiteral("https://share.example/s/abc")), options)));
    EXPECT_EQ(hosted.requests("DELETE", "/shares/*").first().path, "/shares/tok-9");
    // A successful delete drops the client and the token, while the video id stays.
    EXPECT_FALSE(controller.lastHostedShare.api);
    EXPECT_FALSE(controller.lastHostedShare.token);
    EXPECT_EQ(controller.lastHostedShare.videoID, QStringLiteral("video-9"));

    // Supabase: the record by id; 204 deletes, 404 does not.
    useSupabase();
    // The handler captures this by reference, so setting it to 404 later changes the answer
    // without a new handler.
    int status = 204;
    storage.handler = [&](const test::StoragePeer::Request &request) -> std::optional<test::StoragePeer::Reply> {
        if (request.method == "DELETE")
            return test::StoragePeer::Reply { status, {}, {} };
        return std::nullopt;
    };
    EXPECT_TRUE(
        ombrix::waitFor(deleteShare(controller, QUrl(QStringLiteral("https://share.example/?id=ID-1")), options)));
    // Here the id comes from the link's id query; the next delete takes it from the last part of
    // the path.
    ASSERT_EQ(storage.requests("DELETE").size(), 1);
    EXPECT_EQ(storage.requests("DELETE").first().target, "/rest/v1/kova_exports?id=eq.ID-1");
    EXPECT_EQ(storage.requests("DELETE").first().header("apikey"), test::kAnonKey.toUtf8());
    status = 404;
    EXPECT_FALSE(
        ombrix::waitFor(deleteShare(controller, QUrl(QStringLiteral("https://share.example/s/ID-2")), options)));

    // Bring your own: never attempted.
    UserDefaults::standard().setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
    EXPECT_FALSE(
        ombrix::waitFor(deleteShare(controller, QUrl(QStringLiteral("https://share.example/s/ID-3")), options)));
    // The two deletes are the accepted one and the one answered 404. The third call returned false
    // without sending anything.
    EXPECT_EQ(storage.requests("DELETE").size(), 2);
}

// With an API client the direct upload carries its bearer token, and the client is kept for later
// use of the share.
TEST_F(ShareUpdateTest, ASignedInUpdateGoesThroughTheAPIClientAndKeepsTheJobsPermission)
{
    hosted.route("POST", "/shares/tok-1/revision/direct-upload", PeerReply::json(200, directReply(1)));
    QJsonObject reply = test::HostedAPIPeer::sampleHostedShare();
    // With no permission in the final reply, the "edit" asked for by the job is the one that must
    // end up in lastHostedShare.
    reply.remove(QStringLiteral("permission"));
    hosted.route("POST", "/shares/tok-1/revision/direct-upload/*/complete", PeerReply::json(200, reply));
    const QUuid id = update({ .api = &apiClient, .permission = QStringLiteral("edit") });
    EXPECT_EQ(controller.task(id)->subtitle, QStringLiteral("Updating share · edit"));
    ASSERT_TRUE(waitForEnd(id));
    ASSERT_EQ(stageOf(id), Stage::succeeded) << messageOf(id).value_or(QString()).toStdString();
    EXPECT_EQ(hosted.requests("POST", "/shares/tok-1/revision/direct-upload").first().bearer(), "token");
    EXPECT_EQ(controller.lastHostedShare.api.data(), &apiClient);
    EXPECT_EQ(controller.lastHostedShare.permission, QStringLiteral("edit"));
    EXPECT_EQ(clipboard->texts, QStringList { QStringLiteral("https://share.example/s/tok-1") });
}
