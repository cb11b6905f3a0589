/*
 * Routes URLs of the application's schemes into pending requests that other parts of the program
 * collect. handle() drops foreign schemes and quick repeats, picks a handler by the URL's host,
 * and the handler stores what it parsed together with the request's origin. Published fields
 * change through write(), which queues their signals; a Batch holds the queue until an operation
 * has written all its fields, so a slot never sees half a request. The consume methods hand a
 * request out and clear it. Answers travel back through a ReplyTarget, which becomes a request to
 * a loopback address, sent at most once.
 */
#include "agent/KovaDeepLink.h"

#include "api/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ombrix::agent {

OMBRIX_LOG_AREA(lcDeepLink, "Ombrix.DeepLink")

namespace {

QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QString::fromLatin1(name));
    return result;
}

// Gives the spellings under which a query key is accepted, so "windowID" also finds "windowId" and
// "window_id". A key that is not in the table has itself as its one spelling, so a new key needs
// an entry only when it has variants.
QStringList key(const char *name)
{
    // One accepted name per key, except the keys that the scheme spells several ways.
    static const QHash<QString, QStringList> keys {
        { QStringLiteral("actionPlan"), names({ "actionPlan", "action_plan" }) },
        { QStringLiteral("windowID"), names({ "windowID", "windowId", "window_id" }) },
        { QStringLiteral("displayID"), names({ "displayID", "displayId", "display_id" }) },
        { QStringLiteral("includeSystemAudio"), names({ "includeSystemAudio", "systemAudio", "system_audio" }) },
        { QStringLiteral("cropRect"), names({ "cropRect", "crop_rect" }) },
        { QStringLiteral("appName"), names({ "appName", "app_name" }) },
        { QStringLiteral("appBundle"), names({ "appBundle", "appBundleID", "app_bundle" }) },
        { QStringLiteral("windowTitle"), names({ "windowTitle", "window_title" }) },
        { QStringLiteral("controlMode"), names({ "controlMode", "control_mode" }) },
    };
    const QString wanted = QString::fromLatin1(name);
    return keys.value(wanted, QStringList { wanted });
}

using Items = QList<KovaDeepLink::QueryItem>;

std::optional<QString> value(const char *name, const Items &items)
{
    return KovaDeepLink::queryValue(key(name), items);
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Compares text and resolves nothing, so a name that merely points to this machine is refused, and
// so is 127.0.0.2. QUrl gives an IPv6 host without its brackets, hence the bare "::1".
bool isLoopbackHost(const QString &host)
{
    const QString lower = host.toLower();
    return lower == QLatin1String("127.0.0.1") || lower == QLatin1String("localhost") || lower == QLatin1String("::1");
}

} // namespace

