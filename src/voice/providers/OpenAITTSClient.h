#pragma once

#include "voice/providers/SpeechTransport.h"
#include "voice/providers/VoiceProvider.h"

#include <memory>

// OpenAI's speech endpoint, with the key under "openaiTTSAPIKey".
namespace ombrix::voice {

class OpenAITTSClient : public VoiceProvider {
public:
    explicit OpenAITTSClient(SpeechTransport transport = {});
    static std::shared_ptr<OpenAITTSClient> shared();
    // The bundle's "OmbrixOpenAIAPIBaseURL", else the public API ("/v1").
    static QUrl baseURL();
    // The built-in voice ids, in menu order.
    static QStringList builtInVoiceIDs();

    QString name() const override { return QStringLiteral("OpenAI"); }
    const SpeechTransport &transport() const { return m_transport; }
    void setTransport(SpeechTransport transport) { m_transport = std::move(transport); }

    // The eight built-in voices ("alloy" shown as "Alloy"); no request, no key needed.
    QCoro::Task<QList<ELVoice>> listVoices(std::stop_token stop = {}) override;
    // POST "/audio/speech" for MP3.
    QCoro::Task<QByteArray> synthesize(
        QString voiceId, QString text, QString modelId, std::stop_token stop = {}) override;

private:
    SpeechTransport m_transport;
};

} // namespace ombrix::voice
