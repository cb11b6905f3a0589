/*
 * Runs hosted shares and share revisions against a test peer and checks the requests they send,
 * the progress they report and the temporary files they leave. A share first tries the direct way:
 * a start request, one PUT per file to storage, then a completion. A 404 or 405 on that way leads
 * to a single multipart form instead, and other failures end the share. Tests set the peer's
 * replies, run the coroutine to its end with `waitFor`, and then read the recorded requests. Those
 * add up over a test, so loops clear them or use a fresh peer.
 */
#include "share/transport/HostedShareUpload.h"

#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "foundation/WorkerPool.h"
#include "render/ExportError.h"
#include "share/transport/ShareTemporaryFiles.h"

#include "HostedAPIPeer.h"
#include "MediaFixtures.h"
#include "TempHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ombrix;
using namespace ombrix::share;
using ombrix::api::RemoteAPIClient;
using ombrix::api::RemoteAPIError;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// `kMultipart` is also the beginning of `kStart`. The tests expect a count of 0 for it after a
// start request, so a pattern has to match the whole path.
const QString kStart = QStringLiteral("/videos/hosted-share/direct-upload");
const QString kComplete = QStringLiteral("/videos/hosted-share/direct-upload/*/complete");
const QString kMultipart = QStringLiteral("/videos/hosted-share");

class HostedShareUploadTest : public ::testing::Test {
protected:
    // Writes `size` bytes of the letter "v", so sizes and hashes are known beforehand. Such a file
    // is no real video, whatever its name, and yields no poster. A second call with the same name
    // overwrites the first file. `f` closes on return, so the bytes are written out before the
    // caller uses the path.
    QString file(const QString &name, qint64 size = 2048)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'v'));
        return path;
    }
    // A complete view-only share without sidecar, assets or team; tests add what they need. The
    // progress callback writes into the fixture, so the upload must not outlive it.
    HostedShareUpload share(const QString &permission = QStringLiteral("view"))
    {
        HostedShareUpload upload;
        upload.title = QStringLiteral("Demo");
        upload.durationSeconds = 12;
        upload.width = 1920;
        upload.height = 1080;
        upload.frameRate = 30;
        upload.sourceKind = QStringLiteral("import");
        upload.exportKind = QStringLiteral("web1080");
        upload.permission = permission;
        upload.videoPath = file(QStringLiteral("video.mp4"));
        upload.progress = [this](double f) { progress.append(f); };
        return upload;
    }
    // Looks just for the two kinds of temporary file a share makes, the multipart body and the
    // poster. An empty list means that both were removed.
    QStringList leftovers() const
    {
        return QDir(shareTemporaryFolder())
            .entryList({ QStringLiteral("ombrix-multipart-*"), QStringLiteral("ombrix-share-poster-*") }, QDir::Files);
    }
    // The error `upload` ends with.
    RemoteAPIError failure(HostedShareUpload upload)
    {
        // Other exception types are not caught here; they reach the test and fail it there.
        try {
            ombrix::waitFor(uploadHostedShare(client, std::move(upload)));
        } catch (const RemoteAPIError &error) {
            return error;
        }
        ADD_FAILURE() << "the share did not end with a RemoteAPIError";
        // `ADD_FAILURE` records the failure but does not leave the function, so some error must
        // still be returned.
        return RemoteAPIError::invalidURL();
    }

    test::TempHome home;
    QTemporaryDir files;
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // Declared after `peer` and `network` because it is built from both, and members are built in
    // the order of their declaration. Its token source always answers, so these shares count as
    // signed in.
    RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    QList<double> progress;
};

} // namespace

