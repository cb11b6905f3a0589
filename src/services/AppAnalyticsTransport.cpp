#include "services/AppAnalyticsTransport.h"

#include "services/AppAnalytics.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace ombrix::app {

QString AnalyticsTransportError::errorDomain() const
{
    return QString::fromUtf8(AppAnalytics::kNetworkErrorDomain);
}

NetworkAnalyticsTransport::NetworkAnalyticsTransport(Clock &clock, Timeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timeouts(timeouts)
{
}

NetworkAnalyticsTransport::~NetworkAnalyticsTransport()
{
    // The last client copy may go away inside a reply's own signal (a time-out
    // aborting it); the manager and its replies are deleted from the event loop.
    if (m_manager) {
        m_manager->setParent(nullptr);
        m_manager->deleteLater();
    }
}

QNetworkAccessManager &NetworkAnalyticsTransport::manager()
{
    // Made on first use so that it belongs to the thread the requests run on.
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    return *m_manager;
}

namespace {

// The two deadlines of one transfer. Shared with the timer callbacks, which only run
// while the reply is alive (it is their context).
struct TransferWatch {
    QPointer<QNetworkReply> reply;
    TimerHandle idle;
    TimerHandle overall;
    bool timedOut = false;

    void expire()
    {
        timedOut = true;
        if (reply)
            reply->abort();
    }
    void stop()
    {
        idle.cancel();
        overall.cancel();
    }
};

} // namespace

QCoro::Task<AnalyticsResponse> NetworkAnalyticsTransport::data(AnalyticsRequest request)
{
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Nothing of the session outlives the process or joins two requests.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        manager().sendCustomRequest(networkRequest, request.method, request.body),
        [](QNetworkReply *r) { r->deleteLater(); });

    auto watch = std::make_shared<TransferWatch>();
    watch->reply = reply.get();
    const Milliseconds overall = std::min(m_timeouts.overall, request.timeout);
    const Milliseconds idle = std::min(m_timeouts.idle, request.timeout);
    Clock &clock = m_clock;
    watch->overall = clock.schedule(
        overall, [watch] { watch->expire(); }, reply.get());
    watch->idle = clock.schedule(
        idle, [watch] { watch->expire(); }, reply.get());
    const auto arrived = [watch, idle, &clock] {
        watch->idle.cancel();
        if (watch->reply)
            watch->idle = clock.schedule(
                idle, [watch] { watch->expire(); }, watch->reply.data());
    };
    // Like any read time-out, the idle one restarts whenever response data arrives.
    connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), arrived);
    connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), arrived);

    co_await reply.get();
    watch->stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!watch->timedOut && status.isValid())
        co_return AnalyticsResponse { status.toInt(), reply->readAll() };
    if (watch->timedOut)
        throw AnalyticsTransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    if (reply->error() == QNetworkReply::NoError)
        co_return AnalyticsResponse { std::nullopt, reply->readAll() };
    throw AnalyticsTransportError(reply->error(), reply->errorString());
}

} // namespace ombrix::app
