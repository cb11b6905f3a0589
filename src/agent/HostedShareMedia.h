#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// The hosted API's description of one share's media (GET <api>/shares/<token>), read
// strictly, and what the hosted-share import resolves from it. The document comes
// from outside: it is only read, never written.
namespace ombrix::agent {

struct HostedShareMediaResponse {
    // The document's keys, in their order; each raw value is the key's text.
    enum class CodingKeys { token, permission, title, videoID, videoURL, sidecarURL, assetURLs };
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

    // Decodes the document whole or throws json::DecodeError: "video_url" must be a
    // string; the other six are absent, null, or of their type ("asset_urls" an object
    // of strings), any other value failing the whole document. Texts arrive unchanged
    // (an empty string is a value); keys that are not the seven are ignored.
    static HostedShareMediaResponse decode(const QByteArray &body);
    static HostedShareMediaResponse decode(const QJsonValue &document);

    bool operator==(const HostedShareMediaResponse &) const = default;
};

// The media of a share as the import works with them.
struct HostedShareMedia {
    std::optional<QString> token;
    std::optional<QString> permission;
    std::optional<QString> title;
    std::optional<QString> videoID;
    QUrl video;
    std::optional<QUrl> sidecar;
    // The share's other files by the name they are saved under in the take's folder
    // (the last component of the document's key), each with its download address.
    QMap<QString, QUrl> assetURLs;

    // The token falls back to `lookedUpToken`; none when the video's address does not
    // parse. An asset whose address does not parse is left out, and so is one whose name
    // could leave the take's folder or overwrite another file: an empty name, "." or
    // "..", a name holding "/", "\" or NUL, or one of more than 255 bytes (each logged).
    // Of two assets with the same name the first in key order stays (logged).
    static std::optional<HostedShareMedia> resolve(
        const HostedShareMediaResponse &response, const QString &lookedUpToken);

    bool operator==(const HostedShareMedia &) const = default;
};

// Whether `name` is a plain file name in one folder: not empty, not "." or "..", no
// "/", "\" or NUL, at most 255 bytes in UTF-8.
bool isSafeAssetFileName(const QString &name);

} // namespace ombrix::agent
