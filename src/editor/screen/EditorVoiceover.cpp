/*
 * Brings generated voiceovers and microphone takes into the open take's voice lane, and keeps the
 * voiceover panel in step with the screen. Slow work (starting and stopping the recorder, writing
 * the file, measuring the audio) runs in detached coroutines that carry a copy of a counter. When
 * they resume they compare it with the member and give up if it has moved on, so a result meant
 * for one take does not land in the next. The screen's takeEnding signal moves both counters on,
 * and takeChanged empties the panel and seeds it again.
 */
#include "editor/screen/EditorVoiceover.h"

#include "api/RemoteAPIClient.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "recording/TeleprompterController.h"
#include "services/ToastCenter.h"
#include "voice/ui/VoiceoverView.h"
#include "voice/VoiceLog.h"
#include "voice/VoiceoverState.h"
#include "voice/VoiceRecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>

namespace ombrix::editor {

namespace {

// Writes `audio` into `folder` under a name of uniqueVoiceoverFilePath. Worker thread.
QString writeIntoTake(const QByteArray &audio, const QString &folder, const QString &extension)
{
    // QSaveFile puts the data under this name only on commit, so a failed or short write leaves no
    // partial file in the take's folder. The exception thrown then surfaces where the caller
    // awaits the worker.
    const QString path = EditorVoiceover::uniqueVoiceoverFilePath(folder, extension);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit())
        throw Error(file.errorString());
    return path;
}

} // namespace

