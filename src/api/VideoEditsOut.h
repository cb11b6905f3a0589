#pragma once

#include "api/records/EditRecords.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace ombrix::api {

// The edit document's records live with the wire records the service shares; the
// client's code names them here.
using records::EditCommand;
using records::JSONValue;
using records::SetEditResult;
using records::VideoEditsOut;

// Where the edit document of a hosted project comes from (the hosted API client);
// awaited on the GUI thread, it never blocks it.
class VideoEditsSource {
public:
    virtual ~VideoEditsSource() = default;
    // None when the service holds no document for the video. Throws RemoteAPIError
    // and TransportError; a stop asked on `stop` aborts the request.
    virtual QCoro::Task<std::optional<VideoEditsOut>> videoEdits(QString videoId, std::stop_token stop = {}) = 0;
};

} // namespace ombrix::api
