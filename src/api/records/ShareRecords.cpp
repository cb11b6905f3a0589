/*
 * Converts hosted share and direct upload records between JSON and typed structs. In the JsonCodec
 * specializations, a decoder wraps its value in an ObjectReader that carries the path for error
 * messages, and pulls each key as required or optional; the encoders pass the fields to an
 * ObjectWriter. Records nest through their own codecs: an upload response decodes its targets and
 * asset results that way. The media document differs, since its key names come from one table used
 * in both directions and its codec only forwards to its own decode and toJson. No state is kept
 * between calls.
 */
#include "api/records/ShareRecords.h"

#include <array>

namespace ombrix::records {

namespace {

using Key = HostedShareMediaResponse::CodingKeys;
using json::ObjectReader;
using json::ObjectWriter;

// stringValue and codingKey both scan this table, so a new enumerator needs a row here and a
// larger size. The 8 is part of the type: a ninth row without raising it does not compile.
constexpr std::array<std::pair<Key, const char *>, 8> kMediaKeys { {
    { Key::token, "token" },
    { Key::permission, "permission" },
    { Key::title, "title" },
    { Key::videoID, "video_id" },
    { Key::videoURL, "video_url" },
    { Key::sidecarURL, "sidecar_url" },
    { Key::assetURLs, "asset_urls" },
    { Key::posterURL, "poster_url" },
} };

// Shorthand that lets decode and toJson of the media document take their key texts from the same
// table, so the two cannot drift apart: Key::videoURL is "video_url" in both.
QString text(Key key)
{
    return HostedShareMediaResponse::stringValue(key);
}

// An optional list: absent or null is empty, anything else must be an array.
template <typename T> QList<T> optionalList(const ObjectReader &reader, const QString &key)
{
    // After value_or, an absent key and an empty array look the same to the caller.
    return reader.optional<QList<T>>(key).value_or(QList<T> {});
}

// An object of strings under `key`, or nothing when it is absent or null.
std::optional<QMap<QString, QString>> stringMap(const ObjectReader &reader, const QString &key)
{
    // Only an absent or null key gives nothing. An empty object passes on and gives a set but
    // empty map, which toJson writes back as {}.
    if (!reader.hasValue(key))
        return std::nullopt;
    const QJsonValue value = reader.object().value(key);
    const QString path = reader.pathOf(key);
    if (!value.isObject())
        throw json::DecodeError::typeMismatch(path, QStringLiteral("Dictionary<String, String>"));
    QMap<QString, QString> map;
    // Held in a variable because toObject returns a new object on each call, and the loop needs
    // both iterators from the same one.
    const QJsonObject members = value.toObject();
    // Each entry is decoded under its own joined path, so an entry that is not a string fails the
    // whole map with an error that names that entry, not just the surrounding key.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        map.insert(it.key(), json::JsonCodec<QString>::decode(it.value(), json::joinPath(path, it.key())));
    return map;
}

// The encoding counterpart of stringMap, also used for HostedShareResponse. An empty map gives an
// empty object; leaving the key out is up to the caller.
QJsonObject mapObject(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

QString HostedShareMediaResponse::stringValue(CodingKeys key)
{
    for (const auto &[candidate, name] : kMediaKeys)
        if (candidate == key)
            return QString::fromLatin1(name);
    // Reached only for a value with no row in the table; the caller then gets a null string.
    return {};
}

std::optional<HostedShareMediaResponse::CodingKeys> HostedShareMediaResponse::codingKey(const QString &value)
{
    for (const auto &[key, name] : kMediaKeys)
        if (value == QLatin1String(name))
            return key;
    // The enumerator's own spelling does not match either: "videoURL" ends here, while "video_url"
    // is found.
    return std::nullopt;
}

// Only parses; the rules for the keys are all in the QJsonValue overload.
HostedShareMediaResponse HostedShareMediaResponse::decode(const QByteArray &body)
{
    return decode(json::parse(body));
}

// Reads the keys one after another, so the first bad one decides the error: a title of the wrong
// type is reported even if "video_url" is missing too.
HostedShareMediaResponse HostedShareMediaResponse::decode(const QJsonValue &document)
{
    const ObjectReader reader(document);
    HostedShareMediaResponse response;
    response.token = reader.optional<QString>(text(Key::token));
    response.permission = reader.optional<QString>(text(Key::permission));
    response.title = reader.optional<QString>(text(Key::title));
    response.videoID = reader.optional<QString>(text(Key::videoID));
    response.videoURL = reader.required<QString>(text(Key::videoURL));
    response.sidecarURL = reader.optional<QString>(text(Key::sidecarURL));
    response.assetURLs = stringMap(reader, text(Key::assetURLs));
    response.posterURL = reader.optional<QString>(text(Key::posterURL));
    return response;
}

// A null that was decoded does not come back: {"title": null, "video_url": "u"} is written as
// {"video_url": "u"}.
QJsonObject HostedShareMediaResponse::toJson() const
{
    ObjectWriter writer;
    writer.setOptional(text(Key::token), token)
        .setOptional(text(Key::permission), permission)
        .setOptional(text(Key::title), title)
        .setOptional(text(Key::videoID), videoID)
        .set(text(Key::videoURL), videoURL)
        .setOptional(text(Key::sidecarURL), sidecarURL)
        .setOptional(text(Key::posterURL), posterURL);
    // The test is for a set map, not a filled one. Writing this key last has no effect on the
    // result, because QJsonObject keeps its keys sorted.
    if (assetURLs)
        writer.setRaw(text(Key::assetURLs), mapObject(*assetURLs));
    return writer.object();
}

} // namespace ombrix::records

namespace ombrix::json {

using records::HostedDirectUploadAssetResult;
using records::HostedDirectUploadResponse;
using records::HostedShareMediaResponse;
using records::HostedShareResponse;
using records::HostedSignedUploadTarget;

HostedSignedUploadTarget JsonCodec<HostedSignedUploadTarget>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The values fill the struct by position, so their order must follow its fields: signed_url
    // comes before token here. All five are strings, so a swap would still compile. Braces also
    // evaluate left to right, which makes the first missing key in this order the one reported.
    return HostedSignedUploadTarget {
        reader.required<QString>(QStringLiteral("name")),
        reader.required<QString>(QStringLiteral("path")),
        reader.required<QString>(QStringLiteral("signed_url")),
        reader.required<QString>(QStringLiteral("token")),
        reader.required<QString>(QStringLiteral("content_type")),
    };
}

QJsonValue JsonCodec<HostedSignedUploadTarget>::encode(const HostedSignedUploadTarget &target)
{
    return ObjectWriter()
        .set(QStringLiteral("name"), target.name)
        .set(QStringLiteral("path"), target.path)
        .set(QStringLiteral("token"), target.token)
        .set(QStringLiteral("signed_url"), target.signedUrl)
        .set(QStringLiteral("content_type"), target.contentType);
}

// The target is decoded by its own codec, so an "upload" that is present but lacks, say,
// "signed_url" fails the whole result; it is not read as nothing to send.
HostedDirectUploadAssetResult JsonCodec<HostedDirectUploadAssetResult>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    return HostedDirectUploadAssetResult {
        reader.required<QString>(QStringLiteral("filename")),
        reader.required<QString>(QStringLiteral("sha256")),
        reader.optional<HostedSignedUploadTarget>(QStringLiteral("upload")),
    };
}

QJsonValue JsonCodec<HostedDirectUploadAssetResult>::encode(const HostedDirectUploadAssetResult &result)
{
    return ObjectWriter()
        .set(QStringLiteral("filename"), result.filename)
        .set(QStringLiteral("sha256"), result.sha256)
        .setOptional(QStringLiteral("upload"), result.upload);
}

HostedDirectUploadResponse JsonCodec<HostedDirectUploadResponse>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Filled by name, since the reading order differs from the field order. "video" is read before
    // "upload_id", so a reply with neither is reported for "video".
    HostedDirectUploadResponse response;
    response.video = reader.required<HostedSignedUploadTarget>(QStringLiteral("video"));
    response.sidecar = reader.optional<HostedSignedUploadTarget>(QStringLiteral("sidecar"));
    response.thumbnail = reader.optional<HostedSignedUploadTarget>(QStringLiteral("thumbnail"));
    // T appears only in the return type, so it has to be named. The helper sits in an unnamed
    // namespace inside records, which is why records:: reaches it from here.
    response.assets = records::optionalList<HostedSignedUploadTarget>(reader, QStringLiteral("assets"));
    response.uploadId = reader.required<QString>(QStringLiteral("upload_id"));
    response.assetResults
        = records::optionalList<HostedDirectUploadAssetResult>(reader, QStringLiteral("asset_results"));
    return response;
}

