/*
 * Converts the service's answer to a direct-upload request between JSON and its records, in both
 * directions. The response codec builds on those of the signed target and the asset result, which
 * the reader and the writer apply to nested values. A video target and an upload id are demanded
 * of every answer, while the sidecar, the thumbnail and the asset lists may be absent.
 */
#include "share/transport/HostedDirectUpload.h"

namespace ombrix::json {

using share::HostedDirectUploadAssetResult;
using share::HostedDirectUploadResponse;
using share::HostedSignedUploadTarget;

namespace {

// An optional list: absent or null is empty, anything else must be an array.
template <typename T> QList<T> optionalList(const ObjectReader &reader, const QString &key)
{
    // An absent list and an empty one look the same afterwards, so users of the record need only
    // test for emptiness.
    return reader.optional<QList<T>>(key).value_or(QList<T> {});
}

} // namespace

HostedSignedUploadTarget JsonCodec<HostedSignedUploadTarget>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The values are given by position and must follow the order in which the record declares its
    // members. All five are strings, so a swap would compile unnoticed.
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

HostedDirectUploadAssetResult JsonCodec<HostedDirectUploadAssetResult>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Positional as well. A result without "upload" is kept with no target, and assetItems later
    // skips that asset.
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
    HostedDirectUploadResponse response;
    response.video = reader.required<HostedSignedUploadTarget>(QStringLiteral("video"));
    response.sidecar = reader.optional<HostedSignedUploadTarget>(QStringLiteral("sidecar"));
    response.thumbnail = reader.optional<HostedSignedUploadTarget>(QStringLiteral("thumbnail"));
    // The assets can be described in two ways, here as bare targets and in "asset_results" by file
    // name. When results are present, assetItems goes by them and ignores this list.
    response.assets = optionalList<HostedSignedUploadTarget>(reader, QStringLiteral("assets"));
    // Required because the path of the completion call is built from it.
    response.uploadId = reader.required<QString>(QStringLiteral("upload_id"));
    response.assetResults = optionalList<HostedDirectUploadAssetResult>(reader, QStringLiteral("asset_results"));
    return response;
}

// Both asset lists are written even when empty; decoding treats an empty list and an absent one
// alike.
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

} // namespace ombrix::json
