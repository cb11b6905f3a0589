/*
 * Builds complete in-memory replies for handlers and the connection. Both error shapes go through
 * Reply::json, so their content type and encoding are set in one place, and Reply::error chooses
 * between them by style.
 */
#include "server/http/Reply.h"

#include "foundation/Json.h"
#include "server/http/Request.h"

#include <QJsonObject>

namespace ombrix::server::http {

namespace {

// Lowercases the ASCII letters of the reason phrase and turns spaces and hyphens into underscores,
// so "Not Found" becomes "not_found"; other characters pass unchanged.
std::string codeForStatus(int status)
{
    std::string code;
    for (char c : reasonPhrase(status)) {
        if (c == ' ' || c == '-')
            code.push_back('_');
        else if (c >= 'A' && c <= 'Z')
            code.push_back(static_cast<char>(c - 'A' + 'a'));
        else
            code.push_back(c);
    }
    return code;
}

} // namespace

Reply Reply::json(int status, const QJsonValue &value)
{
    Reply reply;
    reply.status = status;
    reply.headers.set("Content-Type", "application/json");
    reply.body = json::encode(value).toStdString();
    return reply;
}

// Sets no Content-Type, as there is no body for it to describe.
Reply Reply::empty(int status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::text(int status, std::string_view text, std::string_view contentType)
{
    Reply reply;
    reply.status = status;
    reply.headers.set("Content-Type", contentType);
    reply.body = std::string(text);
    return reply;
}

Reply Reply::detail(int status, std::string_view sentence)
{
    return json(status, QJsonObject { { QStringLiteral("detail"), qs(sentence) } });
}

Reply Reply::authError(int status, std::string_view code, std::string_view sentence)
{
    const std::string derived = code.empty() ? codeForStatus(status) : std::string(code);
    return json(status,
        QJsonObject {
            { QStringLiteral("error"), qs(derived) }, { QStringLiteral("error_description"), qs(sentence) } });
}

Reply Reply::error(ErrorStyle style, int status, std::string_view sentence, std::string_view code)
{
    // The Detail shape has no place for a code, so `code` is dropped there.
    return style == ErrorStyle::Auth ? authError(status, code, sentence) : detail(status, sentence);
}

} // namespace ombrix::server::http
