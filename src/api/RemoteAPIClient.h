#pragma once

#include "api/HostedAIRecords.h"
#include "api/HttpTransfer.h"
#include "api/RemoteAPIError.h"
#include "api/TeamRecords.h"
#include "api/VideoEditsOut.h"
#include "foundation/Async.h"
#include "foundation/Json.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

namespace ombrix::api {

// Yields the bearer token for the next request, or none when nobody is signed in or
// the session cannot be renewed. `afterRejection` is true when the service has just
// refused the previous token (HTTP 401): the provider then renews the session even
// though its stored expiry says the token is still good. Awaited on the GUI thread.
using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(bool afterRejection)>;

// Query items of a request, in order; each name and value is percent-encoded whole.
using QueryItems = QList<std::pair<QString, QString>>;

// The one client of the hosted API. It builds authorised requests (makeRequest),
// sends them through the one HTTP helper (sendHttp) on a shared, replaceable network
// access manager, checks replies (validate) and decodes them strictly (send). It
// keeps no state between calls (no token, no cache, no queue): every request asks
// the token provider anew. Calls overlap while they wait for the token or the network.
//
// Promises:
// - no request is sent without a usable token (none, empty, 8192 characters or more,
//   or holding characters a header cannot carry): such calls end with missingAuth;
// - a reply with HTTP 401 costs one forced token renewal and one resend; no new token
//   or a second 401 ends with the http error of that reply;
// - the token reaches only the "Authorization" header of requests to the base URL's
//   origin over https or loopback, never a log line or an error text;
// - transport failures are rethrown as TransportError, unchanged; reply bodies over
//   1 MiB are decoded on a worker thread.
// Lives and is awaited on the GUI thread.
class RemoteAPIClient : public QObject, public VideoEditsSource {
    Q_OBJECT
public:
    // `session` may be null: the client then uses a network access manager of its own.
    RemoteAPIClient(
        QUrl baseURL, QNetworkAccessManager *session, TokenProvider tokenProvider, QObject *parent = nullptr);
    ~RemoteAPIClient() override;

    QUrl baseURL() const { return m_baseURL; }
    QNetworkAccessManager *session() const;
    void setSession(QNetworkAccessManager *session);
    TokenProvider tokenProvider() const { return m_tokenProvider; }
    void setTokenProvider(TokenProvider provider);
    // The inactivity time-out of the requests makeRequest builds (60 s); tests shorten it.
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(std::chrono::milliseconds timeout);

    // Longest token that is sent (8191 characters).
    static constexpr qsizetype kMaxTokenLength = 8191;
    // Replies larger than this are decoded on a worker.
    static constexpr qsizetype kWorkerDecodeBytes = 1024 * 1024;

    // --- the core ---------------------------------------------------------------

    // An authorised request for `path` (with its leading "/"; identifiers inserted with
    // pathSegment) and `method` ("GET", "POST", ...): the token asked first, the base
    // URL and path joined with one "/", any character a path may not hold ("?" and "#"
    // among them) percent-encoded, the query only when `queryItems` is not empty,
    // "Authorization: Bearer <token>" and "Accept: application/json", the client's
    // transfer time-out. Throws RemoteAPIError (missingAuth, invalidURL; invalidURL
    // also for a base URL that is neither https nor loopback).
    QCoro::Task<HttpRequest> makeRequest(QString path, QByteArray method, QueryItems queryItems = {});

    // One identifier as a single path segment: every character but the unreserved ones
    // percent-encoded, so "/", "?", "#" and "%" stay inside the segment.
    static QString pathSegment(const QString &identifier);

    // Sets "Content-Type: application/json" and the compact JSON body.
    static void setJSONBody(HttpRequest &request, const QJsonObject &body);

    // Sends `request` (from makeRequest), applies the 401 rule and validate, and
    // decodes the body as T through json::JsonCodec<T> (exact keys, unknown keys
    // ignored). Throws TransportError, RemoteAPIError (http, invalidResponse, decoding,
    // missingAuth after a 401).
    template <typename T> QCoro::Task<T> send(HttpRequest request, std::stop_token stop = {})
    {
        QCoro::Task<HttpResponse> sending = sendChecked(std::move(request), std::move(stop));
        HttpResponse response = co_await std::move(sending);
        QCoro::Task<T> decoding = decodeReply<T>(std::move(response.body));
        co_return co_await std::move(decoding);
    }
    // send() with the body streamed from `bodyFile` (a multipart body the caller wrote).
    template <typename T>
    QCoro::Task<T> sendFileUpload(HttpRequest request, QString bodyFile, std::stop_token stop = {})
    {
        request.body = HttpBody::file(std::move(bodyFile));
        QCoro::Task<T> sending = send<T>(std::move(request), std::move(stop));
        co_return co_await std::move(sending);
    }
    // For calls whose reply carries only a status (an invitation revoke, a connection
    // removal, a share deletion): send, the 401 rule and validate with the reply's body.
    QCoro::Task<void> sendStatusOnly(HttpRequest request, std::stop_token stop = {});
    // Sends and applies the 401 rule and validate; the checked reply.
    QCoro::Task<HttpResponse> sendChecked(HttpRequest request, std::stop_token stop = {});

