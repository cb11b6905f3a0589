/*
 * Switches voice polish on and off for the take in the editor, first locally and then, if the take
 * has a hosted video, on the server. Applying and reverting change the state and post a toast at
 * once, then start a detached coroutine that sends the same setting. The coroutines report
 * failures only and leave the local change in place; after a success they tell the remote edit
 * poller to suppress the next echo. The other functions give the video id, the target loudness and
 * the chip's texts.
 */
#include "editor/screen/VoicePolish.h"

#include "agent/RemoteEditPoller.h"
#include "api/RemoteAPIClient.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "foundation/Detached.h"
#include "library/RecordingMeta.h"
#include "services/ToastCenter.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <cmath>

namespace ombrix::editor {

using Preset = model::AudioEnhancerSettings::Preset;

namespace {

// Blank counts as missing, so callers test only for presence: "  " gives nothing and " abc " gives
// "abc".
std::optional<QString> trimmedID(const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    const QString trimmed = id->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

const QString kSyncFailedTitle = QStringLiteral("Couldn't sync polish setting");

// The hosted video was told: the poller leaves the echo of our own change alone.
void afterSync(const QPointer<EditorScreenState> &screen)
{
    // Runs after an await, when the screen may already be gone, so the guarded pointer is tested
    // before the poller.
    if (screen && screen->remoteEditPoller())
        screen->remoteEditPoller()->setSuppressNextRemoteEcho(true);
}

void syncFailed(app::ToastCenter *toasts, const QString &lead, std::exception_ptr error)
{
    if (toasts)
        toasts->post(app::ToastCenter::Level::warning, kSyncFailedTitle, lead + exceptionText(error));
}

// Everything is passed by value, since the coroutine outlives its caller's locals and references
// to them would dangle. The toast centre is a plain pointer, not a guarded one, so it has to
// outlive the request.
QCoro::Task<void> syncPolishOn(QPointer<EditorScreenState> screen, QPointer<api::RemoteAPIClient> client,
    app::ToastCenter *toasts, QString videoID, QString preset, double loudness)
{
    std::exception_ptr failure;
    try {
        // With no client the sync ends quietly: no toast, and the poller isn't told to expect an
        // echo.
        if (!client)
            co_return;
        auto sending = client->requestAudioEnhancement(videoID, true, preset, loudness);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled outside the try, so that only the request itself can be reported as a failed sync.
    if (failure) {
        syncFailed(toasts,
            QStringLiteral("Local preview is polished; the remote export may still use the previous setting. "),
            failure);
        co_return;
    }
    // Reached only after a success. A failed request brings no echo to wait for, so suppression
    // would fall on some other change.
    afterSync(screen);
}

QCoro::Task<void> syncPolishOff(QPointer<EditorScreenState> screen, QPointer<api::RemoteAPIClient> client,
    app::ToastCenter *toasts, QString videoID)
{
    std::exception_ptr failure;
    try {
        if (!client)
            co_return;
        // Off is sent as the key with an explicit null, not by leaving the key out.
        QJsonObject command { { QStringLiteral("audio_enhance"), QJsonValue::Null } };
        auto sending = client->sendEditCommand(videoID, command);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        syncFailed(toasts, QStringLiteral("Local preview is raw; the remote export may still apply polish. "), failure);
        co_return;
    }
    afterSync(screen);
}

} // namespace

// The last share wins if it belongs to this take and its id isn't blank; otherwise the take's own
// remote id is used. With "v1" shared from another take and "v2" in the meta, the result is "v2".
std::optional<QString> polishVideoID(const exporting::ExportController *exporter, const library::RecordingMeta &meta)
{
    // The window's controller serves every take: only a share of this one counts.
    if (exporter && exporter->lastHostedShare.recordingID == meta.id) {
        if (std::optional<QString> shared = trimmedID(exporter->lastHostedShare.videoID))
            return shared;
    }
    return trimmedID(meta.remoteVideoID);
}

double polishTargetLoudness(Preset preset)
{
    switch (preset) {
    case Preset::natural:
        return -18;
    case Preset::punchy:
        return -14;
    case Preset::broadcast:
        break;
    }
    // Broadcast leaves the switch by its break, so -16 also serves a value outside the three
    // presets. With no default label, compilers can warn when a new preset isn't handled.
    return -16;
}

QString polishPresetTitle(Preset preset)
{
    switch (preset) {
    case Preset::natural:
        return QStringLiteral("Natural");
    case Preset::punchy:
        return QStringLiteral("Punchy");
    case Preset::broadcast:
        break;
    }
    return QStringLiteral("Broadcast");
}

QString polishToastDetail(const model::AudioEnhancerSettings &settings)
{
    const double percent = double(settings.strength) * 100;
    // The fraction is cut, not rounded: a strength of 0.756 shows as 75. Converting NaN or
    // infinity to an integer is undefined, so those show as 0.
    const long long whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    return polishPresetTitle(settings.preset) + QStringLiteral(" preset, ") + QString::number(whole)
        + QStringLiteral("% strength. The preview will update when the offline pass finishes.");
}

QString polishChipHelp(const EditorState &state)
{
    // Tested first, so without clips the advice is to add one, even if polish is marked active.
    if (state.voiceClips().isEmpty())
        return QStringLiteral("Add or record a voice clip first.");
    if (state.audioEnhancementActive())
        return QStringLiteral("Audio is polished. Click to change preset or revert.");
    return QStringLiteral("Pick a preset and apply the broadcast voice chain.");
}

bool polishChipDisabled(const EditorState &state)
{
    return state.voiceClips().isEmpty() || state.audioEnhancementBusy();
}

void applyAudioPolish(EditorScreenState &screen, const model::AudioEnhancerSettings &settings)
{
    screen.setEnhancePopoverOpen(false);
    EditorState &state = screen.state();
    // Polish already on is taken off before the new settings are applied, so a change of preset is
    // a removal followed by a fresh pass.
    if (state.audioEnhancementActive())
        state.removeAudioEnhancement();
    state.enhanceVoiceClips(settings);
    screen.toasts().post(
        app::ToastCenter::Level::success, QStringLiteral("Polishing audio"), polishToastDetail(settings));
    // Without a hosted video the change stays local. The request runs detached, so the editor
    // doesn't wait for the server.
    if (const std::optional<QString> id = polishVideoID(screen.exporter(), screen.meta())) {
        startDetached(syncPolishOn(&screen, screen.apiClient(), &screen.toasts(), *id, model::rawValue(settings.preset),
                          polishTargetLoudness(settings.preset)),
            lcEditor(), QStringLiteral("voice polish sync"));
    }
}

void revertAudioPolish(EditorScreenState &screen)
{
    screen.setEnhancePopoverOpen(false);
    screen.state().removeAudioEnhancement();
    screen.toasts().post(app::ToastCenter::Level::info, QStringLiteral("Reverted to raw audio"));
    // The id is looked up afresh, by the same rule as when applying. The toast above is posted in
    // either case, as the local revert doesn't depend on the server.
    if (const std::optional<QString> id = polishVideoID(screen.exporter(), screen.meta())) {
        startDetached(syncPolishOff(&screen, screen.apiClient(), &screen.toasts(), *id), lcEditor(),
            QStringLiteral("voice polish sync"));
    }
}

} // namespace ombrix::editor