TEST(HostedShareNumbers, MultipartNumbersKeepAFraction)
{
    // A whole number keeps ".0" in the form, and others take their short decimal text: 0.1 stays
    // "0.1" and does not show its binary rounding.
    EXPECT_EQ(multipartNumber(12), QStringLiteral("12.0"));
    EXPECT_EQ(multipartNumber(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(multipartNumber(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(multipartNumber(29.97), QStringLiteral("29.97"));
}

TEST_F(HostedShareUploadTest, TheDirectUploadStoresEachFileAndCompletes)
{
    const HostedShareResponse response = ombrix::waitFor(uploadHostedShare(client, share()));
    EXPECT_EQ(response.url, QStringLiteral("https://share.example/s/tok-1"));
    // With one file there are three steps: 0.03 before anything is stored, 0.93 once the video is
    // in storage, and 1.0 after the completion.
    EXPECT_EQ(progress, (QList<double> { 0.03, 0.93, 1.0 }));
    const QJsonObject start = peer.requests("POST", kStart).first().jsonObject();
    EXPECT_EQ(start.value("filename").toString(), QStringLiteral("video.mp4"));
    EXPECT_EQ(start.value("size_bytes").toInteger(), 2048);
    EXPECT_EQ(start.value("frame_rate").toDouble(), 30.0);
    EXPECT_FALSE(start.contains("assets")); // not editable
    EXPECT_FALSE(start.contains("thumbnail_filename")); // no poster of a file that is no video
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 1);
    EXPECT_EQ(peer.requestCount("POST", kComplete), 1);
    EXPECT_EQ(peer.requestCount("POST", kMultipart), 0);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostedShareUploadTest, NotFoundOrNotAllowedAnywhereFallsBackToTheMultipartForm)
{
    const struct {
        const char *where;
        QByteArray method;
        QString pattern;
    } places[] = {
        { "start", "POST", kStart },
        { "storage", "PUT", QStringLiteral("/storage/**") },
        { "completion", "POST", kComplete },
    };
    for (const auto &place : places) {
        // Both statuses are tried at each of the three stages, since a refusal may also come after
        // the start or even after the storage has succeeded.
        for (int status : { 404, 405 }) {
            SCOPED_TRACE(std::string(place.where) + " " + std::to_string(status));
            // A new peer and client for each round keep the failing route and the request counts
            // of one case out of the next. The progress list belongs to the fixture and is cleared
            // by hand.
            HostedAPIPeer fresh;
            RemoteAPIClient api { fresh.baseURL(), &network,
                [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
            fresh.route(place.method, place.pattern, PeerReply::detail(status, QStringLiteral("no")));
            progress.clear();
            // Upper case on purpose: "EDIT" has to count as editable, or the sidecar would be
            // missing from the form below.
            HostedShareUpload upload = share(QStringLiteral("EDIT"));
            upload.sidecarPath = file(QStringLiteral("project.json"), 10);
            // A team id of blanks counts as none, so the form must not have the field.
            upload.teamID = QStringLiteral("  ");
            ombrix::waitFor(uploadHostedShare(api, std::move(upload)));
            ASSERT_EQ(fresh.requestCount("POST", kMultipart), 1);
            const test::PeerRequest form = fresh.requests("POST", kMultipart).first();
            EXPECT_TRUE(form.header("content-type").startsWith("multipart/form-data; boundary=KovaBoundary-"));
            EXPECT_TRUE(form.body.contains("name=\"duration_seconds\"\r\n\r\n12.0\r\n"));
            EXPECT_TRUE(form.body.contains("name=\"file\"; filename=\"video.mp4\""));
            EXPECT_TRUE(
                form.body.contains("name=\"sidecar\"; filename=\"project.json\"\r\nContent-Type: application/json"));
            EXPECT_FALSE(form.body.contains("name=\"team_id\""));
            // Only the last two values are compared, because what was reported before them depends
            // on how far the direct way got. The form itself reports 0.15 and 1.0.
            EXPECT_EQ(progress.mid(progress.size() - 2), (QList<double> { 0.15, 1.0 }));
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(HostedShareUploadTest, OtherFailuresEndTheShare)
{
    // A 500 says that the server failed, not that the direct way is missing, so no form may
    // follow.
    peer.route("POST", kStart, PeerReply::detail(500, QStringLiteral("broken")));
    RemoteAPIError error = failure(share());
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(peer.requestCount("POST", kMultipart), 0);

    // An asset result naming a file that is not among the assets: nothing is uploaded.
    QJsonObject targets = peer.sampleDirectUpload();
    // The share has "logo.png" as its one asset and the reply speaks of "other.png". Names are
    // checked before the first PUT, so not even the video is stored.
    targets.insert("asset_results",
        QJsonArray {
            QJsonObject { { "filename", "other.png" }, { "sha256", "00" }, { "upload", targets.value("video") } } });
    peer.route("POST", kStart, PeerReply::json(200, targets));
    HostedShareUpload editable = share(QStringLiteral("edit"));
    editable.assetPaths = { file(QStringLiteral("logo.png"), 10) };
    error = failure(std::move(editable));
    EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidResponse);
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 0);
    // `last` is needed because the start request of the first half is still recorded. The hash is
    // a SHA-256 in hex: 32 bytes, 64 characters.
    const QJsonArray assets = peer.requests("POST", kStart).last().jsonObject().value("assets").toArray();
    ASSERT_EQ(assets.size(), 1);
    EXPECT_EQ(assets[0].toObject().value("sha256").toString().size(), 64);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(HostedShareNumbers, UploadProgressOfFilesFinished)
{
    // Storage takes the range from 0.03 to 0.93, so the value is 0.03 + 0.9 * done / total. One of
    // four gives 0.03 + 0.225 = 0.255. A total of zero must give 0.03 and not divide.
    const struct {
        qint64 done, total;
        double expected;
    } cases[] = { { 0, 0, 0.03 }, { 3, 3, 0.93 }, { 1, 4, 0.255 }, { 1, 1, 0.93 } };
    for (const auto &c : cases) {
        // Starts outside the valid range, so a callback that was never called shows up as a
        // failure.
        double reported = -1;
        reportUploadProgress(c.done, c.total, [&](double f) { reported = f; });
        EXPECT_NEAR(reported, c.expected, 1e-12) << c.done << " of " << c.total;
    }
}

TEST_F(HostedShareUploadTest, StartBodiesOfEditableAndViewOnlyShares)
{
    const QString sidecar = file(QStringLiteral("project.json"), 10);
    const QString logo = file(QStringLiteral("logo.png"), 20);
    // Editable means "edit" in any case and nothing longer: "editor" is treated like "view". All
    // three texts are sent on as given.
    for (const QString &permission : { QStringLiteral("EDIT"), QStringLiteral("view"), QStringLiteral("editor") }) {
        SCOPED_TRACE(permission.toStdString());
        peer.clearRequests();
        HostedShareUpload upload = share(permission);
        upload.sidecarPath = sidecar;
        upload.assetPaths = { logo };
        // Blankness only decides whether a value is sent. " team-1 " is not blank and keeps its
        // spaces, while the reply token of a single line break is left out.
        upload.teamID = QStringLiteral(" team-1 ");
        upload.replyToShareToken = QStringLiteral("\n");
        // An unset frame rate must leave no `frame_rate` key in the body.
        upload.frameRate.reset();
        ombrix::waitFor(uploadHostedShare(client, std::move(upload)));
        // The whole object is compared, so an extra key fails as surely as a missing one. For the
        // view-only rounds this proves that sidecar and assets are not mentioned, although both
        // were set.
        QJsonObject expected { { "title", "Demo" }, { "duration_seconds", 12.0 }, { "width", 1920 }, { "height", 1080 },
            { "source_kind", "import" }, { "export_kind", "web1080" }, { "permission", permission },
            { "filename", "video.mp4" }, { "content_type", "video/mp4" }, { "size_bytes", 2048 },
            { "team_id", " team-1 " } };
        if (permission == QLatin1String("EDIT")) {
            expected.insert("sidecar_filename", "project.json");
            expected.insert("sidecar_content_type", "application/json");
            expected.insert("sidecar_size_bytes", 10);
            // The asset is twenty "v" bytes from `file`, so its hash can be worked out here on its
            // own.
            expected.insert("assets",
                QJsonArray { QJsonObject { { "filename", "logo.png" }, { "content_type", "image/png" },
                    { "size_bytes", 20 },
                    { "sha256",
                        QString::fromLatin1(
                            QCryptographicHash::hash(QByteArray(20, 'v'), QCryptographicHash::Sha256).toHex()) } } });
        }
        EXPECT_EQ(peer.requests("POST", kStart).first().jsonObject(), expected);
        // Only the video goes to storage: the reply names no sidecar or asset target.
        EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 1);
    }
}

TEST_F(HostedShareUploadTest, AnEditableMoviesPosterIsMadeWhileItsAssetsAreHashed)
{
    // The poster and the assets' hashes both reach the start body; an asset that cannot
    // be read ends the share before anything is sent, and the poster made meanwhile is
    // gone with it.
    test::MovieSpec spec;
    spec.frames = 30;
    spec.toneHz = 0;
    const QString movie = files.filePath(QStringLiteral("movie.mp4"));
    // A real movie is needed, since the filler bytes of `file` give no poster.
    test::writeCounterMovie(movie, spec);
    const QString logo = file(QStringLiteral("logo.png"), 20);
    for (const bool readable : { true, false }) {
        SCOPED_TRACE(readable ? "assets read" : "an asset missing");
        peer.clearRequests();
        HostedShareUpload upload = share(QStringLiteral("edit"));
        upload.videoPath = movie;
        // The readable round names the same logo twice and expects two entries, so equal assets
        // are not merged. In the other round the second path does not exist.
        upload.assetPaths = { logo, readable ? logo : files.filePath(QStringLiteral("gone.png")) };
        if (readable) {
            ombrix::waitFor(uploadHostedShare(client, std::move(upload)));
            const QJsonObject start = peer.requests("POST", kStart).first().jsonObject();
            EXPECT_TRUE(start.value("thumbnail_filename").toString().startsWith("ombrix-share-poster-"));
            EXPECT_GT(start.value("thumbnail_size_bytes").toInteger(), 0);
            const QJsonArray assets = start.value("assets").toArray();
            ASSERT_EQ(assets.size(), 2);
            EXPECT_EQ(assets[0].toObject().value("sha256").toString().size(), 64);
        } else {
            // What kind of error a missing file gives is left open; it matters only that the share
            // ends and that not even the start request went out.
            EXPECT_ANY_THROW(ombrix::waitFor(uploadHostedShare(client, std::move(upload))));
            EXPECT_EQ(peer.requestCount(), 0);
        }
        // The worker that makes the poster may still be running when the share has already failed.
        // Without this wait its file could appear, or still be there, during the check below.
        workerPool()->waitForDone();
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(HostedShareUploadTest, AssetsPairWithTheirTargetsByResultOrByPosition)
{
    // The three sizes differ, so no two assets have the same content.
    const QStringList assets { file(QStringLiteral("a.png"), 11), file(QStringLiteral("b.png"), 12),
        file(QStringLiteral("c.png"), 13) };
    const QJsonObject sample = peer.sampleDirectUpload();
    // One target serves every file here. The stored files are told apart by the file name inside
    // each PUT body, not by their address.
    const QJsonValue target = sample.value("video");
    // Sorted, so the result does not depend on the order in which the uploads arrive.
    const auto storedSizes = [this] {
        QList<qsizetype> sizes;
        for (const test::PeerRequest &put : peer.requests("PUT", QStringLiteral("/storage/**")))
            sizes.append(put.body.size());
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    };

    // By result and name: one already stored (no target), one to send.
    QJsonObject byResult = sample;
    // "a.png" has no result at all and "b.png" has one without a target; neither is sent. Of the
    // three assets only "c.png" goes out.
    byResult.insert("asset_results",
        QJsonArray { QJsonObject { { "filename", "b.png" }, { "sha256", "00" } },
            QJsonObject { { "filename", "c.png" }, { "sha256", "00" }, { "upload", target } } });
    peer.route("POST", kStart, PeerReply::json(200, byResult));
    HostedShareUpload upload = share(QStringLiteral("edit"));
    upload.assetPaths = assets;
    // Passed as a copy, not moved, because the same upload is used again further down.
    ombrix::waitFor(uploadHostedShare(client, upload));
    const QList<qsizetype> one = storedSizes();
    ASSERT_EQ(one.size(), 2); // the video and c.png, each in a one-part body
    // Either PUT may come first, so both ends of the list of two are looked at.
    EXPECT_TRUE(peer.requests("PUT", QStringLiteral("/storage/**")).last().body.contains("filename=\"c.png\"")
        || peer.requests("PUT", QStringLiteral("/storage/**")).first().body.contains("filename=\"c.png\""));

    // By position: two targets for three assets send the first two.
    peer.clearRequests();
    // Starts again from the sample, so the `asset_results` put in above are gone and the plain
    // `assets` list decides. Targets are then matched by index: the first goes to "a.png", the
    // second to "b.png", and "c.png" is left without one.
    QJsonObject byPosition = sample;
    byPosition.insert("assets", QJsonArray { target, target });
    peer.route("POST", kStart, PeerReply::json(200, byPosition));
    ombrix::waitFor(uploadHostedShare(client, upload));
    QStringList names;
    for (const test::PeerRequest &put : peer.requests("PUT", QStringLiteral("/storage/**"))) {
        for (const char *name : { "video.mp4", "a.png", "b.png", "c.png" }) {
            if (put.body.contains(QByteArray("filename=\"") + name + '"'))
                names.append(QString::fromLatin1(name));
        }
    }
    names.sort();
    EXPECT_EQ(names, (QStringList { "a.png", "b.png", "video.mp4" }));
}

TEST_F(HostedShareUploadTest, FailuresThatNeverReachTheMultipartForm)
{
    // A start reply that does not decode.
    peer.route("POST", kStart, PeerReply::json(200, QJsonObject { { "upload_id", 7 } }));
    // The reply comes with status 200 but has a number for the id and no video. That is a decoding
    // error, and it must not be taken for a missing direct way.
    EXPECT_EQ(failure(share()).kind(), RemoteAPIError::Kind::Decoding);
    // A signed URL over plain http to another host: nothing goes to storage.
    QJsonObject targets = peer.sampleDirectUpload();
    QJsonObject video = targets.value("video").toObject();
    // Only the address of the video changes; everything else in the reply stays as the peer would
    // send it.
    video.insert("signed_url", "http://storage.example/upload/video.mp4?token=signed");
    targets.insert("video", video);
    peer.route("POST", kStart, PeerReply::json(200, targets));
    EXPECT_EQ(failure(share()).kind(), RemoteAPIError::Kind::InvalidURL);
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 0);
    EXPECT_EQ(peer.requestCount("POST", kMultipart), 0);

    // Nobody signed in: the token is asked while the poster of a real movie is made,
    // nothing is sent, and that poster is gone once its worker has ended too.
    HostedAPIPeer quiet;
    // The token source answers with nothing, which is how the client learns that nobody is signed
    // in.
    RemoteAPIClient signedOut { quiet.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; } };
    HostedShareUpload movie = share();
    test::MovieSpec spec;
    spec.frames = 30;
    spec.toneHz = 0;
    movie.videoPath = files.filePath(QStringLiteral("movie.mp4"));
    test::writeCounterMovie(movie.videoPath, spec);
    // Written out because `failure` runs its upload with the fixture's signed-in client, not with
    // this one.
    try {
        ombrix::waitFor(uploadHostedShare(signedOut, movie));
        ADD_FAILURE() << "a share without a token went through";
    } catch (const RemoteAPIError &error) {
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::MissingAuth);
    }
    EXPECT_EQ(quiet.requestCount(), 0);
    // The share ends at once for want of a token while the poster may still be in the making, so
    // the worker has to finish before the folder is looked at.
    workerPool()->waitForDone();
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostedShareUploadTest, AStopMidUploadEndsCancelledWithNoFileLeft)
{
    for (const bool multipart : { false, true }) {
        SCOPED_TRACE(multipart ? "multipart" : "direct");
        HostedAPIPeer fresh;
        RemoteAPIClient api { fresh.baseURL(), &network,
            [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
        // The stalled reply holds the upload open at the stage under test. For the form, the start
        // must first answer 404 to lead there.
        if (multipart) {
            fresh.route("POST", kStart, PeerReply::detail(404, QStringLiteral("no")));
            fresh.route("POST", kMultipart, PeerReply::stalled());
        } else {
            fresh.route("PUT", QStringLiteral("/storage/**"), PeerReply::stalled());
        }
        std::stop_source stop;
        // Declared after `fresh` and `stop`, which its callback uses, so it is destroyed before
        // them.
        QTimer watch;
        // Asks for the stop only once the peer has seen the upload request; an earlier stop would
        // test a share that never began. Later ticks may ask again, which has no further effect.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (fresh.requestCount(multipart ? "POST" : "PUT", multipart ? kMultipart : QStringLiteral("/storage/**"))
                > 0)
                stop.request_stop();
        });
        watch.start(5);
        std::exception_ptr error;
        try {
            ombrix::waitFor(uploadHostedShare(api, share(), stop.get_token()));
        } catch (...) {
            // Kept as an exception pointer since `isCancellation` takes one, so the test need not
            // name the type that a stop throws.
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(exporting::isCancellation(error));
        // A stop is no reason to fall back: the direct round must not send the form, and the form
        // round sends it just once.
        EXPECT_EQ(fresh.requestCount("POST", kMultipart), multipart ? 1 : 0);
        EXPECT_EQ(fresh.requestCount("POST", kComplete), 0);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// ---- revisions -----------------------------------------------------------------------

namespace {
// The first `*` stands for the share token, the second for the upload id. The owner form has a
// path of its own, so the two ways can be counted apart.
const QString kRevisionStart = QStringLiteral("/shares/*/revision/direct-upload");
const QString kRevisionComplete = QStringLiteral("/shares/*/revision/direct-upload/*/complete");
const QString kRevisionOwner = QStringLiteral("/shares/*/revision/owner");
} // namespace

// Uses the peer, client and file helpers of the hosted share tests and adds a revision to send.
class ShareRevisionTest : public HostedShareUploadTest {
protected:
    ShareRevisionUpload revision()
    {
        ShareRevisionUpload r;
        // The space is there to be encoded: in the path the token must read "tok%201".
        r.shareToken = QStringLiteral("tok 1");
        r.title = QStringLiteral("Demo v2");
        r.durationSeconds = 9.5;
        r.width = 1280;
        r.height = 720;
        r.exportKind = QStringLiteral("web720");
        r.videoPath = file(QStringLiteral("video.mp4"));
        // Has an asset but no sidecar, permission or frame rate. Whether the asset is sent at all
        // depends on a test adding the sidecar.
        r.assetPaths = { file(QStringLiteral("logo.png"), 20) };
        r.progress = [this](double f) { progress.append(f); };
        return r;
    }
    // The direct reply with a sidecar target.
    QJsonObject targetsWithSidecar() const
    {
        QJsonObject targets = peer.sampleDirectUpload();
        // The video's target is used again for the sidecar; the tests need only that a target is
        // there.
        targets.insert("sidecar", targets.value("video"));
        return targets;
    }
};

TEST_F(ShareRevisionTest, WithoutASidecarOnlyTheVideoGoesByTheOwnerForm)
{
    // The missing sidecar decides the way: the direct start is not even tried, and the asset set
    // by `revision` stays out of the form. The permission is set on purpose, to show that the
    // owner form leaves it out.
    ShareRevisionUpload r = revision();
    r.permission = QStringLiteral("edit");
    r.frameRate = 24;
    const HostedShareResponse response = ombrix::waitFor(uploadShareRevision(client, std::move(r)));
    // "tok-1" comes from the peer's reply and is not the "tok 1" that was sent.
    EXPECT_EQ(response.token, QStringLiteral("tok-1"));
    EXPECT_EQ(peer.requestCount("POST", kRevisionStart), 0);
    ASSERT_EQ(peer.requestCount("POST", kRevisionOwner), 1);
    const test::PeerRequest form = peer.requests("POST", kRevisionOwner).first();
    EXPECT_EQ(form.path, QByteArray("/shares/tok%201/revision/owner"));
    EXPECT_TRUE(form.body.contains("name=\"file\"; filename=\"video.mp4\""));
    EXPECT_TRUE(form.body.contains("name=\"duration_seconds\"\r\n\r\n9.5\r\n"));
    EXPECT_TRUE(form.body.contains("name=\"frame_rate\"\r\n\r\n24.0\r\n"));
    EXPECT_FALSE(form.body.contains("name=\"assets\""));
    EXPECT_FALSE(form.body.contains("name=\"permission\""));
    EXPECT_FALSE(form.body.contains("name=\"source_kind\""));
    // No 0.03 comes first, as it does on the direct way, because this revision begins with the
    // form.
    EXPECT_EQ(progress, (QList<double> { 0.15, 1.0 }));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ShareRevisionTest, TheDirectRevisionSendsSidecarAndAssets)
{
    peer.route("POST", kRevisionStart, PeerReply::json(200, targetsWithSidecar()));
    ShareRevisionUpload r = revision();
    r.sidecarPath = file(QStringLiteral("project.json"), 10);
    // Blanks count as no permission, so the key must be missing from the start body.
    r.permission = QStringLiteral("  ");
    ombrix::waitFor(uploadShareRevision(client, r));
    const QJsonObject start = peer.requests("POST", kRevisionStart).first().jsonObject();
    EXPECT_FALSE(start.contains("permission"));
    EXPECT_FALSE(start.contains("source_kind"));
    EXPECT_EQ(start.value("sidecar_filename").toString(), QStringLiteral("project.json"));
    EXPECT_EQ(start.value("assets").toArray().size(), 1);
    // The start body names the asset, but the reply has no target for it, so it is not stored.
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 2); // video and sidecar
    EXPECT_EQ(peer.requestCount("POST", kRevisionComplete), 1);
    EXPECT_EQ(progress.first(), 0.03);
    EXPECT_EQ(progress.last(), 1.0);

    // A permission that is not blank goes as given; no assets give an empty array.
    peer.clearRequests();
    r.permission = QStringLiteral("comment");
    r.assetPaths.clear();
    ombrix::waitFor(uploadShareRevision(client, r));
    const QJsonObject second = peer.requests("POST", kRevisionStart).first().jsonObject();
    EXPECT_EQ(second.value("permission").toString(), QStringLiteral("comment"));
    // An empty list is still written as an array here, whereas the start body of a view-only
    // hosted share has no `assets` key.
    EXPECT_EQ(second.value("assets"), QJsonValue(QJsonArray()));
}

TEST_F(ShareRevisionTest, NotAllowedGivesTheOwnerFormWithSidecarAndAssets)
{
    // With a sidecar the direct way is tried first, and its 405 leads to the owner form. This time
    // the form has the asset too, unlike the form of a revision without a sidecar.
    peer.route("POST", kRevisionStart, PeerReply::detail(405, QStringLiteral("no")));
    ShareRevisionUpload r = revision();
    r.sidecarPath = file(QStringLiteral("project.json"), 10);
    r.permission = QStringLiteral("edit");
    ombrix::waitFor(uploadShareRevision(client, std::move(r)));
    ASSERT_EQ(peer.requestCount("POST", kRevisionOwner), 1);
    const QByteArray body = peer.requests("POST", kRevisionOwner).first().body;
    EXPECT_TRUE(body.contains("name=\"sidecar\"; filename=\"project.json\"\r\nContent-Type: application/json"));
    EXPECT_TRUE(body.contains("name=\"assets\"; filename=\"logo.png\""));
    EXPECT_FALSE(body.contains("name=\"permission\""));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ShareRevisionTest, AReplyWithoutASidecarTargetEndsTheRevision)
{
    ShareRevisionUpload r = revision();
    // The peer's usual reply has no sidecar target. A hosted share goes on without storing its
    // sidecar in that case, but a revision has to end.
    r.sidecarPath = file(QStringLiteral("project.json"), 10);
    try {
        ombrix::waitFor(uploadShareRevision(client, std::move(r)));
        ADD_FAILURE() << "a revision without a sidecar target went through";
    } catch (const RemoteAPIError &error) {
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidResponse);
        EXPECT_EQ(error.userMessage(), QStringLiteral("Unexpected response from API."));
    }
    // The missing target is noticed before the first PUT, so the video is not stored either, and
    // the error does not lead to the owner form.
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 0);
    EXPECT_EQ(peer.requestCount("POST", kRevisionOwner), 0);
    EXPECT_TRUE(leftovers().isEmpty());
}
