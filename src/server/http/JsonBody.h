#pragma once

#include <QJsonObject>

namespace ombrix::server::http {

struct Request;

// The request's buffered body as a JSON object. Throws HttpError 400 with a sentence
// naming the fault: an empty body, text that is not JSON (with the offset of the
// fault) or a JSON value that is not an object.
QJsonObject readJsonObject(const Request &request);

} // namespace ombrix::server::http
