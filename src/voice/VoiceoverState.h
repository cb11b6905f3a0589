#pragma once

#include "editor/state/PublishedProperty.h"
#include "voice/HostedAIOptions.h"
#include "voice/providers/VoiceProvider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace ombrix::api {
class RemoteAPIClient;
}
namespace ombrix::platform {
class AudioOutput;
}

namespace ombrix::voice {

class VoicePreviewPlayer;

// The models each provider offers, in menu order.
QList<ELModel> voiceModelOptions(VoiceProviderKind kind);

// The model of the voiceover panel: the script, the chosen provider with its voice
// and model, the hosted options, the provider's voices, the last generated audio (in
// memory and as a temporary MP3 file) and its preview, and the last error.
//
// Operations return at once; requests finish in tasks that publish their results.
// Every failure ends in errorMessage, nothing throws. Each request kind (voice list,
// speech, script) counts its requests: only the latest applies its result and clears
// its busy flag, so a voice list of an earlier provider or an older generation never
// lands over a newer one. Requests still running when the state goes away are
// stopped and their results dropped.
//
// The audio files the state writes ("kova_voiceover_<UUID>.mp3" in the private
// temporary folder, written on a worker) are deleted when the audio is replaced or
// cleared and with the state; a file assigned from outside (audioURL set by a
// caller) is never deleted. GUI thread.
class VoiceoverState : public QObject {
    Q_OBJECT
    OMBRIX_PUBLISHED_PROPERTY(QString, script, setScript);
    Q_PROPERTY(ombrix::voice::VoiceProviderKind providerKind READ providerKind WRITE setProviderKind NOTIFY
            providerKindChanged)
    Q_PROPERTY(QString customEndpoint READ customEndpoint WRITE setCustomEndpoint NOTIFY customEndpointChanged)
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::voice::ELVoice>, voices, setVoices);
    OMBRIX_PUBLISHED_PROPERTY(QString, selectedVoiceID, setSelectedVoiceID);
    OMBRIX_PUBLISHED_PROPERTY(QString, selectedModelID, setSelectedModelID) = QStringLiteral("eleven_multilingual_v2");
    OMBRIX_PUBLISHED_PROPERTY(QString, hostedScriptProvider, setHostedScriptProvider) = QStringLiteral("openai");
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, hostedScriptModelID, setHostedScriptModelID);
    OMBRIX_PUBLISHED_PROPERTY(ombrix::voice::HostedAILength, length, setLength) = HostedAILength::standard;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::voice::HostedAIAudience, audience, setAudience) = HostedAIAudience::technical;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::voice::HostedAIStyle, style, setStyle) = HostedAIStyle::standard;
    OMBRIX_PUBLISHED_PROPERTY(bool, isLoadingVoices, setIsLoadingVoices) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, isGenerating, setIsGenerating) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, isGeneratingScript, setIsGeneratingScript) = false;
    Q_PROPERTY(std::optional<QByteArray> audioData READ audioData WRITE setAudioData NOTIFY audioDataChanged)
    Q_PROPERTY(std::optional<QString> audioURL READ audioURL WRITE setAudioURL NOTIFY audioURLChanged)
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, errorMessage, setErrorMessage);
    OMBRIX_PUBLISHED_PROPERTY(bool, isPlaying, setIsPlaying) = false;

