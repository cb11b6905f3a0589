/*
 * Hands web links to the desktop and refuses every other kind. The deferred call ends in the
 * checking one when it is given no opener function of its own.
 */
#include "library/ui/OpenLinks.h"

#include "platform/DesktopOpener.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

namespace ombrix::library::ui {

namespace {
Q_LOGGING_CATEGORY(lcLinks, "Ombrix.Links")
}

bool openURLOnMainActor(const QUrl &url, platform::DesktopOpener *opener)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.host().isEmpty()) {
        qCWarning(lcLinks) << "not opening a link that is not a web address, scheme" << scheme;
        return false;
    }
    platform::DesktopOpener &desktop = opener ? *opener : platform::DesktopOpener::system();
    return desktop.openURL(url);
}

void startOpenURLTask(QUrl url, std::function<bool(const QUrl &)> open)
{
    // Queued delivery returns at once and runs the lambda in the application object's thread; the
    // lambda owns the url and the function, so the caller's may be gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [url = std::move(url), open = std::move(open)] {
            if (open)
                open(url);
            else
                openURLOnMainActor(url);
        },
        Qt::QueuedConnection);
}

} // namespace ombrix::library::ui
