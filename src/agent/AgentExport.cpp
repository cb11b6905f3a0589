/*
 * Turns a recorded take and an agent request into an exported video and answers the request with
 * the file or an error. prepareAndRun finds or builds an editor state; runAgentExport reads the
 * plan, has dress apply the request to that state, then starts the export, polls it and checks the
 * result. File work goes to workers, while the editor state is touched only between awaits. Either
 * this object or the editor may vanish during an await, so guarded pointers are tested again
 * afterwards. m_activeRecordingID marks the take being exported until finish clears it.
 */
#include "agent/AgentExport.h"

#include "agent/ActionPlanFile.h"
#include "agent/AgentRequestPredicates.h"
#include "agent/AgentTimeline.h"
#include "agent/RequestFile.h"
#include "editor/state/EditorState.h"
#include "export/ExportSnapshot.h"
#include "export/ShareAssets.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryError.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "render/ExportSidecarWriter.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

namespace ombrix::agent {

namespace {

constexpr qint64 kMaxVoiceoverBytes = 100LL * 1024 * 1024;
constexpr qint64 kMaxScriptBytes = 256LL * 1024;

const QString kVoiceoverFailure = QStringLiteral("Generated voiceover could not be loaded: ");
// How much longer than the picture a voiceover may be before the picture is held for it
// (the export's own tolerance for media that ends early).
constexpr double kHoldTolerance = 0.02;

// Either error is set and the other fields are empty, or error is empty and the fields hold what
// the request supplied. audioSeconds can be absent even with an audioPath, when the probe finds
// sound but no length.
struct VoiceoverInput {
    std::optional<QString> audioPath;
    std::optional<double> audioSeconds;
    std::optional<QString> script;
    // Why the voiceover or its script cannot be used.
    std::optional<QString> error;
};

// The request's voiceover and script, checked like every request file and read: the
// voiceover must probe as audio of at most 100 MiB, the script be UTF-8 of at most 256 KiB.
// Blocks on the disk; run on a worker.
VoiceoverInput readVoiceoverInput(const std::optional<QUrl> &voiceover, const std::optional<QUrl> &script,
    const RequestOrigin &origin, const QString &agentFolder)
{
    VoiceoverInput input;
    try {
        // The script comes first, so a bad script ends the read before the voiceover is probed.
        // With neither file given the result is empty and carries no error.
        if (script) {
            const QString path = checkRequestFile(*script, origin, agentFolder);
            QFile file(path);
            if (file.size() > kMaxScriptBytes)
                return { {}, {}, {}, QStringLiteral("the script %1 is larger than 256 KiB").arg(file.fileName()) };
            if (!file.open(QIODevice::ReadOnly))
                return { {}, {}, {}, QStringLiteral("the script cannot be read (%1)").arg(file.errorString()) };
            // The read is bounded as well as the size check, so a file that grows in between is
            // not pulled in whole.
            const QByteArray bytes = file.read(kMaxScriptBytes + 1);
            // Stateless makes a multi-byte character cut off at the end count as an error instead
            // of being held for a next call. Decoding happens on conversion to QString, so
            // hasError must be asked after that.
            auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decode(bytes);
            if (decode.hasError())
                return { {}, {}, {},
                    QStringLiteral("the script %1 is not UTF-8 text").arg(QFileInfo(path).fileName()) };
            input.script = text;
        }
        if (voiceover) {
            const QString path = checkRequestFile(*voiceover, origin, agentFolder);
            const QString name = QFileInfo(path).fileName();
            if (QFileInfo(path).size() > kMaxVoiceoverBytes)
                return { {}, {}, {}, QStringLiteral("%1 is larger than 100 MiB").arg(name) };
            const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
            if (!info || !info->hasAudio)
                return { {}, {}, {}, QStringLiteral("%1 is not an audio file").arg(name) };
            input.audioPath = path;
            input.audioSeconds = info->durationSeconds;
        }
    } catch (const Error &refusal) {
        // A refusal thrown by the file checks becomes an ordinary error text, so dress has a
        // single field to test.
        return { {}, {}, {}, refusal.userMessage() };
    }
    return input;
}

// What one look at the plan file gave. The defaults mean that the runner has not finished and has
// reported no error, which is also the answer when the file has no path or yields no JSON object.
struct PlanFacts {
    std::optional<AgentActionPlan> plan;
    bool runnerCompleted = false;
    std::optional<QString> runnerError;
};

PlanFacts readPlanFacts(const RequestPlanFile &file)
{
    PlanFacts facts;
    const std::optional<QString> path = file.path();
    if (!path)
        return facts;
    // The typed plan and the raw object are read independently, so the runner's stamp and error
    // can still be found when the plan itself does not decode.
    facts.plan = readActionPlanIfAny(*path);
    if (const std::optional<QJsonObject> object = readActionPlanObject(*path)) {
        facts.runnerCompleted = actionRunnerCompleted(*object);
        facts.runnerError = actionRunnerError(*object);
    }
    return facts;
}

} // namespace

AgentExport::AgentExport(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // After this, startExport can be called without a check. A function supplied in the
    // environment is kept; the default exports the take as web1080 with the agent settings.
    if (!m_env.startExport) {
        m_env.startExport = [](exporting::ExportController &controller, const editor::EditorState &state) {
            controller.exportTake(
                state, std::nullopt, model::ExportKind::web1080, agentExportSettings(), false, std::nullopt);
        };
    }
}

AgentExport::~AgentExport() = default;

// Copies the assets beside the exported file, under their own names. It works from paths alone
// because runAgentExport calls it on a worker. The first failed copy throws, and assets copied
// before it stay in the folder.
void AgentExport::stageEditableShareAssets(const QString &exportedFile, const QList<QUrl> &assets)
{
    const QString sidecar = render::exportSidecarPath(exportedFile);
    // Without a description file beside the export nothing is staged, and that is not an error.
    if (!QFileInfo(sidecar).isFile())
        return;
    const QDir folder = QFileInfo(exportedFile).absoluteDir();
    // The export and its description are never replaced by a file of their name.
    const QSet<QString> kept { QFileInfo(exportedFile).fileName(), QFileInfo(sidecar).fileName() };
    for (const QUrl &asset : assets) {
        const QFileInfo source(asset.toLocalFile());
        const QString name = source.fileName();
        const QString target = folder.filePath(name);
        // An asset already in the export folder is its own target, and the removal below would
        // delete it.
        if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath() || kept.contains(name))
            continue;
        // QFile::copy does not overwrite, so an older file of this name has to go first. Two
        // assets with the same name therefore leave the later one.
        QFile::remove(target);
        QFile copy(source.absoluteFilePath());
        if (!copy.copy(target))
            throw library::LibraryError(library::LibraryError::Kind::copyFailed, target, copy.errorString());
    }
}

