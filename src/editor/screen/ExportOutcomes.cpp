/*
 * Turns the export controller's state changes into toasts, kept share links and actions on a
 * finished share. Two listeners hang on the same signal: one belongs to the controller and writes
 * a hosted share into the take's library record, so it works on after an editor closes; the other
 * belongs to an editor, posts the toasts and keeps the link in the screen's state. Both hold the
 * last state they saw, so a repeated signal does nothing. Slow work runs as detached coroutines,
 * which must check that their object still exists after each wait before touching its members.
 */
#include "editor/screen/ExportOutcomes.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "api/Configuration.h"
#include "api/RemoteAPIClient.h"
#include "api/RemoteAPIError.h"
#include "api/ShareBackendConfig.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/ShareActions.h"
#include "foundation/Detached.h"
#include "foundation/Logging.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMeta.h"
#include "platform/DesktopOpener.h"
#include "share/flows/ShareJobs.h"
#include "share/ui/XPost.h"

#include <QFileInfo>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcExportOutcomes, "Ombrix.Editor")

namespace {

using app::ToastCenter;
using State = exporting::ExportController::State;

// Folds missing, empty and blank text into one "none", so callers need a single check: "  abc "
// gives "abc", and "   " gives none.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

bool isWebURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

EditorExportOutcomes::EditorExportOutcomes(EditorScreenState &screen, QObject *parent)
    : EditorExportOutcomes(screen, Environment {}, parent)
{
}

// Being the exporter's child, the recorder is destroyed with it, which keeps the m_exporter
// reference valid. Starting from the current state means a share that finished before attaching is
// not recorded; only later changes count.
HostedShareRecorder::HostedShareRecorder(exporting::ExportController &exporter)
    : QObject(&exporter)
    , m_exporter(exporter)
    , m_lastState(exporter.state())
{
    connect(&exporter, &exporting::ExportController::stateChanged, this, &HostedShareRecorder::stateChanged);
}

// Finds the recorder among the exporter's direct children before making one, so several editors on
// one exporter share it and a share is not written once per editor. The toasts are those of the
// latest caller.
HostedShareRecorder &HostedShareRecorder::attach(
    exporting::ExportController &exporter, library::RecordingLibrary *library, app::ToastCenter &toasts)
{
    auto *recorder = exporter.findChild<HostedShareRecorder *>(QString(), Qt::FindDirectChildrenOnly);
    if (!recorder)
        recorder = new HostedShareRecorder(exporter);
    // A caller without a library leaves the one set earlier in place.
    if (library)
        recorder->m_library = library;
    recorder->m_toasts = &toasts;
    return *recorder;
}

void HostedShareRecorder::stateChanged()
{
    const State state = m_exporter.state();
    if (m_lastState == state)
        return;
    // Stored before the test for a share, so that the states in between are remembered too: the
    // same link shared again after another export differs from the last state and is recorded
    // anew.
    m_lastState = state;
    if (state.kind != State::Case::shared)
        return;
    // The share as it finished: a later one may replace it while this one is recorded.
    startDetached(record(m_exporter.lastHostedShare, state.url), lcExportOutcomes(),
        QStringLiteral("recording the share with its take"));
}

// Takes the share and link by value because the caller has returned by the time the coroutine
// resumes. It writes only if the backend is hosted and the share has a take and a token, and the
// take is still in the library.
QCoro::Task<void> HostedShareRecorder::record(exporting::ExportController::LastHostedShare share, QUrl link)
{
    QPointer<HostedShareRecorder> self = this;
    auto reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig config = co_await reading;
    // Links of a custom Supabase project or the user's own backend are not kept.
    if (!self || config.mode != api::ShareBackendMode::hosted || !share.recordingID)
        co_return;
    const std::optional<QString> token = trimmedNonEmpty(share.token);
    // Read after the only wait: nothing suspends between here and the save, so the raw pointer and
    // the record read below are not overtaken by other work on this thread.
    library::RecordingLibrary *library = m_library.data();
    if (!token || !library)
        co_return;
    // The library's current record of the take the share was made of (a rename since
    // stays); a take deleted meanwhile records nothing.
    std::optional<library::RecordingMeta> stored = library->recording(*share.recordingID);
    if (!stored)
        co_return;
    library::RecordingMeta record = *stored;
    record.hostedShareToken = *token;
    record.hostedShareAPIBaseURL = api::apiBaseURLString();
    record.hostedShareURL = link.toString();
    // The share's own permission wins, then the one already in the record, then "comment". With
    // "view" stored and none on the share, "view" stays.
    if (share.permission)
        record.hostedSharePermission = *share.permission;
    else if (!record.hostedSharePermission)
        record.hostedSharePermission = QStringLiteral("comment");
    // An empty ID counts as none and keeps the video ID stored earlier.
    if (share.videoID && !share.videoID->isEmpty())
        record.remoteVideoID = *share.videoID;
    // The share has already finished, so a save that throws becomes a warning with the exception's
    // text instead of a failed export.
    try {
        library->saveMeta(record);
    } catch (...) {
        if (m_toasts)
            m_toasts->post(ToastCenter::Level::warning, QStringLiteral("Share link saved for this session"),
                exceptionText(std::current_exception()));
    }
}

EditorExportOutcomes::EditorExportOutcomes(EditorScreenState &screen, Environment environment, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_opener(environment.opener ? environment.opener : &platform::DesktopOpener::system())
{
    if (exporting::ExportController *exporter = m_screen.exporter()) {
        // Made before this editor's own handler, so that the record is written first.
        HostedShareRecorder::attach(*exporter, m_screen.library(), m_screen.toasts());
        // A result already there when the editor opens is taken as seen, so it is not announced
        // again.
        m_lastState = exporter->state();
        // With this as the context object, Qt drops the connection when the editor's outcomes are
        // destroyed; the exporter is the sender, so the captured pointer is valid whenever the
        // lambda runs.
        connect(exporter, &exporting::ExportController::stateChanged, this, [this, exporter] {
            const State state = exporter->state();
            if (m_lastState == state)
                return;
            // Set before handling, so a nested signal with the same state finds it equal and posts
            // no second toast.
            m_lastState = state;
            handleExportStateChange(state);
        });
    }
}

EditorExportOutcomes::~EditorExportOutcomes() = default;

void EditorExportOutcomes::spawn(QCoro::Task<void> task, const QString &what)
{
    startDetached(std::move(task), lcExportOutcomes(), what);
}

// Each result gets one toast. Running and idle states are listed without a default, which lets the
// compiler warn about a newly added state.
void EditorExportOutcomes::handleExportStateChange(const State &state)
{
    ToastCenter &toasts = m_screen.toasts();
    switch (state.kind) {
    case State::Case::shared:
        spawn(rememberHostedShare(state.url), QStringLiteral("keeping the share link"));
        toasts.post(ToastCenter::Level::success, QStringLiteral("Share link copied"), state.url.toString(),
            shareToastActions(state.url));
        break;
    case State::Case::done:
        toasts.post(ToastCenter::Level::success, QStringLiteral("Export complete"),
            QFileInfo(state.url.toLocalFile()).fileName());
        break;
    case State::Case::failed: {
        // A failed export yields no share, so a copy still waiting for one is called off.
        m_screen.setPendingClaudeIDCopy(false);
        QList<ToastCenter::ToastAction> actions;
        if (ToastCenter::shouldOfferSignIn(state.text)) {
            // The toast may still be on screen after the editor has gone, so its action holds a
            // guarded pointer and then does nothing.
            QPointer<EditorExportOutcomes> self = this;
            actions.append({ QStringLiteral("Sign in"), [self] {
                                if (self)
                                    self->spawn(self->resetSession(), QStringLiteral("resetting the session"));
                            } });
        }
        toasts.post(ToastCenter::Level::error, QStringLiteral("Export failed"), state.text, actions);
        break;
    }
    case State::Case::exporting:
    case State::Case::idle:
        break;
    }
}

// Keeps the link for this editor's screen, where the recorder keeps it in the library. The take
// shown is compared before and after the wait: a share of take A is dropped if B was showing when
// it finished, or if the user switched to B while the configuration was read. A share without a
// take ID equals no shown take and is dropped too.
QCoro::Task<void> EditorExportOutcomes::rememberHostedShare(QUrl link)
{
    QPointer<EditorExportOutcomes> self = this;
    exporting::ExportController *exporter = m_screen.exporter();
    if (!exporter)
        co_return;
    // The share as it finished, and the take shown then.
    const exporting::ExportController::LastHostedShare last = exporter->lastHostedShare;
    const QUuid shown = m_screen.meta().id;
    auto reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig config = co_await reading;
    // Links of a custom Supabase project or the user's own backend are not kept; nor
    // is another take's share, or one made of this take while another was shown.
    if (!self || config.mode != api::ShareBackendMode::hosted || last.recordingID != shown
        || m_screen.meta().id != shown)
        co_return;
    EditorScreenState &screen = m_screen;
    const std::optional<QString> token = trimmedNonEmpty(last.token);
    if (!token)
        co_return;

    // A share removed earlier in this editor that comes back is kept again.
    QSet<QString> cleared = screen.clearedHostedShareTokens();
    // remove() is true only if the token was in the set, so the screen's set is written back only
    // when it changed.
    if (cleared.remove(*token))
        screen.setClearedHostedShareTokens(cleared);
    screen.setRememberedHostedShareToken(*token);
    screen.setRememberedHostedShareURL(link);
}

// Open needs a web link, and the X action needs a backend. Tweet or Connect X is chosen when the
// list is built, so a toast already posted keeps its choice.
QList<app::ToastCenter::ToastAction> EditorExportOutcomes::shareToastActions(const QUrl &link)
{
    QList<ToastCenter::ToastAction> actions;
    QPointer<EditorExportOutcomes> self = this;
    if (isWebURL(link))
        actions.append({ QStringLiteral("Open"), [self, link] {
                            if (self)
                                self->openWebURL(link);
                        } });
    account::BackendStore *backend = m_screen.backend();
    if (!backend)
        return actions;
    if (backend->connections().isTwitterConnected())
        actions.append({ QStringLiteral("Tweet"), [self, link] {
                            if (self)
                                self->spawn(self->postShareLinkToX(link), QStringLiteral("posting to X"));
                        } });
    else
        actions.append({ QStringLiteral("Connect X"), [self] {
                            if (self)
                                self->spawn(self->connectX(), QStringLiteral("connecting X"));
                        } });
    return actions;
}

share::ui::XPoster EditorExportOutcomes::poster()
{
    return { m_screen.backend(), &m_screen.toasts(), m_opener, this };
}

// Posts the link alone, with neither a token nor an uploading note; pushShareToX passes both when
// it has them.
QCoro::Task<void> EditorExportOutcomes::postShareLinkToX(QUrl link)
{
    auto posting = share::ui::postToX(poster(), { std::nullopt, link.toString(), std::nullopt });
    co_await std::move(posting);
}

QCoro::Task<void> EditorExportOutcomes::pushShareToX(QUrl link)
{
    const exporting::ExportController *exporter = m_screen.exporter();
    const std::optional<QString> token = exporter ? exporter->lastHostedShare.token : std::nullopt;
    account::BackendStore *backend = m_screen.backend();
    std::optional<QString> uploading;
    // The uploading note is set only with a token and a backend whose connections report no last
    // error; otherwise the post goes ahead without it.
    if (token && backend && !backend->connections().lastError())
        uploading = QStringLiteral("Pushing the video to Twitter — this can take a moment for longer recordings.");
    auto posting = share::ui::postToX(poster(), { token, link.toString(), uploading });
    co_await std::move(posting);
}

// Returns whether the share was deleted. Editor and exporter are guarded separately, since either
// may go away while the delete runs.
QCoro::Task<bool> EditorExportOutcomes::unshare(QUrl link)
{
    QPointer<EditorExportOutcomes> self = this;
    QPointer<exporting::ExportController> exporter = m_screen.exporter();
    if (!exporter)
        co_return false;
    auto deleting = share::deleteShare(*exporter, link);
    const bool deleted = co_await std::move(deleting);
    // With the editor gone there is no screen to update, but the caller still learns how the
    // delete ended.
    if (!self)
        co_return deleted;
    ToastCenter &toasts = m_screen.toasts();
    if (!deleted) {
        toasts.post(ToastCenter::Level::error, QStringLiteral("Couldn't unshare"),
            QStringLiteral("Try again, or delete the share record manually."));
        co_return false;
    }
    toasts.post(ToastCenter::Level::success, QStringLiteral("Share deleted"),
        QStringLiteral("Recording is no longer accessible from the share link."));
    forgetHostedShare(m_screen, link);
    // The share's card closes; whatever else was queued or started meanwhile goes on.
    if (exporter && exporter->state() == State::shared(link))
        exporter->dismissResult();
    co_return true;
}

// Starts the connection and reports nothing itself; shareToastActions reads the outcome from the
// connections the next time it builds a list.
QCoro::Task<void> EditorExportOutcomes::connectX()
{
    QPointer<account::BackendStore> backend = m_screen.backend();
    if (!backend)
        co_return;
    auto connecting = backend->connections().connect();
    co_await connecting;
}

QCoro::Task<void> EditorExportOutcomes::resetSession()
{
    QPointer<account::BackendStore> backend = m_screen.backend();
    if (!backend)
        co_return;
    auto resetting = backend->resetSessionLocally();
    co_await resetting;
}

// True means the address was handed to the opener, not that a page opened; false means it was
// refused. The constructor falls back to the system opener, so m_opener is set here.
bool EditorExportOutcomes::openWebURL(const QUrl &url)
{
    if (!isWebURL(url))
        return false;
    m_opener->openURL(url);
    return true;
}

} // namespace ombrix::editor
