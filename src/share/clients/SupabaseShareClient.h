#pragma once

#include "api/HttpTransfer.h"
#include "api/ShareBackendConfig.h"
#include "share/clients/ShareClientSupport.h"
#include "share/clients/ShareRecord.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>

namespace ombrix::render {
struct SceneRenderSnapshot;
}

// The share client of a Supabase project of the user's own: each file of a share is one
// storage object under "exports/" + folder + "/" in the configured public bucket, sent
// with the anonymous key, and the share is one row of the metadata table. The settings
// are captured when the client is made. Runs on the thread that owns the network access
// manager (the GUI thread); the client must outlive its calls.
//
// Errors: ExportError shareNotConfigured (no URL or key, no address can be formed),
// shareFailed ("status " + code + ": " + the storage's text for a refused upload, the
// text alone for a refused insert, "The share backend URL must use https." for an
// address the key may not go to, "Cannot upload an empty export."), ShareFileError for
// an unreadable file, the HTTP helper's TransportError after the last attempt; a stop
// ends with ExportError(cancelled).
namespace ombrix::share {

class SupabaseShareClient {
public:
    SupabaseShareClient(api::SupabaseShareConfig config, ShareClientOptions options);

    const api::SupabaseShareConfig &config() const { return m_config; }
    // maxShareUploadBytes of the client's defaults.
    std::int64_t maxUploadBytes() const;

    // Uploads one file as "exports/<folderID>/<file name>" by POST, streamed from disk,
    // with "x-upsert" "false". Up to three attempts: a transport failure or a 408, 429 or
    // 5xx reply waits 350 ms, then 1400 ms, and tries again. An attempt refused because
    // the object already exists (an earlier send's reply was lost) counts as stored
    // when the public address answers HEAD with 200 and the file's length. Progress:
    // 0.45 before sending, the bytes sent move it towards 0.85, 0.85 when the final reply
    // is in, 1.0 with the result.
    QCoro::Task<ShareUploadResult> upload(
        QString filePath, QString folderID, ShareProgress progress = {}, std::stop_token stop = {});

    // Inserts the share's record into the metadata table (nothing to do without a
    // table name); one attempt.
    QCoro::Task<void> createShare(
        const ShareRecord::Input &input, const render::SceneRenderSnapshot &snapshot, std::stop_token stop = {});

    // The project's anonymous key on a request, as "apikey" and as the bearer.
    static void authorize(api::HttpRequest &request, const QString &anonKey);
    // The DELETE of the share record `shareID` in the metadata table ("id=eq.<id>", the
    // anonymous key as "apikey" and bearer, 60 s); none without a URL, key or table.
    static std::optional<api::HttpRequest> recordDeletionRequest(
        const api::SupabaseShareConfig &config, const QString &shareID);

    // The text of a failed storage or REST reply: its UTF-8 text trimmed, "Supabase" in
    // any letter case replaced by "storage"; `fallback` when that is empty or not UTF-8.
    static QString storageErrorMessage(const QByteArray &body, const QString &fallback);
    // "application/json" for json, "image/gif" for gif, else "video/mp4".
    static QString contentType(const QString &filePath);

private:
    QCoro::Task<api::HttpResponse> uploadFileWithRetry(
        api::HttpRequest request, std::int64_t size, QUrl publicURL, std::stop_token stop);
    QCoro::Task<void> insertRecord(QJsonObject record, std::stop_token stop);
    QCoro::Task<bool> storedWhole(QUrl publicURL, std::int64_t size, std::stop_token stop);
    void requireConfigured() const;

    api::SupabaseShareConfig m_config;
    ShareClientOptions m_options;
};

} // namespace ombrix::share