public:
    // Reads the stored provider kind and custom endpoint. The preview plays through
    // `output` (the system's sound output when none).
    explicit VoiceoverState(platform::AudioOutput *output = nullptr, QObject *parent = nullptr);
    ~VoiceoverState() override;

    VoiceProviderKind providerKind() const { return m_providerKind; }
    // A different kind is stored, keeps the model when the new kind offers it (else
    // takes the kind's first), and empties the voices and the chosen voice; loading
    // the new list is the caller's call (loadVoices(true)).
    void setProviderKind(VoiceProviderKind kind);
    const QString &customEndpoint() const { return m_customEndpoint; }
    // Stored as typed on every assignment.
    void setCustomEndpoint(const QString &endpoint);
    const std::optional<QByteArray> &audioData() const { return m_audioData; }
    // New audio: its duration is measured again on a worker.
    void setAudioData(const std::optional<QByteArray> &data);
    // The file that holds audioData (a local path). A path set here is the caller's
    // and is never deleted by the state.
    const std::optional<QString> &audioURL() const { return m_audioURL; }
    void setAudioURL(const std::optional<QString> &path);

    // Fills `voices` for the current provider: the two hosted voices at once for the
    // hosted kind; otherwise a request, unless `force` is false and voices are loaded.
    void loadVoices(bool force);
    // Turns the script into speech with the current provider. `api` is the signed-in
    // hosted client, or null; `take` is used by the hosted kind only.
    void generate(api::RemoteAPIClient *api, HostedTakeIdentity take = {});
    // Asks the hosted service for a script, which replaces `script`.
    void generateHostedScript(api::RemoteAPIClient *api, HostedTakeIdentity take = {},
        std::optional<QString> topic = std::nullopt, std::optional<QString> visibleCodeSummary = std::nullopt,
        std::optional<QString> sourceContext = std::nullopt, bool sourceContextConsent = false);
    // Saves `key` for the current provider (trimmed; blank forgets it). A keyring that
    // cannot store it sets errorMessage and yields false.
    QCoro::Task<bool> saveAPIKey(QString key);

    // Plays audioData from its start (again from the start while playing).
    void startPlayback();
    void stopPlayback();

    // The length of audioData in seconds: none while there is none, while it is being
    // measured, or when it does not decode.
    std::optional<double> audioDuration() const { return m_durationReady ? m_audioDuration : std::nullopt; }
    // The same, waiting for the measurement when it is still running.
    QCoro::Task<std::optional<double>> awaitAudioDuration();

    // Seeds the script with `text` (trimmed) while the user's script is blank.
    void adoptScript(const std::optional<QString> &text);

Q_SIGNALS:
    void providerKindChanged();
    void customEndpointChanged();
    void audioDataChanged();
    void audioURLChanged();
    // audioDuration() changed (measured, or unknown again).
    void audioDurationChanged();

private:
    QCoro::Task<void> runLoadVoices(std::uint64_t generation, std::shared_ptr<VoiceProvider> provider);
    QCoro::Task<void> runSynthesis(std::uint64_t generation, std::shared_ptr<VoiceProvider> provider, QString voiceID,
        QString text, QString modelID);
    QCoro::Task<void> runHostedVoiceover(std::uint64_t generation, QPointer<api::RemoteAPIClient> api,
        HostedTakeIdentity take, HostedVoiceoverOptions options);
    QCoro::Task<void> runHostedScript(std::uint64_t generation, QPointer<api::RemoteAPIClient> api,
        HostedTakeIdentity take, HostedScriptOptions options);
    // Publishes generated audio and writes its file.
    QCoro::Task<void> finishGeneration(std::uint64_t generation, QByteArray audio);
    void failGeneration(std::uint64_t generation, const QString &message);
    void measureDuration();
    void releaseOwnedFile();

    VoiceProviderKind m_providerKind;
    QString m_customEndpoint;
    std::optional<QByteArray> m_audioData;
    std::optional<QString> m_audioURL;
    // The file in audioURL that this state wrote.
    std::optional<QString> m_ownedFile;

    std::optional<double> m_audioDuration;
    bool m_durationReady = false;
    std::uint64_t m_durationGeneration = 0;

    std::uint64_t m_voicesGeneration = 0;
    std::uint64_t m_speechGeneration = 0;
    std::uint64_t m_scriptGeneration = 0;
    std::stop_source m_stop;

    VoicePreviewPlayer *m_player = nullptr;
};

} // namespace ombrix::voice
