#pragma once

#include "foundation/Error.h"

#include <exception>

namespace ombrix::api {

// The kinds of RemoteAPIError.
enum class RemoteAPIErrorKind { Http, Decoding, MissingAuth, InvalidURL, InvalidResponse };

// Errors of the hosted API. userMessage() is the error description shown to users.
class RemoteAPIError : public KindedError<RemoteAPIErrorKind> {
public:
    using Kind = RemoteAPIErrorKind;

    static RemoteAPIError http(int status, const QString &message);
    static RemoteAPIError decoding(const QString &underlyingDescription);
    static RemoteAPIError missingAuth();
    static RemoteAPIError invalidURL();
    static RemoteAPIError invalidResponse();

    int status() const { return m_status; }
    // The server's message as received (http) or the underlying error (decoding).
    QString detail() const { return m_detail; }

private:
    RemoteAPIError(Kind kind, int status, QString detail, QString description);
    int m_status = 0;
    QString m_detail;
};

// The sentence for an error raised while talking to the named part of the service
// ("workspace", "team library", ...): a missing sign-in is worded per service, any
// other error gives its own description.
QString apiErrorMessage(const std::exception &error, const QString &service);
QString apiErrorMessage(std::exception_ptr error, const QString &service);

} // namespace ombrix::api
