/*
 * Prepares what the invitation controls show and hand on: a cleaned address, a shortened list, a
 * token taken from pasted text, a mail draft and the status texts. Nothing is sent or stored here;
 * the caller acts on the returned values.
 */
#include "settings/workspace/CreatorInvites.h"

#include "api/Configuration.h"

#include <QUrlQuery>

namespace ombrix::settings::workspace {

QString normalizedInviteEmail(const QString &typed)
{
    return typed.trimmed().toLower();
}

QList<api::KovaInvitation> listedInvitations(const QList<api::KovaInvitation> &invitations)
{
    // mid() gives the whole list when it holds fewer than three, so no size check is needed.
    return invitations.mid(0, 3);
}

bool showsDeliveredMark(const api::KovaInvitation &invitation)
{
    return invitation.emailDeliveryStatus == QStringLiteral("sent");
}

QString invitationTokenFromInput(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // A bare token such as "abc123" can parse as a valid relative URL, so validity alone does not
    // prove a link; the missing query is what sends it back unchanged.
    if (!url.isValid() || !url.hasQuery())
        return trimmed;
    const QUrlQuery query(url);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        // Returns at the first "token" item even when it is empty: "?token=&token=x" gives the
        // whole trimmed text, not "x".
        if (name == QStringLiteral("token"))
            return value.isEmpty() ? trimmed : value;
    }
    return trimmed;
}

std::optional<QUrl> inviteDraftURL(const api::KovaInvitation &invitation, const std::optional<QString> &teamName)
{
    const QString team = teamName.value_or(QStringLiteral("our ") + api::bundleDisplayName() + QStringLiteral(" team"));
    const QString app = api::bundleDisplayName();
    const QString subject = QStringLiteral("Join ") + team;
    const QString body = QStringLiteral("Use this link to join ") + team + QStringLiteral(" in ") + app
        + QStringLiteral(":\n\n") + invitation.inviteURL().toString(QUrl::FullyEncoded);
    // Every reserved character of the values is escaped, so that none of them ends an
    // item or the query.
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QUrlQuery query;
    query.setQueryItems({ { QStringLiteral("subject"), encoded(subject) }, { QStringLiteral("body"), encoded(body) } });
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes the address literally, so a "%" in it is not read as the start of an
    // escape.
    url.setPath(invitation.email, QUrl::DecodedMode);
    url.setQuery(query);
    // The empty address needs its own test, because a "mailto:" URL without a path can still be
    // valid.
    if (!url.isValid() || invitation.email.isEmpty())
        return std::nullopt;
    return url;
}

QString inviteCreatedMessage(const QString &email)
{
    return QStringLiteral("Invite link copied for ") + email
        + QStringLiteral(". Use Draft email only when you want to send it.");
}

QString inviteCopiedMessage(const QString &email)
{
    return QStringLiteral("Invite link copied for ") + email + QStringLiteral(".");
}

QString inviteRevokedMessage(const QString &email)
{
    return QStringLiteral("Invite revoked for ") + email + QStringLiteral(".");
}

QString workspaceJoinedMessage()
{
    return QStringLiteral("Workspace joined.");
}

} // namespace ombrix::settings::workspace
