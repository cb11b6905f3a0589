/*
 * Posts text to an endpoint the user typed and returns the reply's body as audio. synthesize
 * awaits the key, then checks the endpoint through endpointURL, and only then builds and sends the
 * request. With both missing, the key is thus the one reported.
 */
#include "voice/providers/CustomVoiceProvider.h"

#include <QJsonObject>

namespace ombrix::voice {

CustomVoiceProvider::CustomVoiceProvider(QString endpoint, QString apiKeyAccount, SpeechTransport transport)
    : m_endpoint(std::move(endpoint))
    , m_apiKeyAccount(std::move(apiKeyAccount))
    , m_transport(std::move(transport))
{
}

std::optional<QUrl> CustomVoiceProvider::endpointURL(const QString &endpoint)
{
    const QString text = endpoint.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

QCoro::Task<QList<ELVoice>> CustomVoiceProvider::listVoices(std::stop_token)
{
    co_return QList<ELVoice> {};
}

QCoro::Task<QByteArray> CustomVoiceProvider::synthesize(
    QString voiceId, QString text, QString modelId, std::stop_token stop)
{
    QCoro::Task<QString> reading
        = requireSpeechKey(m_apiKeyAccount, name(), QStringLiteral("Add your custom voice provider API key first."));
    const QString key = co_await std::move(reading);
    // Read after the key has arrived, so an endpoint set during that wait is the one used. The
    // provider must stay alive until the task ends, since its members are read after the
    // suspension.
    const std::optional<QUrl> url = endpointURL(m_endpoint);
    if (!url)
        throw ElevenLabsError::apiError(name(), QStringLiteral("Set your custom voice endpoint URL first."));
    const QJsonObject body {
        { QStringLiteral("voice_id"), voiceId },
        { QStringLiteral("model_id"), modelId },
        { QStringLiteral("text"), text },
    };
    api::HttpRequest request;
    request.method = "POST";
    // Used exactly as entered, with no path appended, so the endpoint must be the full address
    // that accepts the POST.
    request.url = *url;
    request.setHeader("Authorization", "Bearer " + key.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(json::encode(body));
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    if (response.isSuccess())
        co_return response.body;
    throw ElevenLabsError::apiError(name(), speechReplyText(response.body, QStringLiteral("Custom provider failed")));
}

} // namespace ombrix::voice
