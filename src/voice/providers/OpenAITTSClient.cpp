/*
 * Offers a fixed set of OpenAI voices and turns text into MP3 speech. listVoices builds its result
 * from builtInVoiceIDs without touching the key store or the network, so a missing key shows up
 * only in synthesize. That method awaits the key first, then sends one JSON request through the
 * shared speech helpers.
 */
#include "voice/providers/OpenAITTSClient.h"

#include <QJsonObject>

namespace ombrix::voice {

namespace {

// "alloy" -> "Alloy": the first letter of each word upper case, the rest lower case.
QString capitalisedWords(const QString &text)
{
    // Lower-casing everything first leaves the loop with only word starts to change.
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar &c : out) {
        // Digits count as part of a word and use up its start, so "2b" stays "2b", while a
        // separator begins a new word: "sea-shell" becomes "Sea-Shell".
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

} // namespace

OpenAITTSClient::OpenAITTSClient(SpeechTransport transport)
    : m_transport(std::move(transport))
{
}

std::shared_ptr<OpenAITTSClient> OpenAITTSClient::shared()
{
    static const auto instance = std::make_shared<OpenAITTSClient>();
    return instance;
}

QUrl OpenAITTSClient::baseURL()
{
    return speechServiceURL(QStringLiteral("OmbrixOpenAIAPIBaseURL"), QStringLiteral("https://api.openai.com/v1"));
}

QStringList OpenAITTSClient::builtInVoiceIDs()
{
    return { QStringLiteral("alloy"), QStringLiteral("ash"), QStringLiteral("ballad"), QStringLiteral("coral"),
        QStringLiteral("echo"), QStringLiteral("sage"), QStringLiteral("shimmer"), QStringLiteral("verse") };
}

QCoro::Task<QList<ELVoice>> OpenAITTSClient::listVoices(std::stop_token)
{
    QList<ELVoice> voices;
    // The id is kept unchanged as the value sent to the service; only the display name is
    // capitalised, and the category stays empty.
    for (const QString &id : builtInVoiceIDs())
        voices.append(ELVoice { id, capitalisedWords(id), std::nullopt });
    co_return voices;
}

QCoro::Task<QByteArray> OpenAITTSClient::synthesize(
    QString voiceId, QString text, QString modelId, std::stop_token stop)
{
    // Awaited before the request is built, so without a stored key this throws and nothing is
    // sent.
    QCoro::Task<QString> reading = requireSpeechKey(
        QString::fromLatin1(keyAccount::kOpenAI), name(), QStringLiteral("Add your OpenAI API key in Voice settings."));
    const QString key = co_await std::move(reading);
    const QJsonObject body {
        { QStringLiteral("model"), modelId },
        { QStringLiteral("voice"), voiceId },
        { QStringLiteral("input"), text },
        { QStringLiteral("response_format"), QStringLiteral("mp3") },
    };
    api::HttpRequest request;
    request.method = "POST";
    // With the default base the two segments extend "/v1" to "/v1/audio/speech".
    request.url = appendingPathSegments(baseURL(), { QStringLiteral("audio"), QStringLiteral("speech") });
    request.setHeader("Authorization", "Bearer " + key.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(json::encode(body));
    QCoro::Task<api::HttpResponse> sending = sendSpeechRequest(m_transport, std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    if (response.isSuccess())
        co_return response.body;
    throw ElevenLabsError::apiError(name(), speechReplyText(response.body, QStringLiteral("OpenAI TTS failed")));
}

} // namespace ombrix::voice
