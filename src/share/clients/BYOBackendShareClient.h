#pragma once

#include "api/HttpTransfer.h"
#include "api/ShareBackendConfig.h"
#include "share/clients/ShareClientSupport.h"
#include "share/clients/ShareRecord.h"

#include <QCoroTask>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace ombrix::render {
struct SceneRenderSnapshot;
}

// The share client of the user's own HTTP backend. Four endpoints under one base URL,
// each optionally behind one bearer token:
//   GET  health        reachability (any 2xx)
//   GET  capabilities  feature flags and the upload limit
//   POST uploads?folder_id=..&filename=..   one file of a share, the raw bytes streamed
//   POST shares        the share's JSON record; the reply may name the share page
// Every request goes once (no retries); a reply outside 2xx is shareFailed "status " +
// code + ": " + its text. The settings are captured when the client is made. Runs on the
// thread that owns the network access manager; the client must outlive its calls.
//
// Errors: ExportError shareNotConfigured (no base URL or no address), shareFailed, the
// decoder's json::DecodeError for an unreadable 2xx reply, ShareFileError for an
// unreadable file, the HTTP helper's TransportError; a stop ends with
// ExportError(cancelled). A token is only sent over https or to a loopback host.
namespace ombrix::share {

struct BYOBackendCapabilities {
    bool supportsUploads = false;
    bool supportsShares = false;
    std::optional<std::int64_t> maxUploadBytes;

    friend bool operator==(const BYOBackendCapabilities &, const BYOBackendCapabilities &) = default;
};

// Reads a capabilities reply; throws json::DecodeError when the body is not JSON. A top
// level that is not an object gives no flags and no limit.
BYOBackendCapabilities parseBYOBackendCapabilities(const QByteArray &body);
// A flag: a boolean; a number (0 and 1 as false and true, any other true); the strings
// true/yes/1/enabled/available and false/no/0/disabled/unavailable in any case.
std::optional<bool> capabilityFlag(const QJsonValue &value);
// An integer: a JSON integer exactly, a number with a fraction truncated, a string of
// digits with an optional sign; nothing for a value outside 64 bits.
std::optional<std::int64_t> capabilityInteger(const QJsonValue &value);
// The media type sent for a file, by its extension.
QString byoUploadContentType(const QString &filePath);

class BYOBackendShareClient {
public:
    BYOBackendShareClient(api::BYOBackendConfig config, ShareClientOptions options);

    const api::BYOBackendConfig &config() const { return m_config; }
    // maxShareUploadBytes of the client's defaults (the capabilities do not change it).
    std::int64_t maxUploadBytes() const;

    QCoro::Task<void> checkHealth(std::stop_token stop = {});
    QCoro::Task<BYOBackendCapabilities> fetchCapabilities(std::stop_token stop = {});
    // Uploads one file; progress 0.45 before sending, moved by the bytes sent towards
    // 0.85, 0.85 when the reply is in, 1.0 with the result.
    QCoro::Task<ShareUploadResult> upload(
        QString filePath, QString folderID, ShareProgress progress = {}, std::stop_token stop = {});
    // Posts the share's record and returns its page: the reply's "share_url",
    // "shareUrl" or "url", else the share host + "/shares/" + the reply's or the
    // record's id, else the video's public URL.
    QCoro::Task<QUrl> createShare(
        const ShareRecord::Input &input, const render::SceneRenderSnapshot &snapshot, std::stop_token stop = {});

    // Adds "Authorization: Bearer <token>" when the token is not empty.
    void authorize(api::HttpRequest &request) const;
    // The uploads endpoint with the query items folder_id and filename, fully encoded.
    std::optional<QUrl> uploadURL(const QString &folderID, const QString &fileName) const;

private:
    // Sends with the token (only to https or loopback); a stop ends cancelled.
    QCoro::Task<api::HttpResponse> exchange(api::HttpRequest request, std::stop_token stop);
    // shareFailed for a reply outside 2xx.
    static void check(const api::HttpResponse &response, const QString &fallback);
    QCoro::Task<api::HttpResponse> send(api::HttpRequest request, QString fallback, std::stop_token stop);
    QCoro::Task<QUrl> postRecord(ShareRecord record, std::stop_token stop);
    QUrl endpoint(const QString &name) const;

    api::BYOBackendConfig m_config;
    ShareClientOptions m_options;
};

} // namespace ombrix::share
