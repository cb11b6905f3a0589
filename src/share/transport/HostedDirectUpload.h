#pragma once

#include "api/records/ShareRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The hosted API's answer to a direct-upload request (one signed storage target per
// file the client is to send straight to storage; the records shared with the service),
// and the pairing of a local file with its target.
namespace ombrix::share {

using records::HostedDirectUploadAssetResult;
using records::HostedDirectUploadResponse;
using records::HostedSignedUploadTarget;

// One local file and where to send it (not coded to JSON).
struct HostedSignedUploadItem {
    QUrl fileURL;
    HostedSignedUploadTarget target;

    friend bool operator==(const HostedSignedUploadItem &, const HostedSignedUploadItem &) = default;
};

} // namespace ombrix::share