EditorVoiceover::EditorVoiceover(EditorScreenState &screen, platform::AudioCapture *audio, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_voiceover(std::make_unique<voice::VoiceoverState>())
    , m_recorder(std::make_unique<voice::VoiceRecorder>(audio, &screen.defaults()))
{
    connect(m_recorder.get(), &voice::VoiceRecorder::errorMessageChanged, this,
        [this] { m_screen.micErrorChanged(m_recorder->errorMessage()); });
    connect(&m_screen, &EditorScreenState::takeEnding, this, &EditorVoiceover::endVoiceTakeForLeaving);
    connect(&m_screen, &EditorScreenState::takeChanged, this, &EditorVoiceover::takeChanged);
    connect(&m_screen, &EditorScreenState::presentedChanged, this, [this] {
        if (m_screen.isModalPresented(EditorModal::voiceover))
            loadVoiceoverScript();
    });
    connect(&m_screen.state(), &EditorState::watchedSettingChanged, this, &EditorVoiceover::loadVoiceoverScript);
    // The connections above report later changes only, so the take already open is seeded here.
    loadVoiceoverScript();
    // What the exports include: what the user hears in the panel.
    m_screen.setVoiceoverAudioSource([voiceover = m_voiceover.get()]() -> std::optional<QUrl> {
        // Read at each call, so the answer follows the panel's current audio. A missing or empty
        // path means there is no voiceover.
        const std::optional<QString> &path = voiceover->audioURL();
        if (!path || path->isEmpty())
            return std::nullopt;
        return QUrl::fromLocalFile(*path);
    });
    // The screen only pulls the source, so it has to be told when the answer may have changed.
    connect(m_voiceover.get(), &voice::VoiceoverState::audioURLChanged, &m_screen,
        &EditorScreenState::voiceoverAudioChanged);
}

EditorVoiceover::~EditorVoiceover()
{
    // The source holds a bare pointer to the voiceover state, which is destroyed right after this
    // body. The screen must therefore outlive this object and let go of the source first.
    m_screen.setVoiceoverAudioSource({});
}

QString EditorVoiceover::takeFolder() const
{
    return QFileInfo(m_screen.videoURL().toLocalFile()).absolutePath();
}

QWidget *EditorVoiceover::makeView(QWidget *parent)
{
    voice::VoiceoverViewInputs inputs;
    // The hosted requests follow the account: signed in or not, and its workspace.
    inputs.account = m_screen.backend();
    // Null when the screen's remote edits are not served by a RemoteAPIClient.
    inputs.api = dynamic_cast<api::RemoteAPIClient *>(m_screen.remoteEdits());
    inputs.scriptTopic = scriptTopic();
    inputs.videoID = m_screen.hostedVideoID();
    inputs.clientVideoID = m_screen.meta().id.toString(QUuid::WithoutBraces);
    if (m_screen.state().duration() > 0)
        inputs.durationSeconds = m_screen.state().duration();
    // Both callbacks hold this object bare, so the view must not call them after it is gone.
    inputs.onSave = [this](const QString &path) { saveGeneratedVoiceover(path); };
    inputs.onUseScriptInTeleprompter = [this] { useScriptInTeleprompter(); };
    auto *view = new voice::VoiceoverView(*m_voiceover, std::move(inputs), parent);
    // The view is the connection's context, so the updates end with it. Starting from the view's
    // present inputs keeps its account, client and callbacks; only what belongs to the take is
    // replaced.
    connect(&m_screen, &EditorScreenState::takeChanged, view, [this, view] {
        voice::VoiceoverViewInputs next = view->inputs();
        next.videoID = m_screen.hostedVideoID();
        next.scriptTopic = scriptTopic();
        next.clientVideoID = m_screen.meta().id.toString(QUuid::WithoutBraces);
        // Assigned even when the length is unknown, since the previous take's length would
        // otherwise stay in the copied inputs.
        next.durationSeconds
            = m_screen.state().duration() > 0 ? std::optional(m_screen.state().duration()) : std::nullopt;
        view->setInputs(std::move(next));
    });
    return view;
}

std::optional<QString> EditorVoiceover::scriptTopic() const
{
    const QString title = m_screen.meta().sourceTitle.value_or(QString()).trimmed();
    return title.isEmpty() ? std::nullopt : std::optional(title);
}

QString EditorVoiceover::uniqueVoiceoverFilePath(
    const QString &folder, const QString &extension, const std::function<QUuid()> &nextID)
{
    const QDir dir(folder);
    for (;;) {
        // An identifier beginning 3f2a9c1e with extension mp3 gives ai-voiceover-3F2A9C1E.mp3.
        const QString name = QStringLiteral("ai-voiceover-") + nextID().toString(QUuid::WithoutBraces).left(8).toUpper()
            + QLatin1Char('.') + extension;
        const QString path = dir.filePath(name);
        // A taken name draws another identifier, so nextID must not keep returning the same one.
        if (!QFileInfo::exists(path))
            return path;
    }
}

void EditorVoiceover::useScriptInTeleprompter()
{
    recording::TeleprompterController *teleprompter = m_screen.teleprompter();
    if (!teleprompter)
        return;
    teleprompter->setScript(m_voiceover->script());
    teleprompter->setScrollOffset(0);
    teleprompter->show(); // in front, without taking the focus
}

void EditorVoiceover::loadVoiceoverScript()
{
    // A script already written is kept, so the take's script (the captions' transcript
    // of a long take among them) is only gathered when there is none: this runs on
    // every watched edit.
    if (!m_voiceover->script().trimmed().isEmpty())
        return;
    m_voiceover->adoptScript(m_screen.state().existingVoiceoverScript());
}

void EditorVoiceover::takeChanged()
{
    m_voiceover->stopPlayback();
    m_voiceover->setAudioData(std::nullopt);
    m_voiceover->setAudioURL(std::nullopt);
    // Must be emptied before the load at the end, which returns early on a script that is not
    // blank and would leave the old take's text in the panel.
    m_voiceover->setScript(QString());
    m_voiceover->setErrorMessage(std::nullopt);
    if (m_recorder->isRecording()) {
        // The clip this stop yields is not added anywhere: the state already belongs to another
        // take.
        auto dropping = m_recorder->stop();
        startDetached(std::move(dropping), voice::lcVoice(), QStringLiteral("ending a voice take"));
    }
    loadVoiceoverScript();
}

void EditorVoiceover::setVoiceTakePending(bool pending)
{
    // The signal goes out on real changes only, so callers may clear the flag without checking it.
    if (pending == m_voiceTakePending)
        return;
    m_voiceTakePending = pending;
    Q_EMIT voiceTakePendingChanged(pending);
}

void EditorVoiceover::toggleVoiceRecording()
{
    if (m_voiceTakePending)
        return;
    EditorState &state = m_screen.state();
    if (m_recorder->isStarting()) {
        // Pressed again before the microphone answered: nothing is recorded.
        ++m_takeGeneration;
        // The counter has moved on by now, so the start still waiting finds a different number
        // when it resumes and does not set the take playing.
        m_recorder->stopNow();
        state.setPlaying(false);
        return;
    }
    if (!m_recorder->isRecording()) {
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its frame, while captures would die with the lambda object at the first
        // suspension. The QPointer shows whether this object was destroyed during the wait.
        auto starting = [](QPointer<EditorVoiceover> self, voice::VoiceRecorder *recorder, double at, QString folder,
                            std::uint64_t take) -> QCoro::Task<void> {
            QCoro::Task<void> opening = recorder->start(at, folder);
            co_await std::move(opening);
            if (!self || take != self->m_takeGeneration)
                co_return;
            // A recorder that failed to start says why through its error; the take plays anyway.
            self->m_screen.state().setPlaying(true);
        };
        startDetached(starting(this, m_recorder.get(), state.currentTime(), takeFolder(), m_takeGeneration),
            voice::lcVoice(), QStringLiteral("starting a voice take"));
        return;
    }
    // Set before the stop begins, so that presses during the wait return at the top of this
    // method.
    setVoiceTakePending(true);
    auto finishing
        = [](QPointer<EditorVoiceover> self, voice::VoiceRecorder *recorder, std::uint64_t take) -> QCoro::Task<void> {
        QCoro::Task<std::optional<model::AudioClip>> stopping = recorder->stop();
        const std::optional<model::AudioClip> clip = co_await std::move(stopping);
        // The pending flag needs no clearing on this path, because endVoiceTakeForLeaving cleared
        // it when it moved the counter on.
        if (!self || take != self->m_takeGeneration)
            co_return;
        EditorState &editor = self->m_screen.state();
        if (clip)
            editor.addVoiceClip(*clip);
        editor.setPlaying(false);
        self->setVoiceTakePending(false);
        // Emitted last, so listeners find the clip on the lane, playback stopped and the pending
        // flag clear.
        if (clip)
            Q_EMIT self->voiceClipAdded();
    };
    startDetached(
        finishing(this, m_recorder.get(), m_takeGeneration), voice::lcVoice(), QStringLiteral("ending a voice take"));
}

void EditorVoiceover::endVoiceTakeForLeaving()
{
    // A start or stop under way lands nowhere now, nor does a voiceover being saved.
    ++m_takeGeneration;
    // Kept apart from the generation, which a cancelled start also moves on: that press must not
    // discard a voiceover save still under way in the same take.
    ++m_takeLeft;
    setVoiceTakePending(false);
    if (m_recorder->isStarting())
        m_recorder->stopNow(); // nothing recorded yet
    if (!m_recorder->isRecording())
        return;
    // Stops without waiting, so the clip is in the state before this method returns and the take
    // can still be saved with it.
    const std::optional<model::AudioClip> clip = m_recorder->stopNow();
    EditorState &state = m_screen.state();
    if (clip)
        state.addVoiceClip(*clip);
    state.setPlaying(false);
    if (clip)
        Q_EMIT voiceClipAdded();
}

void EditorVoiceover::saveGeneratedVoiceover(const QString &audioPath)
{
    const std::optional<QByteArray> audio = m_voiceover->audioData();
    if (!audio)
        return;
    QString extension = QFileInfo(audioPath).suffix();
    if (extension.isEmpty())
        extension = QStringLiteral("mp3");
    // Folder, script and counter are taken at the moment of saving, so script edits made while the
    // file is written do not reach the clip.
    auto saving = [](QPointer<EditorVoiceover> self, QByteArray bytes, QString folder, QString ext, QString script,
                      std::uint64_t take) -> QCoro::Task<void> {
        QString path;
        try {
            // The worker gets copies of its own and touches no member, so it can finish even if
            // this object is destroyed meanwhile.
            auto writing = runOnWorker([bytes, folder, ext] { return writeIntoTake(bytes, folder, ext); });
            path = co_await std::move(writing);
        } catch (const std::exception &error) {
            // Nothing else changes: the user can save again.
            if (self)
                self->m_screen.toasts().post(app::ToastCenter::Level::error, QStringLiteral("Voiceover save failed"),
                    QString::fromUtf8(error.what()));
            co_return;
        }
        // Another take shown meanwhile: the file stays in the old take's folder, and
        // nothing of the take now shown changes.
        if (!self || take != self->m_takeLeft)
            co_return;
        QCoro::Task<std::optional<double>> measuring = self->m_voiceover->awaitAudioDuration();
        const std::optional<double> seconds = co_await std::move(measuring);
        // Checked a second time because the take may also have changed while the audio was being
        // measured.
        if (!self || take != self->m_takeLeft)
            co_return;
        EditorState &state = self->m_screen.state();
        model::AudioClip clip;
        clip.id = QUuid::createUuid();
        clip.startTime = 0;
        clip.sourceStart = 0;
        // Audio of unreadable length spans the take: its timeline once measured, else
        // the length recorded with it (the measuring may still be running).
        const double takeLength = state.timelineDuration() > 0 ? state.timelineDuration() : state.duration();
        // With no measured length, no timeline yet and a recorded length of 12.5 seconds, the clip
        // lasts 12.5. A measured 0.04 is raised to 0.1, so the clip is never empty.
        clip.duration = std::max(seconds.value_or(takeLength), 0.1);
        clip.url = QUrl::fromLocalFile(path);
        clip.volume = 1.0f;
        clip.label = QStringLiteral("AI Voiceover");
        if (!script.trimmed().isEmpty())
            clip.script = script;
        // The take's own sound ducks under the voice, which plays at full level.
        if (state.originalAudioVolume() > 0.15f)
            state.setOriginalAudioVolume(0.15f);
        // This only raises the level: 0.4 becomes 1.0 while 1.5 stays. The step above only lowers:
        // 0.8 becomes 0.15 while 0.1 stays.
        if (state.voiceTrackVolume() <= 1.0f)
            state.setVoiceTrackVolume(1.0f);
        state.replaceGeneratedVoiceover(clip);
        state.save();
        // The panel's audio is dropped only once the clip is in the state and saved. With the path
        // cleared, the export source answers none, which leaves the lane's clip as the voiceover.
        self->m_voiceover->stopPlayback();
        self->m_voiceover->setAudioData(std::nullopt);
        self->m_voiceover->setAudioURL(std::nullopt);
        self->m_screen.toasts().post(app::ToastCenter::Level::success, QStringLiteral("Voiceover saved"),
            QStringLiteral("Updated the editable AI voiceover used in preview and export."));
        Q_EMIT self->voiceClipAdded();
    };
    startDetached(saving(this, *audio, takeFolder(), extension, m_voiceover->script(), m_takeLeft), voice::lcVoice(),
        QStringLiteral("saving the voiceover"));
}

} // namespace ombrix::editor
