#pragma once

#include "agent/RequestOrigin.h"
#include "capture/RecordingSourceKind.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ombrix {
class Clock;
}

namespace ombrix::agent {

// The URL router: every URL handed to the application (launch arguments, the desktop's URL
// handler, the single-instance channel, the command-line tool) ends in handle() on the one
// shared instance, with the origin it came from. The router accepts only the build
// channel's schemes, drops the same URL repeated within 2 seconds, reads the host and the
// query, and publishes what the URL asks for as pending state: one single slot per kind of
// request, overwritten by a later URL of the same kind, taken out by the consumer's
// consume operation. It opens no window, never reports a bad URL to anybody and never
// answers the caller itself; answers go through the replies below.
//
// Every published value is a Q_PROPERTY with a ...Changed signal that is emitted for every
// write, also of an unchanged value. The signals of one operation (a URL, a consume, a
// clear) are emitted after the whole operation has written its values, so an observer of
// pendingImportURL sees the whole import.
//
// Each request carries its origin (RequestOrigin.h): consumers refuse files from outside
// callers and ask the user before acting for them. The sign-in bypass flags for agent
// recordings and share edits are set for tool requests only. A hosted API base ("api") is
// kept only when it is the configured hosted API's own origin.
//
// Answers go to the request that asked: a record or agent recording request of the tool
// carries its caller's return URL and session as its ReplyTarget, and the replies below
// are sent to a target, once. A return URL from outside is never kept, so nothing is ever
// sent to an address another program named, and a share link goes only to the record
// request whose take was shared.
//
// GUI thread only; nothing of this state is saved.
class KovaDeepLink final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<ombrix::agent::KovaDeepLink::RecordRequest> pendingRequest READ pendingRequest NOTIFY
            pendingRequestChanged)
    Q_PROPERTY(std::optional<QUrl> pendingImportURL READ pendingImportURL NOTIFY pendingImportURLChanged)
    Q_PROPERTY(bool pendingImportOpensEditor READ pendingImportOpensEditor NOTIFY pendingImportOpensEditorChanged)
    Q_PROPERTY(
        std::optional<QUrl> pendingImportSidecarURL READ pendingImportSidecarURL NOTIFY pendingImportSidecarURLChanged)
    Q_PROPERTY(std::optional<QString> pendingImportShareToken READ pendingImportShareToken NOTIFY
            pendingImportShareTokenChanged)
    Q_PROPERTY(
        std::optional<QUrl> pendingImportAPIBaseURL READ pendingImportAPIBaseURL NOTIFY pendingImportAPIBaseURLChanged)
    Q_PROPERTY(std::optional<QString> pendingImportTitle READ pendingImportTitle NOTIFY pendingImportTitleChanged)
    Q_PROPERTY(std::optional<QString> pendingImportPermission READ pendingImportPermission NOTIFY
            pendingImportPermissionChanged)
    Q_PROPERTY(
        ombrix::agent::RequestOrigin pendingImportOrigin READ pendingImportOrigin NOTIFY pendingImportOriginChanged)
    Q_PROPERTY(std::optional<QUuid> recentlyImportedRecordingID READ recentlyImportedRecordingID WRITE
            setRecentlyImportedRecordingID NOTIFY recentlyImportedRecordingIDChanged)
    Q_PROPERTY(std::optional<QString> pendingAppendShareID READ pendingAppendShareID NOTIFY pendingAppendShareIDChanged)
    Q_PROPERTY(std::optional<QUrl> pendingAppendShareAPIBaseURL READ pendingAppendShareAPIBaseURL NOTIFY
            pendingAppendShareAPIBaseURLChanged)
    Q_PROPERTY(ombrix::agent::RequestOrigin pendingAppendShareOrigin READ pendingAppendShareOrigin NOTIFY
            pendingAppendShareOriginChanged)
    Q_PROPERTY(std::optional<QString> pendingReplyShareID READ pendingReplyShareID NOTIFY pendingReplyShareIDChanged)
    Q_PROPERTY(std::optional<QUrl> pendingReplyShareAPIBaseURL READ pendingReplyShareAPIBaseURL NOTIFY
            pendingReplyShareAPIBaseURLChanged)
    Q_PROPERTY(std::optional<ombrix::agent::KovaDeepLink::AgentRecordingRequest> pendingAgentRecordingRequest READ
            pendingAgentRecordingRequest NOTIFY pendingAgentRecordingRequestChanged)
    Q_PROPERTY(bool agentRecordingBypassesAuth READ agentRecordingBypassesAuth NOTIFY agentRecordingBypassesAuthChanged)
    Q_PROPERTY(bool shareEditingBypassesAuth READ shareEditingBypassesAuth NOTIFY shareEditingBypassesAuthChanged)
    Q_PROPERTY(
        bool permissionSetupBypassesAuth READ permissionSetupBypassesAuth NOTIFY permissionSetupBypassesAuthChanged)
    Q_PROPERTY(std::optional<QUuid> pendingPermissionSetupRequestID READ pendingPermissionSetupRequestID NOTIFY
            pendingPermissionSetupRequestIDChanged)
    Q_PROPERTY(std::optional<QString> pendingPermissionSetupStep READ pendingPermissionSetupStep NOTIFY
            pendingPermissionSetupStepChanged)
    Q_PROPERTY(ombrix::agent::RequestOrigin pendingPermissionSetupOrigin READ pendingPermissionSetupOrigin NOTIFY
            pendingPermissionSetupOriginChanged)
    Q_PROPERTY(std::optional<ombrix::agent::KovaDeepLink::OAuthCallback> pendingOAuthCallback READ pendingOAuthCallback
            NOTIFY pendingOAuthCallbackChanged)
    Q_PROPERTY(std::optional<ombrix::agent::KovaDeepLink::TeamInvitation> pendingTeamInvitation READ
            pendingTeamInvitation NOTIFY pendingTeamInvitationChanged)

