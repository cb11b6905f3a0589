#pragma once

#include "foundation/Error.h"
#include "foundation/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>
#include <stop_token>
#include <type_traits>

// What every speech provider shares: the provider kinds with their labels and
// keychain accounts, the voice and model records, the one error of the speech
// clients and the client interface.
namespace ombrix::voice {

// In menu order.
enum class VoiceProviderKind { kovaHosted, elevenLabs, cartesia, openai, custom };

QList<VoiceProviderKind> allVoiceProviderKinds();
// "kovaHosted", "elevenLabs", "cartesia", "openai", "custom".
QString rawValue(VoiceProviderKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<VoiceProviderKind> fromRawValue(const QString &raw, std::type_identity<VoiceProviderKind>);
// What the provider menu shows: "Ombrix Hosted", "ElevenLabs", "Cartesia", "OpenAI", "Custom".
QString displayLabel(VoiceProviderKind kind);
// Where a key typed while the kind is chosen is stored. The clients read their own
// fixed account (the ElevenLabs client "elevenLabsAPIKey" also for the hosted kind).
QString keychainAccount(VoiceProviderKind kind);

namespace keyAccount {
inline constexpr const char *kElevenLabs = "elevenLabsAPIKey";
inline constexpr const char *kCartesia = "cartesiaAPIKey";
inline constexpr const char *kOpenAI = "openaiTTSAPIKey";
inline constexpr const char *kCustom = "customVoiceProviderAPIKey";
inline constexpr const char *kHosted = "kovaHostedVoice";
} // namespace keyAccount

// One voice of a provider; its JSON keys are its field names.
struct ELVoice {
    QString voice_id;
    QString name;
    std::optional<QString> category;

    bool operator==(const ELVoice &) const = default;
};

// A speech model offered for choice.
struct ELModel {
    QString id;
    QString name;

    bool operator==(const ELModel &) const = default;
};

// The failure of a speech client itself (a missing key, a rejected request): the
// provider's name and a complete sentence. Shown as "<provider>: <message>".
// Transport failures (api::TransportError) and undecodable replies
// (json::DecodeError) pass through as they are.
class ElevenLabsError : public Error {
public:
    ElevenLabsError(QString provider, QString message);
    static ElevenLabsError apiError(QString provider, QString message);

    const QString &provider() const { return m_provider; }
    const QString &message() const { return m_text; }
    QString errorDomain() const override { return QStringLiteral("ElevenLabsError"); }

private:
    QString m_provider;
    QString m_text;
};

// A speech client. Clients live on the GUI thread and keep no state between calls, so
// calls may overlap; a stop requested on `stop` ends the call with the transport's
// cancelled error.
class VoiceProvider {
public:
    virtual ~VoiceProvider() = default;

    // "ElevenLabs", "Cartesia", "OpenAI" or "Custom".
    virtual QString name() const = 0;
    // The provider's voices, in the provider's order.
    virtual QCoro::Task<QList<ELVoice>> listVoices(std::stop_token stop = {}) = 0;
    // Speech for `text`: MP3 from the three services, whatever the server answers
    // from the custom endpoint.
    virtual QCoro::Task<QByteArray> synthesize(
        QString voiceId, QString text, QString modelId, std::stop_token stop = {})
        = 0;
};

} // namespace ombrix::voice

Q_DECLARE_METATYPE(ombrix::voice::ELVoice)

OMBRIX_JSON_RAW_ENUM(ombrix::voice::VoiceProviderKind, "VoiceProviderKind")

template <> struct ombrix::json::JsonCodec<ombrix::voice::ELVoice> {
    static ombrix::voice::ELVoice decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::voice::ELVoice &voice);
};
