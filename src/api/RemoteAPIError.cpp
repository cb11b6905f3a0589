/*
 * Creates the API client's errors and turns exceptions into text for the user. The factories set
 * kind, status, detail and wording together through one constructor, and apiErrorMessage later
 * picks the text by the exception's type.
 */
#include "api/RemoteAPIError.h"

#include <QRegularExpression>

namespace ombrix::api {

RemoteAPIError::RemoteAPIError(Kind kind, int status, QString detail, QString description)
    : KindedError(kind, std::move(description))
    , m_status(status)
    , m_detail(std::move(detail))
{
}

RemoteAPIError RemoteAPIError::http(int status, const QString &message)
{
    // Static, so the pattern is built once, on the first call.
    static const QRegularExpression supabase(QStringLiteral("supabase"), QRegularExpression::CaseInsensitiveOption);
    QString cleaned = message;
    cleaned.replace(supabase, QStringLiteral("backend"));
    // The detail keeps the message untouched; only the description gets the replaced wording, so
    // 503 with "Supabase down" reads "API error (503): backend down". The message is inserted
    // last, so a "%1" inside it is not filled in.
    return RemoteAPIError(Kind::Http, status, message, QStringLiteral("API error (%1): %2").arg(status).arg(cleaned));
}

RemoteAPIError RemoteAPIError::decoding(const QString &underlyingDescription)
{
    return RemoteAPIError(Kind::Decoding, 0, underlyingDescription,
        QStringLiteral("Could not decode response: ") + underlyingDescription);
}

RemoteAPIError RemoteAPIError::missingAuth()
{
    return RemoteAPIError(Kind::MissingAuth, 0, {}, QStringLiteral("Not signed in."));
}

RemoteAPIError RemoteAPIError::invalidURL()
{
    return RemoteAPIError(Kind::InvalidURL, 0, {}, QStringLiteral("Invalid API URL."));
}

RemoteAPIError RemoteAPIError::invalidResponse()
{
    return RemoteAPIError(Kind::InvalidResponse, 0, {}, QStringLiteral("Unexpected response from API."));
}

QString apiErrorMessage(const std::exception &error, const QString &service)
{
    // Must come before the general test below, which would return "Not signed in." for this kind.
    if (const auto *api = dynamic_cast<const RemoteAPIError *>(&error)) {
        if (api->kind() == RemoteAPIError::Kind::MissingAuth)
            return QStringLiteral("Couldn't reach ") + service + QStringLiteral(" right now. Try again.");
    }
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->userMessage();
    return QString::fromUtf8(error.what());
}

QString apiErrorMessage(std::exception_ptr error, const QString &service)
{
    const QString unknown = QStringLiteral("Something went wrong.");
    if (!error) // no error at all: nothing more to say than for one we do not know
        return unknown;
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered; a thrown value not
        // derived from std::exception ends in the last handler.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return apiErrorMessage(e, service);
    } catch (...) {
        return unknown;
    }
}

} // namespace ombrix::api
