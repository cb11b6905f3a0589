/*
 * Gives the speech clients their common steps around an HTTP request. A client reads its key with
 * requireSpeechKey, builds the address from speechServiceURL and appendingPathSegments, sends
 * through sendSpeechRequest, and words a rejection with speechReplyText. A process-wide network
 * session and time-out apply wherever a transport does not bring its own.
 */
#include "voice/providers/SpeechTransport.h"

#include "account/KeychainStore.h"
#include "api/Configuration.h"
#include "voice/providers/VoiceProvider.h"

#include <QNetworkAccessManager>
#include <QStringDecoder>

#include <atomic>

namespace ombrix::voice {

QNetworkAccessManager &SpeechTransport::manager() const
{
    // The QPointer turns null when its manager is destroyed, so such a transport falls back to the
    // shared session.
    return network ? *network : speechSession();
}

namespace {
std::atomic<std::chrono::milliseconds::rep> g_timeout { api::kDefaultTransferTimeout.count() };
}

std::chrono::milliseconds SpeechTransport::timeout() const
{
    return transferTimeout.value_or(speechTransferTimeout());
}

std::chrono::milliseconds speechTransferTimeout()
{
    return std::chrono::milliseconds(g_timeout.load());
}

// Scopes must end in reverse order of creation, since each restores the value it found: going from
// 60 s to 5 s to 1 s, the inner one puts back 5 s and the outer one 60 s.
ScopedSpeechTransferTimeout::ScopedSpeechTransferTimeout(std::chrono::milliseconds timeout)
    : m_previous(speechTransferTimeout())
{
    g_timeout.store(timeout.count());
}

ScopedSpeechTransferTimeout::~ScopedSpeechTransferTimeout()
{
    g_timeout.store(m_previous.count());
}

QNetworkAccessManager &speechSession()
{
    static auto *session = new QNetworkAccessManager; // GUI thread, until the process ends
    return *session;
}

QUrl speechServiceURL(const QString &plistKey, const QString &fallback)
{
    return QUrl(api::infoPlistString(plistKey, fallback), QUrl::StrictMode);
}

QUrl appendingPathSegments(QUrl base, const QStringList &segments)
{
    QString path = base.path(QUrl::FullyEncoded);
    // Trailing slashes go first so the join never doubles them: "/v1/" plus "voices" gives
    // "/v1/voices".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString &segment : segments)
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    // The path is already encoded. The default decoded mode would encode its percent signs again,
    // turning "%2F" into "%252F".
    base.setPath(path, QUrl::StrictMode);
    return base;
}

QCoro::Task<QString> requireSpeechKey(QString account, QString provider, QString missingKeySentence)
{
    QCoro::Task<std::optional<QString>> reading = account::keychainRead(account);
    const std::optional<QString> key = co_await std::move(reading);
    if (!key || key->isEmpty())
        throw ElevenLabsError::apiError(provider, missingKeySentence);
    co_return *key;
}

QCoro::Task<api::HttpResponse> sendSpeechRequest(
    SpeechTransport transport, api::HttpRequest request, std::stop_token stop)
{
    // These three settings overwrite whatever the caller put in the request, so every speech
    // request follows the same rules.
    request.credentialed = true;
    request.redirects = api::HttpRedirects::SameOrigin;
    request.transferTimeout = transport.timeout();
    QCoro::Task<api::HttpResponse> sending = api::sendHttp(transport.manager(), std::move(request), std::move(stop));
    co_return co_await std::move(sending);
}

QString speechReplyText(const QByteArray &body, const QString &fallback)
{
    if (body.isEmpty())
        return fallback;
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Converting to QString is what runs the decoder, so hasError means something only after this
    // line.
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return fallback;
    return text;
}

} // namespace ombrix::voice
