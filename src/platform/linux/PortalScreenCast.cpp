/*
 * Negotiates a screen share with the desktop portal over D-Bus and wraps the outcome in an owning
 * session object. requestShare() drives it: it reads what the portal offers, runs CreateSession,
 * SelectSources and Start in that order, each through portalRequest(), and last fetches the
 * PipeWire descriptor with a plain call. The later steps need the session path that the first one
 * returns, and a failure among them closes that session again. Afterwards a CastSession owns path
 * and descriptor, and a SessionWatcher shares an atomic flag with it to record a close from the
 * desktop's side.
 */
#include "platform/linux/PortalScreenCast.h"

#include "platform/DesktopSourceChooser.h"
#include "platform/linux/ScreenCastLog.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace ombrix::platform {

OMBRIX_LOG_AREA(lcScreenCast, "Ombrix.ScreenCast")

namespace portal {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

DesktopChooserError unavailable(const QString &detail)
{
    return DesktopChooserError(DesktopChooserError::Kind::Unavailable,
        QStringLiteral("The desktop offers no screen sharing (%1).").arg(detail));
}

// Process id plus a running count, for example ombrix1234_1 and then ombrix1234_2, so the requests
// of one process get distinct tokens. Tokens become part of D-Bus object paths, which allow only
// letters, digits and underscores in an element.
QString newToken()
{
    static std::atomic<int> counter { 0 };
    return QStringLiteral("ombrix%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// The reply of an asynchronous call, awaited.
QCoro::Task<QDBusMessage> callAsync(QDBusMessage message)
{
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(call);
    // A call that is already finished skips the wait. Failures are not thrown here: they come back
    // as an ErrorMessage, so callers have to check the reply's type.
    if (!watcher->isFinished()) {
        auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await std::move(finished);
    }
    co_return watcher->reply();
}

void closeSession(const QString &path)
{
    // An empty path means there is nothing to close; requestShare() relies on this when it disarms
    // its guard.
    if (path.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(kService, path, kSession, QStringLiteral("Close"));
    QDBusConnection::sessionBus().send(close);
}

// One portal request: calls `method` with `arguments` and the options (the request's
// handle token added), then waits for the request object's Response.
QCoro::Task<QVariantMap> portalRequest(const QString &method, QVariantList arguments, QVariantMap options)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw unavailable(QStringLiteral("no session bus"));
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The portal derives the request's path from the caller's unique bus name, without the colon
    // and with dots turned into underscores: ":1.42" becomes "1_42", which gives
    // .../request/1_42/ombrix1234_1.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto response = std::make_unique<RequestResponse>();
    // Subscribed before the call goes out, because the Response may be sent as soon as the portal
    // has the request, and a signal without a listener is lost.
    response->listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    arguments << options;
    message.setArguments(arguments);
    auto calling = callAsync(message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // These errors say that the service, interface or method does not exist, so the desktop
        // lacks the feature; other errors count as a refusal.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
            throw unavailable(reply.errorMessage());
        throw DesktopChooserError(DesktopChooserError::Kind::Refused,
            QStringLiteral("The desktop refused to share the screen: %1").arg(reply.errorMessage()));
    }
    // Portals before version 0.9 answer on a path of their own choosing.
    const QDBusObjectPath handle = reply.arguments().value(0).value<QDBusObjectPath>();
    if (!handle.path().isEmpty())
        response->listen(handle.path());
    // The Response may have been handled while the reply was awaited. Its finished() has then
    // passed, and waiting for it would suspend forever. Otherwise the wait has no timeout and
    // lasts as long as the desktop's dialog does.
    if (!response->answered()) {
        auto answered = qCoro(response.get(), &RequestResponse::finished);
        co_await std::move(answered);
    }
    switch (response->code()) {
    case 0:
        co_return response->results();
    case 1:
        throw DesktopChooserError(DesktopChooserError::Kind::Cancelled,
            QStringLiteral("Nothing was shared: the desktop's dialog was closed."));
    default:
        throw DesktopChooserError(
            DesktopChooserError::Kind::Refused, QStringLiteral("The desktop did not share the screen."));
    }
}

std::optional<std::pair<int, int>> intPair(const QVariant &value)
{
    // A property the portal left out arrives as an invalid QVariant and fails this test, so the
    // caller keeps its optional unset.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int a = 0;
    int b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return std::make_pair(a, b);
}

} // namespace

RequestResponse::RequestResponse(QObject *parent)
    : QObject(parent)
{
}

bool RequestResponse::listen(const QString &path)
{
    // The subscription is left alone when the portal confirms the predicted path, so a Response on
    // its way is not lost between a disconnect and a new connect.
    if (path == m_path)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_path.isEmpty())
        bus.disconnect(
            kService, m_path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_path = path;
    return bus.connect(
        kService, m_path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void RequestResponse::onResponse(uint code, const QVariantMap &results)
{
    // Only the first Response counts; code and results stay fixed once they have been announced.
    if (m_answered)
        return;
    m_answered = true;
    m_code = code;
    m_results = results;
    // Emitted last, because it can resume portalRequest(), which reads the code and results
    // straight away.
    Q_EMIT finished();
}

// The flag is shared instead of a pointer to the session, because deleteLater() lets the watcher
// outlive its CastSession.
SessionWatcher::SessionWatcher(const QString &path, std::shared_ptr<std::atomic<bool>> closed)
    : m_path(path)
    , m_closed(std::move(closed))
{
    QDBusConnection::sessionBus().connect(
        kService, m_path, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
}

SessionWatcher::~SessionWatcher()
{
    QDBusConnection::sessionBus().disconnect(
        kService, m_path, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
}

void SessionWatcher::onClosed(const QVariantMap &)
{
    // ~CastSession() reads this flag and then sends no Close for a session the desktop has already
    // ended.
    m_closed->store(true);
    qCInfo(lcScreenCast) << "the desktop closed the screen-cast session";
}

// Takes ownership of `pipeWireFd`, which the destructor closes; a negative value stands for none.
// The watcher belongs to the constructing thread, which needs an event loop for its deferred
// deletion.
CastSession::CastSession(
    QString path, QList<CastStream> streams, quint32 cursorMode, QString restoreToken, int pipeWireFd)
    : m_path(std::move(path))
    , m_streams(std::move(streams))
    , m_cursorMode(cursorMode)
    , m_restoreToken(std::move(restoreToken))
    , m_pipeWireFd(pipeWireFd)
    , m_closed(std::make_shared<std::atomic<bool>>(false))
{
    // A session without a portal object (a test's own stream) has nothing to watch.
    if (!m_path.isEmpty())
        m_watcher = new SessionWatcher(m_path, m_closed);
}

CastSession::~CastSession()
{
    // Any thread: the close is a message sent without waiting, the watcher goes with
    // its thread's next turn.
    if (!m_closed->load())
        closeSession(m_path);
    if (m_watcher)
        m_watcher->deleteLater();
    if (m_pipeWireFd >= 0)
        ::close(m_pipeWireFd);
}

int CastSession::duplicatePipeWireRemote() const
{
    // Asking for a number from 3 up keeps the duplicate off the standard streams, and
    // close-on-exec keeps it out of started programs. A failed fcntl also yields -1.
    return m_pipeWireFd >= 0 ? fcntl(m_pipeWireFd, F_DUPFD_CLOEXEC, 3) : -1;
}

QList<CastStream> parseStreams(const QVariant &streams)
{
    QList<CastStream> out;
    if (!streams.canConvert<QDBusArgument>())
        return out;
    // Const selects QDBusArgument's reading overloads of beginStructure() and endStructure(); on a
    // non-const object the same calls would write. Reading is sequential, so the order below has
    // to follow the signature.
    const QDBusArgument argument = streams.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        CastStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeID >> properties;
        argument.endStructure();
        // Missing properties are no error: the id becomes empty and the source type 0.
        stream.id = properties.value(QStringLiteral("id")).toString();
        stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        if (const auto position = intPair(properties.value(QStringLiteral("position"))))
            stream.position = QPoint(position->first, position->second);
        if (const auto size = intPair(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->first, size->second);
        out.append(stream);
    }
    argument.endArray();
    return out;
}

QCoro::Task<CastCapabilities> capabilities()
{
    CastCapabilities found;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return found;
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    message << kScreenCast;
    auto calling = callAsync(message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcScreenCast).noquote() << "no screen-cast portal:" << reply.errorMessage();
        co_return found;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
    // Availability is the presence of the property, not its value, so a portal that currently
    // lists no source types still counts as available. Absent numbers read as 0.
    found.available = properties.contains(QStringLiteral("AvailableSourceTypes"));
    found.sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
    found.cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    found.version = properties.value(QStringLiteral("version")).toUInt();
    co_return found;
}

// The request is taken by value so that the coroutine's frame owns it across every suspension.
QCoro::Task<std::unique_ptr<CastSession>> requestShare(CastRequest request)
{
    auto asking = capabilities();
    const CastCapabilities offered = co_await std::move(asking);
    if (!offered.available)
        throw unavailable(QStringLiteral("no ScreenCast portal answered on the session bus"));

    QVariantMap sessionOptions;
    sessionOptions.insert(QStringLiteral("session_handle_token"), newToken());
    auto creating = portalRequest(QStringLiteral("CreateSession"), {}, sessionOptions);
    const QVariantMap created = co_await std::move(creating);
    const QString sessionPath = created.value(QStringLiteral("session_handle")).toString();
    if (sessionPath.isEmpty())
        throw DesktopChooserError(
            DesktopChooserError::Kind::Refused, QStringLiteral("The desktop opened no screen-sharing session."));

    // The session is closed on every way out but the one that hands it over.
    struct CloseOnFailure {
        QString path;
        // An emptied path turns this into a no-op.
        ~CloseOnFailure() { closeSession(path); }
    } guard { sessionPath };
    const QDBusObjectPath session(sessionPath);

    QVariantMap select;
    // Asks only for types the portal has: 3 (monitor and window) against an offer of 1 gives 1. A
    // portal that lists none is asked for monitors.
    select.insert(QStringLiteral("types"), request.sourceTypes & (offered.sourceTypes ? offered.sourceTypes : 1u));
    select.insert(QStringLiteral("multiple"), false);
    // An unsupported cursor mode becomes 0 and is not sent, which leaves the choice to the portal:
    // metadata (4) against an offer of 3 (hidden and embedded) gives 0.
    const quint32 cursorMode = (offered.cursorModes & request.cursorMode) ? request.cursorMode : 0;
    if (offered.version >= 2 && cursorMode)
        select.insert(QStringLiteral("cursor_mode"), cursorMode);
    // Persistence options exist from version 4 of the interface on, and a restore token is passed
    // only when the new choice is to be kept too.
    if (offered.version >= 4 && request.persist) {
        select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!request.restoreToken.isEmpty())
            select.insert(QStringLiteral("restore_token"), request.restoreToken);
    }
    auto selecting = portalRequest(QStringLiteral("SelectSources"), { QVariant::fromValue(session) }, select);
    // Named: GCC 12 destroys a discarded co_await result twice.
    const QVariantMap selected = co_await std::move(selecting);
    Q_UNUSED(selected);

    auto starting = portalRequest(QStringLiteral("Start"), { QVariant::fromValue(session), QString() }, QVariantMap());
    const QVariantMap started = co_await std::move(starting);
    QList<CastStream> streams = parseStreams(started.value(QStringLiteral("streams")));
    // A successful Response without a readable stream is treated as a refusal, so a returned
    // session has at least one stream.
    if (streams.isEmpty())
        throw DesktopChooserError(DesktopChooserError::Kind::Refused, QStringLiteral("The desktop shared nothing."));
    const QString restoreToken = started.value(QStringLiteral("restore_token")).toString();

    // This method answers directly with the descriptor instead of through a request object, so it
    // goes through callAsync() and not portalRequest().
    QDBusMessage open
        = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(session) << QVariantMap();
    auto opening = callAsync(open);
    const QDBusMessage opened = co_await std::move(opening);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().isEmpty())
        throw DesktopChooserError(DesktopChooserError::Kind::Refused,
            QStringLiteral("The desktop's screen share could not be opened: %1").arg(opened.errorMessage()));
    const QDBusUnixFileDescriptor remote = opened.arguments().first().value<QDBusUnixFileDescriptor>();
    // QDBusUnixFileDescriptor closes its own descriptor when it is destroyed, so the session needs
    // a duplicate that outlives the reply.
    const int fd = remote.isValid() ? fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0)
        throw DesktopChooserError(
            DesktopChooserError::Kind::Refused, QStringLiteral("The desktop's screen share handed over no stream."));

    // Disarms the guard only now that the descriptor is held; from here the CastSession closes the
    // portal session.
    guard.path.clear();
    qCInfo(lcScreenCast).noquote() << QStringLiteral("sharing %1 stream(s), cursor mode %2, portal version %3")
                                          .arg(streams.size())
                                          .arg(cursorMode)
                                          .arg(offered.version);
    co_return std::make_unique<CastSession>(sessionPath, std::move(streams), cursorMode, restoreToken, fd);
}

} // namespace portal

} // namespace ombrix::platform
