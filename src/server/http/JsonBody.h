#pragma once

#include "foundation/Json.h"
#include "server/http/HttpError.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace ombrix::server::http {

struct Request;

// The request's buffered body as a JSON object. Throws HttpError 400 with a sentence
// naming the fault: an empty body, text that is not JSON (with the offset of the
// fault) or a JSON value that is not an object.
QJsonObject readJsonObject(const Request &request);

// A JSON object in `bytes` (an outside service's reply); nothing when they hold none.
std::optional<QJsonObject> jsonObjectOf(const QByteArray &bytes);

// The request's buffered body as the wire record T (decoded strictly, as the client
// decodes replies). Throws HttpError 400 naming the fault: a body that is no JSON
// object, a key that is missing or of the wrong type.
template <typename T> T readJsonRecord(const Request &request)
{
    const QJsonObject object = readJsonObject(request);
    try {
        return json::decode<T>(object);
    } catch (const json::DecodeError &error) {
        throw HttpError(400,
            "The request body is not what this call takes (" + error.codingPath().toStdString() + ": "
                + error.debugDescription().toStdString() + ")");
    }
}

} // namespace ombrix::server::http