// Holds the signals of one operation back until the operation has written everything.
class KovaDeepLink::Batch {
public:
    // Batches nest by counting: only the outermost one, which brings the depth back to 0, sends
    // the queued signals.
    explicit Batch(KovaDeepLink *router)
        : m_router(router)
    {
        ++m_router->m_batchDepth;
    }
    ~Batch()
    {
        if (--m_router->m_batchDepth == 0)
            m_router->flush();
    }
    // A copy would lower the depth a second time for one increment, and signals would go out in
    // the middle of an operation.
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    KovaDeepLink *m_router;
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed at exit.
KovaDeepLink &KovaDeepLink::shared()
{
    static auto *instance = new KovaDeepLink;
    return *instance;
}

// A null clock selects the system clock; the repeat check in handle() takes its time from it.
KovaDeepLink::KovaDeepLink(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
{
}

KovaDeepLink::~KovaDeepLink() = default;

// The field changes at once and its signal follows, immediately outside a batch or at the batch's
// end. The signal is queued even when the new value equals the old one, so a slot must not take it
// as proof of a difference.
template <typename T> void KovaDeepLink::write(T &field, T value, void (KovaDeepLink::*signal)())
{
    field = std::move(value);
    m_unsent.append(signal);
    if (m_batchDepth == 0)
        flush();
}

void KovaDeepLink::flush()
{
    // A slot may start another operation of the router; its signals queue behind these.
    ++m_batchDepth;
    // The raised depth makes writes from a slot append to this queue instead of starting a nested
    // flush, and the loop then reaches them in order. Each entry is removed before its signal is
    // emitted, so it cannot be sent twice.
    while (!m_unsent.isEmpty()) {
        const auto signal = m_unsent.takeFirst();
        (this->*signal)();
    }
    --m_batchDepth;
}

// Takes the URL through logging, the scheme check, the repeat check and then one handler. The
// origin comes from the caller and not from the URL; the handlers use it to decide about return
// addresses and sign-in bypasses.
void KovaDeepLink::handle(const QUrl &url, const RequestOrigin &origin)
{
    // Only where the URL came to: the query may carry tokens and never reaches a log.
    qCInfo(lcDeepLink).noquote()
        << "URL received:" << url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    // Emitted ahead of the scheme and repeat checks, so listeners also hear of URLs that are then
    // ignored.
    Q_EMIT received(url);

    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !api::supportedURLSchemes().contains(scheme))
        return;
    const QString absolute = url.toString(QUrl::FullyEncoded);
    const qint64 now = m_clock->nowMs();
    // The whole encoded URL is compared, so a different query makes a different request. A dropped
    // repeat does not renew the stored time: the window runs from the last URL that was handled,
    // and a URL that keeps arriving is handled again once it has passed.
    if (m_lastHandledURL == absolute && m_lastHandledAtMs && now - *m_lastHandledAtMs < kRepeatWindowMs)
        return;
    m_lastHandledURL = absolute;
    m_lastHandledAtMs = now;

    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const Items items = queryItems(url);
    // Slashes at both ends and letter case are removed from the path, so "//Invite/" and "invite"
    // select the same handler.
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path = path.toLower();

    // Covers the handler below and the log line after it; the signals go out when this function
    // returns, with all of the request's fields in place.
    Batch batch(this);
    bool published = true;
    if (host == QLatin1String("invite") || (host == QLatin1String("team") && path == QLatin1String("invite")))
        handleInvitation(items, origin);
    else if (host == QLatin1String("record"))
        handleRecord(items, origin);
    else if (host == QLatin1String("agent-record"))
        handleAgentRecording(items, origin);
    else if (host == QLatin1String("permissions") || host == QLatin1String("permission-setup")
        || host == QLatin1String("setup-permissions"))
        handlePermissionSetup(items, origin);
    else if (host == QLatin1String("import"))
        published = handleImport(items, origin);
    else if (host == QLatin1String("oauth-callback"))
        published = handleOAuthCallback(items, origin);
    else
        published = false;
    if (published)
        qCInfo(lcDeepLink).noquote() << host << "request from" << rawValue(origin.kind);
}

void KovaDeepLink::handleInvitation(const Items &items, const RequestOrigin &origin)
{
    const std::optional<QString> token = value("token", items);
    // An invitation without a token is ignored and leaves one that is already pending as it was.
    if (!nonEmpty(token))
        return;
    write(m_pendingTeamInvitation, std::optional(TeamInvitation { *token, value("email", items), origin }),
        &KovaDeepLink::pendingTeamInvitationChanged);
}

// The answered flag is shared by all copies of a target. The copy in a pending request, the one
// handed out by a consume method and the one kept for a share therefore count as one caller who
// gets one answer.
KovaDeepLink::ReplyTarget::ReplyTarget(QUrl returnURL, std::optional<QString> sessionID)
    : m_returnURL(std::move(returnURL))
    , m_sessionID(std::move(sessionID))
    , m_answered(std::make_shared<bool>(false))
{
}

// Gives nothing when the URL names no usable return address or the request did not come from the
// command-line tool. The request itself still goes ahead, just without anyone to answer.
std::optional<KovaDeepLink::ReplyTarget> KovaDeepLink::replyTargetOf(
    const Items &items, const RequestOrigin &origin) const
{
    const std::optional<QUrl> returnURL = parseURL(value("return", items));
    if (!returnURL)
        return std::nullopt;
    // Another program's address would receive what this user records and shares.
    if (!origin.isTool()) {
        qCInfo(lcDeepLink) << "a return address from outside the command-line tool is not kept";
        return std::nullopt;
    }
    return ReplyTarget(*returnURL, value("session", items));
}

// Handles three cases: a plain recording, a reply to a share and an append to a share. An append
// wins over a reply in the same URL: it clears the reply fields, stores its own and returns
// without making a record request.
void KovaDeepLink::handleRecord(const Items &items, const RequestOrigin &origin)
{
    const std::optional<QString> reply = value("reply", items);
    if (nonEmpty(reply)) {
        write(m_pendingReplyShareID, reply, &KovaDeepLink::pendingReplyShareIDChanged);
        write(m_pendingReplyShareAPIBaseURL, parseAPIBaseURL(value("api", items)),
            &KovaDeepLink::pendingReplyShareAPIBaseURLChanged);
    }
    const std::optional<QString> append = value("append", items);
    if (nonEmpty(append)) {
        write(m_pendingReplyShareID, std::optional<QString>(), &KovaDeepLink::pendingReplyShareIDChanged);
        write(m_pendingReplyShareAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingReplyShareAPIBaseURLChanged);
        write(m_pendingAppendShareID, append, &KovaDeepLink::pendingAppendShareIDChanged);
        // An API base of another origin's append would otherwise apply to this one.
        if (m_pendingAppendShareOrigin != origin)
            write(m_pendingAppendShareAPIBaseURL, std::optional<QUrl>(),
                &KovaDeepLink::pendingAppendShareAPIBaseURLChanged);
        write(m_pendingAppendShareOrigin, origin, &KovaDeepLink::pendingAppendShareOriginChanged);
        if (origin.isTool())
            write(m_shareEditingBypassesAuth, true, &KovaDeepLink::shareEditingBypassesAuthChanged);
        // Written only when the URL names a usable API address, so an append without one keeps the
        // base set by an earlier append of the same origin.
        if (const std::optional<QUrl> api = parseAPIBaseURL(value("api", items)))
            write(m_pendingAppendShareAPIBaseURL, api, &KovaDeepLink::pendingAppendShareAPIBaseURLChanged);
        return;
    }
    const std::optional<recording::RecordingSourceKind> kind = parseSourceKind(value("source", items));
    // The request carries its own copy of the reply share and API base, so the consumer needs
    // nothing but the request.
    write(m_pendingRequest,
        std::optional(RecordRequest { kind, value("session", items), m_pendingReplyShareID,
            m_pendingReplyShareAPIBaseURL, origin, replyTargetOf(items, origin) }),
        &KovaDeepLink::pendingRequestChanged);
}

// Only reads the items and changes no state of the router. The origin and the reply target are
// left for the caller to fill in, because they do not follow from the query alone.
KovaDeepLink::AgentRecordingRequest KovaDeepLink::parseAgentRecordingRequest(const Items &items)
{
    AgentRecordingRequest request;
    request.preferredKind = parseSourceKind(value("source", items));
    request.duration = parseDuration(value("duration", items));
    request.voiceoverURL = parseURL(value("voiceover", items));
    request.scriptURL = parseURL(value("script", items));
    request.actionPlanURL = parseURL(value("actionPlan", items));
    request.windowID = parseUInt32(value("windowID", items));
    request.displayID = parseUInt32(value("displayID", items));
    // System audio is opt-in: without the key the value is false.
    request.includeSystemAudio = parseBool(value("includeSystemAudio", items), false);
    request.cropRect = parseCropRect(value("cropRect", items));
    request.target = value("target", items);
    request.appName = value("appName", items);
    request.appBundleID = value("appBundle", items);
    request.windowTitle = value("windowTitle", items);
    request.scenario = value("scenario", items);
    request.title = value("title", items);
    request.prompt = value("prompt", items);
    request.controlMode = value("controlMode", items);
    request.sessionID = value("session", items);
    return request;
}

void KovaDeepLink::handleAgentRecording(const Items &items, const RequestOrigin &origin)
{
    AgentRecordingRequest request = parseAgentRecordingRequest(items);
    request.origin = origin;
    request.reply = replyTargetOf(items, origin);
    // Replaces an agent request that nobody has consumed yet; there is one slot and no queue.
    write(m_pendingAgentRecordingRequest, std::optional(request), &KovaDeepLink::pendingAgentRecordingRequestChanged);
    // From outside, the user confirms the recording first, signed in or not.
    if (origin.isTool())
        write(m_agentRecordingBypassesAuth, true, &KovaDeepLink::agentRecordingBypassesAuthChanged);
}

// Raises the bypass whatever the origin is, unlike the agent and share handlers, and stores the
// origin for the consumer to see.
void KovaDeepLink::handlePermissionSetup(const Items &items, const RequestOrigin &origin)
{
    write(m_permissionSetupBypassesAuth, true, &KovaDeepLink::permissionSetupBypassesAuthChanged);
    std::optional<QString> step = value("step", items);
    if (step)
        step = step->toLower();
    write(m_pendingPermissionSetupStep, step, &KovaDeepLink::pendingPermissionSetupStepChanged);
    write(m_pendingPermissionSetupOrigin, origin, &KovaDeepLink::pendingPermissionSetupOriginChanged);
    // A new id for each request lets a listener tell two requests for the same step apart. It also
    // marks the request as pending, since the step may be absent.
    write(m_pendingPermissionSetupRequestID, std::optional(QUuid::createUuid()),
        &KovaDeepLink::pendingPermissionSetupRequestIDChanged);
}

// Returns false, with nothing changed, when "v" holds no usable address; handle() then does not
// log the request as taken.
bool KovaDeepLink::handleImport(const Items &items, const RequestOrigin &origin)
{
    const std::optional<QUrl> video = parseURL(value("v", items));
    if (!video)
        return false;
    // What an earlier import of another caller left behind is not carried into this one.
    if (m_pendingImportURL && m_pendingImportOrigin != origin) {
        // These two fields need clearing because further down they are written only when the new
        // URL names them. The token, title, permission and editor flag are overwritten in any
        // case.
        write(m_pendingImportSidecarURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportSidecarURLChanged);
        write(m_pendingImportAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportAPIBaseURLChanged);
    }
    write(m_pendingImportOrigin, origin, &KovaDeepLink::pendingImportOriginChanged);
    write(m_pendingImportURL, video, &KovaDeepLink::pendingImportURLChanged);
    const std::optional<QString> edit = value("edit", items);
    // "1" and "true" in any letter case open the editor; other values such as "yes", or no key at
    // all, do not.
    write(m_pendingImportOpensEditor, edit && (*edit == QLatin1String("1") || edit->toLower() == QLatin1String("true")),
        &KovaDeepLink::pendingImportOpensEditorChanged);
    if (const std::optional<QUrl> sidecar = parseURL(value("sidecar", items)))
        write(m_pendingImportSidecarURL, sidecar, &KovaDeepLink::pendingImportSidecarURLChanged);
    write(m_pendingImportShareToken, value("share", items), &KovaDeepLink::pendingImportShareTokenChanged);
    if (const std::optional<QUrl> api = parseAPIBaseURL(value("api", items)))
        write(m_pendingImportAPIBaseURL, api, &KovaDeepLink::pendingImportAPIBaseURLChanged);
    // Tests the stored fields, so it must come after the writes of the share token and the API
    // base. An import with neither is not share editing and leaves the bypass alone.
    if (origin.isTool() && (m_pendingImportShareToken || m_pendingImportAPIBaseURL))
        write(m_shareEditingBypassesAuth, true, &KovaDeepLink::shareEditingBypassesAuthChanged);
    write(m_pendingImportTitle, value("title", items), &KovaDeepLink::pendingImportTitleChanged);
    write(m_pendingImportPermission, value("permission", items), &KovaDeepLink::pendingImportPermissionChanged);
    return true;
}

// Needs a provider and otherwise returns false without touching a pending callback. A missing
// status is read as "ok", while a missing state stays empty for the consumer to judge.
bool KovaDeepLink::handleOAuthCallback(const Items &items, const RequestOrigin &origin)
{
    const QString provider = value("provider", items).value_or(QString());
    if (provider.isEmpty())
        return false;
    write(m_pendingOAuthCallback,
        std::optional(OAuthCallback {
            provider, value("status", items).value_or(QStringLiteral("ok")), value("state", items), origin }),
        &KovaDeepLink::pendingOAuthCallbackChanged);
    return true;
}

// The reply fields are cleared along with the request because the request already holds them; left
// in place, they would turn the next plain recording into a reply to the same share.
std::optional<KovaDeepLink::RecordRequest> KovaDeepLink::consumeRecordRequest()
{
    Batch batch(this);
    std::optional<RecordRequest> request = m_pendingRequest;
    if (request) {
        write(m_pendingRequest, std::optional<RecordRequest>(), &KovaDeepLink::pendingRequestChanged);
        write(m_pendingReplyShareID, std::optional<QString>(), &KovaDeepLink::pendingReplyShareIDChanged);
        write(m_pendingReplyShareAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingReplyShareAPIBaseURLChanged);
    }
    return request;
}

// Copies the fields into the request before clearing them, inside a batch, so slots run only once
// the whole import is gone. The share-editing bypass stays up until endShareEditingBypass is
// called.
std::optional<KovaDeepLink::ImportRequest> KovaDeepLink::consumeImportRequest()
{
    if (!m_pendingImportURL)
        return std::nullopt;
    Batch batch(this);
    ImportRequest request { *m_pendingImportURL, m_pendingImportOpensEditor, m_pendingImportSidecarURL,
        m_pendingImportShareToken, m_pendingImportAPIBaseURL, m_pendingImportTitle, m_pendingImportPermission,
        m_pendingImportOrigin };
    write(m_pendingImportURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportURLChanged);
    write(m_pendingImportOpensEditor, false, &KovaDeepLink::pendingImportOpensEditorChanged);
    write(m_pendingImportSidecarURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportSidecarURLChanged);
    write(m_pendingImportShareToken, std::optional<QString>(), &KovaDeepLink::pendingImportShareTokenChanged);
    write(m_pendingImportAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportAPIBaseURLChanged);
    write(m_pendingImportTitle, std::optional<QString>(), &KovaDeepLink::pendingImportTitleChanged);
    write(m_pendingImportPermission, std::optional<QString>(), &KovaDeepLink::pendingImportPermissionChanged);
    write(m_pendingImportOrigin, RequestOrigin(), &KovaDeepLink::pendingImportOriginChanged);
    return request;
}

// The share id decides whether an append is pending; the API base and origin only accompany it. As
// with imports, the bypass is not lowered here.
std::optional<KovaDeepLink::AppendShareRequest> KovaDeepLink::consumeAppendShareRequest()
{
    if (!m_pendingAppendShareID)
        return std::nullopt;
    Batch batch(this);
    AppendShareRequest request { *m_pendingAppendShareID, m_pendingAppendShareAPIBaseURL, m_pendingAppendShareOrigin };
    write(m_pendingAppendShareID, std::optional<QString>(), &KovaDeepLink::pendingAppendShareIDChanged);
    write(m_pendingAppendShareAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingAppendShareAPIBaseURLChanged);
    write(m_pendingAppendShareOrigin, RequestOrigin(), &KovaDeepLink::pendingAppendShareOriginChanged);
    return request;
}

std::optional<KovaDeepLink::AgentRecordingRequest> KovaDeepLink::consumeAgentRecordingRequest()
{
    // Copied first because the write below runs the slots at once when no batch is open. A slot
    // that consumes again finds nothing, so the request is not handed out twice.
    std::optional<AgentRecordingRequest> request = m_pendingAgentRecordingRequest;
    if (request)
        write(m_pendingAgentRecordingRequest, std::optional<AgentRecordingRequest>(),
            &KovaDeepLink::pendingAgentRecordingRequestChanged);
    return request;
}

std::optional<KovaDeepLink::TeamInvitation> KovaDeepLink::consumeTeamInvitation()
{
    std::optional<TeamInvitation> invitation = m_pendingTeamInvitation;
    if (invitation)
        write(m_pendingTeamInvitation, std::optional<TeamInvitation>(), &KovaDeepLink::pendingTeamInvitationChanged);
    return invitation;
}

std::optional<KovaDeepLink::OAuthCallback> KovaDeepLink::consumeOAuthCallback()
{
    std::optional<OAuthCallback> callback = m_pendingOAuthCallback;
    if (callback)
        write(m_pendingOAuthCallback, std::optional<OAuthCallback>(), &KovaDeepLink::pendingOAuthCallbackChanged);
    return callback;
}

std::optional<KovaDeepLink::PermissionSetupRequest> KovaDeepLink::consumePermissionSetupRequest()
{
    // Tests the id and not the step, since a request without a step is valid and opens the setup
    // in general.
    if (!m_pendingPermissionSetupRequestID)
        return std::nullopt;
    Batch batch(this);
    PermissionSetupRequest request { m_pendingPermissionSetupStep, m_pendingPermissionSetupOrigin };
    write(m_pendingPermissionSetupRequestID, std::optional<QUuid>(),
        &KovaDeepLink::pendingPermissionSetupRequestIDChanged);
    write(m_pendingPermissionSetupStep, std::optional<QString>(), &KovaDeepLink::pendingPermissionSetupStepChanged);
    write(m_pendingPermissionSetupOrigin, RequestOrigin(), &KovaDeepLink::pendingPermissionSetupOriginChanged);
    return request;
}

// Drops pending recordings, imports, appends, agent runs and permission setups, and lowers the
// three bypasses. A team invitation, an OAuth callback, the recently imported recording's id and
// the targets waiting for a share address are kept. All signals go out at the end, also for fields
// that were already empty.
void KovaDeepLink::clearPendingRequests()
{
    Batch batch(this);
    write(m_pendingRequest, std::optional<RecordRequest>(), &KovaDeepLink::pendingRequestChanged);
    write(m_pendingImportURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportURLChanged);
    write(m_pendingImportOpensEditor, false, &KovaDeepLink::pendingImportOpensEditorChanged);
    write(m_pendingImportSidecarURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportSidecarURLChanged);
    write(m_pendingImportShareToken, std::optional<QString>(), &KovaDeepLink::pendingImportShareTokenChanged);
    write(m_pendingImportAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingImportAPIBaseURLChanged);
    write(m_pendingImportTitle, std::optional<QString>(), &KovaDeepLink::pendingImportTitleChanged);
    write(m_pendingImportPermission, std::optional<QString>(), &KovaDeepLink::pendingImportPermissionChanged);
    write(m_pendingImportOrigin, RequestOrigin(), &KovaDeepLink::pendingImportOriginChanged);
    write(m_pendingAppendShareID, std::optional<QString>(), &KovaDeepLink::pendingAppendShareIDChanged);
    write(m_pendingAppendShareAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingAppendShareAPIBaseURLChanged);
    write(m_pendingAppendShareOrigin, RequestOrigin(), &KovaDeepLink::pendingAppendShareOriginChanged);
    write(m_pendingReplyShareID, std::optional<QString>(), &KovaDeepLink::pendingReplyShareIDChanged);
    write(m_pendingReplyShareAPIBaseURL, std::optional<QUrl>(), &KovaDeepLink::pendingReplyShareAPIBaseURLChanged);
    write(m_pendingAgentRecordingRequest, std::optional<AgentRecordingRequest>(),
        &KovaDeepLink::pendingAgentRecordingRequestChanged);
    write(m_agentRecordingBypassesAuth, false, &KovaDeepLink::agentRecordingBypassesAuthChanged);
    write(m_shareEditingBypassesAuth, false, &KovaDeepLink::shareEditingBypassesAuthChanged);
    write(m_permissionSetupBypassesAuth, false, &KovaDeepLink::permissionSetupBypassesAuthChanged);
    write(m_pendingPermissionSetupRequestID, std::optional<QUuid>(),
        &KovaDeepLink::pendingPermissionSetupRequestIDChanged);
    write(m_pendingPermissionSetupStep, std::optional<QString>(), &KovaDeepLink::pendingPermissionSetupStepChanged);
    write(m_pendingPermissionSetupOrigin, RequestOrigin(), &KovaDeepLink::pendingPermissionSetupOriginChanged);
}

// Raises the same flag as a permission URL does, but without a pending request;
// endPermissionSetupBypass lowers it in both cases.
void KovaDeepLink::beginPermissionSetupBypass()
{
    write(m_permissionSetupBypassesAuth, true, &KovaDeepLink::permissionSetupBypassesAuthChanged);
}

void KovaDeepLink::endPermissionSetupBypass()
{
    write(m_permissionSetupBypassesAuth, false, &KovaDeepLink::permissionSetupBypassesAuthChanged);
}

void KovaDeepLink::endShareEditingBypass()
{
    // Another import or append may have arrived while the last one was being worked on, and it can
    // depend on the flag. The call then does nothing, so it has to be made again after that
    // request has been consumed.
    if (m_pendingImportURL || m_pendingAppendShareID)
        return;
    write(m_shareEditingBypassesAuth, false, &KovaDeepLink::shareEditingBypassesAuthChanged);
}

void KovaDeepLink::setRecentlyImportedRecordingID(const std::optional<QUuid> &id)
{
    // An empty optional clears the mark. The signal is sent even when the same id is set again.
    write(m_recentlyImportedRecordingID, id, &KovaDeepLink::recentlyImportedRecordingIDChanged);
}

// The replies.

std::optional<QUrl> KovaDeepLink::replyURL(
    const std::optional<ReplyTarget> &to, const QList<QueryItem> &items, const QSet<QString> &removed)
{
    if (!to)
        return std::nullopt;
    QUrl url = to->returnURL();
    // Names that are about to be added are removed from the caller's query first, so an answer
    // replaces a value instead of repeating its key. With "a=1&error=x" and the item error=no, the
    // result is "a=1&error=no".
    QSet<QString> dropped = removed;
    for (const QueryItem &item : items)
        dropped.insert(item.name);
    // The return URL's own items stay exactly as the caller encoded them.
    QStringList pieces;
    if (url.hasQuery()) {
        const QString query = url.query(QUrl::FullyEncoded);
        for (const QString &piece : query.split(QLatin1Char('&'))) {
            // Splitting an empty query still gives one empty piece, which would otherwise be kept
            // and leave a stray "&" in front of the answer.
            if (query.isEmpty())
                break;
            // Only the name is decoded, and only for the comparison: "%65rror" counts as "error",
            // while a piece that is kept goes back unchanged.
            const QString name = QUrl::fromPercentEncoding(piece.section(QLatin1Char('='), 0, 0).toUtf8());
            if (!dropped.contains(name))
                pieces.append(piece);
        }
    }
    // Encodes separators as well, so the text "a&b" becomes "a%26b" and cannot split into two
    // items. It also keeps the joined query valid for the strict parsing below.
    const auto encode = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // An item without a value is written as a bare name, which differs from a name with "=" and an
    // empty value.
    for (const QueryItem &item : items)
        pieces.append(item.value ? encode(item.name) + QLatin1Char('=') + encode(*item.value) : encode(item.name));
    if (pieces.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(pieces.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

// Sends an answer as a GET request whose query carries the result. It is the last check on where
// an answer may go: anything but http or https to a loopback host is logged without its query and
// dropped.
void KovaDeepLink::deliverReply(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyDecoded);
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !isLoopbackHost(host)) {
        qCWarning(lcDeepLink).noquote() << "reply not sent: its return address"
                                        << (scheme + QStringLiteral("://") + host) << "is not a loopback web address";
        return;
    }
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // The listener is on this machine, so a configured proxy must not receive the request or
        // try to reach its own loopback address.
        m_network->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(url);
    // A redirect is not followed, since it could carry the answer from the checked loopback
    // address to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kReplyTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // Nothing reads the response, so a failed delivery is not retried. The reply object frees
    // itself once it has finished, which the transfer timeout makes certain even when the listener
    // never responds.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void KovaDeepLink::sendReply(
    const std::optional<ReplyTarget> &to, const QList<QueryItem> &items, const QSet<QString> &removed)
{
    // The flag is set before the URL is built, so the target counts as answered even if
    // deliverReply refuses the address. The null test has to come first because the exchange
    // dereferences the target.
    if (!to || std::exchange(*to->m_answered, true))
        return;
    if (const std::optional<QUrl> url = replyURL(to, items, removed))
        deliverReply(*url);
}

void KovaDeepLink::replyError(const std::optional<ReplyTarget> &to, const QString &message, bool endsAgentRun)
{
    QList<QueryItem> items { { QStringLiteral("error"), message } };
    if (to && to->sessionID())
        items.append({ QStringLiteral("session"), *to->sessionID() });
    // "session" is removed from the return URL even when the target has no session id, so a value
    // left there cannot pass for this request's session.
    sendReply(to, items, { QStringLiteral("error"), QStringLiteral("session") });
    // Done whether or not a reply was sent: an agent run that fails without a return address must
    // lose its bypass too.
    if (endsAgentRun)
        write(m_agentRecordingBypassesAuth, false, &KovaDeepLink::agentRecordingBypassesAuthChanged);
}

namespace {

// Leaves out the parts that are unknown. The callers still pass all these names as removed, so an
// old "kind" in the return URL does not survive next to a new result.
QList<KovaDeepLink::QueryItem> resultItems(const QString &name, const QUrl &url, const std::optional<QString> &kind,
    const std::optional<QString> &sourceTitle, const std::optional<KovaDeepLink::ReplyTarget> &to)
{
    QList<KovaDeepLink::QueryItem> items { { name, url.toString(QUrl::FullyEncoded) } };
    if (kind)
        items.append({ QStringLiteral("kind"), *kind });
    if (sourceTitle)
        items.append({ QStringLiteral("sourceTitle"), *sourceTitle });
    if (to && to->sessionID())
        items.append({ QStringLiteral("session"), *to->sessionID() });
    return items;
}

} // namespace

void KovaDeepLink::replyExportURL(const std::optional<ReplyTarget> &to, const QUrl &fileURL,
    const std::optional<QString> &kind, const std::optional<QString> &sourceTitle)
{
    sendReply(to, resultItems(QStringLiteral("ombrixExportURL"), fileURL, kind, sourceTitle, to),
        { QStringLiteral("ombrixExportURL"), QStringLiteral("kind"), QStringLiteral("sourceTitle"),
            QStringLiteral("session") });
    // An exported file ends the agent run, so the bypass is lowered even when there is no target
    // or it was already answered.
    write(m_agentRecordingBypassesAuth, false, &KovaDeepLink::agentRecordingBypassesAuthChanged);
}

// Keeps the target until the take's share address is known. A null take could not be found again,
// and an answered target would send nothing, so neither is stored.
void KovaDeepLink::awaitShareOf(const QUuid &take, const ReplyTarget &to)
{
    if (!take.isNull() && !to.isAnswered())
        m_shareReplies.insert(take, to);
}

void KovaDeepLink::replyShareURL(const QUuid &take, const QUrl &shareURL, const std::optional<QString> &kind,
    const std::optional<QString> &sourceTitle)
{
    const auto found = m_shareReplies.constFind(take);
    if (found == m_shareReplies.constEnd())
        return;
    // Copied before the erase, which invalidates the iterator. Removing the entry first means that
    // a second share address for the same take finds no target and is ignored.
    const std::optional<ReplyTarget> to = *found;
    m_shareReplies.erase(found);
    sendReply(to, resultItems(QStringLiteral("ombrixShareURL"), shareURL, kind, sourceTitle, to),
        { QStringLiteral("ombrixShareURL"), QStringLiteral("kind"), QStringLiteral("sourceTitle"),
            QStringLiteral("session") });
}

} // namespace ombrix::agent
