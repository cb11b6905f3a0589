#pragma once

#include "app/SingleInstance.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace ombrix::app {

// The application's intake from outside its windows. It keeps three duties:
//  - URLs: the arguments of this launch (the desktop entry's %u for the channel's
//    schemes) and the URLs of later launches, arriving through the single-instance
//    channel, each become one queued call of the router, in arrival order; they are
//    held until the router exists (the stores are made after the launch's own URLs);
//  - the channel itself, listening from launch to quit and removed at quit;
//  - the application keeps running when its last window closes.
// A later launch without URLs asks for activation instead. GUI thread.
class KovaAppDelegate final : public QObject {
    Q_OBJECT
public:
    using Router = std::function<void(const QUrl &)>;

    // `server` may be null (no channel: tests, or a launch that could not make one).
    explicit KovaAppDelegate(std::unique_ptr<SingleInstanceServer> server = nullptr, QObject *parent = nullptr);
    ~KovaAppDelegate() override;

    // The arguments that are URLs: absolute, with a scheme, valid. Anything else
    // (options, file paths, text) is dropped. Order kept.
    static QList<QUrl> urlsFromArguments(const QStringList &arguments);

    // Queues each URL for the router, in order (held while there is no router).
    void openURLs(const QList<QUrl> &urls);
    // From now on URLs go to `router`; the held ones are queued first, in order.
    void attachRouter(Router router);
    // Stops listening and removes the socket (quit).
    void closeChannel();
    bool isListening() const { return m_server != nullptr; }

Q_SIGNALS:
    // A later launch without URLs: open and raise the main window.
    void activationRequested(const QByteArray &startupId);

private:
    void queue(const QUrl &url);

    std::unique_ptr<SingleInstanceServer> m_server;
    Router m_router;
    QList<QUrl> m_held;
};

} // namespace ombrix::app
