/*
 * Turns bytes into a JSON object and tells apart the ways that can fail. readJsonObject blames the
 * sender of a request with a worded 400, while jsonObjectOf folds every failure into an empty
 * result for its caller to judge.
 */
#include "server/http/JsonBody.h"

#include "server/http/HttpError.h"
#include "server/http/Request.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace ombrix::server::http {

QJsonObject readJsonObject(const Request &request)
{
    if (request.body.empty())
        throw HttpError(400, "The request body is empty; a JSON object was expected.");
    QJsonParseError error;
    // fromRawData does not copy: it borrows request.body, which outlives this parse.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(request.body.data(), static_cast<qsizetype>(request.body.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt reads only arrays and objects at the top; a lone string or number is
        // JSON all the same, just not an object.
        QJsonParseError wrappedError;
        const QJsonDocument wrapped
            = QJsonDocument::fromJson(QByteArray("[") + QByteArray::fromStdString(request.body) + "]", &wrappedError);
        // Wrapped in brackets, "hi" becomes a list of one and is reported as no object. The size
        // check keeps out the body 1,2, which wraps to a list of two, and a body of spaces, which
        // wraps to an empty one.
        if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            throw HttpError(400, "The request body must be a JSON object.");
        // Uses the first parse's offset, as the added bracket shifts the second one's by a byte.
        throw HttpError(400,
            "The request body is not valid JSON: " + error.errorString().toStdString() + " at byte "
                + std::to_string(error.offset) + ".");
    }
    if (!document.isObject())
        throw HttpError(400, "The request body must be a JSON object.");
    return document.object();
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace ombrix::server::http
