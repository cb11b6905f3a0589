// The screen's lifecycle: appearance, another take in the same screen, closing, the
// hosted edits of a take that belongs to a hosted video, and the copy of its video id
// for a coding agent.
#include "editor/screen/EditorScreenState.h"

#include "agent/RemoteEditPoller.h"
#include "api/Configuration.h"
#include "api/VideoEditsOut.h"
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "editor/state/RemoteEditsFollower.h"
#include "export/ExportController.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Detached.h"
#include "services/ToastCenter.h"

#include <QPointer>

namespace ombrix::editor {

namespace {

std::optional<QString> trimmedID(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = raw->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The one-off fetch: the follower's pull, raced against the time limit and stopped
// when the screen turns to another take or closes. The document is applied only when
// it is newer than `reference` and the screen still shows the take and the hosted
// video it was asked for.
QCoro::Task<void> fetchRemoteEditsOnceTask(QPointer<EditorScreenState> screen, api::VideoEditsSource *source,
    QString videoID, std::optional<QDateTime> reference, QPointer<EditorState> state, std::stop_token stop,
    Clock *clock, int *inFlight)
{
    auto follower = std::make_shared<RemoteEditsFollower>(std::move(reference));
    // The pull looks at the screen once more just before it applies.
    QPointer<EditorState> target = state;
    auto pulling = follower->pull(target, *source, videoID, *clock, stop, EditorScreenState::kRemoteFetchTimeout);
    co_await std::move(pulling);
    if (screen)
        --*inFlight;
}

} // namespace

void EditorScreenState::showTake(
    const library::RecordingMeta &meta, const QUrl &videoURL, const std::optional<QUrl> &cursorURL)
{
    const bool newTake = meta.id != m_inputs.meta.id;
    const std::optional<QString> hostedBefore = hostedVideoID();
    m_inputs.meta = meta;
    m_inputs.videoURL = videoURL;
    m_inputs.cursorURL = cursorURL;
    if (newTake) {
        handleRecordingChange();
        return;
    }
    // A fetch for the hosted video the take belonged to until now lands nowhere.
    if (hostedVideoID() != hostedBefore) {
        m_takeStop.request_stop();
        m_takeStop = std::stop_source();
    }
    Q_EMIT metaChanged();
}

void EditorScreenState::handleAppear()
{
    EditorState &editor = state();
    if (m_inputs.onMounted)
        m_inputs.onMounted(editor);
    armAutoZoomNoticeTimer();
    fetchRemoteEditsOnce();
    startRemoteEditPolling();
}

void EditorScreenState::handleRecordingChange()
{
    // A fetch for the take shown until now lands nowhere.
    m_takeStop.request_stop();
    m_takeStop = std::stop_source();
    EditorState &editor = state();
    endRunningTakes();
    editor.reloadFromDisk(m_inputs.meta.id, m_inputs.videoURL, m_inputs.cursorURL, m_inputs.meta);
    resetForNewTake();
    Q_EMIT takeChanged();
    if (m_inputs.onMounted)
        m_inputs.onMounted(editor);
    fetchRemoteEditsOnce();
    startRemoteEditPolling();
}

void EditorScreenState::resetForNewTake()
{
    setRecordingStartedAt(0);
    setFaceRecordingStartedAt(0);
    setFaceRecordingURL(std::nullopt);
    setFaceRecordingError(std::nullopt);
    setLiveEditorDisplayTime(std::nullopt);
    setShowingRecordingLayoutAdjuster(false);
    setRecordingLayoutUndoBaseline(std::nullopt);
    setRecordingLayoutUndoTopCropBaseline(std::nullopt);
    setRecordingMoveAnchor(std::nullopt);
    setRecordingResizeAnchor(std::nullopt);
    setPresented(std::nullopt);
    setMediaDropTarget(false);
    // The old take's share: its link, the shares removed from it, a copy of its id.
    setRememberedHostedShareToken(std::nullopt);
    setRememberedHostedShareURL(std::nullopt);
    setClearedHostedShareTokens({});
    setPendingClaudeIDCopy(false);
    m_lastHostedVideoID = takeShareVideoID();
}

void EditorScreenState::stopRemoteEditPolling()
{
    if (m_remoteEditPoller)
        m_remoteEditPoller->stop();
    m_remoteEditPoller.reset();
}

void EditorScreenState::close()
{
    // Leaving must not lose the last edits: a take still recording lands in the take,
    // and the debounced save is written first.
    endRunningTakes();
    if (m_state)
        m_state->flushPendingSave();
    stopRemoteEditPolling();
    if (m_inputs.onClose)
        m_inputs.onClose();
}

void EditorScreenState::endRunningTakes()
{
    Q_EMIT takeEnding();
}

std::optional<QString> EditorScreenState::hostedVideoID() const
{
    if (const exporting::ExportController::LastHostedShare *last = lastHostedShareOfTake()) {
        if (std::optional<QString> id = trimmedID(last->videoID))
            return id;
    }
    return trimmedID(m_inputs.meta.remoteVideoID);
}

const exporting::ExportController::LastHostedShare *EditorScreenState::lastHostedShareOfTake() const
{
    if (!m_inputs.exporter || m_inputs.exporter->lastHostedShare.recordingID != m_inputs.meta.id)
        return nullptr;
    return &m_inputs.exporter->lastHostedShare;
}

library::RecordingMeta EditorScreenState::shareRecord() const
{
    library::RecordingMeta record = m_inputs.meta;
    const exporting::ExportController::LastHostedShare *last = lastHostedShareOfTake();
    const std::optional<QString> token = last ? trimmedID(last->token) : std::nullopt;
    if (!token || m_clearedHostedShareTokens.contains(*token))
        return record;
    record.hostedShareToken = *token;
    record.hostedShareAPIBaseURL = last->api ? last->api->baseURL().toString() : api::apiBaseURLString();
    if (last->url)
        record.hostedShareURL = last->url->toString();
    if (last->permission)
        record.hostedSharePermission = *last->permission;
    if (std::optional<QString> id = trimmedID(last->videoID))
        record.remoteVideoID = *id;
    return record;
}

void EditorScreenState::fetchRemoteEditsOnce()
{
    const std::optional<QString> videoID = hostedVideoID();
    if (!videoID || !m_services.remoteEdits)
        return;
    EditorState &editor = state();
    ++m_remoteFetchesInFlight;
    startDetached(fetchRemoteEditsOnceTask(this, m_services.remoteEdits, *videoID, editor.lastAppliedRemoteUpdatedAt(),
                      &editor, m_takeStop.get_token(), &clock(), &m_remoteFetchesInFlight),
        lcEditor(), QStringLiteral("remote edit fetch"));
}

void EditorScreenState::startRemoteEditPolling()
{
    stopRemoteEditPolling();
    const std::optional<QString> videoID = hostedVideoID();
    if (!videoID || !m_services.remoteEdits)
        return;
    EditorState &editor = state();
    m_remoteEditPoller = std::make_unique<agent::RemoteEditPoller>(
        *m_services.remoteEdits, *videoID, &editor, editor.lastAppliedRemoteUpdatedAt(), clock(), &toasts());
    m_remoteEditPoller->start(kRemotePollInterval);
}

// --- Agent hand-off -----------------------------------------------------------------------------

void EditorScreenState::watchExporter()
{
    if (!m_inputs.exporter)
        return;
    // The exporter keeps the last hosted share in a plain field: it is read again
    // whenever the exporter announces anything a share changes.
    m_lastHostedVideoID = takeShareVideoID();
    connect(
        m_inputs.exporter, &exporting::ExportController::stateChanged, this, &EditorScreenState::recheckHostedVideoID);
    connect(
        m_inputs.exporter, &exporting::ExportController::tasksChanged, this, &EditorScreenState::recheckHostedVideoID);
}

std::optional<QString> EditorScreenState::takeShareVideoID() const
{
    const exporting::ExportController::LastHostedShare *last = lastHostedShareOfTake();
    return last ? last->videoID : std::nullopt;
}

void EditorScreenState::recheckHostedVideoID()
{
    // Only a share of the take shown answers its pending copy.
    const std::optional<QString> value = takeShareVideoID();
    if (value == m_lastHostedVideoID)
        return;
    m_lastHostedVideoID = value;
    copyPendingVideoIDForAgent(value);
    // A first share of the take shown gives it a hosted video: its edits are followed from now on.
    const std::optional<QString> id = trimmedID(value);
    if (id && (!m_remoteEditPoller || m_remoteEditPoller->videoID() != *id))
        startRemoteEditPolling();
}

void EditorScreenState::copyPendingVideoIDForAgent(const std::optional<QString> &newValue)
{
    if (!m_pendingClaudeIDCopy)
        return;
    const std::optional<QString> id = trimmedID(newValue);
    if (!id)
        return;
    setPendingClaudeIDCopy(false);
    copyVideoIDForAgent(*id);
}

QString EditorScreenState::agentCopyDetail(const QString &commandName, const QString &id)
{
    return QStringLiteral("Paste to your agent with: ") + commandName + QStringLiteral(" set-edit ") + id
        + QStringLiteral(" \u2026 or ") + commandName + QStringLiteral(" info ") + id;
}

void EditorScreenState::copyVideoIDForAgent(const QString &id)
{
    copyText(id);
    toasts().post(app::ToastCenter::Level::success, QStringLiteral("Video ID copied"),
        agentCopyDetail(api::cliCommandName(), id));
}

void EditorScreenState::recordMoreAction()
{
    if (m_inputs.onAddRecording)
        m_inputs.onAddRecording(state());
}

} // namespace ombrix::editor
