#include "agent/KovaDeepLink.h"

#include "api/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"

namespace ombrix::agent {

OMBRIX_LOG_AREA(lcDeepLink, "Ombrix.DeepLink")

KovaDeepLink &KovaDeepLink::shared()
{
    static auto *instance = new KovaDeepLink;
    return *instance;
}

KovaDeepLink::KovaDeepLink(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
{
}

void KovaDeepLink::handle(const QUrl &url)
{
    // Only where the URL came to: the query may carry tokens and never reaches a log.
    qCInfo(lcDeepLink).noquote()
        << "URL received:" << url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    Q_EMIT received(url);

    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !api::supportedURLSchemes().contains(scheme))
        return;
    const QString absolute = url.toString(QUrl::FullyEncoded);
    const qint64 now = m_clock->nowMs();
    if (m_lastHandledURL == absolute && m_lastHandledAtMs && now - *m_lastHandledAtMs < kRepeatWindowMs)
        return;
    m_lastHandledURL = absolute;
    m_lastHandledAtMs = now;
    Q_EMIT accepted(url);
}

} // namespace ombrix::agent
