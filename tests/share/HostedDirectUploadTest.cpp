/*
 * Checks how the reply that opens a direct upload is turned from JSON into a
 * `HostedDirectUploadResponse` and back. `target` builds one upload target, `decode` runs the
 * reader, and the test takes one full reply and derives its variants from it. Optional parts may
 * be null or absent, while a bad required value must throw.
 */
#include "share/transport/HostedDirectUpload.h"

#include "foundation/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::share;

namespace {

QJsonObject target(const char *name)
{
    return QJsonObject { { "name", name }, { "path", QStringLiteral("u/%1").arg(QLatin1String(name)) },
        { "signed_url", "https://storage.example/upload?token=abc" }, { "token", "tok" },
        { "content_type", "video/mp4" } };
}

HostedDirectUploadResponse decode(const QJsonObject &object)
{
    return json::decode<HostedDirectUploadResponse>(object);
}

} // namespace

TEST(HostedDirectUploadTest, DecodesTheReplyStrictly)
{
    // Holds each lenient case at once: a null thumbnail, an asset result without a target, and an
    // unknown key that must be ignored.
    QJsonObject full { { "upload_id", "up-1" }, { "video", target("video") }, { "sidecar", target("sidecar") },
        { "thumbnail", QJsonValue::Null }, { "assets", QJsonArray { target("a1") } },
        { "asset_results",
            QJsonArray { QJsonObject { { "filename", "a1.png" }, { "sha256", "ff" }, { "upload", target("a1") } },
                QJsonObject { { "filename", "a2.png" }, { "sha256", "ee" }, { "upload", QJsonValue::Null } } } },
        { "unknown", 42 } };
    const HostedDirectUploadResponse response = decode(full);
    EXPECT_EQ(response.uploadId, QStringLiteral("up-1"));
    EXPECT_EQ(response.video.signedUrl, QStringLiteral("https://storage.example/upload?token=abc"));
    EXPECT_EQ(response.video.contentType, QStringLiteral("video/mp4"));
    ASSERT_TRUE(response.sidecar);
    EXPECT_EQ(response.sidecar->path, QStringLiteral("u/sidecar"));
    EXPECT_FALSE(response.thumbnail) << "null reads as absent";
    ASSERT_EQ(response.assetResults.size(), 2);
    EXPECT_TRUE(response.assetResults[0].upload);
    EXPECT_FALSE(response.assetResults[1].upload);
    // Compares the decoded values, not the JSON, so the unknown key and the null thumbnail may
    // vanish in writing.
    EXPECT_EQ(decode(json::encodeValue(response).toObject()), response) << "encoding reads back the same";

    // Absent or null lists are empty, and both are always written.
    const HostedDirectUploadResponse minimal
        = decode({ { "upload_id", "up-2" }, { "video", target("video") }, { "assets", QJsonValue::Null } });
    EXPECT_TRUE(minimal.assets.isEmpty());
    EXPECT_TRUE(minimal.assetResults.isEmpty());
    const QJsonObject written = json::encodeValue(minimal).toObject();
    // The lists are written as empty arrays, while an absent sidecar leaves no key at all.
    EXPECT_TRUE(written.value(QStringLiteral("assets")).isArray());
    EXPECT_TRUE(written.value(QStringLiteral("asset_results")).isArray());
    EXPECT_FALSE(written.contains(QStringLiteral("sidecar")));

    // A missing, null or wrong-typed required value fails the whole reply.
    const auto without = [&](const QString &key) {
        // Copies the full reply first, so each bad variant differs from a good one in a single
        // place.
        QJsonObject object = full;
        object.remove(key);
        return object;
    };
    QJsonObject tokenAsNumber = full;
    QJsonObject video = target("video");
    // The fault sits one level down: a wrong type inside a target must fail the whole reply, not
    // just that target.
    video.insert(QStringLiteral("token"), 7);
    tokenAsNumber.insert(QStringLiteral("video"), video);
    QJsonObject nullVideo = full;
    nullVideo.insert(QStringLiteral("video"), QJsonValue::Null);
    QJsonObject assetsAsObject = full;
    // Null passes for an empty list, but another type does not.
    assetsAsObject.insert(QStringLiteral("assets"), QJsonObject {});
    for (const QJsonObject &bad : { without(QStringLiteral("upload_id")), without(QStringLiteral("video")),
             tokenAsNumber, nullVideo, assetsAsObject }) {
        EXPECT_THROW(decode(bad), json::DecodeError) << QJsonDocument(bad).toJson(QJsonDocument::Compact).constData();
    }
}