    // Checks a reply: not an HTTP reply is invalidResponse; a status outside 200 to 299
    // is http with the message of the body ("detail" of a JSON object: a string as it
    // stands, any other value as compact JSON; otherwise the body as UTF-8, empty when
    // it is not valid UTF-8). Any thread.
    static void validate(const HttpResponse &response);
    static void validate(int status, const QByteArray &body);
    // The message validate() reads from an error body.
    static QString errorMessage(const QByteArray &body);

    // Decodes a reply body as T; RemoteAPIError::decoding when it is not T.
    template <typename T> static T decodeBody(const QByteArray &body)
    {
        try {
            return json::decode<T>(json::parse(body));
        } catch (const json::DecodeError &error) {
            throw RemoteAPIError::decoding(error.userMessage());
        }
    }
    // decodeBody on a worker when the body is large.
    template <typename T> static QCoro::Task<T> decodeReply(QByteArray body)
    {
        if (body.size() <= kWorkerDecodeBytes)
            co_return decodeBody<T>(body);
        auto decoding = runOnWorker([body = std::move(body)] { return decodeBody<T>(body); });
        co_return co_await std::move(decoding);
    }

    // --- the edit document ------------------------------------------------------

    // GET "/videos/<id>/edit": the document, or none when the service has none (404).
    QCoro::Task<std::optional<VideoEditsOut>> fetchVideoEdits(QString videoId, std::stop_token stop = {});
    QCoro::Task<std::optional<VideoEditsOut>> videoEdits(QString videoId, std::stop_token stop = {}) override;
    // POST "/videos/<id>/edit" with {"params": params}.
    QCoro::Task<SetEditResult> sendEditCommand(QString videoId, QJsonObject params);
    // Turns the hosted voice polish on ({"audio_enhance": {"boost": true, "preset": ...,
    // "target_lufs": ...}}) or off ({"audio_enhance": null}).
    QCoro::Task<SetEditResult> requestAudioEnhancement(
        QString videoId, bool enabled, QString preset, std::optional<double> targetLUFS = std::nullopt);

    // --- hosted AI --------------------------------------------------------------

    // POST "/ai/script".
    QCoro::Task<HostedAIScriptResponse> generateAIScript(HostedAIScriptRequest request);
    // POST "/ai/voiceover"; the audio stays base64 text.
    QCoro::Task<HostedAIVoiceoverResponse> generateAIVoiceover(HostedAIVoiceoverRequest request);

    // --- teams, invitations and X -----------------------------------------------

    // GET "/teams/<id>/usage".
    QCoro::Task<KovaTeamUsage> fetchTeamUsage(QString teamId);
    // Every page of GET "/teams/<id>/library" ("limit" 100, "offset" 0, 100, ...), one
    // after another, joined in order; a failing page fails the whole call.
    QCoro::Task<QList<KovaTeamLibraryItem>> fetchTeamLibrary(QString teamId);
    static constexpr int kLibraryPageSize = 100;
    // At most this many pages (100,000 items) are asked for; a longer library, or a
    // page that repeats the one before, fails with invalidResponse.
    static constexpr int kLibraryPageLimit = 1000;
    // GET "/teams/<id>/members".
    QCoro::Task<QList<KovaTeamMember>> fetchTeamMembers(QString teamId);
    // GET "/teams/<id>/invitations".
    QCoro::Task<QList<KovaInvitation>> fetchInvitations(QString teamId);
    // POST "/teams/<id>/invitations" with {"email", "role", "send_email"}.
    QCoro::Task<KovaInvitation> createInvitation(QString teamId, QString email, QString role, bool sendEmail);
    // DELETE "/teams/<id>/invitations/<invitation id>"; the status alone decides, so a
    // refusal is http with an empty message.
    QCoro::Task<void> revokeInvitation(QString teamId, QString invitationId);
    // POST "/invitations/accept" with {"token"}: the team joined.
    QCoro::Task<KovaTeam> acceptInvitation(QString token);
    // POST "/oauth/twitter/start" with the body "{}".
    QCoro::Task<KovaOAuthStart> startTwitterOAuth();
    // POST "/share/twitter" with {"text"}.
    QCoro::Task<KovaTweetResult> postTweet(QString text);
    // POST "/share/twitter/video" with {"share_token", "text"}.
    QCoro::Task<KovaTweetResult> postTwitterVideo(QString shareToken, QString text);
    // GET "/me/connections".
    QCoro::Task<QList<KovaConnection>> fetchConnections();
    // DELETE "/me/connections/<provider>"; the status alone decides.
    QCoro::Task<void> removeConnection(QString provider);

private:
    QCoro::Task<QString> usableToken(bool afterRejection);

    QUrl m_baseURL;
    QPointer<QNetworkAccessManager> m_session;
    mutable std::unique_ptr<QNetworkAccessManager> m_ownSession;
    TokenProvider m_tokenProvider;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
};

} // namespace ombrix::api
