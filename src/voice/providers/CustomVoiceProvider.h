#pragma once

#include "voice/providers/SpeechTransport.h"
#include "voice/providers/VoiceProvider.h"

// The user's own speech endpoint: a POST of {"voice_id", "model_id", "text"} with the
// key as a bearer token; whatever a 2xx reply carries is the audio. Made per use, so
// a changed endpoint applies to the next request.
namespace ombrix::voice {

class CustomVoiceProvider : public VoiceProvider {
public:
    // `endpoint` as the user typed it; nothing is sent while it is empty or not an
    // http(s) URL with a host.
    CustomVoiceProvider(QString endpoint, QString apiKeyAccount = QString::fromLatin1(keyAccount::kCustom),
        SpeechTransport transport = {});

    QString name() const override { return QStringLiteral("Custom"); }
    const QString &endpoint() const { return m_endpoint; }
    void setEndpoint(QString endpoint) { m_endpoint = std::move(endpoint); }
    const QString &apiKeyAccount() const { return m_apiKeyAccount; }
    void setAPIKeyAccount(QString account) { m_apiKeyAccount = std::move(account); }
    const SpeechTransport &transport() const { return m_transport; }
    void setTransport(SpeechTransport transport) { m_transport = std::move(transport); }

    // The URL posted to, or none for an empty or unusable endpoint.
    static std::optional<QUrl> endpointURL(const QString &endpoint);

    // Always empty: the endpoint has no voice list.
    QCoro::Task<QList<ELVoice>> listVoices(std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> synthesize(
        QString voiceId, QString text, QString modelId, std::stop_token stop = {}) override;

private:
    QString m_endpoint;
    QString m_apiKeyAccount;
    SpeechTransport m_transport;
};

} // namespace ombrix::voice