public:
    // Where the answers to one request go: the caller's return URL ("return") and the
    // session echoed back ("session"). Made only for requests of the command-line tool.
    // It answers once: every copy of a request shares that, so after the first reply to
    // any of them the others send nothing. Equal when the URL and the session are.
    class ReplyTarget {
    public:
        ReplyTarget(QUrl returnURL, std::optional<QString> sessionID);
        const QUrl &returnURL() const { return m_returnURL; }
        const std::optional<QString> &sessionID() const { return m_sessionID; }
        bool isAnswered() const { return *m_answered; }
        bool operator==(const ReplyTarget &other) const
        {
            return m_returnURL == other.m_returnURL && m_sessionID == other.m_sessionID;
        }

    private:
        friend class KovaDeepLink;
        QUrl m_returnURL;
        std::optional<QString> m_sessionID;
        std::shared_ptr<bool> m_answered;
    };

    // A request to record, opened on the new-recording sheet; its take answers the caller.
    struct RecordRequest {
        std::optional<recording::RecordingSourceKind> preferredKind; // "source"
        std::optional<QString> sessionID; // the caller's "session"
        std::optional<QString> replyShareID; // the hosted share the take answers
        std::optional<QUrl> replyAPIBaseURL; // that share's hosted API
        RequestOrigin origin;
        // The tool's return URL: the take's first share link goes there.
        std::optional<ReplyTarget> reply;
        bool operator==(const RecordRequest &) const = default;
    };

    // A video to import as a new take: a local file, a web address or a hosted share's media.
    struct ImportRequest {
        QUrl videoURL; // "v"
        bool opensEditor = false; // "edit"
        std::optional<QUrl> sidecarURL; // "sidecar"
        std::optional<QString> shareToken; // "share"
        std::optional<QUrl> apiBaseURL; // "api"
        std::optional<QString> title; // "title"
        std::optional<QString> permission; // "permission"
        RequestOrigin origin;
        bool operator==(const ImportRequest &) const = default;
    };

    // A new recording to add to an existing hosted share.
    struct AppendShareRequest {
        QString shareID; // "append", never empty
        std::optional<QUrl> apiBaseURL; // "api"
        RequestOrigin origin;
        bool operator==(const AppendShareRequest &) const = default;
    };

    // An agent's recording order. The URL fields are as the caller wrote them: file URLs
    // pass checkRequestFile() (RequestFile.h) before anything reads them.
    struct AgentRecordingRequest {
        std::optional<recording::RecordingSourceKind> preferredKind; // "source"
        std::optional<QString> target; // free text naming the source
        std::optional<QString> appName;
        std::optional<QString> appBundleID;
        std::optional<QString> windowTitle;
        std::optional<std::uint32_t> windowID;
        std::optional<std::uint32_t> displayID;
        std::optional<QString> scenario;
        double duration = 10; // seconds, 1...3600
        std::optional<QString> title;
        std::optional<QString> prompt;
        std::optional<QUrl> voiceoverURL;
        std::optional<QUrl> scriptURL;
        std::optional<QUrl> actionPlanURL;
        std::optional<QString> controlMode;
        bool includeSystemAudio = false;
        std::optional<QRectF> cropRect; // normalised to the captured frame, inside 0...1
        std::optional<QString> sessionID;
        RequestOrigin origin;
        // The tool's return URL: the run's one answer goes there.
        std::optional<ReplyTarget> reply;
        bool operator==(const AgentRecordingRequest &) const = default;
    };

    // An invitation into a team workspace; its consumer always asks the user.
    struct TeamInvitation {
        QString token; // never empty
        std::optional<QString> email;
        RequestOrigin origin;
        bool operator==(const TeamInvitation &) const = default;
    };

    // The end of an outside sign-in; `state` is matched by the connections store against
    // the flow it started.
    struct OAuthCallback {
        QString provider; // never empty
        QString status = QStringLiteral("ok");
        std::optional<QString> state;
        RequestOrigin origin;
        bool operator==(const OAuthCallback &) const = default;
    };

    // One query item as it stands in the URL: percent-decoded, "+" kept; an item written
    // without "=" has no value, one with "=" and nothing after it the empty value.
    struct QueryItem {
        QString name;
        std::optional<QString> value;
        bool operator==(const QueryItem &) const = default;
    };

    // The process-wide router, created on first use.
    static KovaDeepLink &shared();

    // A router of its own, for tests; `clock` times the repeat filter (Clock::system() when null).
    explicit KovaDeepLink(Clock *clock = nullptr, QObject *parent = nullptr);
    ~KovaDeepLink() override;

    // Takes one URL. Never throws and reports nothing to the caller.
    void handle(const QUrl &url, const RequestOrigin &origin = RequestOrigin::outside());

    // The consume operations: each takes its request out (nil when none is pending).
    std::optional<RecordRequest> consumeRecordRequest();
    std::optional<ImportRequest> consumeImportRequest();
    std::optional<AppendShareRequest> consumeAppendShareRequest();
    std::optional<AgentRecordingRequest> consumeAgentRecordingRequest();
    std::optional<TeamInvitation> consumeTeamInvitation();
    std::optional<OAuthCallback> consumeOAuthCallback();
    // The step of a pending permission setup (nil also when the URL named none, so callers
    // tell from pendingPermissionSetupRequestID whether there was one), with its origin.
    struct PermissionSetupRequest {
        std::optional<QString> step;
        RequestOrigin origin;
        bool operator==(const PermissionSetupRequest &) const = default;
    };
    std::optional<PermissionSetupRequest> consumePermissionSetupRequest();
    // After a sign-out or a local session reset: every pending request and the three bypass
    // flags go; the OAuth callback, the invitation, the recently imported take, the takes
    // awaiting a share link and the repeat filter stay.
    void clearPendingRequests();
    // An agent recording found the screen permission missing and opens the walkthrough:
    // it shows without the sign-in until the walkthrough is done.
    void beginPermissionSetupBypass();
    // The main window's permission handling is done with the walkthrough.
    void endPermissionSetupBypass();
    // The import or append that a tool request started has ended (either way): the
    // share-editing bypass ends with it, unless another import or append is pending.
    void endShareEditingBypass();

    // The replies. Each sends at most one answer to `to` and marks it answered; to no
    // target, or one answered already, nothing is sent. replyError and replyExportURL end
    // the agent run and clear agentRecordingBypassesAuth either way (unless `endsAgentRun`
    // is false: a refusal of a request that started no run).
    void replyError(const std::optional<ReplyTarget> &to, const QString &message, bool endsAgentRun = true);
    void replyExportURL(const std::optional<ReplyTarget> &to, const QUrl &fileURL,
        const std::optional<QString> &kind = std::nullopt, const std::optional<QString> &sourceTitle = std::nullopt);
    // A take made for a record request of the tool: its first new share answers `to`.
    void awaitShareOf(const QUuid &take, const ReplyTarget &to);
    // A new share of `take`: its link goes to the target awaiting that take's share, once;
    // a share of any other take answers nobody.
    void replyShareURL(const QUuid &take, const QUrl &shareURL, const std::optional<QString> &kind = std::nullopt,
        const std::optional<QString> &sourceTitle = std::nullopt);
    bool awaitsShareOf(const QUuid &take) const { return m_shareReplies.contains(take); }
    // The target's return URL with `items` appended after its own query items, whose names
    // are in neither `removed` nor `items`; nil without a target.
    static std::optional<QUrl> replyURL(
        const std::optional<ReplyTarget> &to, const QList<QueryItem> &items, const QSet<QString> &removed);
    // Hands a reply to the caller: a plain GET (5 s, no redirects, no proxy, answer ignored)
    // when the URL is http or https on "127.0.0.1", "localhost" or "::1"; anything else is
    // dropped and logged by scheme and host. Nothing is ever opened through the desktop: its
    // URL handler would run whatever program the caller names.
    void deliverReply(const QUrl &url);

    // The published state.
    const std::optional<RecordRequest> &pendingRequest() const { return m_pendingRequest; }
    const std::optional<QUrl> &pendingImportURL() const { return m_pendingImportURL; }
    bool pendingImportOpensEditor() const { return m_pendingImportOpensEditor; }
    const std::optional<QUrl> &pendingImportSidecarURL() const { return m_pendingImportSidecarURL; }
    const std::optional<QString> &pendingImportShareToken() const { return m_pendingImportShareToken; }
    const std::optional<QUrl> &pendingImportAPIBaseURL() const { return m_pendingImportAPIBaseURL; }
    const std::optional<QString> &pendingImportTitle() const { return m_pendingImportTitle; }
    const std::optional<QString> &pendingImportPermission() const { return m_pendingImportPermission; }
    const RequestOrigin &pendingImportOrigin() const { return m_pendingImportOrigin; }
    const std::optional<QUuid> &recentlyImportedRecordingID() const { return m_recentlyImportedRecordingID; }
    void setRecentlyImportedRecordingID(const std::optional<QUuid> &id);
    const std::optional<QString> &pendingAppendShareID() const { return m_pendingAppendShareID; }
    const std::optional<QUrl> &pendingAppendShareAPIBaseURL() const { return m_pendingAppendShareAPIBaseURL; }
    const RequestOrigin &pendingAppendShareOrigin() const { return m_pendingAppendShareOrigin; }
    const std::optional<QString> &pendingReplyShareID() const { return m_pendingReplyShareID; }
    const std::optional<QUrl> &pendingReplyShareAPIBaseURL() const { return m_pendingReplyShareAPIBaseURL; }
    const std::optional<AgentRecordingRequest> &pendingAgentRecordingRequest() const
    {
        return m_pendingAgentRecordingRequest;
    }
    bool agentRecordingBypassesAuth() const { return m_agentRecordingBypassesAuth; }
    bool shareEditingBypassesAuth() const { return m_shareEditingBypassesAuth; }
    bool permissionSetupBypassesAuth() const { return m_permissionSetupBypassesAuth; }
    const std::optional<QUuid> &pendingPermissionSetupRequestID() const { return m_pendingPermissionSetupRequestID; }
    const std::optional<QString> &pendingPermissionSetupStep() const { return m_pendingPermissionSetupStep; }
    const RequestOrigin &pendingPermissionSetupOrigin() const { return m_pendingPermissionSetupOrigin; }
    const std::optional<OAuthCallback> &pendingOAuthCallback() const { return m_pendingOAuthCallback; }
    const std::optional<TeamInvitation> &pendingTeamInvitation() const { return m_pendingTeamInvitation; }
    bool anyBypassesAuth() const
    {
        return m_agentRecordingBypassesAuth || m_shareEditingBypassesAuth || m_permissionSetupBypassesAuth;
    }

    // The last URL that passed the scheme and repeat tests, as its absolute text, and when.
    const std::optional<QString> &lastHandledURL() const { return m_lastHandledURL; }
    const std::optional<qint64> &lastHandledAtMs() const { return m_lastHandledAtMs; }

    static constexpr qint64 kRepeatWindowMs = 2000;
    static constexpr int kReplyTimeoutMs = 5000;

    // The query values: one lookup rule and the parsers every key goes through.
    static QList<QueryItem> queryItems(const QUrl &url);
    // The first item, in URL order, whose name is exactly one of `names`.
    static std::optional<QueryItem> queryItem(const QStringList &names, const QList<QueryItem> &items);
    // The item's value (nil when missing or written without "=").
    static std::optional<QString> queryValue(const QStringList &names, const QList<QueryItem> &items);
    // A URL as written (nothing trimmed or added); nil for no value, the empty text and text
    // that is not a strictly valid URL.
    static std::optional<QUrl> parseURL(const std::optional<QString> &text);
    // A decimal unsigned 32-bit number: digits after an optional "+" ("-" only before zeros).
    static std::optional<std::uint32_t> parseUInt32(const std::optional<QString> &text);
    // The C library's string-to-double in the C locale over the whole text, hexadecimal,
    // "inf" and "nan" included; nil for the empty text, leading white space or anything left over.
    static std::optional<double> parseDouble(const QString &text);
    // "1", "true", "yes", "on" / "0", "false", "no", "off" after trimming and lowercasing;
    // anything else, and no value, gives `fallback`.
    static bool parseBool(const std::optional<QString> &text, bool fallback);
    // Four numbers "x,y,w,h" (commas or white space between), clamped into the unit square.
    static std::optional<QRectF> parseCropRect(const std::optional<QString> &text);
    // "display"/"screen", "window", "app"/"application", in any case.
    static std::optional<recording::RecordingSourceKind> parseSourceKind(const std::optional<QString> &text);
    // An agent recording's length: 10 s when missing or no number, NaN and +inf 3600 s,
    // otherwise clamped into 1...3600.
    static double parseDuration(const std::optional<QString> &text);
    // The fields of an "agent-record" URL's query as the router reads them (the session
    // from "session"; the origin is left as default).
    static AgentRecordingRequest parseAgentRecordingRequest(const QList<QueryItem> &items);
    // A hosted API base: a URL whose scheme, host and port are those of the configured
    // hosted API (apiBaseURLString()); anything else counts as no URL.
    static std::optional<QUrl> parseAPIBaseURL(const std::optional<QString> &text);

