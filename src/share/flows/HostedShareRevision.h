#pragma once

#include "render/ExportPresets.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

// A revision of an editable hosted share without a signed-in API client: the share is
// addressed by its token under the hosted API's base URL and no sign-in is sent. The
// base URL comes from the take's record, which an imported project can fill, so a
// revision goes only to the origin of the build's hosted API (https, or plain http to a
// loopback host); any other fails before a request with "Share updates can only go to
// the Ombrix hosted service.".
//
// GUI thread (the network access manager's). Errors: ExportError shareFailed with the
// sentences below or the service's reply text, the HTTP helper's TransportError, the
// transports' errors, json::DecodeError for a reply that does not decode; a stop ends
// with ExportError(cancelled). No request body outlives a call.
namespace ombrix::share {

struct HostedRevision {
    QUrl apiBaseURL;
    QString shareToken;
    QString title;
    QString videoPath;
    std::optional<QString> sidecarPath; // the direct form needs one
    QStringList assetPaths; // already without the assets the share holds
    exporting::ExportKind kind = exporting::ExportKind::web1080;
    exporting::ExportProfile profile;
    double duration = 0;
    // 0...1 of the revision: 0.05 once the targets are in, 0.05 + 0.8 x files done / files,
    // 1.0; the multipart form 0.4, then 1.0.
    std::function<void(double)> progress;
};

// Whether `url` is on the origin of the build's hosted API and may carry a revision.
bool isHostedAPIOrigin(const QUrl &url);

// The content type a hosted revision stores a file under, by its extension in any case:
// mp4, mov, m4v, webm, json, m4a, mp3, wav, png, jpg/jpeg, svg; else
// "application/octet-stream".
QString hostedUploadContentType(const QString &path);

// POST shares/<token>/revision/direct-upload with the files' names, types and sizes, the
// files to their signed targets (the i-th asset to the i-th asset target, extras on either
// side dropped), then .../direct-upload/<upload_id>/complete with {}. Only when the start is
// answered 404 or 405: POST shares/<token>/revision as one multipart form. No sidecar:
// "Editable share revisions require a Ombrix sidecar." before any request. Returns the
// share's page.
QCoro::Task<QUrl> uploadHostedShareRevision(
    QNetworkAccessManager &network, HostedRevision revision, std::stop_token stop = {});

// The file names of the edit assets an editable share already holds (GET shares/<token>):
// the last path components of the keys of "asset_urls" when "permission" is "edit" in any
// case; empty for any failure, another permission or a foreign base URL. Never throws but
// for a stop.
QCoro::Task<QSet<QString>> fetchReusableShareAssetNames(
    QNetworkAccessManager &network, QUrl apiBaseURL, QString shareToken, std::stop_token stop = {});

} // namespace ombrix::share
