#pragma once

#include "api/HttpTransfer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

// The plumbing the speech clients share: where they send, how long a request may
// stall, reading a key, and the text of a rejected reply. Keys go only into request
// headers sent over https or to a loopback address (the HTTP helper refuses anything
// else), never into a log line or an error text.
namespace ombrix::voice {

struct SpeechTransport {
    // None: the process's speech session (speechSession()).
    QPointer<QNetworkAccessManager> network;
    // Inactivity time-out of every request; none: speechTransferTimeout().
    std::optional<std::chrono::milliseconds> transferTimeout;

    QNetworkAccessManager &manager() const;
    std::chrono::milliseconds timeout() const;
};

// The inactivity time-out of speech requests: 60 s.
std::chrono::milliseconds speechTransferTimeout();

// Shortens the time-out of every speech request while it lives (tests).
class ScopedSpeechTransferTimeout {
public:
    explicit ScopedSpeechTransferTimeout(std::chrono::milliseconds timeout);
    ~ScopedSpeechTransferTimeout();
    ScopedSpeechTransferTimeout(const ScopedSpeechTransferTimeout &) = delete;
    ScopedSpeechTransferTimeout &operator=(const ScopedSpeechTransferTimeout &) = delete;

private:
    std::chrono::milliseconds m_previous;
};

// The network access manager of the speech clients: made on first use on the GUI
// thread, kept until the process ends.
QNetworkAccessManager &speechSession();

// The bundle's setting `plistKey`, else `fallback`: the base URL of a speech service.
QUrl speechServiceURL(const QString &plistKey, const QString &fallback);
// `base` with each of `segments` appended as one path segment (percent-encoded whole,
// so a "/" or "?" of a voice id stays inside its segment).
QUrl appendingPathSegments(QUrl base, const QStringList &segments);

// The key stored under `account`. Throws ElevenLabsError(provider, missingKeySentence)
// when there is none or it is empty.
QCoro::Task<QString> requireSpeechKey(QString account, QString provider, QString missingKeySentence);

// Sends `request` (credentialed, same-origin redirects, the transport's time-out) and
// returns the reply, whatever its status. Throws api::TransportError.
QCoro::Task<api::HttpResponse> sendSpeechRequest(
    SpeechTransport transport, api::HttpRequest request, std::stop_token stop);

// A rejected reply's body as UTF-8 text; `fallback` when it is empty or not UTF-8.
QString speechReplyText(const QByteArray &body, const QString &fallback);

} // namespace ombrix::voice