// A reply read with "assets" null is written back with "assets": [], while an unset sidecar or
// thumbnail leaves its key out.
QJsonValue JsonCodec<HostedDirectUploadResponse>::encode(const HostedDirectUploadResponse &response)
{
    return ObjectWriter()
        .set(QStringLiteral("video"), response.video)
        .setOptional(QStringLiteral("sidecar"), response.sidecar)
        .setOptional(QStringLiteral("thumbnail"), response.thumbnail)
        .set(QStringLiteral("assets"), response.assets)
        .set(QStringLiteral("upload_id"), response.uploadId)
        .set(QStringLiteral("asset_results"), response.assetResults);
}

HostedShareResponse JsonCodec<HostedShareResponse>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    HostedShareResponse response;
    // Read in the order whose first missing key the error names.
    response.token = reader.required<QString>(QStringLiteral("token"));
    response.url = reader.required<QString>(QStringLiteral("url"));
    response.permission = reader.optional<QString>(QStringLiteral("permission"));
    response.videoId = reader.required<QString>(QStringLiteral("video_id"));
    response.shareId = reader.required<QString>(QStringLiteral("share_id"));
    response.videoUrl = reader.required<QString>(QStringLiteral("video_url"));
    response.videoPath = reader.required<QString>(QStringLiteral("video_path"));
    response.sidecarUrl = reader.optional<QString>(QStringLiteral("sidecar_url"));
    response.sidecarPath = reader.optional<QString>(QStringLiteral("sidecar_path"));
    if (reader.hasValue(QStringLiteral("asset_urls"))) {
        // A nested reader with the extended path, so that errors inside the object name the place
        // under "asset_urls".
        const ObjectReader urls(
            reader.object().value(QStringLiteral("asset_urls")), reader.pathOf(QStringLiteral("asset_urls")));
        QMap<QString, QString> map;
        // Each name the object holds is read as required: {"a.png": "u"} gives one entry, while
        // {"a.png": null} fails the whole reply.
        for (auto it = urls.object().constBegin(); it != urls.object().constEnd(); ++it)
            map.insert(it.key(), urls.required<QString>(it.key()));
        // Set even when the object had no members, which keeps an empty "asset_urls" apart from an
        // absent one.
        response.assetUrls = map;
    }
    return response;
}

QJsonValue JsonCodec<HostedShareResponse>::encode(const HostedShareResponse &response)
{
    ObjectWriter writer;
    writer.set(QStringLiteral("token"), response.token)
        .set(QStringLiteral("url"), response.url)
        .setOptional(QStringLiteral("permission"), response.permission)
        .set(QStringLiteral("video_id"), response.videoId)
        .set(QStringLiteral("share_id"), response.shareId)
        .set(QStringLiteral("video_url"), response.videoUrl)
        .set(QStringLiteral("video_path"), response.videoPath)
        .setOptional(QStringLiteral("sidecar_url"), response.sidecarUrl)
        .setOptional(QStringLiteral("sidecar_path"), response.sidecarPath);
    if (response.assetUrls)
        writer.setRaw(QStringLiteral("asset_urls"), records::mapObject(*response.assetUrls));
    return writer.object();
}

// The path is dropped, so errors give positions relative to the media document itself.
HostedShareMediaResponse JsonCodec<HostedShareMediaResponse>::decode(const QJsonValue &value, const QString &)
{
    return HostedShareMediaResponse::decode(value);
}

} // namespace ombrix::json
