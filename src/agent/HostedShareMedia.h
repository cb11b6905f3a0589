#pragma once

#include "api/records/ShareRecords.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

// What the hosted-share import resolves from the hosted API's description of one
// share's media (GET <api>/shares/<token>, a record shared with the service).
namespace ombrix::agent {

using records::HostedShareMediaResponse;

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
