/*
 * Lists Cartesia voices and turns text into MP3 audio over HTTP. Both operations first await
 * keyedRequest, which reads the stored key and builds the URL and headers, then pass the request
 * to sendSpeechRequest along with the client's transport and stop token. A missing key therefore
 * fails before anything is sent. A rejected reply becomes an ElevenLabsError carrying the reply's
 * text, while an accepted voice list that does not decode becomes an empty list.
 */
#include "voice/providers/CartesiaClient.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ombrix::voice {

namespace {

// The voices of a Cartesia reply; none when it is not an array of voices.
QList<ELVoice> cartesiaVoices(const QByteArray &body)
{
    QList<ELVoice> voices;
    try {
        const QJsonValue document = json::parse(body);
        if (!document.isArray())
            return {};
        const QJsonArray array = document.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const json::ObjectReader reader(array.at(i), json::indexPath({}, i));
            ELVoice voice;
            voice.voice_id = reader.required<QString>(QStringLiteral("id"));
            voice.name = reader.required<QString>(QStringLiteral("name"));
            // The language may be absent: without this check, required would throw and the catch
            // below would drop the whole list over one entry.
            if (reader.hasValue(QStringLiteral("language")))
                voice.category = reader.required<QString>(QStringLiteral("language"));
            voices.append(voice);
        }
    } catch (const json::DecodeError &) {
        // One bad entry discards the voices already collected: if the third of three has no name,
        // the result is empty, not two voices.
        return {};
    }
    return voices;
}

} // namespace

CartesiaClient::CartesiaClient(SpeechTransport transport)
    : m_transport(std::move(transport))
{
}

std::shared_ptr<CartesiaClient> CartesiaClient::shared()
{
    // Every caller gets this same object, so a setTransport on it changes later requests for all
    // of them.
    static const auto instance = std::make_shared<CartesiaClient>();
    return instance;
}

QUrl CartesiaClient::baseURL()
{
    return speechServiceURL(QStringLiteral("OmbrixCartesiaAPIBaseURL"), QStringLiteral("https://api.cartesia.ai"));
}

QCoro::Task<api::HttpRequest> CartesiaClient::keyedRequest(QString path, QByteArray method)
{
    QCoro::Task<QString> reading = requireSpeechKey(QString::fromLatin1(keyAccount::kCartesia), name(),
        QStringLiteral("Add your Cartesia API key in Voice settings."));
    const QString key = co_await std::move(reading);
    api::HttpRequest request;
    request.method = std::move(method);
    // The split gives each part its own segment: "tts/bytes" adds "/tts/bytes", whereas passing it
    // whole would encode the slash and give "/tts%2Fbytes".
    request.url = appendingPathSegments(baseURL(), path.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    request.setHeader("X-API-Key", key.toUtf8());
    request.setHeader("Cartesia-Version", kVersion);
    co_return request;
}

QCoro::Task<QList<ELVoice>> CartesiaClient::listVoices(std::stop_token stop)
{
    QCoro::Task<api::HttpRequest> building = keyedRequest(QStringLiteral("voices"), "GET");
    api::HttpRequest request = co_await std::move(building);
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    const api::HttpResponse response = co_await std::move(sending);
    // The status is checked before decoding because cartesiaVoices would turn an error body into
    // an empty list and hide the failure.
    if (!response.isSuccess())
        throw ElevenLabsError::apiError(
            name(), speechReplyText(response.body, QStringLiteral("Cartesia voices request failed")));
    co_return cartesiaVoices(response.body);
}

QCoro::Task<QByteArray> CartesiaClient::synthesize(QString voiceId, QString text, QString modelId, std::stop_token stop)
{
    const QJsonObject body {
        { QStringLiteral("model_id"), modelId },
        { QStringLiteral("voice"),
            QJsonObject { { QStringLiteral("mode"), QStringLiteral("id") }, { QStringLiteral("id"), voiceId } } },
        { QStringLiteral("transcript"), text },
        { QStringLiteral("output_format"),
            QJsonObject { { QStringLiteral("container"), QStringLiteral("mp3") },
                { QStringLiteral("encoding"), QStringLiteral("mp3") }, { QStringLiteral("sample_rate"), 44100 } } },
    };
    QCoro::Task<api::HttpRequest> building = keyedRequest(QStringLiteral("tts/bytes"), "POST");
    api::HttpRequest request = co_await std::move(building);
    // Set here and not in keyedRequest, which also builds the voice list's GET without a body.
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(json::encode(body));
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    if (response.isSuccess())
        co_return response.body;
    throw ElevenLabsError::apiError(name(), speechReplyText(response.body, QStringLiteral("Cartesia TTS failed")));
}

} // namespace ombrix::voice
