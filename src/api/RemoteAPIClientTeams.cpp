/*
 * Implements the team, invitation, sharing and connection endpoints on top of the client's core
 * calls. A method builds an authorised request with makeRequest, adds a JSON body where the
 * endpoint takes one, and awaits the typed reply from send. The two DELETE calls go through
 * sendWithoutBody instead, which keeps the status of a refusal but not its text. fetchTeamLibrary
 * alone repeats the cycle, page by page, and no method stores anything in the client.
 */
#include "api/records/XRecords.h"
#include "api/RemoteAPIClient.h"

namespace ombrix::api {

namespace {

// Encodes only the team id; `rest` is appended as it stands and must bring its own leading slash.
// The id "a/b" with "/usage" gives "/teams/a%2Fb/usage".
QString teamPath(const QString &teamId, const char *rest)
{
    return QStringLiteral("/teams/") + RemoteAPIClient::pathSegment(teamId) + QLatin1String(rest);
}

// A status-only call: the reply's body is never worded into the error.
QCoro::Task<void> sendWithoutBody(RemoteAPIClient &client, HttpRequest request)
{
    // `client` is held by reference across the wait, so it must stay alive until the task ends;
    // the callers pass *this and await the task.
    try {
        QCoro::Task<void> sending = client.sendStatusOnly(std::move(request));
        co_await std::move(sending);
    } catch (const RemoteAPIError &error) {
        // sendStatusOnly has already put the body's message into the error, so the error is built
        // again from the status alone. Other kinds, and transport failures, pass through
        // unchanged.
        if (error.kind() == RemoteAPIError::Kind::Http)
            throw RemoteAPIError::http(error.status(), QString());
        throw;
    }
}

} // namespace

QCoro::Task<KovaTeamUsage> RemoteAPIClient::fetchTeamUsage(QString teamId)
{
    QCoro::Task<HttpRequest> building = makeRequest(teamPath(teamId, "/usage"), "GET");
    HttpRequest request = co_await std::move(building);
    QCoro::Task<KovaTeamUsage> sending = send<KovaTeamUsage>(std::move(request));
    co_return co_await std::move(sending);
}

// Asks for one page at a time, since only the size of a page tells whether another follows. 250
// items take three requests, at offsets 0, 100 and 200; 200 items also take three, the last one
// returning an empty page.
QCoro::Task<QList<KovaTeamLibraryItem>> RemoteAPIClient::fetchTeamLibrary(QString teamId)
{
    QList<KovaTeamLibraryItem> items;
    // Holds the last full page, to notice a service that sends it again.
    QList<KovaTeamLibraryItem> previous;
    for (int pages = 0;; ++pages) {
        // A service that ignores "offset" answers every page alike, and one that never
        // runs out would be asked for ever: both are invalid replies, not a library.
        if (pages == kLibraryPageLimit)
            throw RemoteAPIError::invalidResponse();
        const qint64 offset = qint64(pages) * kLibraryPageSize;
        // Each page gets a request of its own and so asks for the token anew, which lets a long
        // listing carry on when the session is renewed midway.
        QCoro::Task<HttpRequest> building = makeRequest(teamPath(teamId, "/library"), "GET",
            { { QStringLiteral("limit"), QString::number(kLibraryPageSize) },
                { QStringLiteral("offset"), QString::number(offset) } });
        HttpRequest request = co_await std::move(building);
        QCoro::Task<QList<KovaTeamLibraryItem>> sending = send<QList<KovaTeamLibraryItem>>(std::move(request));
        QList<KovaTeamLibraryItem> page = co_await std::move(sending);
        // The whole page must match the one directly before it. Pages that merely share some items
        // pass, and are joined as they come, with no search for duplicates.
        if (pages > 0 && !page.isEmpty() && page == previous)
            throw RemoteAPIError::invalidResponse();
        items.append(page);
        // A short or empty page marks the end. This relies on the service honouring "limit": one
        // that sent fewer than 100 items per page would be taken as finished after the first.
        if (page.size() < kLibraryPageSize)
            co_return items;
        // Moving is fine here because `items` already has its copy and `page` is not read again.
        previous = std::move(page);
    }
}

QCoro::Task<QList<KovaTeamMember>> RemoteAPIClient::fetchTeamMembers(QString teamId)
{
    // Sent without "limit" or "offset", so a single reply is taken as the whole list, unlike in
    // fetchTeamLibrary.
    QCoro::Task<HttpRequest> building = makeRequest(teamPath(teamId, "/members"), "GET");
    HttpRequest request = co_await std::move(building);
    QCoro::Task<QList<KovaTeamMember>> sending = send<QList<KovaTeamMember>>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<QList<KovaInvitation>> RemoteAPIClient::fetchInvitations(QString teamId)
{
    QCoro::Task<HttpRequest> building = makeRequest(teamPath(teamId, "/invitations"), "GET");
    HttpRequest request = co_await std::move(building);
    QCoro::Task<QList<KovaInvitation>> sending = send<QList<KovaInvitation>>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<KovaInvitation> RemoteAPIClient::createInvitation(
    QString teamId, QString email, QString role, bool sendEmail)
{
    QCoro::Task<HttpRequest> building = makeRequest(teamPath(teamId, "/invitations"), "POST");
    HttpRequest request = co_await std::move(building);
    setJSONBody(request, InvitationRequest { email, role, sendEmail }.toJson());
    QCoro::Task<KovaInvitation> sending = send<KovaInvitation>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<void> RemoteAPIClient::revokeInvitation(QString teamId, QString invitationId)
{
    // Both ids are encoded separately, so a "/" in either cannot add a path segment; the slash
    // between them comes from the literal.
    QCoro::Task<HttpRequest> building
        = makeRequest(teamPath(teamId, "/invitations/") + pathSegment(invitationId), "DELETE");
    HttpRequest request = co_await std::move(building);
    QCoro::Task<void> sending = sendWithoutBody(*this, std::move(request));
    co_await std::move(sending);
}

QCoro::Task<KovaTeam> RemoteAPIClient::acceptInvitation(QString token)
{
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/invitations/accept"), "POST");
    HttpRequest request = co_await std::move(building);
    // This token is the invitation's and travels in the body. The bearer token still comes from
    // the provider, so the user must be signed in before accepting.
    setJSONBody(request, InvitationAcceptance { token }.toJson());
    QCoro::Task<KovaTeam> sending = send<KovaTeam>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<KovaOAuthStart> RemoteAPIClient::startTwitterOAuth()
{
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/oauth/twitter/start"), "POST");
    HttpRequest request = co_await std::move(building);
    // Sets by hand the same header that setJSONBody would, as the body is a fixed text with
    // nothing to encode.
    request.setHeader("Content-Type", "application/json");
    request.body = HttpBody::bytes(QByteArrayLiteral("{}"));
    QCoro::Task<KovaOAuthStart> sending = send<KovaOAuthStart>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<KovaTweetResult> RemoteAPIClient::postTweet(QString text)
{
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/share/twitter"), "POST");
    HttpRequest request = co_await std::move(building);
    setJSONBody(request, records::TweetRequest { text }.toJson());
    QCoro::Task<KovaTweetResult> sending = send<KovaTweetResult>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<KovaTweetResult> RemoteAPIClient::postTwitterVideo(QString shareToken, QString text)
{
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/share/twitter/video"), "POST");
    HttpRequest request = co_await std::move(building);
    // The share token goes into the JSON body rather than the path, so it needs no pathSegment.
    setJSONBody(request, records::TwitterVideoRequest { shareToken, text }.toJson());
    QCoro::Task<KovaTweetResult> sending = send<KovaTweetResult>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<QList<KovaConnection>> RemoteAPIClient::fetchConnections()
{
    // The path holds no user id; the bearer token is all that tells the service whose connections
    // are meant.
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/me/connections"), "GET");
    HttpRequest request = co_await std::move(building);
    QCoro::Task<QList<KovaConnection>> sending = send<QList<KovaConnection>>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<void> RemoteAPIClient::removeConnection(QString provider)
{
    QCoro::Task<HttpRequest> building
        = makeRequest(QStringLiteral("/me/connections/") + pathSegment(provider), "DELETE");
    HttpRequest request = co_await std::move(building);
    // A 404 has no special case, so removing a connection the service no longer knows throws an
    // http error.
    QCoro::Task<void> sending = sendWithoutBody(*this, std::move(request));
    co_await std::move(sending);
}

} // namespace ombrix::api
