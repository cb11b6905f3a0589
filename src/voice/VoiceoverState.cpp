/*
 * Holds the voiceover's choices of provider, voice, model and script, and turns the script into
 * sound that is kept in memory, saved to a file and played. Slow work runs in detached coroutines:
 * loading voices, speaking, writing a script and measuring the duration. Each of these four has a
 * generation counter that a new request raises; a coroutine compares its own number after waiting
 * and drops its result when it is outdated. Speech from a provider and hosted speech take separate
 * paths to the audio bytes, then meet in finishGeneration() or failGeneration().
 */
#include "voice/VoiceoverState.h"

#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/WorkerPool.h"
#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "platform/AudioOutput.h"
#include "platform/SecretStore.h"
#include "voice/providers/VoiceProviderRegistry.h"
#include "voice/VoiceLog.h"
#include "voice/VoicePreviewPlayer.h"

#include <QFile>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>

namespace ombrix::voice {

OMBRIX_LOG_AREA(lcVoice, "Ombrix.Voice")

namespace {

// The program's own errors carry a text meant for the user; other exceptions only have what().
QString failureText(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const Error *>(&error))
        return ours->userMessage();
    return QString::fromUtf8(error.what());
}

// Names compared by their Unicode scalar values after canonical composition: case
// sensitive and the same in every locale.
bool nameBefore(const ELVoice &a, const ELVoice &b)
{
    const QList<uint> left = a.name.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.name.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

bool containsVoice(const QList<ELVoice> &voices, const QString &id)
{
    return std::any_of(voices.begin(), voices.end(), [&id](const ELVoice &voice) { return voice.voice_id == id; });
}

// Seconds of sound that decode from `audio`; none when none does.
std::optional<double> decodedDuration(const QByteArray &audio)
{
    // One channel is asked for, so samples equal frames, and the rate only has to match the
    // division at the end: 96000 samples are 2 s.
    constexpr int kRate = 48000;
    try {
        media::AudioReader reader(
            audio, media::AudioFormat { kRate, 1, media::SampleFormat::Float }, QStringLiteral("mp3"));
        std::vector<float> buffer(8192);
        qint64 samples = 0;
        for (;;) {
            const int n = reader.read(buffer.data(), int(buffer.size()));
            // Zero or less ends the loop, so the length comes from counting what really decodes,
            // not from a header.
            if (n <= 0)
                break;
            samples += n;
        }
        if (samples == 0)
            return std::nullopt;
        return double(samples) / kRate;
    } catch (const media::MediaError &) {
        // A decoding error partway also gives none; the samples counted up to then are not used.
        return std::nullopt;
    }
}

// Writes `audio` to a new "kova_voiceover_" file in the private temporary folder.
// Worker thread. Throws Error with the reason.
QString writeVoiceoverFile(const QByteArray &audio)
{
    const QString path = Paths::temporaryFilePath(QStringLiteral("kova_voiceover_"), QStringLiteral(".mp3"));
    // QSaveFile writes to a temporary file and moves it to `path` in commit(), so a failed write
    // leaves no half-written voiceover there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit())
        throw Error(QStringLiteral("The voiceover audio could not be saved: %1").arg(file.errorString()));
    return path;
}

// Deletes on a worker, so that the caller does not wait for the disk. The result is ignored, as a
// file that is already gone needs nothing more.
void removeFileLater(const QString &path)
{
    workerPool()->start([path] { QFile::remove(path); });
}

} // namespace

// The order matters: setProviderKind() picks the first entry when the current model is not offered
// by the new provider.
QList<ELModel> voiceModelOptions(VoiceProviderKind kind)
{
    auto m = [](const char *id, const char *name) {
        return ELModel { QString::fromUtf8(id), QString::fromUtf8(name) };
    };
    switch (kind) {
    case VoiceProviderKind::kovaHosted:
        return { m("eleven_flash_v2_5", "Flash"), m("eleven_multilingual_v2", "Multilingual v2") };
    case VoiceProviderKind::elevenLabs:
        return { m("eleven_multilingual_v2", "Multilingual v2 (best)"), m("eleven_turbo_v2_5", "Turbo v2.5 (fast)"),
            m("eleven_monolingual_v1", "English v1") };
    case VoiceProviderKind::cartesia:
        return { m("sonic-english", "Sonic English"), m("sonic-multilingual", "Sonic Multilingual"),
            m("sonic-turbo", "Sonic Turbo") };
    case VoiceProviderKind::openai:
        return { m("tts-1-hd", "TTS-1 HD"), m("tts-1", "TTS-1") };
    case VoiceProviderKind::custom:
        return { m("default", "Default") };
    }
    // Reached only for a value outside the enumeration; setProviderKind() then leaves the model as
    // it is.
    return {};
}

VoiceoverState::VoiceoverState(platform::AudioOutput *output, QObject *parent)
    : QObject(parent)
    , m_providerKind(VoiceProviderRegistry::shared().kind())
    , m_customEndpoint(VoiceProviderRegistry::shared().customEndpoint())
    , m_durationReady(true)
    , m_player(new VoicePreviewPlayer(output ? *output : platform::AudioOutput::system(), this))
{
    // isPlaying turns true when the player reports an open stream, not when playback is requested,
    // so it stays false while the sound is being prepared.
    connect(m_player, &VoicePreviewPlayer::started, this, [this] { setIsPlaying(true); });
    connect(m_player, &VoicePreviewPlayer::finished, this, [this] { setIsPlaying(false); });
    connect(m_player, &VoicePreviewPlayer::failed, this, [this](const QString &message) {
        setIsPlaying(false);
        setErrorMessage(message);
    });
}

VoiceoverState::~VoiceoverState()
{
    // Requests that resume from here on find themselves outdated.
    ++m_voicesGeneration;
    ++m_speechGeneration;
    ++m_scriptGeneration;
    ++m_durationGeneration;
    m_stop.request_stop();
    m_player->stop();
    releaseOwnedFile();
}

void VoiceoverState::setProviderKind(VoiceProviderKind kind)
{
    if (kind == m_providerKind)
        return;
    m_providerKind = kind;
    // The registry is switched before the signal goes out, so that a listener asking it for a
    // provider gets the new kind.
    VoiceProviderRegistry::shared().setKind(kind);
    Q_EMIT providerKindChanged();
    const QList<ELModel> models = voiceModelOptions(kind);
    // A model that both providers offer survives the switch: eleven_multilingual_v2 is kept
    // between elevenLabs and kovaHosted, while eleven_turbo_v2_5 becomes eleven_flash_v2_5 on the
    // way to kovaHosted.
    const bool offered = std::any_of(
        models.begin(), models.end(), [this](const ELModel &model) { return model.id == m_selectedModelID; });
    if (!offered && !models.isEmpty())
        setSelectedModelID(models.first().id);
    // A list still on its way belongs to the earlier provider.
    ++m_voicesGeneration;
    setVoices({});
    setSelectedVoiceID(QString());
    // The outdated load returns before it reaches its own reset of this flag, so the flag is
    // cleared here.
    if (m_isLoadingVoices)
        setIsLoadingVoices(false);
}

void VoiceoverState::setCustomEndpoint(const QString &endpoint)
{
    m_customEndpoint = endpoint;
    UserDefaults::standard().setString(VoiceProviderRegistry::shared().customEndpointKey, endpoint);
    Q_EMIT customEndpointChanged();
}

void VoiceoverState::setAudioData(const std::optional<QByteArray> &data)
{
    m_audioData = data;
    Q_EMIT audioDataChanged();
    // New sound makes the earlier duration meaningless, so each change, also to none, starts the
    // measuring afresh.
    measureDuration();
}

void VoiceoverState::setAudioURL(const std::optional<QString> &path)
{
    // Replacing or clearing the path deletes the file generated earlier. Setting the same path
    // again keeps it.
    if (m_ownedFile && path != m_ownedFile)
        releaseOwnedFile();
    m_audioURL = path;
    Q_EMIT audioURLChanged();
}

// Ownership is taken only in finishGeneration(), so a file whose path was set from elsewhere is
// never deleted here.
void VoiceoverState::releaseOwnedFile()
{
    if (!m_ownedFile)
        return;
    removeFileLater(*m_ownedFile);
    m_ownedFile.reset();
}

void VoiceoverState::measureDuration()
{
    // Raised even when there is no sound, so that a measurement still running for the earlier
    // sound cannot fill in its duration.
    const std::uint64_t generation = ++m_durationGeneration;
    m_audioDuration.reset();
    // Without sound the answer is known at once: there is no duration. "Ready" means settled, not
    // that a value exists.
    m_durationReady = !m_audioData;
    Q_EMIT audioDurationChanged();
    if (!m_audioData)
        return;
    QPointer<VoiceoverState> self(this);
    // Everything is passed as a parameter and nothing captured: the lambda object is gone once
    // this method returns, while a coroutine keeps copies of its parameters for as long as it
    // runs.
    auto measuring = [](QPointer<VoiceoverState> state, std::uint64_t which, QByteArray audio) -> QCoro::Task<void> {
        auto decoding = runOnWorker([audio = std::move(audio)] { return decodedDuration(audio); });
        const std::optional<double> seconds = co_await std::move(decoding);
        if (!state || which != state->m_durationGeneration)
            co_return;
        state->m_audioDuration = seconds;
        state->m_durationReady = true;
        Q_EMIT state->audioDurationChanged();
    };
    startDetached(measuring(self, generation, *m_audioData), lcVoice(), QStringLiteral("measuring the voiceover"));
}

QCoro::Task<std::optional<double>> VoiceoverState::awaitAudioDuration()
{
    // Not being ready means that measureDuration() saw sound and is still decoding it, which is
    // what the dereference below relies on.
    if (m_durationReady)
        co_return m_audioDuration;
    // Decodes a copy of its own and reads no member afterwards, so the answer belongs to the sound
    // present at the call, even if that is replaced during the wait.
    auto decoding = runOnWorker([audio = *m_audioData] { return decodedDuration(audio); });
    co_return co_await std::move(decoding);
}

void VoiceoverState::loadVoices(bool force)
{
    // The hosted list is built in and needs no request. Raising the counter drops a list that is
    // still on its way from an earlier load.
    if (m_providerKind == VoiceProviderKind::kovaHosted) {
        ++m_voicesGeneration;
        const QList<ELVoice> hosted = hostedVoices();
        setVoices(hosted);
        // first() needs a list that is not empty, which hostedVoices() has to provide.
        if (m_selectedVoiceID.isEmpty() || !containsVoice(hosted, m_selectedVoiceID))
            setSelectedVoiceID(hosted.first().voice_id);
        if (m_selectedModelID.isEmpty())
            setSelectedModelID(QString::fromLatin1(kHostedDefaultModelID));
        setIsLoadingVoices(false);
        return;
    }
    if (force) {
        setIsLoadingVoices(true);
        setVoices({});
    } else {
        // Without force a list already shown is kept. With none shown a new request starts, and it
        // outdates one still under way.
        if (!m_voices.isEmpty())
            return;
        setIsLoadingVoices(true);
    }
    const std::uint64_t generation = ++m_voicesGeneration;
    startDetached(runLoadVoices(generation, VoiceProviderRegistry::shared().provider()), lcVoice(),
        QStringLiteral("loading voices"));
}

// The provider is held by shared pointer in the coroutine, so it lives until the request ends even
// if the registry has moved on to another one.
QCoro::Task<void> VoiceoverState::runLoadVoices(std::uint64_t generation, std::shared_ptr<VoiceProvider> provider)
{
    QPointer<VoiceoverState> self(this);
    // Stays empty on failure, which keeps a failed request apart from a provider that has no
    // voices.
    std::optional<QList<ELVoice>> loaded;
    QString failure;
    try {
        QCoro::Task<QList<ELVoice>> listing = provider->listVoices(m_stop.get_token());
        loaded = co_await std::move(listing);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // An outdated load leaves the list, the error and the loading flag alone, since they belong to
    // a newer request or to another provider.
    if (!self || generation != m_voicesGeneration)
        co_return;
    if (loaded) {
        std::stable_sort(loaded->begin(), loaded->end(), nameBefore);
        setVoices(*loaded);
        // A selected voice that is still listed is kept; otherwise the first one after sorting is
        // taken. An empty list leaves the selection unchanged.
        if (!loaded->isEmpty() && !containsVoice(*loaded, m_selectedVoiceID))
            setSelectedVoiceID(loaded->first().voice_id);
    } else {
        setErrorMessage(failure);
    }
    setIsLoadingVoices(false);
}

void VoiceoverState::generate(api::RemoteAPIClient *api, HostedTakeIdentity take)
{
    // Both checks come before anything changes, so a refused call keeps the earlier sound and does
    // not disturb a request under way.
    if (m_script.trimmed().isEmpty()) {
        setErrorMessage(QStringLiteral("Write a script first."));
        return;
    }
    if (m_selectedVoiceID.isEmpty()) {
        setErrorMessage(QStringLiteral("Pick a voice first."));
        return;
    }
    // From here an earlier request is outdated, and its result is dropped when it arrives.
    const std::uint64_t generation = ++m_speechGeneration;
    setIsGenerating(true);
    setErrorMessage(std::nullopt);
    setAudioData(std::nullopt);
    // This also deletes the file of the previous voiceover if this object wrote it.
    setAudioURL(std::nullopt);
    stopPlayback();
    if (m_providerKind == VoiceProviderKind::kovaHosted) {
        if (!api) {
            setIsGenerating(false);
            setErrorMessage(QString::fromUtf8(kHostedVoiceoverSignIn));
            return;
        }
        // The choices are copied now, so edits made while the request runs do not affect it.
        HostedVoiceoverOptions options;
        options.voiceID = m_selectedVoiceID;
        options.text = m_script;
        if (!m_selectedModelID.isEmpty())
            options.modelID = m_selectedModelID;
        options.length = m_length;
        options.audience = m_audience;
        options.style = m_style;
        startDetached(runHostedVoiceover(generation, api, std::move(take), std::move(options)), lcVoice(),
            QStringLiteral("hosted voiceover"));
        return;
    }
    startDetached(runSynthesis(generation, VoiceProviderRegistry::shared().provider(), m_selectedVoiceID, m_script,
                      m_selectedModelID),
        lcVoice(), QStringLiteral("speech synthesis"));
}

// Takes its arguments by value: a coroutine copies those into its frame, whereas references could
// dangle once generate() has returned.
QCoro::Task<void> VoiceoverState::runSynthesis(
    std::uint64_t generation, std::shared_ptr<VoiceProvider> provider, QString voiceID, QString text, QString modelID)
{
    QPointer<VoiceoverState> self(this);
    std::optional<QByteArray> audio;
    QString failure;
    try {
        QCoro::Task<QByteArray> speaking = provider->synthesize(voiceID, text, modelID, m_stop.get_token());
        audio = co_await std::move(speaking);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // Only the object's existence is checked here; the two methods called below compare the
    // generation themselves.
    if (!self)
        co_return;
    if (!audio) {
        failGeneration(generation, failure);
        co_return;
    }
    QCoro::Task<void> finishing = finishGeneration(generation, std::move(*audio));
    co_await std::move(finishing);
}

QCoro::Task<void> VoiceoverState::runHostedVoiceover(std::uint64_t generation, QPointer<api::RemoteAPIClient> api,
    HostedTakeIdentity take, HostedVoiceoverOptions options)
{
    QPointer<VoiceoverState> self(this);
    std::optional<QByteArray> audio;
    QString failure;
    try {
        // The client is held by QPointer and may have been deleted since generate() checked it, in
        // which case the user gets the same sign-in message.
        if (!api)
            throw Error(QString::fromUtf8(kHostedVoiceoverSignIn));
        QCoro::Task<QByteArray> asking = requestHostedVoiceover(*api, std::move(take), std::move(options));
        audio = co_await std::move(asking);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (!audio) {
        failGeneration(generation, failure);
        co_return;
    }
    QCoro::Task<void> finishing = finishGeneration(generation, std::move(*audio));
    co_await std::move(finishing);
}

void VoiceoverState::failGeneration(std::uint64_t generation, const QString &message)
{
    // An outdated failure must not show its message or clear isGenerating while a newer request is
    // still running.
    if (generation != m_speechGeneration)
        return;
    setErrorMessage(message);
    setIsGenerating(false);
}

QCoro::Task<void> VoiceoverState::finishGeneration(std::uint64_t generation, QByteArray audio)
{
    if (generation != m_speechGeneration)
        co_return;
    QPointer<VoiceoverState> self(this);
    // The sound is published before its file is written, so it can be played and measured
    // meanwhile. If saving fails it stays in memory, with an error and no path.
    setAudioData(audio);
    std::optional<QString> written;
    QString failure;
    try {
        auto writing = runOnWorker([audio] { return writeVoiceoverFile(audio); });
        written = co_await std::move(writing);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // A newer generate() may have started during the write. No member refers to the new file yet,
    // so it is removed here or it would be left behind.
    if (!self || generation != m_speechGeneration) {
        if (written)
            removeFileLater(*written);
        co_return;
    }
    if (written) {
        setAudioURL(written);
        // Set after setAudioURL(), which first lets go of a file owned until then; the other order
        // would lose track of that one.
        m_ownedFile = written;
    } else {
        setErrorMessage(failure);
    }
    setIsGenerating(false);
}

void VoiceoverState::generateHostedScript(api::RemoteAPIClient *api, HostedTakeIdentity take,
    std::optional<QString> topic, std::optional<QString> visibleCodeSummary, std::optional<QString> sourceContext,
    bool sourceContextConsent)
{
    // Returns before the counter is raised, so a script request already under way goes on. The
    // current script stays in place until a new one arrives, and also when the request fails.
    if (!api) {
        setErrorMessage(QString::fromUtf8(kHostedScriptSignIn));
        return;
    }
    const std::uint64_t generation = ++m_scriptGeneration;
    setIsGeneratingScript(true);
    setErrorMessage(std::nullopt);
    HostedScriptOptions options;
    options.provider = m_hostedScriptProvider;
    options.modelID = m_hostedScriptModelID;
    options.topic = std::move(topic);
    options.visibleCodeSummary = std::move(visibleCodeSummary);
    options.sourceContext = std::move(sourceContext);
    options.sourceContextConsent = sourceContextConsent;
    options.length = m_length;
    options.audience = m_audience;
    options.style = m_style;
    startDetached(runHostedScript(generation, api, std::move(take), std::move(options)), lcVoice(),
        QStringLiteral("hosted script"));
}

QCoro::Task<void> VoiceoverState::runHostedScript(
    std::uint64_t generation, QPointer<api::RemoteAPIClient> api, HostedTakeIdentity take, HostedScriptOptions options)
{
    QPointer<VoiceoverState> self(this);
    std::optional<QString> written;
    QString failure;
    try {
        if (!api)
            throw Error(QString::fromUtf8(kHostedScriptSignIn));
        QCoro::Task<QString> asking = requestHostedScript(*api, std::move(take), std::move(options));
        written = co_await std::move(asking);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // Scripts have a counter of their own, so a new voiceover does not cancel a script being
    // written, nor the other way round.
    if (!self || generation != m_scriptGeneration)
        co_return;
    if (written)
        setScript(*written);
    else
        setErrorMessage(failure);
    setIsGeneratingScript(false);
}

// True once the key is stored. A SecretStoreError becomes an error message and false; other
// exceptions pass to whoever awaits the task.
QCoro::Task<bool> VoiceoverState::saveAPIKey(QString key)
{
    QPointer<VoiceoverState> self(this);
    QString failure;
    try {
        QCoro::Task<void> saving = saveVoiceProviderAPIKey(std::move(key), m_providerKind);
        co_await std::move(saving);
        co_return true;
    } catch (const platform::SecretStoreError &error) {
        failure = error.userMessage();
    }
    // The object may have gone during the wait; the caller still gets its answer, only the message
    // is skipped.
    if (self)
        setErrorMessage(QStringLiteral("The API key could not be saved: %1").arg(failure));
    co_return false;
}

void VoiceoverState::startPlayback()
{
    if (!m_audioData)
        return;
    m_player->play(*m_audioData);
}

void VoiceoverState::stopPlayback()
{
    m_player->stop();
    // Set directly, without waiting for a signal from the player about the sound that was cut off.
    setIsPlaying(false);
}

void VoiceoverState::adoptScript(const std::optional<QString> &text)
{
    // A suggested text only fills a blank script and never replaces what is already written; a
    // script of spaces counts as blank.
    if (!m_script.trimmed().isEmpty() || !text)
        return;
    const QString trimmed = text->trimmed();
    // A suggestion of nothing but spaces is ignored, and " Hello " is stored as "Hello".
    if (!trimmed.isEmpty())
        setScript(trimmed);
}

} // namespace ombrix::voice
