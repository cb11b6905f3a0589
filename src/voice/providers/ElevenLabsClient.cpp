/*
 * Fetches the user's ElevenLabs voices and synthesizes MP3 speech. Both operations get their
 * request from makeRequest, which awaits the stored key before it builds anything, and send it
 * through sendSpeechRequest. Small voice lists are decoded where the coroutine resumes and large
 * ones on a worker, with the same decoder and the same errors either way.
 */
#include "voice/providers/ElevenLabsClient.h"

#include "foundation/Async.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ombrix::voice {

namespace {

// Largest voice list decoded in place, inclusive: a body of 1048576 bytes stays on the calling
// thread and one byte more goes to a worker.
constexpr qsizetype kWorkerDecodeBytes = 1024 * 1024;

// Decoding errors are not caught here, so they travel through listVoices to whoever awaits it,
// also from the worker.
QList<ELVoice> decodeVoicesDocument(const QByteArray &body)
{
    const json::ObjectReader reader(json::parse(body));
    return reader.required<QList<ELVoice>>(QStringLiteral("voices"));
}

} // namespace

ElevenLabsClient::ElevenLabsClient(SpeechTransport transport)
    : m_transport(std::move(transport))
{
}

std::shared_ptr<ElevenLabsClient> ElevenLabsClient::shared()
{
    static const auto instance = std::make_shared<ElevenLabsClient>();
    return instance;
}

QUrl ElevenLabsClient::baseURL()
{
    return speechServiceURL(
        QStringLiteral("OmbrixElevenLabsAPIBaseURL"), QStringLiteral("https://api.elevenlabs.io/v1"));
}

QCoro::Task<api::HttpRequest> ElevenLabsClient::makeRequest(
    QStringList path, QByteArray method, std::optional<QByteArray> body)
{
    QCoro::Task<QString> reading = requireSpeechKey(
        QString::fromLatin1(keyAccount::kElevenLabs), name(), QStringLiteral("Add your ElevenLabs API key first."));
    const QString key = co_await std::move(reading);
    api::HttpRequest request;
    request.method = std::move(method);
    // Each entry of path becomes exactly one URL segment, so callers pass the parts separately
    // instead of joining them with slashes.
    request.url = appendingPathSegments(baseURL(), path);
    request.setHeader("xi-api-key", key.toUtf8());
    request.setHeader("Content-Type", "application/json");
    // Without a body, as for the voice list's GET, the request keeps its default one.
    if (body)
        request.body = api::HttpBody::bytes(std::move(*body));
    co_return request;
}

QCoro::Task<QList<ELVoice>> ElevenLabsClient::listVoices(std::stop_token stop)
{
    QCoro::Task<api::HttpRequest> building = makeRequest({ QStringLiteral("voices") }, "GET", std::nullopt);
    api::HttpRequest request = co_await std::move(building);
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    if (response.body.size() <= kWorkerDecodeBytes)
        co_return decodeVoicesDocument(response.body);
    // The bytes are moved into the closure, so the worker owns them and needs nothing from this
    // coroutine's frame. response.body must not be read after this point.
    auto decoding = runOnWorker([body = std::move(response.body)] { return decodeVoicesDocument(body); });
    co_return co_await std::move(decoding);
}

QCoro::Task<QByteArray> ElevenLabsClient::synthesize(
    QString voiceId, QString text, QString modelId, std::stop_token stop)
{
    const QJsonObject settings {
        { QStringLiteral("stability"), 0.5 },
        { QStringLiteral("similarity_boost"), 0.75 },
        { QStringLiteral("style"), 0.0 },
        { QStringLiteral("use_speaker_boost"), true },
    };
    const QJsonObject body {
        { QStringLiteral("text"), text },
        { QStringLiteral("model_id"), modelId },
        { QStringLiteral("output_format"), QStringLiteral("mp3_44100_128") },
        { QStringLiteral("voice_settings"), settings },
    };
    // The voice id is a segment of its own and gets percent-encoded, so its characters cannot
    // alter the rest of the path.
    QCoro::Task<api::HttpRequest> building
        = makeRequest({ QStringLiteral("text-to-speech"), voiceId }, "POST", json::encode(body));
    api::HttpRequest request = co_await std::move(building);
    // Added after makeRequest because only speech replies are audio; the voice list comes back as
    // JSON.
    request.setHeader("Accept", "audio/mpeg");
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    if (response.isSuccess())
        co_return response.body;
    throw ElevenLabsError::apiError(name(), speechReplyText(response.body, QStringLiteral("Unknown error")));
}

} // namespace ombrix::voice