Q_SIGNALS:
    void pendingRequestChanged();
    void pendingImportURLChanged();
    void pendingImportOpensEditorChanged();
    void pendingImportSidecarURLChanged();
    void pendingImportShareTokenChanged();
    void pendingImportAPIBaseURLChanged();
    void pendingImportTitleChanged();
    void pendingImportPermissionChanged();
    void pendingImportOriginChanged();
    void recentlyImportedRecordingIDChanged();
    void pendingAppendShareIDChanged();
    void pendingAppendShareAPIBaseURLChanged();
    void pendingAppendShareOriginChanged();
    void pendingReplyShareIDChanged();
    void pendingReplyShareAPIBaseURLChanged();
    void pendingAgentRecordingRequestChanged();
    void agentRecordingBypassesAuthChanged();
    void shareEditingBypassesAuthChanged();
    void permissionSetupBypassesAuthChanged();
    void pendingPermissionSetupRequestIDChanged();
    void pendingPermissionSetupStepChanged();
    void pendingPermissionSetupOriginChanged();
    void pendingOAuthCallbackChanged();
    void pendingTeamInvitationChanged();

    // Every URL that handle() was given, before any test (the delivery path's trace).
    void received(const QUrl &url);

private:
    class Batch;
    template <typename T> void write(T &field, T value, void (KovaDeepLink::*signal)());
    void flush();

    void handleInvitation(const QList<QueryItem> &items, const RequestOrigin &origin);
    void handleRecord(const QList<QueryItem> &items, const RequestOrigin &origin);
    void handleAgentRecording(const QList<QueryItem> &items, const RequestOrigin &origin);
    void handlePermissionSetup(const QList<QueryItem> &items, const RequestOrigin &origin);
    bool handleImport(const QList<QueryItem> &items, const RequestOrigin &origin);
    bool handleOAuthCallback(const QList<QueryItem> &items, const RequestOrigin &origin);
    // The request's reply target: the tool's "return" and "session"; none from outside.
    std::optional<ReplyTarget> replyTargetOf(const QList<QueryItem> &items, const RequestOrigin &origin) const;
    void sendReply(const std::optional<ReplyTarget> &to, const QList<QueryItem> &items, const QSet<QString> &removed);

    Clock *m_clock;
    QPointer<QNetworkAccessManager> m_network;
    int m_batchDepth = 0;
    QList<void (KovaDeepLink::*)()> m_unsent;

    std::optional<RecordRequest> m_pendingRequest;
    std::optional<QUrl> m_pendingImportURL;
    bool m_pendingImportOpensEditor = false;
    std::optional<QUrl> m_pendingImportSidecarURL;
    std::optional<QString> m_pendingImportShareToken;
    std::optional<QUrl> m_pendingImportAPIBaseURL;
    std::optional<QString> m_pendingImportTitle;
    std::optional<QString> m_pendingImportPermission;
    RequestOrigin m_pendingImportOrigin;
    std::optional<QUuid> m_recentlyImportedRecordingID;
    std::optional<QString> m_pendingAppendShareID;
    std::optional<QUrl> m_pendingAppendShareAPIBaseURL;
    RequestOrigin m_pendingAppendShareOrigin;
    std::optional<QString> m_pendingReplyShareID;
    std::optional<QUrl> m_pendingReplyShareAPIBaseURL;
    std::optional<AgentRecordingRequest> m_pendingAgentRecordingRequest;
    bool m_agentRecordingBypassesAuth = false;
    bool m_shareEditingBypassesAuth = false;
    bool m_permissionSetupBypassesAuth = false;
    std::optional<QUuid> m_pendingPermissionSetupRequestID;
    std::optional<QString> m_pendingPermissionSetupStep;
    RequestOrigin m_pendingPermissionSetupOrigin;
    std::optional<OAuthCallback> m_pendingOAuthCallback;
    std::optional<TeamInvitation> m_pendingTeamInvitation;

    QHash<QUuid, ReplyTarget> m_shareReplies;
    std::optional<QString> m_lastHandledURL;
    std::optional<qint64> m_lastHandledAtMs;
};

} // namespace ombrix::agent

Q_DECLARE_METATYPE(ombrix::agent::KovaDeepLink::RecordRequest)
Q_DECLARE_METATYPE(ombrix::agent::KovaDeepLink::AgentRecordingRequest)
Q_DECLARE_METATYPE(ombrix::agent::KovaDeepLink::TeamInvitation)
Q_DECLARE_METATYPE(ombrix::agent::KovaDeepLink::OAuthCallback)
