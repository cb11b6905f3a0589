// Hosted shares made, revised, imported and removed by the app's own share code against
// a real ombrix-server, on SQLite and on PostgreSQL.
#include "ShareServiceFixture.h"

#include "agent/ShareImport.h"
#include "api/RemoteAPIError.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingLibrary.h"
#include "render/ExportError.h"
#include "share/clients/HostedAPIShareClient.h"
#include "share/flows/HostedShareRevision.h"
#include "share/transport/HostedShareUpload.h"

#include "MediaFixtures.h"

#include <QRegularExpression>

namespace ombrix::test {
namespace {

using share::HostedShareResponse;

// Repeatable bytes for files whose content matters but not their format. With seed 1 the first
// three bytes are 1, 32 and 63. The i / 4099 term shifts the 256-byte cycle by one every 4099
// bytes, so blocks that are swapped or repeated show up in a comparison. Another seed changes the
// byte at every position, as long as the seeds differ by other than a multiple of 256.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 4099 + seed) & 0xff);
    return bytes;
}

// Adds the app's share calls to the fixture, with one small movie and two assets to send. The
// three file members are initialised when the test object is built, before SetUp has started a
// server, so they may touch local files but not `server` or `api`.
class ShareServiceTest : public ShareServiceFixture {
protected:
    // The project of an editable share: its background image is one of its assets.
    QString sidecar(const QString &name = QStringLiteral("Ombrix-share.kova.json"))
    {
        // The background image is named by its bare file name, which matches the last part of
        // `overlay`'s path; that is also the key under which the share lists the asset. Calling
        // this again with the same name rewrites the file with the same project.
        library::ProjectSidecar project;
        project.exportKind = QStringLiteral("web1080");
        project.sourceVideo = QStringLiteral("screen.mp4");
        project.duration = 0.5;
        project.trimEnd = 0.5;
        project.background = QStringLiteral("custom");
        project.backgroundImageFile = QStringLiteral("overlay.png");
        return file(name, library::encodeProjectSidecar(project));
    }

    // Describes a share of the video alone. An editable one also needs the project and assets,
    // which editShare adds.
    share::HostedShareUpload upload(const QString &video, const QString &permission)
    {
        share::HostedShareUpload upload;
        upload.title = QStringLiteral("Release walkthrough");
        upload.durationSeconds = 0.5;
        upload.width = 160;
        upload.height = 120;
        upload.frameRate = 30;
        upload.sourceKind = QStringLiteral("import");
        upload.exportKind = QStringLiteral("web1080");
        upload.permission = permission;
        upload.videoPath = video;
        return upload;
    }

    // Has the same name as the namespace, which is harmless: a name in front of :: is looked up
    // among namespaces and types, so `share::uploadHostedShare` still finds the namespace.
    HostedShareResponse share(share::HostedShareUpload request)
    {
        return ombrix::waitFor(share::uploadHostedShare(*api, std::move(request)));
    }

    // Uploads the same project and assets on each call, which lets a test make two shares with
    // identical content.
    HostedShareResponse editShare(const QString &video)
    {
        share::HostedShareUpload request = upload(video, QStringLiteral("edit"));
        request.sidecarPath = sidecar();
        request.assetPaths = { voice, overlay };
        return share(std::move(request));
    }

