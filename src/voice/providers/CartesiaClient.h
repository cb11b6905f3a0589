#pragma once

#include "voice/providers/SpeechTransport.h"
#include "voice/providers/VoiceProvider.h"

#include <memory>

// The Cartesia speech API, with the key under "cartesiaAPIKey".
namespace ombrix::voice {

class CartesiaClient : public VoiceProvider {
public:
    // Sent with every request.
    static constexpr const char *kVersion = "2024-06-10";

    explicit CartesiaClient(SpeechTransport transport = {});
    static std::shared_ptr<CartesiaClient> shared();
    // The bundle's "OmbrixCartesiaAPIBaseURL", else the public API (no path).
    static QUrl baseURL();

    QString name() const override { return QStringLiteral("Cartesia"); }
    const SpeechTransport &transport() const { return m_transport; }
    void setTransport(SpeechTransport transport) { m_transport = std::move(transport); }

    // GET "/voices": a JSON array of {id, name, language?}, the language as category;
    // a 2xx reply that is not such an array gives no voices.
    QCoro::Task<QList<ELVoice>> listVoices(std::stop_token stop = {}) override;
    // POST "/tts/bytes": MP3 at 44.1 kHz.
    QCoro::Task<QByteArray> synthesize(
        QString voiceId, QString text, QString modelId, std::stop_token stop = {}) override;

private:
    QCoro::Task<api::HttpRequest> keyedRequest(QString path, QByteArray method);
    SpeechTransport m_transport;
};

} // namespace ombrix::voice
