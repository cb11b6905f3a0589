#pragma once

#include "api/ShareBackendConfig.h"
#include "services/AppAnalytics.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace ombrix::library {
struct RecordingMeta;
}

namespace ombrix::editor {

class EditorScreenState;

// A share action turned down before anything is queued: the event sent with its
// properties, the sentence the export controller fails with, and whether the hosted
// sign-in sheet opens.
struct ShareRefusal {
    app::AppAnalytics::Event event = app::AppAnalytics::Event::shareFailed;
    app::AppAnalytics::Properties properties;
    QString message;
    bool presentsSignIn = false;

    friend bool operator==(const ShareRefusal &, const ShareRefusal &) = default;
};

// A new share of the take under the backend in force: the hosted service needs someone
// signed in (refused otherwise), and its workspaces are loaded first when none is
// current. The user's own Supabase project or HTTP backend needs no account.
struct NewShareDecision {
    std::optional<ShareRefusal> refusal;
    bool loadTeamsFirst = false;

    friend bool operator==(const NewShareDecision &, const NewShareDecision &) = default;
};
NewShareDecision newShareDecision(
    api::ShareBackendMode mode, bool signedIn, bool hasCurrentTeam, const QString &permission);

// A new access level for the take's hosted share, posted as a fresh render under the
// same link. A token (blank is none) and an API base that parses are needed; signed out,
// only an update to "edit" goes ahead (through the public edit link), any other needs
// the owner's account. Otherwise: the stored token (trimmed), the base, the title (the
// take's title, "Ombrix recording" when it has none) and the level as given.
struct ShareAccessDecision {
    std::optional<ShareRefusal> refusal;
    QString token;
    QUrl apiBaseURL;
    QString title;
    std::optional<QString> permission;

    friend bool operator==(const ShareAccessDecision &, const ShareAccessDecision &) = default;
};
ShareAccessDecision shareAccessDecision(
    const library::RecordingMeta &meta, const std::optional<QString> &permission, bool signedIn);

// Sends the refusal's event, fails the export controller with its sentence and opens the
// sign-in sheet when it asks for it.
void refuseShareAction(EditorScreenState &screen, const ShareRefusal &refusal);

// Renders and uploads the take as a new share with `permission`, under the backend in
// force when it runs: refused with the sign-in sheet on the hosted service when nobody
// is signed in; the workspaces loaded first when none is current. Ends once the share is
// queued or refused; an editor closed meanwhile queues nothing.
QCoro::Task<void> createShare(QPointer<EditorScreenState> screen, QString permission);

// Queues a fresh render of the take under its hosted share's link with the access level
// (none: the stored one decides whether signing in is needed, and none is sent), or
// refuses; returns at once.
void updateHostedSharePermission(EditorScreenState &screen, const std::optional<QString> &permission);

// The editor forgets a deleted share: its token joins the cleared tokens, the share the
// editor remembers goes when it is that one, and the take's record loses its hosted
// share when its token or link is that share's (a failed save is dropped). A link that
// names no token changes nothing.
void forgetHostedShare(EditorScreenState &screen, const QUrl &link);

} // namespace ombrix::editor
