#pragma once

#include "share/transport/HostedDirectUpload.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace ombrix {
class Clock;
}

// Large files of a direct upload go to the hosted storage with the tus 1.0.0
// resumable protocol, in 6 MiB chunks; a failed chunk is retried from the offset the
// server confirms. Requests go through the application's HTTP helper: the chunks as one
// pipelined series, each written by the helper's upload thread right behind the one
// before on the same connection, ahead of its answer (the calling thread sees only
// progress and the end), and read from the file as it is sent, never held whole; any
// other answer ends the series, drops the chunk written ahead unanswered and comes back
// to the calling (GUI) thread, which asks the server's offset and retries.
//
// Errors: RemoteAPIError (http, invalidURL, invalidResponse), the HTTP helper's
// TransportError, ShareFileError for the local file; a stop ends every operation with
// ExportError(cancelled), never a failure.
namespace ombrix::share {

// The largest chunk sent in one PATCH, and the size from which a direct upload tries
// the resumable protocol first.
inline constexpr std::int64_t kResumableChunkBytes = 6'291'456;

// What the storage uploads may be told besides their inputs; the defaults are the
// application's.
struct StorageUploadOptions {
    // Inactivity time-out of a creation, chunk or single-request upload.
    std::chrono::milliseconds requestTimeout { std::chrono::hours(1) };
    // Inactivity time-out of an offset query.
    std::chrono::milliseconds offsetQueryTimeout { std::chrono::minutes(2) };
    // The clock the waits before a retry run on; nothing: Clock::system().
    Clock *clock = nullptr;
};

// The Info.plist keys of the Supabase project domain suffix (default ".supabase.co")
// and of its storage sub-domain (default ".storage.supabase.co").
inline constexpr const char *kSupabaseProjectDomainKey = "OmbrixSupabaseProjectDomainSuffix";
inline constexpr const char *kSupabaseStorageDomainKey = "OmbrixSupabaseStorageDomainSuffix";

// The resumable endpoint of a signed upload URL: the same scheme, user, host and port
// with the path "/storage/v1/upload/resumable" and no query. A host under the project
// domain (not already under the storage domain) moves to the storage domain; any other
// host stays. A URL that cannot be split, or whose parts no longer form one, is
// returned unchanged.
QUrl resumableUploadEndpoint(const QUrl &signedURL);
QUrl resumableUploadEndpoint(
    const QUrl &signedURL, const QString &projectDomainSuffix, const QString &storageDomainSuffix);

// One "key base64(value)" string per entry (RFC 4648 Base64 of the UTF-8 value).
QStringList resumableUploadMetadata(const QMap<QString, QString> &entries);

// A whole "Upload-Offset" value read as a signed 64-bit decimal (an optional sign and
// digits only); nothing otherwise.
std::optional<std::int64_t> parseUploadOffset(const QByteArray &value);

// Uploads `fileURL` to the storage of `target` (its path, token and content type) at the
// resumable endpoint of `signedURL`. Returns once the server holds the whole file.
// `sentBytes` (optional) is told the bytes the server holds or is being sent, at most
// ten times a second. An empty or unreadable file is invalidURL, before any request.
//
// Retries: a chunk that fails (rejected, transport error, or an answer whose offset does
// not pass the chunk's start or lies outside the file) waits 0, 3, 5, 10 and then 20 s
// on the clock, asks the server's offset and resends from there; the sixth failure in a
// row ends the upload with its error. The count starts again only when the server holds
// more than it ever did, so a server that keeps going back cannot loop for ever. A
// file that cannot be read (or holds less than its size said) ends it at once.
QCoro::Task<void> uploadFileResumable(QNetworkAccessManager &network, QUrl fileURL, QUrl signedURL,
    HostedSignedUploadTarget target, StorageUploadOptions options = {}, std::stop_token stop = {},
    std::function<void(std::int64_t sent)> sentBytes = {});

// Sends one chunk with PATCH at `offset` and returns the offset the server holds after
// it: its "Upload-Offset" when that is an integer, else offset + the chunk's length.
QCoro::Task<std::int64_t> sendResumableChunk(QNetworkAccessManager &network, QByteArray chunk, QUrl uploadURL,
    std::int64_t offset, std::chrono::milliseconds timeout, std::stop_token stop = {},
    std::function<void(std::int64_t sent)> sentBytes = {});

// Asks the server with HEAD how much of the upload it holds: its "Upload-Offset", or 0
// when the header is missing or not an integer.
QCoro::Task<std::int64_t> fetchResumableOffset(
    QNetworkAccessManager &network, QUrl uploadURL, std::chrono::milliseconds timeout, std::stop_token stop = {});

} // namespace ombrix::share
