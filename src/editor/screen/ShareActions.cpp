/*
 * Starts, updates and forgets a take's hosted share. Two functions work on plain values and answer
 * with either a refusal or what the request needs; the functions that take the screen gather those
 * values, hand a refusal to refuseShareAction, and otherwise fill a request for share::startShare
 * or share::updateShare. Starting a share is a coroutine, so the editor can go away at a wait and
 * is checked again after it. Forgetting a share changes the screen's own memory first and the
 * library record last.
 */
#include "editor/screen/ShareActions.h"

#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/ShareMenu.h"
#include "export/ExportController.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMeta.h"
#include "share/flows/ShareJobs.h"

namespace ombrix::editor {

namespace {

using app::AppAnalytics;

// A screen without a backend store counts as signed out, so a true result also proves that
// screen.backend() is not null.
bool isSignedIn(const EditorScreenState &screen)
{
    const account::BackendStore *backend = screen.backend();
    return backend && backend->auth().status().is(account::AuthStore::Status::Kind::signedIn);
}

// The fallback covers only a missing title: one that is present but empty is passed on as it is.
QString shareTitle(const library::RecordingMeta &meta)
{
    return meta.sourceTitle ? *meta.sourceTitle : QStringLiteral("Ombrix recording");
}

} // namespace

NewShareDecision newShareDecision(
    api::ShareBackendMode mode, bool signedIn, bool hasCurrentTeam, const QString &permission)
{
    // Outside the hosted mode the default decision goes back, with no refusal and no team loading,
    // whatever the sign-in and the team are.
    if (mode != api::ShareBackendMode::hosted)
        return {};
    if (!signedIn) {
        ShareRefusal refusal;
        refusal.event = AppAnalytics::Event::shareFailed;
        refusal.properties = {
            { QStringLiteral("backend_mode"), AppAnalytics::Value(api::shareBackendModeName(mode)) },
            { QStringLiteral("share_permission"), AppAnalytics::Value(permission) },
            { QStringLiteral("error_kind"), AppAnalytics::Value(QStringLiteral("auth")) },
        };
        refusal.message
            = QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings.");
        refusal.presentsSignIn = true;
        return { refusal, false };
    }
    // Hosted, signed in and without a current team gives no refusal and loadTeamsFirst true; with
    // a team both are off and the share can start at once.
    return { std::nullopt, !hasCurrentTeam };
}

ShareAccessDecision shareAccessDecision(
    const library::RecordingMeta &meta, const std::optional<QString> &permission, bool signedIn)
{
    ShareAccessDecision decision;
    const std::optional<QString> token = trimmedShareToken(meta.hostedShareToken);
    const std::optional<QUrl> base = parsedShareURL(meta.hostedShareAPIBaseURL);
    if (!token || !base) {
        decision.refusal = ShareRefusal { AppAnalytics::Event::shareUpdateFailed,
            { { QStringLiteral("backend_mode"), AppAnalytics::Value(QStringLiteral("hosted")) },
                { QStringLiteral("error_kind"), AppAnalytics::Value(QStringLiteral("missing_share_context")) } },
            QStringLiteral("This recording is not linked to a hosted share."), false };
        return decision;
    }
    // The effective level only settles whether signing in is needed; decision.permission keeps the
    // argument as given. A stored " Edit " counts as "edit" here, while a level passed in is
    // compared without trimming or lowering.
    std::optional<QString> effective = permission;
    if (!effective && meta.hostedSharePermission) {
        const QString stored = meta.hostedSharePermission->trimmed().toLower();
        if (!stored.isEmpty())
            effective = stored;
    }
    // An empty optional is unequal to "edit", so a signed-out update with no known level is
    // refused too, and its event reports "unknown".
    if (!signedIn && effective != QLatin1String("edit")) {
        decision.refusal = ShareRefusal { AppAnalytics::Event::shareUpdateFailed,
            { { QStringLiteral("backend_mode"), AppAnalytics::Value(QStringLiteral("hosted")) },
                { QStringLiteral("error_kind"), AppAnalytics::Value(QStringLiteral("auth")) },
                { QStringLiteral("share_permission"),
                    AppAnalytics::Value(effective.value_or(QStringLiteral("unknown"))) } },
            QStringLiteral("Sign in to update this share URL. Public edit links can update without signing in; view "
                           "and comment links require the owner account."),
            true };
        return decision;
    }
    decision.token = *token;
    decision.apiBaseURL = *base;
    decision.title = shareTitle(meta);
    decision.permission = permission;
    return decision;
}

void refuseShareAction(EditorScreenState &screen, const ShareRefusal &refusal)
{
    AppAnalytics::capture(refusal.event, refusal.properties);
    // The event goes out even without an export controller; the failure carries the take's id,
    // which tells whose failure it is.
    if (exporting::ExportController *exporter = screen.exporter())
        exporter->fail(refusal.message, screen.meta().id);
    if (refusal.presentsSignIn)
        screen.setPresented(EditorModal::hostedSignIn);
}

// The parameters are taken by value so that they live in the coroutine's frame across the waits.
// The screen can be destroyed during a wait, which is why the same check follows the configuration
// and the team load.
QCoro::Task<void> createShare(QPointer<EditorScreenState> screen, QString permission)
{
    if (!screen || !screen->exporter())
        co_return;
    auto reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig config = co_await std::move(reading);
    if (!screen || !screen->exporter())
        co_return;
    // The sign-in and the workspace are read now, not when the menu opened.
    QPointer<account::BackendStore> backend = screen->backend();
    const bool signedIn = isSignedIn(*screen);
    const bool hasTeam = backend && backend->team().currentTeamID().has_value();
    const NewShareDecision decision = newShareDecision(config.mode, signedIn, hasTeam, permission);
    if (decision.refusal) {
        refuseShareAction(*screen, *decision.refusal);
        co_return;
    }
    if (decision.loadTeamsFirst && backend) {
        // A failed load leaves its own error with the team store; the share goes on.
        auto loading = backend->team().loadTeams();
        co_await std::move(loading);
        if (!screen || !screen->exporter())
            co_return;
    }

    share::NewShare request;
    request.kind = exporting::ExportKind::web1080;
    request.settings = currentExportSettings(*screen);
    request.permission = permission;
    // Someone signed out gets here only under a mode other than hosted, and the request then has
    // no account API. The backend is tested again because it is a QPointer and may have gone
    // during the load.
    if (backend && signedIn)
        request.api = &backend->api();
    // Read again after the load instead of reusing the earlier answer, so a workspace that became
    // current meanwhile goes into the request.
    if (backend)
        request.teamID = backend->team().currentTeamID();
    request.replyToShareToken = screen->meta().replyToShareToken;
    request.title = shareTitle(screen->meta());
    auto starting
        = share::startShare(*screen->exporter(), screen->state(), screen->voiceoverAudio(), std::move(request));
    co_await std::move(starting);
}

void updateHostedSharePermission(EditorScreenState &screen, const std::optional<QString> &permission)
{
    exporting::ExportController *exporter = screen.exporter();
    if (!exporter)
        return;
    // This check guards the dereference of screen.backend() further down: keep the two on the same
    // value.
    const bool signedIn = isSignedIn(screen);
    const ShareAccessDecision decision = shareAccessDecision(screen.shareRecord(), permission, signedIn);
    if (decision.refusal) {
        refuseShareAction(screen, *decision.refusal);
        return;
    }
    share::ShareUpdate update;
    update.settings = currentExportSettings(screen);
    update.shareToken = decision.token;
    update.apiBaseURL = decision.apiBaseURL;
    // Signed out, the update goes through the share's public edit link.
    if (signedIn)
        update.api = &screen.backend()->api();
    update.title = decision.title;
    update.permission = decision.permission;
    share::updateShare(*exporter, screen.state(), screen.voiceoverAudio(), std::move(update));
}

void forgetHostedShare(EditorScreenState &screen, const QUrl &link)
{
    const std::optional<QString> token = share::shareTokenFromURL(link);
    if (!token)
        return;
    // The set is copied, extended and put back; forgetting the same token twice leaves it
    // unchanged.
    QSet<QString> cleared = screen.clearedHostedShareTokens();
    cleared.insert(*token);
    screen.setClearedHostedShareTokens(cleared);
    if (screen.rememberedHostedShareToken() == *token) {
        screen.setRememberedHostedShareToken(std::nullopt);
        screen.setRememberedHostedShareURL(std::nullopt);
    }

    // The library's record is the current one (a rename since the screen got its copy
    // stays); the screen's copy only when the library has none.
    library::RecordingLibrary *library = screen.library();
    if (!library)
        return;
    library::RecordingMeta record = library->recording(screen.meta().id).value_or(screen.meta());
    // Either test is enough. The token is compared trimmed, the link as exact text, so another
    // spelling of the same link matches only through the token. A take that has since been given a
    // different share matches neither and keeps it.
    const bool matches = trimmedShareToken(record.hostedShareToken) == *token
        || (record.hostedShareURL && *record.hostedShareURL == link.toString());
    if (!matches)
        return;
    // The four fields describe one share and go together: a leftover level, for instance, would
    // still be read when the menu marks the chosen access row.
    record.hostedShareToken.reset();
    record.hostedShareAPIBaseURL.reset();
    record.hostedShareURL.reset();
    record.hostedSharePermission.reset();
    try {
        library->saveMeta(record);
    } catch (...) {
        // The cleared token keeps the link out of the share menu for this editor.
    }
}

} // namespace ombrix::editor
