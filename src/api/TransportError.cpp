/*
 * Sorts network failures into a few kinds and gives each a sentence fit for users.
 * fromNetworkError() maps Qt's code for a finished reply, while the named factories cover failures
 * for which the kind, code and sentence are fixed. The original Qt code travels with the error
 * except for a caller's cancel, so several codes may share one kind and sentence and still be told
 * apart through networkError().
 */
#include "api/TransportError.h"

namespace ombrix::api {

TransportError::TransportError(Kind kind, QNetworkReply::NetworkError code, QString message)
    : KindedError(kind, std::move(message))
    , m_code(code)
{
}

QString transportErrorSentence(TransportErrorKind kind)
{
    switch (kind) {
    case TransportErrorKind::TimedOut:
        return QStringLiteral("The request timed out.");
    case TransportErrorKind::Unreachable:
        return QStringLiteral("Couldn't connect to the server. Check your network connection.");
    case TransportErrorKind::Tls:
        return QStringLiteral("A secure connection to the server couldn't be made.");
    case TransportErrorKind::Cancelled:
        return QStringLiteral("The request was cancelled.");
    // Shares the sentence after the switch, which also answers for a value outside the enum.
    case TransportErrorKind::Other:
        break;
    }
    return QStringLiteral("The request failed because of a network error.");
}

TransportError TransportError::fromNetworkError(QNetworkReply::NetworkError code, bool abortedByCaller)
{
    // Must come before the switch: a cancel can arrive as OperationCanceledError, which the switch
    // counts as a time-out, and the user would read "timed out" after stopping the request.
    if (abortedByCaller)
        return TransportError(
            Kind::Cancelled, QNetworkReply::OperationCanceledError, transportErrorSentence(Kind::Cancelled));
    Kind kind = Kind::Other;
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // Qt's own transfer time-out aborts the reply
        kind = Kind::TimedOut;
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    // A proxy that times out counts as unreachable, not as TimedOut, so code that checks for
    // time-outs by kind won't see it.
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        kind = Kind::Unreachable;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        kind = Kind::Tls;
        break;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        // Returned directly, because the general sentence for Other would hide that a redirect was
        // the cause.
        return TransportError(
            Kind::Other, code, QStringLiteral("The server redirected the request to an address it may not go to."));
    default:
        // Unlisted codes keep kind Other, with the code itself preserved below.
        break;
    }
    return TransportError(kind, code, transportErrorSentence(kind));
}

TransportError TransportError::timedOut()
{
    return TransportError(Kind::TimedOut, QNetworkReply::TimeoutError, transportErrorSentence(Kind::TimedOut));
}

TransportError TransportError::cancelled()
{
    return TransportError(
        Kind::Cancelled, QNetworkReply::OperationCanceledError, transportErrorSentence(Kind::Cancelled));
}

TransportError TransportError::insecureAddress()
{
    return TransportError(Kind::Other, QNetworkReply::ProtocolUnknownError,
        QStringLiteral("The request wasn't sent: the server's address isn't secure (https)."));
}

TransportError TransportError::replyTooLarge()
{
    // Same kind and code as unwritableDownload(); the message alone tells the two apart.
    return TransportError(
        Kind::Other, QNetworkReply::UnknownContentError, QStringLiteral("The server's reply is too large."));
}

TransportError TransportError::unreadableBody()
{
    return TransportError(
        Kind::Other, QNetworkReply::ContentNotFoundError, QStringLiteral("The file to upload couldn't be read."));
}

TransportError TransportError::unwritableDownload()
{
    return TransportError(
        Kind::Other, QNetworkReply::UnknownContentError, QStringLiteral("The download couldn't be saved to disk."));
}

} // namespace ombrix::api
