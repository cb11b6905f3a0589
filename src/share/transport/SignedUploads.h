#pragma once

#include "share/transport/HostedDirectUpload.h"
#include "share/transport/ResumableUpload.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <stop_token>

class QNetworkAccessManager;

// Sends the files of a hosted direct upload straight to their signed storage targets:
// up to three at once, each by one multipart PUT, or by the resumable protocol first
// when it is 6 MiB or larger. Runs on the thread that owns `network` (the GUI thread);
// the network access manager must outlive the call.
//
// Errors: RemoteAPIError (http, invalidURL, invalidResponse), the HTTP helper's
// TransportError, ShareFileError when a file cannot be read; a stop ends with
// ExportError(cancelled). A multipart PUT sends its form straight from the file, so
// no temporary copy is made.
namespace ombrix::share {

// Files finished so far and the number of files.
using SignedUploadFileProgress = std::function<void(int finished, int total)>;
// Bytes sent so far over all files and the size of all files, at most ten times a
// second, the last step always; it may step back when a file starts again.
using SignedUploadByteProgress = std::function<void(std::int64_t sent, std::int64_t total)>;

// Uploads every item and returns once all are stored. Items start in list order, at
// most three in flight; `fileProgress` is called once per finished file ((1, n) ... (n, n);
// (0, 0) once for an empty list), never for a failed one. The first failure stops the
// uploads still running, waits for them to end and is the error thrown; items not
// started yet are never started. Files already stored stay.
QCoro::Task<void> uploadSignedItems(QNetworkAccessManager &network, QList<HostedSignedUploadItem> items,
    SignedUploadFileProgress fileProgress, SignedUploadByteProgress byteProgress = {}, std::stop_token stop = {},
    StorageUploadOptions options = {});

// Uploads one file. The signed URL must be https, or http to a loopback host, else it
// is invalidURL before any request or temporary file. A file of 6,291,456 bytes or more
// goes by the resumable protocol first; any failure there (but a stop) falls back to one
// multipart PUT of a "file" part, whose outcome is the one reported. A rejected PUT is
// RemoteAPIError::http with the status and the reply's text ("Direct storage upload
// failed." when it is not UTF-8). `sentBytes` is told the file's bytes sent so far.
QCoro::Task<void> uploadSignedItem(QNetworkAccessManager &network, QUrl fileURL, HostedSignedUploadTarget target,
    StorageUploadOptions options = {}, std::stop_token stop = {},
    std::function<void(std::int64_t sent)> sentBytes = {});

} // namespace ombrix::share
