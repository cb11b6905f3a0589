#pragma once

#include "foundation/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The records of hosted shares as they travel between the desktop client and the
// service: the signed targets of a direct upload, the share a call made or revised, and
// the share media document that imports read. The client decodes them strictly (a
// missing, null or wrong-typed required key fails the whole reply; unknown keys are
// ignored) and the service encodes them with the same coding; absent optional values
// are left out, never written as null.
namespace ombrix::records {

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

// A share as the hosted service reports it after a new share or a revision.
struct HostedShareResponse {
    QString videoId; // "video_id"
    QString shareId; // "share_id"
    QString token; // "token": addresses the share in later calls
    QString url; // "url": the share link shown to the user
    QString videoUrl; // "video_url"
    QString videoPath; // "video_path"
    std::optional<QString> sidecarUrl; // "sidecar_url"
    std::optional<QString> sidecarPath; // "sidecar_path"
    std::optional<QMap<QString, QString>> assetUrls; // "asset_urls": file name -> address
    std::optional<QString> permission; // "permission"

    friend bool operator==(const HostedShareResponse &, const HostedShareResponse &) = default;
};

// The description of one share's media (GET <api>/shares/<token>), which needs no
// sign-in.
struct HostedShareMediaResponse {
    // The document's keys, in their order; each raw value is the key's text.
    enum class CodingKeys { token, permission, title, videoID, videoURL, sidecarURL, assetURLs, posterURL };
    static QString stringValue(CodingKeys key);
    // An exact, case-sensitive match of a key's text; anything else is no key.
    static std::optional<CodingKeys> codingKey(const QString &text);

    std::optional<QString> token;
    std::optional<QString> permission;
    std::optional<QString> title;
    std::optional<QString> videoID;
    QString videoURL;
    std::optional<QString> sidecarURL;
    std::optional<QMap<QString, QString>> assetURLs;
    std::optional<QString> posterURL; // "poster_url": a frame of the video, JPEG

    // Decodes the document whole or throws json::DecodeError: "video_url" must be a
    // string; the others are absent, null, or of their type ("asset_urls" an object
    // of strings), any other value failing the whole document. Texts arrive unchanged
    // (an empty string is a value); keys that are not the document's are ignored.
    static HostedShareMediaResponse decode(const QByteArray &body);
    static HostedShareMediaResponse decode(const QJsonValue &document);
    QJsonObject toJson() const;

    bool operator==(const HostedShareMediaResponse &) const = default;
};

} // namespace ombrix::records

namespace ombrix::json {
template <> struct JsonCodec<records::HostedSignedUploadTarget> {
    static records::HostedSignedUploadTarget decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const records::HostedSignedUploadTarget &target);
};
template <> struct JsonCodec<records::HostedDirectUploadAssetResult> {
    static records::HostedDirectUploadAssetResult decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const records::HostedDirectUploadAssetResult &result);
};
template <> struct JsonCodec<records::HostedDirectUploadResponse> {
    static records::HostedDirectUploadResponse decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const records::HostedDirectUploadResponse &response);
};
template <> struct JsonCodec<records::HostedShareResponse> {
    static records::HostedShareResponse decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const records::HostedShareResponse &response);
};
template <> struct JsonCodec<records::HostedShareMediaResponse> {
    static records::HostedShareMediaResponse decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const records::HostedShareMediaResponse &document) { return document.toJson(); }
};
} // namespace ombrix::json
