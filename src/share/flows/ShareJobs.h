#pragma once

#include "export/ExportController.h"
#include "render/ExportPresets.h"
#include "share/clients/ShareClientSupport.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace ombrix::api {
class RemoteAPIClient;
}
namespace ombrix::editor {
class EditorState;
}

// The editor's share entry points on an export controller: a new share link, a fresh
// render posted under an existing hosted share's link, and the removal of a share. The
// two share jobs run on the controller's queue, render with the controller's services
// and end their task themselves: completed with the link, failed with the sentence of
// exportErrorMessage, or — when the task is cancelled — quietly, having aborted the
// render or upload in flight and changed nothing: no share is created, the clipboard,
// the last hosted share and any waiting caller are left alone, and no outcome event is
// sent. A job removes each render it moves past at once and the last one with its
// companion when it ends (the render cache keeps its own copy).
//
// GUI thread. The controller may go away at any await: what is left of the work then
// ends without touching it.
namespace ombrix::share {

struct NewShare {
    exporting::ExportKind kind = exporting::ExportKind::web1080;
    exporting::ExportSettings settings;
    std::optional<QString> permission; // resolved by resolvedSharePermission
    QPointer<api::RemoteAPIClient> api; // the signed-in hosted API client, if any
    std::optional<QString> teamID;
    std::optional<QString> replyToShareToken; // hosted service only
    std::optional<QString> title; // as typed; trimmed for the task and the share
};

// Freezes the editor's take now, then awaits the backend settings in force and makes
// their client. A hosted share without a signed-in API client is refused: the
// controller fails with "Sign in to use Ombrix Hosted sharing, or switch to a BYO
// backend in Settings." and "desktop_share_failed" is sent, nothing is queued.
// Otherwise the last hosted share's token, permission, video id and client are
// forgotten, "desktop_share_started" is sent and one task is queued ("Share Link" or
// the trimmed title, "Sharing · " + permission). The job renders with the user's
// settings and, while the file is over the backend's limit or the backend refuses it
// as too large, with the more compact attempts ("Share Link 2/4"); it uploads, creates
// the share, puts the link on the clipboard, records a hosted share on the
// controller, completes the task, answers a waiting caller and sends
// "desktop_share_completed". Objects a Supabase share stored are deleted again (best
// effort) when the share then fails or is cancelled. Returns once the task is queued
// or the share refused.
QCoro::Task<void> startShare(exporting::ExportController &controller, const editor::EditorState &editor,
    std::optional<QUrl> voiceoverAudio, NewShare request, ShareClientOptions options = {});

struct ShareUpdate {
    exporting::ExportSettings settings;
    QString shareToken;
    QUrl apiBaseURL; // the hosted API that holds the share, from the take's record
    QPointer<api::RemoteAPIClient> api; // none for a public edit link
    QString title;
    std::optional<QString> permission;
};

// Freezes the take, sends "desktop_share_update_started" and queues one task ("Update
// Share" or the trimmed title, "Updating share · " + permission). The job renders
// web1080 attempts ("Update Share 2/4") until one fits the hosted limit or the service
// accepts it, skips the edit assets the share already holds, posts the revision
// (through `api` when given, else by the hosted revision protocol, which goes only to
// the build's hosted API origin), puts the link on the clipboard, records it as the
// last hosted share, completes the task and sends "desktop_share_update_completed"; a
// failure fails it and sends "desktop_share_update_failed", changing nothing else.
void updateShare(exporting::ExportController &controller, const editor::EditorState &editor,
    std::optional<QUrl> voiceoverAudio, ShareUpdate request, ShareClientOptions options = {});

// The token a share link names: its last non-empty path piece, else the value of its
// first "id" query item; none when neither is there.
std::optional<QString> shareTokenFromURL(const QUrl &link);

// Deletes the share record of `link` at once, outside the queue: through the kept hosted
// client ("DELETE /shares/<token>") when there is one, else in the metadata table of
// the Supabase project in force (hosted or the user's own). True when it was deleted;
// then the last hosted share's client, token, link and permission are forgotten.
// Never throws.
QCoro::Task<bool> deleteShare(exporting::ExportController &controller, QUrl link, ShareClientOptions options = {});

} // namespace ombrix::share