exporting::ExportSettings AgentExport::agentExportSettings()
{
    exporting::ExportSettings settings;
    settings.aspect = model::ExportAspectRatio::automatic;
    settings.fps = exporting::ExportFPSOption::fps30;
    settings.quality = exporting::ExportQuality::automatic;
    return settings;
}

// Rounds to whole milliseconds, so 0.1 gives 100. It waits on the same clock that awaitExport
// reads for its deadline; with two different clocks the timeout would not follow the pauses.
QCoro::Task<void> AgentExport::sleep(double seconds)
{
    Clock &clock = m_env.clock ? *m_env.clock : Clock::system();
    co_await sleepFor(clock, Milliseconds(qint64(std::llround(seconds * 1000))));
}

// A replyError hook in the environment takes the place of the deep link and gets the message
// alone, without the request's reply address.
void AgentExport::reply(const AgentRequest &request, const QString &message)
{
    if (m_env.replyError)
        m_env.replyError(message);
    else
        (m_env.deepLink ? *m_env.deepLink : KovaDeepLink::shared()).replyError(request.reply, message);
}

// Ends in one of four ways: a refusal text for a damaged take, the editor already open on the
// take, a new editor state owned by the result, or an empty result for which the caller supplies
// the message. The damage check comes first, so an open editor does not get a damaged take
// exported.
QCoro::Task<AgentExport::PreparedState> AgentExport::editorStateForExport(library::RecordingMeta meta)
{
    PreparedState prepared;
    if (m_env.library) {
        if (const std::optional<QString> damage = m_env.library->checkTake(meta.id)) {
            prepared.refusal = QStringLiteral("The take is damaged: %1.").arg(*damage);
            co_return prepared;
        }
    }
    if (m_env.visibleEditorState) {
        editor::EditorState *visible = m_env.visibleEditorState();
        // The open editor is used directly and not copied, so its present edits go into the
        // export, and the changes dress makes show up in it.
        if (visible && visible->recordingID() == meta.id) {
            prepared.state = visible;
            co_return prepared;
        }
    }
    QPointer<AgentExport> self(this);
    const QString folder = m_env.library->takeFolder(meta.id);
    const QString videoName
        = meta.recordedWithAlpha.value_or(false) ? QStringLiteral("screen.mov") : QStringLiteral("screen.mp4");
    const QString video = QDir(folder).filePath(videoName);
    const QString cursorPath = QDir(folder).filePath(QString::fromLatin1(library::kCursorTelemetryFileName));
    struct Found {
        bool video = false;
        bool cursor = false;
        std::optional<media::MediaInfo> info;
    };
    auto looking = runOnWorker([video, cursorPath] {
        Found found;
        found.video = QFileInfo(video).isFile();
        found.cursor = QFileInfo::exists(cursorPath);
        if (found.video)
            found.info = media::MediaProbe::probe(video);
        return found;
    });
    const Found found = co_await std::move(looking);
    if (!self)
        co_return prepared;
    // The user gets a toast, while the empty result makes prepareAndRun answer the request with
    // its own message.
    if (!found.video) {
        app::ToastCenter::shared().post(app::ToastCenter::Level::error, QStringLiteral("Recording missing"),
            QStringLiteral("Couldn't find %1 for export.").arg(videoName));
        co_return prepared;
    }
    std::optional<QUrl> cursor;
    // Both the take's flag and the file are required; a flag without a file opens the editor with
    // no pointer track.
    if (meta.hasCursor && found.cursor)
        cursor = QUrl::fromLocalFile(cursorPath);
    prepared.owned = std::make_unique<editor::EditorState>(
        meta.id, QUrl::fromLocalFile(video), cursor, meta, m_env.editorServices);
    prepared.owned->setSuppressesBackgroundPreRender(true);
    // The background reads of the opening come back on this thread; wait for them asleep.
    QPointer<editor::EditorState> opened(prepared.owned.get());
    // At most 600 polls of 20 ms, about 12 seconds, on the system clock even when the environment
    // has its own. After that, preparation goes on with whatever has loaded.
    for (int polls = 0; opened && opened->backgroundLoadsPending() > 0 && polls < 600; ++polls)
        co_await sleepFor(Clock::system(), Milliseconds(20));
    if (!self)
        co_return PreparedState {};
    // What the player does once the video is ready: the measured length (never lowering
    // the known one), the trim's end when there is none, the picture's size.
    editor::EditorState &state = *prepared.owned;
    if (found.info && found.info->durationSeconds && *found.info->durationSeconds > state.duration())
        state.setDuration(*found.info->durationSeconds);
    // Must follow the length update above, because a missing trim end is taken from the duration.
    if (state.trimEnd() <= 0)
        state.setTrimEnd(state.duration());
    if (found.info && !found.info->naturalSize.isEmpty())
        state.setVideoSize(QSizeF(found.info->naturalSize));
    prepared.state = prepared.owned.get();
    co_return prepared;
}

