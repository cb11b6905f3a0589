// The hosted API's share media document: read strictly, and resolved into names that
// stay inside the take's folder.
#include "agent/HostedShareMedia.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace ombrix;
using agent::HostedShareMedia;
using agent::HostedShareMediaResponse;
using Kind = json::DecodeError::Kind;

namespace {

// Gives the kind of the decoding error, or nothing when the body decodes, so a body that is
// wrongly accepted shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
std::optional<Kind> failure(const QByteArray &body)
{
    try {
        HostedShareMediaResponse::decode(body);
        return std::nullopt;
    } catch (const json::DecodeError &error) {
        return error.kind();
    }
}

} // namespace

TEST(HostedShareMedia, TheDocumentDecodesWholeOrNotAtAll)
{
    // Only "video_url" is required; each other field stays empty when its key is missing.
    const HostedShareMediaResponse only
        = HostedShareMediaResponse::decode(QByteArrayLiteral(R"({"video_url":"https://cdn.example/v.mp4"})"));
    EXPECT_EQ(only.videoURL, QStringLiteral("https://cdn.example/v.mp4"));
    EXPECT_FALSE(only.token || only.permission || only.title || only.videoID || only.sidecarURL || only.assetURLs);

    // The unknown key "extra" is ignored, whatever the type of its value.
    const HostedShareMediaResponse full = HostedShareMediaResponse::decode(QByteArrayLiteral(
        R"({"token":"","permission":"view","title":" Demo ","video_id":"v1","video_url":"https://a/v.mp4",
            "sidecar_url":"https://a/s.json","asset_urls":{"webcam.mp4":"https://a/w.mp4"},"extra":[1,2]})"));
    EXPECT_EQ(full.token, QString()) << "an empty string is a value";
    EXPECT_EQ(full.title, QStringLiteral(" Demo ")) << "nothing trimmed";
    EXPECT_EQ(full.videoID, QStringLiteral("v1"));
    ASSERT_TRUE(full.assetURLs);
    EXPECT_EQ(full.assetURLs->value(QStringLiteral("webcam.mp4")), QStringLiteral("https://a/w.mp4"));

    // An empty object is a value, so the map exists with no entries. A null counts as a missing
    // key, as the check after it shows.
    const auto emptyAssets
        = HostedShareMediaResponse::decode(QByteArrayLiteral(R"({"video_url":"x","asset_urls":{}})")).assetURLs;
    ASSERT_TRUE(emptyAssets);
    EXPECT_TRUE(emptyAssets->isEmpty());
    EXPECT_FALSE(
        HostedShareMediaResponse::decode(QByteArrayLiteral(R"({"video_url":"x","asset_urls":null,"token":null})"))
            .assetURLs);

    struct Case {
        const char *body;
        Kind kind;
    };
    // A required key that is missing and one that is null are different errors, and keys match by
    // case, so "Video_URL" counts as missing. A wrong type in an optional field still fails the
    // whole document: the 5 for "b.png" isn't dropped to save "a.png". The last body lacks its
    // closing brace and is no JSON at all.
    for (const Case &c : {
             Case { R"({"video_url":"x","video_id":123})", Kind::TypeMismatch },
             Case { R"({"Video_URL":"x"})", Kind::KeyNotFound },
             Case { R"({})", Kind::KeyNotFound },
             Case { R"({"video_url":null})", Kind::ValueNotFound },
             Case { R"({"video_url":7})", Kind::TypeMismatch },
             Case { R"({"video_url":"x","asset_urls":{"a.png":"https://a/a.png","b.png":5}})", Kind::TypeMismatch },
             Case { R"({"video_url":"x","asset_urls":["https://a/a.png"]})", Kind::TypeMismatch },
             Case { R"({"video_url":"x","title":false})", Kind::TypeMismatch },
             Case { R"(["video_url"])", Kind::TypeMismatch },
             Case { R"({"video_url":"x")", Kind::DataCorrupted },
         })
        EXPECT_EQ(failure(c.body), c.kind) << c.body;

    // The keys by their exact texts.
    EXPECT_EQ(
        HostedShareMediaResponse::codingKey(QStringLiteral("video_id")), HostedShareMediaResponse::CodingKeys::videoID);
    // The names of the members are not the keys of the document: "videoID" is the member and
    // "video_id" the key.
    EXPECT_FALSE(HostedShareMediaResponse::codingKey(QStringLiteral("videoID")));
    EXPECT_FALSE(HostedShareMediaResponse::codingKey(QStringLiteral("Token")));
    EXPECT_EQ(HostedShareMediaResponse::stringValue(HostedShareMediaResponse::CodingKeys::assetURLs),
        QStringLiteral("asset_urls"));
}

TEST(HostedShareMedia, ResolvedAssetNamesStayPlainFileNamesInTheTakeFolder)
{
    HostedShareMediaResponse response;
    response.videoURL = QStringLiteral("https://cdn.example/v.mp4");
    response.sidecarURL = QStringLiteral("not a url with spaces://");
    // The last path component becomes the name, so "../x" gives "x", while "a/.." gives ".." and
    // is dropped. The empty name, ".", "dir/", the backslash, the NUL and the 256-character name
    // are dropped too. "webcam.mp4" has a fine name but goes because its address is empty.
    response.assetURLs = QMap<QString, QString> {
        { QStringLiteral("../x"), QStringLiteral("https://a/x") },
        { QStringLiteral("a/.."), QStringLiteral("https://a/up") },
        { QStringLiteral("."), QStringLiteral("https://a/dot") },
        { QString(), QStringLiteral("https://a/empty") },
        { QStringLiteral("dir/"), QStringLiteral("https://a/dir") },
        { QStringLiteral("back\\slash.png"), QStringLiteral("https://a/b") },
        { QStringLiteral("nul") + QChar(u'\0') + QStringLiteral(".png"), QStringLiteral("https://a/n") },
        { QString(256, QLatin1Char('l')), QStringLiteral("https://a/long") },
        { QStringLiteral("one/screen.mp4"), QStringLiteral("https://a/1") },
        { QStringLiteral("two/screen.mp4"), QStringLiteral("https://a/2") },
        { QStringLiteral("webcam.mp4"), QStringLiteral("") },
        { QStringLiteral("logo.png"), QStringLiteral("https://a/logo.png") },
    };
    // The second argument is the token looked up beforehand, used only when the document brings
    // none of its own.
    const std::optional<HostedShareMedia> media = HostedShareMedia::resolve(response, QStringLiteral("tok"));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->token, QStringLiteral("tok")) << "the looked-up token when the document has none";
    EXPECT_FALSE(media->sidecar) << "an address that does not parse";
    // QMap sorts its keys, so the order is fixed. "one/screen.mp4" sorts before "two/screen.mp4",
    // which is why the address ending in 1 is the one kept below.
    EXPECT_EQ(media->assetURLs.keys(),
        (QStringList { QStringLiteral("logo.png"), QStringLiteral("screen.mp4"), QStringLiteral("x") }));
    EXPECT_EQ(media->assetURLs.value(QStringLiteral("screen.mp4")), QUrl(QStringLiteral("https://a/1")))
        << "of two equal names the first in key order stays";
    // The names given out by resolve() have to pass the same check that callers can apply
    // themselves.
    for (const QString &name : media->assetURLs.keys())
        EXPECT_TRUE(agent::isSafeAssetFileName(name)) << name.toStdString();

    response.token = QStringLiteral("own");
    EXPECT_EQ(HostedShareMedia::resolve(response, QStringLiteral("tok"))->token, QStringLiteral("own"));
    // The video is the one address that can't be missing: a bad sidecar above was merely left out,
    // but here the whole result is empty.
    response.videoURL = QString();
    EXPECT_FALSE(HostedShareMedia::resolve(response, QStringLiteral("tok"))) << "no video, no media";
    // The limit is 255 bytes in UTF-8 and not 255 characters. The letter below takes two bytes, so
    // 128 of them make 256 and are refused.
    EXPECT_TRUE(agent::isSafeAssetFileName(QString(255, QLatin1Char('l'))));
    EXPECT_FALSE(agent::isSafeAssetFileName(QString(128, QChar(0x00E9)))) << "256 bytes in UTF-8";
}
