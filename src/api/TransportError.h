#pragma once

#include "foundation/Error.h"

#include <QNetworkReply>

namespace ombrix::api {

// The kinds of TransportError.
enum class TransportErrorKind { TimedOut, Unreachable, Tls, Cancelled, Other };

// A request that ended without an HTTP reply: no connection, a stalled server, a
// refused certificate, a cancel, or a rule of the HTTP helper that stopped it (an
// insecure address for a credentialed request, a reply over its size cap). A reply
// that carries an HTTP status, 4xx and 5xx included, is never a TransportError: it
// is a response for the caller to check. errorDomain() is "QNetworkReply" and
// errorCode() the QNetworkReply::NetworkError code. Messages never hold a URL, a
// header or a body, so nothing signed or secret reaches a log line or a toast.
class TransportError : public KindedError<TransportErrorKind> {
public:
    using Kind = TransportErrorKind;

    TransportError(Kind kind, QNetworkReply::NetworkError code, QString message);

    // The error of a reply that finished with `code` and no HTTP status.
    // `abortedByCaller` tells a cancel apart from Qt's transfer time-out, which Qt
    // reports as an abort of its own.
    static TransportError fromNetworkError(QNetworkReply::NetworkError code, bool abortedByCaller);

    static TransportError timedOut();
    static TransportError cancelled();
    // A request carrying credentials to an address that is neither https nor loopback.
    static TransportError insecureAddress();
    // A reply body beyond the request's cap.
    static TransportError replyTooLarge();
    // The body file of an upload cannot be opened.
    static TransportError unreadableBody();
    // A download's file cannot be written.
    static TransportError unwritableDownload();

    QNetworkReply::NetworkError networkError() const { return m_code; }
    QString errorDomain() const override { return QStringLiteral("QNetworkReply"); }
    qint64 errorCode() const override { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// The sentence of each kind, as TransportError words it.
QString transportErrorSentence(TransportErrorKind kind);

} // namespace ombrix::api
