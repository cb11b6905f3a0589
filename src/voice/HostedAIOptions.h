#pragma once

#include "foundation/Error.h"
#include "voice/providers/VoiceProvider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace ombrix::api {
class RemoteAPIClient;
}

// Hosted script writing and hosted speech: the options that shape them, the hosted
// voices, and the two requests through the hosted API client.
namespace ombrix::voice {

enum class HostedAILength { concise, standard, verbose };
enum class HostedAIAudience { technical, nonTechnical };
enum class HostedAIStyle { conciseNoAdjectives, standard, flowery };

// Raw values travel to the service ("default" for both `standard` cases); labels are
// what the menus show.
QList<HostedAILength> allHostedAILengths();
QList<HostedAIAudience> allHostedAIAudiences();
QList<HostedAIStyle> allHostedAIStyles();
QString rawValue(HostedAILength value);
QString rawValue(HostedAIAudience value);
QString rawValue(HostedAIStyle value);
QString label(HostedAILength value);
QString label(HostedAIAudience value);
QString label(HostedAIStyle value);
std::optional<HostedAILength> fromRawValue(const QString &raw, std::type_identity<HostedAILength>);
std::optional<HostedAIAudience> fromRawValue(const QString &raw, std::type_identity<HostedAIAudience>);
std::optional<HostedAIStyle> fromRawValue(const QString &raw, std::type_identity<HostedAIStyle>);

// The two voices the hosted kind offers (no list request), and its default model.
QList<ELVoice> hostedVoices();
inline constexpr const char *kHostedDefaultModelID = "eleven_flash_v2_5";

inline constexpr const char *kHostedVoiceoverSignIn = "Sign in to use Ombrix Hosted voiceover.";
inline constexpr const char *kHostedScriptSignIn = "Sign in to use Ombrix Hosted script generation.";

// The hosted audio was not strict base64: domain "Ombrix Hosted", code 0.
class HostedAudioError : public Error {
public:
    HostedAudioError();
    QString errorDomain() const override { return QStringLiteral("Ombrix Hosted"); }
    qint64 errorCode() const override { return 0; }
};

// Who the hosted requests are for: the take on the hosted service.
struct HostedTakeIdentity {
    std::optional<QString> teamID;
    std::optional<QString> videoID;
    std::optional<QString> clientVideoID;
    std::optional<double> durationSeconds;
};

struct HostedVoiceoverOptions {
    QString voiceID;
    QString text;
    std::optional<QString> modelID;
    HostedAILength length = HostedAILength::standard;
    HostedAIAudience audience = HostedAIAudience::technical;
    HostedAIStyle style = HostedAIStyle::standard;
};

struct HostedScriptOptions {
    QString provider = QStringLiteral("openai");
    std::optional<QString> modelID;
    std::optional<QString> topic;
    std::optional<QString> visibleCodeSummary;
    std::optional<QString> sourceContext;
    bool sourceContextConsent = false;
    HostedAILength length = HostedAILength::standard;
    HostedAIAudience audience = HostedAIAudience::technical;
    HostedAIStyle style = HostedAIStyle::standard;
};

// The audio of "audio_base64", decoded strictly (any character outside the base64
// alphabet, line breaks included, fails with HostedAudioError).
QByteArray decodeHostedAudio(const QString &audioBase64);

// The speech bytes for `options`; throws the client's errors or HostedAudioError.
QCoro::Task<QByteArray> requestHostedVoiceover(
    api::RemoteAPIClient &client, HostedTakeIdentity take, HostedVoiceoverOptions options);
// The script text as the service returns it.
QCoro::Task<QString> requestHostedScript(
    api::RemoteAPIClient &client, HostedTakeIdentity take, HostedScriptOptions options);

} // namespace ombrix::voice
