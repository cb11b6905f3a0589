#pragma once

#include "voice/providers/SpeechTransport.h"
#include "voice/providers/VoiceProvider.h"

#include <memory>
#include <optional>

// The ElevenLabs text-to-speech API: the user's voices and MP3 speech, with the key
// under "elevenLabsAPIKey" (also when it serves the hosted kind's choice).
namespace ombrix::voice {

class ElevenLabsClient : public VoiceProvider {
public:
    explicit ElevenLabsClient(SpeechTransport transport = {});

    // The one instance the registry hands out, made on first use.
    static std::shared_ptr<ElevenLabsClient> shared();
    // The bundle's "OmbrixElevenLabsAPIBaseURL", else the public API ("/v1").
    static QUrl baseURL();

    QString name() const override { return QStringLiteral("ElevenLabs"); }
    const SpeechTransport &transport() const { return m_transport; }
    void setTransport(SpeechTransport transport) { m_transport = std::move(transport); }

    // A request for `path` under the base URL with the key and JSON content type.
    // Throws ElevenLabsError ("Add your ElevenLabs API key first.") before anything
    // is sent when no key is stored.
    QCoro::Task<api::HttpRequest> makeRequest(QStringList path, QByteArray method, std::optional<QByteArray> body);

    // GET "voices": the reply's "voices", whatever the status (a reply that is not a
    // voices document fails as json::DecodeError).
    QCoro::Task<QList<ELVoice>> listVoices(std::stop_token stop = {}) override;
    // POST "text-to-speech/<voice>": MP3 44.1 kHz 128 kbit/s with fixed voice settings;
    // a status outside 200..299 fails with the reply's text.
    QCoro::Task<QByteArray> synthesize(
        QString voiceId, QString text, QString modelId, std::stop_token stop = {}) override;

private:
    SpeechTransport m_transport;
};

} // namespace ombrix::voice
