#include "share/transport/HostedShareUpload.h"

#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "share/transport/ShareTemporaryFiles.h"

#include "HostedAPIPeer.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::share;
using ombrix::api::RemoteAPIClient;
using ombrix::api::RemoteAPIError;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

const QString kStart = QStringLiteral("/videos/hosted-share/direct-upload");
const QString kComplete = QStringLiteral("/videos/hosted-share/direct-upload/*/complete");
const QString kMultipart = QStringLiteral("/videos/hosted-share");

class HostedShareUploadTest : public ::testing::Test {
protected:
    QString file(const QString &name, qint64 size = 2048)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'v'));
        return path;
    }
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
    QStringList leftovers() const
    {
        return QDir(shareTemporaryFolder())
            .entryList({ QStringLiteral("ombrix-multipart-*"), QStringLiteral("ombrix-share-poster-*") }, QDir::Files);
    }
    // The error `upload` ends with.
    RemoteAPIError failure(HostedShareUpload upload)
    {
        try {
            ombrix::waitFor(uploadHostedShare(client, std::move(upload)));
        } catch (const RemoteAPIError &error) {
            return error;
        }
        ADD_FAILURE() << "the share did not end with a RemoteAPIError";
        return RemoteAPIError::invalidURL();
    }

    test::TempHome home;
    QTemporaryDir files;
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    QList<double> progress;
};

} // namespace

TEST(HostedShareNumbers, MultipartNumbersKeepAFraction)
{
    EXPECT_EQ(multipartNumber(12), QStringLiteral("12.0"));
    EXPECT_EQ(multipartNumber(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(multipartNumber(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(multipartNumber(29.97), QStringLiteral("29.97"));
}

TEST_F(HostedShareUploadTest, TheDirectUploadStoresEachFileAndCompletes)
{
    const HostedShareResponse response = ombrix::waitFor(uploadHostedShare(client, share()));
    EXPECT_EQ(response.url, QStringLiteral("https://share.example/s/tok-1"));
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
        for (int status : { 404, 405 }) {
            SCOPED_TRACE(std::string(place.where) + " " + std::to_string(status));
            HostedAPIPeer fresh;
            RemoteAPIClient api { fresh.baseURL(), &network,
                [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
            fresh.route(place.method, place.pattern, PeerReply::detail(status, QStringLiteral("no")));
            progress.clear();
            HostedShareUpload upload = share(QStringLiteral("EDIT"));
            upload.sidecarPath = file(QStringLiteral("project.json"), 10);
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
            EXPECT_EQ(progress.mid(progress.size() - 2), (QList<double> { 0.15, 1.0 }));
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(HostedShareUploadTest, OtherFailuresEndTheShare)
{
    peer.route("POST", kStart, PeerReply::detail(500, QStringLiteral("broken")));
    RemoteAPIError error = failure(share());
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(peer.requestCount("POST", kMultipart), 0);

    // An asset result naming a file that is not among the assets: nothing is uploaded.
    QJsonObject targets = peer.sampleDirectUpload();
    targets.insert("asset_results",
        QJsonArray {
            QJsonObject { { "filename", "other.png" }, { "sha256", "00" }, { "upload", targets.value("video") } } });
    peer.route("POST", kStart, PeerReply::json(200, targets));
    HostedShareUpload editable = share(QStringLiteral("edit"));
    editable.assetPaths = { file(QStringLiteral("logo.png"), 10) };
    error = failure(std::move(editable));
    EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidResponse);
    EXPECT_EQ(peer.requestCount("PUT", QStringLiteral("/storage/**")), 0);
    const QJsonArray assets = peer.requests("POST", kStart).last().jsonObject().value("assets").toArray();
    ASSERT_EQ(assets.size(), 1);
    EXPECT_EQ(assets[0].toObject().value("sha256").toString().size(), 64);
    EXPECT_TRUE(leftovers().isEmpty());
}