QCoro::Task<void> AgentExport::prepareAndRun(AgentRequest request, library::RecordingMeta meta, QString noStateMessage)
{
    QPointer<AgentExport> self(this);
    PreparedState prepared = co_await editorStateForExport(meta);
    if (!self)
        co_return;
    // This path emits finished directly instead of calling finish, which would also clear the
    // active mark, and that mark may belong to another export of the same take still running.
    if (!prepared) {
        reply(request, prepared.refusal.value_or(noStateMessage));
        Q_EMIT finished(meta.id);
        co_return;
    }
    // prepared stays in this coroutine's frame until the export is over. That is what keeps an
    // owned editor state alive, as the callee gets only a guarded pointer.
    co_await runAgentExport(std::move(request), prepared.state, std::move(meta));
}

// Ends a run that has set the active mark. The state may be null when the editor has closed. The
// signal goes last, after the mark is cleared, so a listener can start the same take again at
// once.
void AgentExport::finish(const QUuid &recordingID, editor::EditorState *state)
{
    if (m_activeRecordingID == recordingID)
        m_activeRecordingID.reset();
    if (state)
        state->setSuppressesBackgroundPreRender(false);
    Q_EMIT finished(recordingID);
}

// Applies the request to the editor state and returns the text of a refusal. An empty result means
// success, but also that this object or the state vanished during an await, so the caller has to
// test both before going on.
QCoro::Task<std::optional<QString>> AgentExport::dress(const AgentRequest &request, QPointer<editor::EditorState> state,
    library::RecordingMeta meta, std::optional<AgentActionPlan> plan)
{
    QPointer<AgentExport> self(this);
    // Settled once from the plan read before the call; the later re-read of the plan file does not
    // change it.
    const bool virtualControl = isVirtualAgentControl(request, plan);

    if (meta.displayWidth > 0 && meta.displayHeight > 0)
        state->setVideoSize(QSizeF(meta.displayWidth, meta.displayHeight));
    // Milliseconds become seconds with a floor of 0.1, so a stored length of 0 gives 0.1 and the
    // trim end below is above zero.
    if (state->duration() <= 0)
        state->setDuration(std::max(double(meta.durationMs) / 1000.0, 0.1));
    if (state->trimEnd() <= 0)
        state->setTrimEnd(state->duration());
    if (request.cropRect)
        state->setCropRect(request.cropRect);
    if (request.title && !request.title->trimmed().isEmpty())
        state->setWindowTitle(request.title->trimmed());

    // The generated voiceover and its script.
    std::optional<double> audioSeconds;
    // A script without a voiceover is still read and can refuse the export, but its text is used
    // only together with audio.
    if (request.voiceoverURL || request.scriptURL) {
        auto reading = runOnWorker(
            [voiceover = request.voiceoverURL, script = request.scriptURL, origin = request.origin,
                folder = m_env.agentFolder] { return readVoiceoverInput(voiceover, script, origin, folder); });
        const VoiceoverInput input = co_await std::move(reading);
        if (!self || !state)
            co_return std::nullopt;
        if (input.error)
            co_return kVoiceoverFailure + *input.error;
        if (input.audioPath) {
            audioSeconds = input.audioSeconds;
            const QString folder = m_env.library->takeFolder(meta.id);
            // The clip is placed from the path this copy returns, inside the take's folder, and
            // not from the request's own file.
            auto copying = runOnWorker([folder, path = *input.audioPath, script = input.script] {
                return copyGeneratedVoiceoverFiles(folder, path, script);
            });
            QString copy;
            try {
                copy = co_await std::move(copying);
            } catch (const Error &failure) {
                co_return kVoiceoverFailure + failure.userMessage();
            }
            if (!self || !state)
                co_return std::nullopt;
            placeGeneratedVoiceoverClip(*state, copy, audioSeconds, request.duration, input.script);
        }
    }
    // The capture's own length, before the timeline is lengthened to the voiceover: the
    // overrun test below compares against it.
    const double captureSeconds = state->duration();
    // Tested before the hold is written, so a refused request leaves no hold clip on the timeline.
    if (const std::optional<QString> overrun = voiceoverOverrunMessage(virtualControl, captureSeconds, audioSeconds))
        co_return *overrun;
    // A voiceover that outlasts the picture: the picture holds its last frame to the
    // voiceover's end, as the export would otherwise end with the recording.
    const double pictureSeconds = state->timelineDuration();
    // Audio of 12.5 s over a 10 s picture needs a hold of 2.5 s, while 10.01 s is within the
    // tolerance and needs none. An unknown or non-finite length gives no hold.
    if (audioSeconds && std::isfinite(*audioSeconds) && *audioSeconds - pictureSeconds > kHoldTolerance) {
        const double holdSeconds = *audioSeconds - pictureSeconds;
        // The captures are evaluated here, before the worker starts, so the editor state is not
        // read from another thread.
        auto writing = runOnWorker(
            [folder = m_env.library->takeFolder(meta.id), recording = state->videoURL().toLocalFile(), pictureSeconds,
                holdSeconds] { return writeLastFrameHold(folder, recording, pictureSeconds, holdSeconds); });
        QString hold;
        try {
            hold = co_await std::move(writing);
        } catch (const Error &failure) {
            co_return QStringLiteral("The picture could not be held to the end of the generated voiceover: ")
                + failure.userMessage();
        }
        if (!self || !state)
            co_return std::nullopt;
        appendLastFrameHold(*state, hold, holdSeconds);
    }
    // Covers the longer of the voiceover and the requested duration; an absent voiceover counts as
    // 0.
    extendTimelineToCover(std::max(audioSeconds.value_or(0.0), request.duration), *state);

    state->finishLoading();
    state->setShowAnnotations(true);
    state->setShowCursorRing(true);

    // Waits up to 20 pauses of 0.1 s, 2 seconds in all, and only while there are no annotations
    // and auto-zoom is still computing. Running out of time is not an error.
    for (int polls = 0; polls < 20 && state->annotations().isEmpty()
         && state->autoZoomStatus().kind == editor::AutoZoomStatus::Kind::computing;
         ++polls) {
        co_await sleep(0.1);
        if (!self || !state)
            co_return std::nullopt;
    }
    // Zoom regions already present are kept; new ones are made only when there are none and there
    // are annotations to make them from.
    if (state->zoomRegions().isEmpty() && !state->annotations().isEmpty())
        state->applyAutoZoomFromClicks(state->annotations());

    // The plan's runner: under virtual control wait (up to 5 s) for its completion stamp.
    const RequestPlanFile planFile { request.actionPlanURL, request.origin };
    PlanFacts facts;
    if (request.actionPlanURL && request.actionPlanURL->isLocalFile()) {
        // The file is read at least once, and only once without virtual control. Otherwise up to
        // 50 pauses of 0.1 s separate 51 reads. A stamp that never comes does not refuse the
        // export: the last read is used as it is.
        for (int pauses = 0;; ++pauses) {
            auto reading = runOnWorker([planFile] { return readPlanFacts(planFile); });
            facts = co_await std::move(reading);
            if (!self || !state)
                co_return std::nullopt;
            if (!virtualControl || facts.runnerCompleted || pauses == 50)
                break;
            co_await sleep(0.1);
        }
        // The newer reading wins, since the file may have changed during the wait. If it no longer
        // gives a plan, the one passed in stays.
        if (facts.plan)
            plan = facts.plan;
    }
    // An error left by the runner stops the export in either control mode, even with the
    // completion stamp present.
    if (facts.runnerError)
        co_return QStringLiteral("Agent browser actions did not run: ") + *facts.runnerError;

    // The recorded pointer track may still be on its way to the disk.
    const QString folder = m_env.library->takeFolder(meta.id);
    const QString cursorPath = QDir(folder).filePath(QString::fromLatin1(library::kCursorTelemetryFileName));
    // Up to 20 pauses of 0.1 s. A track that is still missing is no failure: the export goes on
    // without installing one.
    for (int polls = 0; polls < 20; ++polls) {
        auto looking = runOnWorker([cursorPath] { return QFileInfo::exists(cursorPath); });
        const bool exists = co_await std::move(looking);
        if (!self || !state)
            co_return std::nullopt;
        if (exists)
            break;
        co_await sleep(0.1);
    }
    // Up to 64 MiB of track: read on a worker, then installed.
    auto readingTrack = runOnWorker([cursorPath] { return library::readCursorTelemetry(cursorPath); });
    const std::optional<library::CursorTelemetry> recordedTrack = co_await std::move(readingTrack);
    if (!self || !state)
        co_return std::nullopt;
    if (recordedTrack)
        state->applyCursorTrack(QUrl::fromLocalFile(cursorPath), *recordedTrack);
    applyActionPlanToTimeline(request, plan, *state);

    // The agent's track is written to the same path as the recorded one and so replaces it on
    // disk. The worker gets copies of all it needs, and its length covers the longer of request
    // and editor: 8 s requested over a 10 s take gives 10.
    if (virtualControl) {
        const double length = std::max(request.duration, state->duration());
        auto writing = runOnWorker([length, plan, request, crop = meta.captureSourceCrop, folder, cursorPath] {
            std::optional<library::CursorTelemetry> track = agentCursorTrack(length, plan, request, crop);
            // No track means nothing is written, and the annotations, gestures and take flags
            // below stay as they are.
            if (!track)
                return track;
            if (!QDir().mkpath(folder)) {
                throw library::LibraryError(
                    library::LibraryError::Kind::folderCreationFailed, folder, QStringLiteral("it cannot be made"));
            }
            QString error;
            if (!library::writeCursorTelemetry(*track, cursorPath, &error))
                throw library::LibraryError(library::LibraryError::Kind::writeFailed, cursorPath, error);
            return track;
        });
        std::optional<library::CursorTelemetry> track;
        try {
            track = co_await std::move(writing);
        } catch (const Error &failure) {
            co_return QStringLiteral("Agent cursor track could not be saved: ") + failure.userMessage();
        }
        if (!self || !state)
            co_return std::nullopt;
        // The editor changes only once the track is on disk, so a failed write leaves its pointer
        // data alone. Annotations are replaced even by an empty list, whereas existing gestures
        // survive when the plan yields none.
        if (track) {
            state->attachSyntheticCursorTrack(track->points, track->sampleHz, QUrl::fromLocalFile(cursorPath));
            state->setAnnotations(agentClickAnnotations(plan, request, meta.captureSourceCrop));
            const QList<model::CursorInteraction> gestures
                = agentCursorInteractions(plan, request, meta.captureSourceCrop);
            if (!gestures.isEmpty())
                state->setCursorInteractions(gestures);
            try {
                // Comes last because the flags describe the track just saved. If this fails the
                // export is refused, though the track file and the editor have already changed.
                m_env.library->saveMeta(withVirtualCursorFlags(meta, request));
            } catch (const Error &failure) {
                co_return QStringLiteral("Agent cursor track could not be saved: ") + failure.userMessage();
            }
        }
    }
    co_return std::nullopt;
}

