/*
 * Keeps the list of linked accounts together with at most one pending X authorisation, and
 * announces changes to both by signals. connect() asks the service for an authorisation page,
 * opens it and stores a Flow with an armed timer. That flow ends through a matching callback, the
 * timer, reset() or another connect(). Callbacks, expiry and successful removals all finish in
 * load(), which replaces the whole list with the server's answer instead of editing it locally.
 */
#include "account/ConnectionsStore.h"

#include "account/AccountLog.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Detached.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"

#include <QUrlQuery>

namespace ombrix::account {

namespace {

const QString kTwitter = QStringLiteral("twitter");

QString describe(std::exception_ptr error)
{
    return exceptionText(error);
}

} // namespace

ConnectionsStore::ConnectionsStore(api::RemoteAPIClient &api, QObject *parent)
    : ConnectionsStore(api, Environment {}, parent)
{
}

ConnectionsStore::ConnectionsStore(api::RemoteAPIClient &api, Environment environment, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_opener(environment.opener)
    , m_clock(environment.clock ? *environment.clock : Clock::system())
    , m_toasts(environment.toasts)
{
}

ConnectionsStore::~ConnectionsStore()
{
    // The scheduled callback captures this, so the timer is cancelled before the store goes away.
    if (m_flow)
        m_flow->expiry.cancel();
}

template <typename T> void ConnectionsStore::publish(T &field, T value, void (ConnectionsStore::*signal)())
{
    // The field is written before either signal goes out, so a slot that reads the getter already
    // sees the new value. changed() comes second, for listeners that watch the store as a whole.
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

bool ConnectionsStore::isTwitterConnected() const
{
    return std::any_of(m_connections.begin(), m_connections.end(),
        [](const api::KovaConnection &c) { return c.provider == kTwitter; });
}

QCoro::Task<void> ConnectionsStore::load()
{
    publish(m_loadState, LoadState::loading(), &ConnectionsStore::loadStateChanged);
    try {
        QCoro::Task<QList<api::KovaConnection>> asking = m_api.fetchConnections();
        QList<api::KovaConnection> connections = co_await std::move(asking);
        // The list is published before the loaded state, so a listener that reacts to loaded finds
        // the new connections in place.
        publish(m_connections, std::move(connections), &ConnectionsStore::connectionsChanged);
        publish(m_loadState, LoadState::loaded(), &ConnectionsStore::loadStateChanged);
    } catch (...) {
        // m_connections is not touched here: after a failed reload the last list stays readable
        // beside the error.
        publish(m_loadState, LoadState::error(describe(std::current_exception())), &ConnectionsStore::loadStateChanged);
    }
}

void ConnectionsStore::reloadDetached()
{
    // For callers that cannot await, such as the timer callback. load() turns its own failures
    // into loadState, so nobody has to wait for the result.
    startDetached(load(), lcAuth(), QStringLiteral("connections reload"));
}

void ConnectionsStore::endFlow()
{
    // The timer handle lives inside the Flow, so it is cancelled before the Flow is dropped.
    // m_lastError is left alone, which lets handleOAuthCallback() set it afterwards.
    if (m_flow)
        m_flow->expiry.cancel();
    m_flow.reset();
    publish(m_pendingProvider, std::optional<QString>(), &ConnectionsStore::pendingProviderChanged);
}

void ConnectionsStore::reset()
{
    if (m_flow)
        m_flow->expiry.cancel();
    m_flow.reset();
    publish(m_connections, {}, &ConnectionsStore::connectionsChanged);
    publish(m_pendingProvider, std::optional<QString>(), &ConnectionsStore::pendingProviderChanged);
    publish(m_lastError, std::optional<QString>(), &ConnectionsStore::lastErrorChanged);
    publish(m_loadState, LoadState::idle(), &ConnectionsStore::loadStateChanged);
}

QCoro::Task<bool> ConnectionsStore::connect()
{
    // A new attempt replaces the pending one. The old timer has to be cancelled: its callback
    // checks just that some flow exists, so left armed it would end the new flow too early.
    if (m_flow)
        m_flow->expiry.cancel();
    m_flow.reset();
    // The provider is shown as pending before the request is answered, while m_flow is still
    // empty. A callback that arrives in that gap matches nothing and leads to a plain reload.
    publish(m_pendingProvider, std::optional<QString>(kTwitter), &ConnectionsStore::pendingProviderChanged);
    publish(m_lastError, std::optional<QString>(), &ConnectionsStore::lastErrorChanged);
    app::ToastCenter &toasts = m_toasts ? *m_toasts : app::ToastCenter::shared();

    std::optional<api::KovaOAuthStart> start;
    QUrl page;
    // The exception is kept and handled after the try block, so a failed request and an unusable
    // page address leave through the same exit: pending cleared, error published, toast shown.
    std::exception_ptr failure;
    try {
        QCoro::Task<api::KovaOAuthStart> asking = m_api.startTwitterOAuth();
        start = co_await std::move(asking);
        // Strict mode rejects a malformed address where the tolerant default would try to repair
        // it.
        page = QUrl(start->authorizeUrl, QUrl::StrictMode);
        // Nothing but an https page of the service goes to the browser.
        if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
            throw api::RemoteAPIError::invalidURL();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString description = describe(failure);
        publish(m_pendingProvider, std::optional<QString>(), &ConnectionsStore::pendingProviderChanged);
        publish(m_lastError, std::optional<QString>(description), &ConnectionsStore::lastErrorChanged);
        toasts.post(app::ToastCenter::Level::error, QStringLiteral("Couldn't connect to X"), description);
        co_return false;
    }

    platform::DesktopOpener &opener = m_opener ? *m_opener : platform::DesktopOpener::system();
    opener.openURL(page);
    toasts.post(app::ToastCenter::Level::info, QStringLiteral("Connecting to X…"),
        QStringLiteral("Approve in your browser, then click Post to X again."));

    Flow flow;
    flow.provider = kTwitter;
    const QUrlQuery query(page);
    // The value is stored fully decoded because the callback's state is compared with it character
    // by character: "state=a%2Bb" in the page address is kept as "a+b".
    if (query.hasQueryItem(QStringLiteral("state")))
        flow.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    flow.startedAtMs = m_clock.nowMs();
    // A negative lifetime counts as zero. The 64-bit maximum also makes the multiplication 64-bit:
    // 600 seconds become 600000 ms.
    flow.lifetimeMs = std::max<qint64>(0, start->expiresInSeconds) * 1000;
    // The callback looks the flow up in m_flow instead of capturing it, as the local is moved into
    // the member further down. Expiry also reloads the list, so a link that was made without its
    // callback reaching the store still shows up.
    flow.expiry = m_clock.schedule(
        std::chrono::milliseconds(flow.lifetimeMs),
        [this] {
            if (!m_flow)
                return;
            qCInfo(lcAuth) << "the X authorisation was not answered in time; it can be started again";
            m_flow.reset();
            publish(m_pendingProvider, std::optional<QString>(), &ConnectionsStore::pendingProviderChanged);
            reloadDetached();
        },
        this);
    m_flow = std::move(flow);
    co_return true;
}

QCoro::Task<void> ConnectionsStore::handleOAuthCallback(QString provider, QString status, std::optional<QString> state)
{
    // m_flow is tested first because the later terms dereference it. The time limit is inclusive:
    // with a lifetime of 600000 ms an answer after exactly 600000 ms counts, one after 600001 ms
    // does not. A missing state on either side, or an empty stored one, fails the match.
    const bool answersFlow = m_flow && provider == m_flow->provider
        && m_clock.nowMs() - m_flow->startedAtMs <= m_flow->lifetimeMs && state && m_flow->state
        && !m_flow->state->isEmpty() && *state == *m_flow->state;
    if (!answersFlow) {
        qCInfo(lcAuth) << "an authorisation callback that answers no pending flow only reloads the connections";
    } else {
        endFlow();
        // The flow is over whatever the status says. Anything but "ok" leaves a message in
        // lastError, and the reload below still runs.
        if (status != QLatin1String("ok")) {
            publish(m_lastError,
                std::optional<QString>(
                    QStringLiteral("Authorization for ") + provider + QStringLiteral(" was cancelled or failed.")),
                &ConnectionsStore::lastErrorChanged);
        }
    }
    QCoro::Task<void> loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> ConnectionsStore::disconnect(QString provider)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> removing = m_api.removeConnection(provider);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed removal returns without reloading, so the list and loadState stay as they were and
    // lastError alone reports it.
    if (failure) {
        publish(m_lastError, std::optional<QString>(describe(failure)), &ConnectionsStore::lastErrorChanged);
        co_return;
    }
    QCoro::Task<void> loading = load();
    co_await std::move(loading);
}

} // namespace ombrix::account
