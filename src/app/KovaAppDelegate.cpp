#include "app/KovaAppDelegate.h"

#include <QGuiApplication>

namespace ombrix::app {

KovaAppDelegate::KovaAppDelegate(std::unique_ptr<SingleInstanceServer> server, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    if (m_server) {
        connect(m_server.get(), &SingleInstanceServer::received, this, [this](const InstanceMessage &message) {
            if (message.isActivation()) {
                Q_EMIT activationRequested(message.startupId);
                return;
            }
            QStringList texts;
            for (const QUrl &url : message.urls)
                texts.append(url.toString(QUrl::FullyEncoded));
            openURLs(urlsFromArguments(texts));
        });
    }
}

KovaAppDelegate::~KovaAppDelegate() = default;

QList<QUrl> KovaAppDelegate::urlsFromArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // A path or plain text has no scheme; which schemes count is the router's test.
        if (url.isValid() && !url.isRelative() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

void KovaAppDelegate::openURLs(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (m_router)
            queue(url);
        else
            m_held.append(url);
    }
}

void KovaAppDelegate::attachRouter(Router router)
{
    m_router = std::move(router);
    const QList<QUrl> held = std::exchange(m_held, {});
    for (const QUrl &url : held)
        queue(url);
}

void KovaAppDelegate::queue(const QUrl &url)
{
    // A later turn of the event loop, one call per URL: queued calls run in the order
    // they were posted, so a burst of URLs reaches the router in order.
    QMetaObject::invokeMethod(
        this, [this, url] { m_router(url); }, Qt::QueuedConnection);
}

void KovaAppDelegate::closeChannel()
{
    m_server.reset();
}

} // namespace ombrix::app