// Polls every half second until the export is done or failed. Any other state, including one that
// has not started, is waited on until the deadline. A timeout is returned as a failed state, so
// the caller answers it like any other failure.
QCoro::Task<exporting::ExportController::State> AgentExport::awaitExport(exporting::ExportController &controller)
{
    using State = exporting::ExportController::State;
    Clock &clock = m_env.clock ? *m_env.clock : Clock::system();
    const qint64 deadline = clock.nowMs() + qint64(kExportTimeoutSeconds * 1000);
    QPointer<exporting::ExportController> watched(&controller);
    while (watched && clock.nowMs() < deadline) {
        const State state = watched->state();
        if (state.kind == State::Case::failed || state.kind == State::Case::done)
            co_return state;
        co_await sleep(0.5);
    }
    // Cancelled before returning, because the caller's controller is about to go out of scope with
    // work still running.
    if (watched)
        watched->cancelAll();
    co_return State::failed(QStringLiteral("Timed out waiting for the agent export."));
}

// The request and metadata are taken by value since the coroutine outlives the call that started
// it.
QCoro::Task<void> AgentExport::runAgentExport(
    AgentRequest request, QPointer<editor::EditorState> state, library::RecordingMeta meta)
{
    if (!state)
        co_return;
    // The running export of this take gives its caller the one answer.
    if (m_activeRecordingID == meta.id)
        co_return;
    // Set before the first await, so a second call for the same take that arrives during one finds
    // the mark and leaves. finish undoes both this and the suppression below.
    m_activeRecordingID = meta.id;
    state->setSuppressesBackgroundPreRender(true);
    QPointer<AgentExport> self(this);

    std::optional<AgentActionPlan> plan;
    if (request.actionPlanURL) {
        auto reading
            = runOnWorker([file = RequestPlanFile { request.actionPlanURL, request.origin }] { return file.plan(); });
        plan = co_await std::move(reading);
        if (!self)
            co_return;
    }
    if (!state) {
        reply(request, QStringLiteral("Agent export did not complete."));
        finish(meta.id, nullptr);
        co_return;
    }

    std::optional<QString> refusal = co_await dress(request, state, meta, plan);
    if (!self)
        co_return;
    // dress also returns nothing when the editor closed midway; this turns that case into a
    // refusal instead of an export from a null state.
    if (!state && !refusal)
        refusal = QStringLiteral("Agent export did not complete.");
    if (refusal) {
        reply(request, *refusal);
        finish(meta.id, state);
        co_return;
    }

    // Each run has its own controller, held in this frame while awaitExport polls it.
    exporting::ExportController controller(m_env.clock ? *m_env.clock : Clock::system());
    // No await lies between the test of the state above and this call, so it can be dereferenced.
    m_env.startExport(controller, *state);
    const exporting::ExportController::State result = co_await awaitExport(controller);
    if (!self)
        co_return;

    using Case = exporting::ExportController::State::Case;
    if (result.kind == Case::failed) {
        reply(request, result.text);
    } else if (result.kind != Case::done) {
        reply(request, QStringLiteral("Agent export did not complete."));
    } else {
        // Taken as true unless a voiceover was asked for. Then the exported file itself is probed,
        // because an export can finish without its sound; a failed probe counts as no audio.
        bool hasAudio = true;
        if (request.voiceoverURL) {
            auto probing = runOnWorker([path = result.url.toLocalFile()] {
                const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
                return info && info->hasAudio;
            });
            hasAudio = co_await std::move(probing);
            if (!self)
                co_return;
        }
        if (!hasAudio) {
            reply(request, QStringLiteral("Agent export completed without the generated voiceover audio."));
        } else {
            // Stays empty when staging worked, and also when the editor has closed: staging is
            // then skipped and the finished video is still delivered.
            std::optional<QString> staging;
            if (state) {
                // The editor is read here; the files are listed and copied on a worker.
                auto copying = runOnWorker([exported = result.url.toLocalFile(),
                                               inputs = exporting::readSnapshotInputs(
                                                   *state, std::nullopt, app::KovaTheme::currentAppearance())] {
                    stageEditableShareAssets(exported, exporting::collectShareAssets(inputs.snapshot));
                });
                try {
                    co_await std::move(copying);
                } catch (const Error &failure) {
                    staging = failure.userMessage();
                }
                if (!self)
                    co_return;
            }
            // A staging failure is answered as an error although the video exists, so the caller
            // gets one reply and not both. The web1080 label matches the kind used by the default
            // startExport; a different exporter has to keep them in step.
            if (staging)
                reply(request,
                    QStringLiteral("Agent export completed, but editable share assets could not be staged: ")
                        + *staging);
            else if (m_env.replyExportURL)
                m_env.replyExportURL(result.url, QStringLiteral("web1080"), meta.sourceTitle);
            else
                (m_env.deepLink ? *m_env.deepLink : KovaDeepLink::shared())
                    .replyExportURL(request.reply, result.url, QStringLiteral("web1080"), meta.sourceTitle);
        }
    }
    // Reached after success and after a failed export alike, once the reply has been sent.
    finish(meta.id, state);
}

} // namespace ombrix::agent