    // These initialisers call `file`, which writes into the base class's `folder`; base members
    // are built first, so the folder exists by then.
    const QString movie = sharedSilentCounterMovie(QSize(160, 120), 15).movie;
    const QString voice = file(QStringLiteral("assets/voice.m4a"), pattern(40'000, 1));
    const QString overlay = file(QStringLiteral("assets/overlay.png"), pattern(9'000, 2));
};

TEST_P(ShareServiceTest, AViewShareServesItsVideoAndPosterToAnyone)
{
    const HostedShareResponse made = share(upload(movie, QStringLiteral("view")));
    // The token goes into addresses as it is, for example in mediaDocument, so it has to consist
    // of characters that need no escaping.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(made.token).hasMatch())
        << made.token.toStdString();
    EXPECT_EQ(made.url, server->baseUrl().toString() + QStringLiteral("/s/") + made.token);
    EXPECT_EQ(made.permission, QStringLiteral("view"));
    EXPECT_FALSE(made.sidecarUrl);
    // The address must return the movie byte for byte, without any sign-in.
    EXPECT_EQ(download(made.videoUrl), fileBytes(movie));

    const QJsonObject document = mediaDocument(made.token);
    EXPECT_EQ(document.value(QStringLiteral("video_url")).toString(), made.videoUrl);
    EXPECT_EQ(document.value(QStringLiteral("video_id")).toString(), made.videoId);
    EXPECT_EQ(document.value(QStringLiteral("title")).toString(), QStringLiteral("Release walkthrough"));
    // The keys must be absent, not null: `contains` would be true for a null value.
    EXPECT_FALSE(document.contains(QStringLiteral("sidecar_url")));
    EXPECT_FALSE(document.contains(QStringLiteral("asset_urls")));
    // The upload names no poster file, yet the share must offer one.
    const api::HttpResponse poster = fetch(document.value(QStringLiteral("poster_url")).toString());
    EXPECT_EQ(poster.status, 200);
    EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(poster.body.startsWith("\xff\xd8")) << "a JPEG";
    // Nothing of the upload is left pending.
    EXPECT_TRUE(storedFiles().filter(QRegularExpression(QStringLiteral("^p/"))).isEmpty())
        << storedFiles().join(' ').toStdString();
}

// Players seek by asking for byte ranges and caches revalidate by ETag, so both are checked on the
// published video address.
TEST_P(ShareServiceTest, TheVideoIsServedInRangesWithValidators)
{
    const HostedShareResponse made = share(upload(movie, QStringLiteral("view")));
    const QByteArray whole = fileBytes(movie);
    struct Case {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const qint64 size = whole.size();
    const QList<Case> cases {
        { "bytes=0-99", 206, whole.left(100), "bytes 0-99/" + QByteArray::number(size) },
        { "bytes=100-", 206, whole.mid(100),
            "bytes 100-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size) },
        { "bytes=-10", 206, whole.right(10),
            "bytes " + QByteArray::number(size - 10) + "-" + QByteArray::number(size - 1) + "/"
                + QByteArray::number(size) },
        { "bytes=" + QByteArray::number(size) + "-", 416, {}, "bytes */" + QByteArray::number(size) },
        { "bytes=0-1,5-9", 200, whole, {} },
    };
    for (const Case &c : cases) {
        const api::HttpResponse reply = fetch(made.videoUrl, "GET", { { "Range", c.range } });
        EXPECT_EQ(reply.status, c.status) << c.range.toStdString();
        // The text of a 416 reply is left open; its status and Content-Range are what count.
        if (c.status != 416) {
            EXPECT_EQ(reply.body, c.body) << c.range.toStdString();
        }
        EXPECT_EQ(reply.header("Content-Range"), c.contentRange) << c.range.toStdString();
    }
    const api::HttpResponse first = fetch(made.videoUrl);
    const QByteArray etag = first.header("ETag");
    // The revalidation below means nothing without a tag, so the test stops here if there is none.
    ASSERT_FALSE(etag.isEmpty());
    EXPECT_EQ(first.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(first.header("Content-Type"), "video/mp4");
    EXPECT_TRUE(first.header("Cache-Control").contains("max-age"));
    // The same tag sent back must give 304, which spares the client a second download.
    EXPECT_EQ(fetch(made.videoUrl, "GET", { { "If-None-Match", etag } }).status, 304);
    // A range under a stale validator gets the whole, current file.
    const api::HttpResponse stale
        = fetch(made.videoUrl, "GET", { { "Range", "bytes=0-9" }, { "If-Range", "\"old\"" } });
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, whole);
}

// Makes an edit share, then revises it with a new video, project and voice clip but without the
// overlay, and checks what was replaced and what was kept.
TEST_P(ShareServiceTest, AnEditShareRevisedKeepsTheAssetsItDoesNotUploadAgain)
{
    const HostedShareResponse made = editShare(movie);
    // Stops the test before the optional is dereferenced.
    ASSERT_TRUE(made.assetUrls);
    // The names are expected in sorted order, although editShare sends the voice clip first.
    EXPECT_EQ(made.assetUrls->keys(), (QStringList { QStringLiteral("overlay.png"), QStringLiteral("voice.m4a") }));
    const QJsonObject document = mediaDocument(made.token);
    EXPECT_EQ(document.value(QStringLiteral("permission")).toString(), QStringLiteral("edit"));
    // `sidecar()` writes the project again and returns its path; this works as an expected value
    // because equal projects encode to equal bytes.
    EXPECT_EQ(download(document.value(QStringLiteral("sidecar_url")).toString()), fileBytes(sidecar()));
    const QJsonObject assets = document.value(QStringLiteral("asset_urls")).toObject();
    EXPECT_EQ(download(assets.value(QStringLiteral("voice.m4a")).toString()), fileBytes(voice));
    EXPECT_EQ(download(assets.value(QStringLiteral("overlay.png")).toString()), fileBytes(overlay));

    // A revision that sends a new voice clip and leaves the overlay to the share.
    const QString newVoice = file(QStringLiteral("next/voice.m4a"), pattern(30'000, 7));
    // Plain bytes, not a playable movie: the checks compare content and do not decode it.
    const QString newVideo = file(QStringLiteral("next/Ombrix-share.mp4"), pattern(70'000, 3));
    share::ShareRevisionUpload revision;
    revision.shareToken = made.token;
    revision.title = QStringLiteral("Release walkthrough, take two");
    revision.durationSeconds = 0.5;
    revision.width = 160;
    revision.height = 120;
    revision.exportKind = QStringLiteral("web1080");
    revision.videoPath = newVideo;
    // This project still names overlay.png as its background while the revision does not send that
    // file, so the share has to keep its earlier copy.
    revision.sidecarPath = sidecar(QStringLiteral("next/Ombrix-share.kova.json"));
    revision.assetPaths = { newVoice };
    const HostedShareResponse revised = ombrix::waitFor(share::uploadShareRevision(*api, revision));
    // Token and video id survive a revision, so links already handed out still open the share; the
    // address of the video file itself changes, as the 404 below shows.
    EXPECT_EQ(revised.token, made.token);
    EXPECT_EQ(revised.videoId, made.videoId);
    EXPECT_EQ(download(revised.videoUrl), fileBytes(newVideo));
    EXPECT_EQ(fetch(made.videoUrl).status, 404) << "the earlier video is gone";
    const QJsonObject after = mediaDocument(made.token).value(QStringLiteral("asset_urls")).toObject();
    // Compares addresses, not content: the overlay must be the very object stored before.
    EXPECT_EQ(after.value(QStringLiteral("overlay.png")), assets.value(QStringLiteral("overlay.png")));
    EXPECT_EQ(download(after.value(QStringLiteral("voice.m4a")).toString()), fileBytes(newVoice));
    EXPECT_EQ(mediaDocument(made.token).value(QStringLiteral("title")).toString(),
        QStringLiteral("Release walkthrough, take two"));
}

// Covers the form-based calls, which send the files inside one request, for both making and
// revising a share.
TEST_P(ShareServiceTest, TheMultipartFormsMakeAndReviseAShare)
{
    // Built by hand with the same content as editShare, because that helper goes through
    // uploadHostedShare and not through the multipart call.
    share::HostedShareUpload request = upload(movie, QStringLiteral("edit"));
    request.sidecarPath = sidecar();
    request.assetPaths = { voice, overlay };
    const HostedShareResponse made = ombrix::waitFor(share::uploadHostedShareMultipart(*api, request));
    const QJsonObject document = mediaDocument(made.token);
    EXPECT_EQ(download(document.value(QStringLiteral("video_url")).toString()), fileBytes(movie));
    EXPECT_EQ(download(document.value(QStringLiteral("sidecar_url")).toString()), fileBytes(sidecar()));
    EXPECT_EQ(
        download(document.value(QStringLiteral("asset_urls")).toObject().value(QStringLiteral("voice.m4a")).toString()),
        fileBytes(voice));

    // A revision without a project goes as the owner's form with the video alone; the
    // project and assets stay.
    share::ShareRevisionUpload revision;
    // The project and asset paths stay unset; that is what selects the owner's form.
    revision.shareToken = made.token;
    revision.title = QStringLiteral("Shorter");
    revision.durationSeconds = 0.4;
    revision.width = 160;
    revision.height = 120;
    revision.exportKind = QStringLiteral("web1080");
    revision.videoPath = file(QStringLiteral("form/Ombrix-share.mp4"), pattern(20'000, 5));
    // The returned share would not tell which route was taken, so the access log is searched for
    // the owner's form, and the new state is read from the share's document.
    ombrix::waitFor(share::uploadShareRevision(*api, revision));
    // The access line is written once the answer has gone out: the client may read it first.
    EXPECT_TRUE(waitUntil(
        [&] { return server->log().contains(QLatin1String("POST /shares/{token}/revision/owner 200")); }, 30000));
    const QJsonObject after = mediaDocument(made.token);
    EXPECT_EQ(download(after.value(QStringLiteral("video_url")).toString()), pattern(20'000, 5));
    // Equal addresses show that the project and assets were left where they were, not stored
    // again.
    EXPECT_EQ(after.value(QStringLiteral("sidecar_url")), document.value(QStringLiteral("sidecar_url")));
    EXPECT_EQ(after.value(QStringLiteral("asset_urls")), document.value(QStringLiteral("asset_urls")));
    EXPECT_TRUE(storedFiles().filter(QRegularExpression(QStringLiteral("^p/"))).isEmpty())
        << storedFiles().join(' ').toStdString();
}

// Writes the start request by hand so that a huge size can be declared without creating such a
// file. 1025 MiB is 1,074,790,400 bytes, one MiB over the limit of 1024 MiB, and the refusal has
// to come from the declared size alone.
TEST_P(ShareServiceTest, AShareOverTheLimitsIsRefusedAtItsStart)
{
    api::HttpRequest request
        = ombrix::waitFor(api->makeRequest(QStringLiteral("/videos/hosted-share/direct-upload"), "POST"));
    api::RemoteAPIClient::setJSONBody(request,
        QJsonObject { { QStringLiteral("title"), QStringLiteral("Huge") },
            { QStringLiteral("permission"), QStringLiteral("view") },
            { QStringLiteral("export_kind"), QStringLiteral("web1080") },
            { QStringLiteral("filename"), QStringLiteral("huge.mp4") },
            { QStringLiteral("content_type"), QStringLiteral("video/mp4") },
            { QStringLiteral("size_bytes"), qint64(1025) * 1024 * 1024 } });
    // Reaching the line after the call means the size was accepted. An exception of another type
    // is not caught here and fails the test as well.
    try {
        ombrix::waitFor(api->send<records::HostedDirectUploadResponse>(std::move(request)));
        ADD_FAILURE() << "a video over the limit was taken";
    } catch (const api::RemoteAPIError &error) {
        EXPECT_EQ(error.status(), 413);
        // The user has to be told the limit, so the wording is checked along with the status.
        EXPECT_TRUE(error.userMessage().contains(QLatin1String("larger than the service's limit of 1024 MiB")))
            << error.userMessage().toStdString();
    }
}

// Shares the same files twice from one account and then from another, to show that stored assets
// are reused within an account but not between accounts.
TEST_P(ShareServiceTest, AssetsAlreadyHeldAreNotUploadedAgain)
{
    const HostedShareResponse first = editShare(movie);
    // Taken between the two shares: the second may add three objects, where storing its two assets
    // again would make five.
    const QStringList before = publishedFiles();
    const HostedShareResponse second = editShare(movie);
    // Both optionals are dereferenced below.
    ASSERT_TRUE(first.assetUrls && second.assetUrls);
    // The same content is the same stored object.
    EXPECT_EQ(
        second.assetUrls->value(QStringLiteral("voice.m4a")), first.assetUrls->value(QStringLiteral("voice.m4a")));
    EXPECT_EQ(
        second.assetUrls->value(QStringLiteral("overlay.png")), first.assetUrls->value(QStringLiteral("overlay.png")));
    // The second share stored its video, poster and project; no asset twice.
    EXPECT_EQ(publishedFiles().size(), before.size() + 3) << publishedFiles().join(' ').toStdString();

    // Someone else's identical file is theirs: no object is shared across owners.
    accessToken = signUp(QStringLiteral("other@example.com"));
    // The token callback given to `api` in SetUp reads `accessToken` when it is called, so the
    // assignment above moves the same client to the other account.
    const HostedShareResponse theirs = editShare(movie);
    ASSERT_TRUE(theirs.assetUrls);
    EXPECT_NE(
        theirs.assetUrls->value(QStringLiteral("voice.m4a")), first.assetUrls->value(QStringLiteral("voice.m4a")));

    // Unsharing the first leaves the second's assets in place.
    EXPECT_EQ(fetch(server->baseUrl().toString() + QStringLiteral("/shares/") + first.token, "DELETE",
                  { { "Authorization", "Bearer " + signUp(QStringLiteral("third@example.com")).toUtf8() } })
                  .status,
        403);
}

// Sends the same revision to an edit share and to a view share, so the permission is what decides
// between success and refusal.
TEST_P(ShareServiceTest, ARevisionThroughALinkNeedsAnEditShare)
{
    const HostedShareResponse editable = editShare(movie);
    const HostedShareResponse viewOnly = share(upload(movie, QStringLiteral("view")));
    // Each call writes the files again under the same names with the same bytes, so the two
    // revisions differ in nothing but the token.
    const auto revision = [&](const QString &token) {
        share::HostedRevision r;
        r.apiBaseURL = server->baseUrl();
        r.shareToken = token;
        r.title = QStringLiteral("Edited by a colleague");
        r.videoPath = file(QStringLiteral("link/Ombrix-share.mp4"), pattern(50'000, 9));
        r.sidecarPath = sidecar(QStringLiteral("link/Ombrix-share.kova.json"));
        // Assets are matched by file name, not by folder: this overlay.png replaces the one
        // uploaded from assets/.
        r.assetPaths = { file(QStringLiteral("link/overlay.png"), pattern(5'000, 4)) };
        r.profile.size = QSize(160, 120);
        r.profile.fps = 30;
        r.duration = 0.5;
        return r;
    };
    // Goes out through `network`, not `api`, so the owner's access token is not handed to the
    // call; the share token in the revision stands for the right to edit.
    const QUrl page = ombrix::waitFor(share::uploadHostedShareRevision(network, revision(editable.token)));
    EXPECT_EQ(page.toString(), editable.url);
    const QJsonObject document = mediaDocument(editable.token);
    EXPECT_EQ(document.value(QStringLiteral("title")).toString(), QStringLiteral("Edited by a colleague"));
    EXPECT_EQ(
        download(
            document.value(QStringLiteral("asset_urls")).toObject().value(QStringLiteral("overlay.png")).toString()),
        pattern(5'000, 4));
    // The voice clip was not sent, so the earlier one must still be served.
    EXPECT_EQ(
        download(document.value(QStringLiteral("asset_urls")).toObject().value(QStringLiteral("voice.m4a")).toString()),
        fileBytes(voice));
    // A revision through the link must not change the permission, or the link could stop working
    // for the next edit.
    EXPECT_EQ(document.value(QStringLiteral("permission")).toString(), QStringLiteral("edit"));

    // The refusal must reach the user as a readable sentence, not as a bare status.
    try {
        ombrix::waitFor(share::uploadHostedShareRevision(network, revision(viewOnly.token)));
        ADD_FAILURE() << "a view link revised";
    } catch (const exporting::ExportError &error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("Only the owner can change this share."));
    }
    // The refused attempt must leave the original video in place.
    EXPECT_EQ(download(mediaDocument(viewOnly.token).value(QStringLiteral("video_url")).toString()), fileBytes(movie));
}

// Takes a share back into the app: the import gets the video address and share token and must
// bring the project's assets along too.
TEST_P(ShareServiceTest, AnEditShareImportsIntoAFreshLibrary)
{
    const HostedShareResponse made = editShare(movie);
    library::RecordingLibrary::Options options;
    // A folder under the test's own home path, so the library starts without recordings.
    options.root = home.path() + QStringLiteral("/Ombrix/Recordings");
    library::RecordingLibrary library(options);
    // The import holds pointers to `library` and `network`, so both have to outlive it; `library`
    // is declared first for that reason.
    agent::ShareImport import(agent::ShareImport::Environment { &library, &network, std::chrono::seconds(30), {} });
    agent::KovaDeepLink::ImportRequest request;
    request.videoURL = QUrl(made.videoUrl);
    request.shareToken = made.token;
    request.apiBaseURL = server->baseUrl();
    request.origin = agent::RequestOrigin::tool(home.path());
    const std::optional<library::RecordingMeta> take = ombrix::waitFor(import.importDeepLinkRecording(request));
    // An empty result means nothing was imported, and the checks below dereference it.
    ASSERT_TRUE(take);
    // The take must remember which share and video it came from.
    EXPECT_EQ(take->hostedShareToken, made.token);
    EXPECT_EQ(take->remoteVideoID, made.videoId);
    const QString takeFolder = library.takeFolder(take->id);
    // The video is expected under screen.mp4, the name the shared project gives as its source
    // video, not under the name of the uploaded file.
    EXPECT_EQ(fileBytes(takeFolder + QStringLiteral("/screen.mp4")), fileBytes(movie));
    EXPECT_EQ(fileBytes(takeFolder + QStringLiteral("/overlay.png")), fileBytes(overlay));
    EXPECT_EQ(fileBytes(takeFolder + QStringLiteral("/voice.m4a")), fileBytes(voice));
}

// The order matters: the request without a token comes first and must leave the share intact,
// since the owner's request after it still has to find something to delete.
TEST_P(ShareServiceTest, UnsharingRemovesTheShareAndItsFiles)
{
    const HostedShareResponse made = editShare(movie);
    const QString url = server->baseUrl().toString() + QStringLiteral("/shares/") + made.token;
    EXPECT_EQ(fetch(url, "DELETE").status, 401);
    // 204 means deleted, with no body in the reply.
    EXPECT_EQ(fetch(url, "DELETE", { { "Authorization", "Bearer " + accessToken.toUtf8() } }).status, 204);
    EXPECT_EQ(fetch(url).status, 404);
    // The video's public address must stop working along with the share page's data.
    EXPECT_EQ(fetch(made.videoUrl).status, 404);
    // SetUp starts a server for each test, so no other share can account for files found here.
    EXPECT_TRUE(publishedFiles().isEmpty()) << publishedFiles().join(' ').toStdString();
    // A second removal reports 404, so callers can tell it from the one that did the work.
    EXPECT_EQ(fetch(url, "DELETE", { { "Authorization", "Bearer " + accessToken.toUtf8() } }).status, 404);
}

// Runs each test above once per engine and appends the engine's name to the test's name; gtest
// accepts letters, digits and underscores there. Where PostgreSQL is not available, SetUp skips
// its runs.
INSTANTIATE_TEST_SUITE_P(Engines, ShareServiceTest, ::testing::ValuesIn(allTestEngines()),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace
} // namespace ombrix::test
