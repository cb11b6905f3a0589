#pragma once

#include "api/TeamRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Creator invitations and joining a workspace by token: the texts, the mail draft and
// the token read from what the user pasted.
namespace ombrix::settings::workspace {

// The address an invitation is created for: trimmed of white space and line breaks,
// lower-cased. Empty: nothing is sent.
QString normalizedInviteEmail(const QString &typed);

// The pending invitations listed: the first three, in the store's order.
QList<api::KovaInvitation> listedInvitations(const QList<api::KovaInvitation> &invitations);
// The paper plane beside an invitation: its e-mail delivery status is exactly "sent".
bool showsDeliveredMark(const api::KovaInvitation &invitation);

// The token to send for the text of the token field: the trimmed text, or, when it is a
// link whose query has a non-empty "token" item (the first of that name), that value.
QString invitationTokenFromInput(const QString &text);

// The mail draft of an invitation: "mailto:" + the invitee's address, with the subject
// "Join <team>" and a body naming the team and the link. The address is one encoded
// path, so a "?" or "&" in it stays part of it and cannot add a header; the subject
// and body are encoded query items (a space %20, a line feed %0A, "&", "=", "+" and "#"
// escaped). `teamName` none: "our Ombrix team". None when no URL can be formed.
std::optional<QUrl> inviteDraftURL(const api::KovaInvitation &invitation, const std::optional<QString> &teamName);

// The status line's texts.
QString inviteCreatedMessage(const QString &email);
QString inviteCopiedMessage(const QString &email);
QString inviteRevokedMessage(const QString &email);
QString workspaceJoinedMessage();

} // namespace ombrix::settings::workspace
