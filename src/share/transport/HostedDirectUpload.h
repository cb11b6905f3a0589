#pragma once

#include "foundation/Json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The hosted API's answer to a direct-upload request: one signed storage target per
// file the client is to send straight to storage, and the pairing of a local file with
// its target. Plain values with strict JSON coding: a missing, null or wrong-typed
// required key fails the whole reply (json::DecodeError, which the API client reports
// as its decoding error); unknown keys are ignored.
namespace ombrix::share {

// One signed storage target: {"name", "path", "token", "signed_url", "content_type"},
// all required strings.
struct HostedSignedUploadTarget {
    QString name; // as the server gives it; the upload does not use it
    QString path; // the object path inside the storage bucket
    QString signedUrl; // the signed upload URL as text
    QString token; // sent as "x-signature" when a resumable upload is created
    QString contentType; // the content type the file is stored under

    friend bool operator==(const HostedSignedUploadTarget &, const HostedSignedUploadTarget &) = default;
};

// The server's answer for one asset: {"filename", "sha256"} and an optional "upload"
// target (absent or null: nothing to send).
struct HostedDirectUploadAssetResult {
    QString filename;
    QString sha256;
    std::optional<HostedSignedUploadTarget> upload;

    friend bool operator==(const HostedDirectUploadAssetResult &, const HostedDirectUploadAssetResult &) = default;
};

// {"upload_id", "video"} required; "sidecar" and "thumbnail" optional; "assets" and
// "asset_results" absent or null decode as empty and are always encoded.
struct HostedDirectUploadResponse {
    QString uploadId;
    HostedSignedUploadTarget video;
    std::optional<HostedSignedUploadTarget> sidecar;
    std::optional<HostedSignedUploadTarget> thumbnail;
    QList<HostedSignedUploadTarget> assets;
    QList<HostedDirectUploadAssetResult> assetResults;

    friend bool operator==(const HostedDirectUploadResponse &, const HostedDirectUploadResponse &) = default;
};

// One local file and where to send it (not coded to JSON).
struct HostedSignedUploadItem {
    QUrl fileURL;
    HostedSignedUploadTarget target;

    friend bool operator==(const HostedSignedUploadItem &, const HostedSignedUploadItem &) = default;
};

} // namespace ombrix::share

namespace ombrix::json {
template <> struct JsonCodec<share::HostedSignedUploadTarget> {
    static share::HostedSignedUploadTarget decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const share::HostedSignedUploadTarget &target);
};
template <> struct JsonCodec<share::HostedDirectUploadAssetResult> {
    static share::HostedDirectUploadAssetResult decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const share::HostedDirectUploadAssetResult &result);
};
template <> struct JsonCodec<share::HostedDirectUploadResponse> {
    static share::HostedDirectUploadResponse decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const share::HostedDirectUploadResponse &response);
};
} // namespace ombrix::json
