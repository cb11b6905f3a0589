/*
 * Keeps the list of current notices and signals when it changes. post() appends a toast and,
 * unless it is sticky, schedules its dismissal; postError() turns an exception into a detail text
 * and perhaps a sign-in action, then goes through post(). The returned id is the handle for later
 * updates and dismissal, and does nothing once its toast has gone.
 */
#include "services/ToastCenter.h"

#include "api/RemoteAPIError.h"

#include <QPointer>

namespace ombrix::app {

ToastCenter::ToastCenter(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(&clock)
{
}

ToastCenter &ToastCenter::shared()
{
    static ToastCenter *instance = new ToastCenter; // lives until the process ends
    return *instance;
}

Milliseconds ToastCenter::lifetime(Level level)
{
    switch (level) {
    case Level::info:
    case Level::success:
        return Milliseconds(4000);
    case Level::warning:
        return Milliseconds(7000);
    case Level::error:
        return Milliseconds(12000);
    }
    return Milliseconds(4000);
}

// Judges by the wording alone; postError() does not use it and goes by the error's kind instead.
bool ToastCenter::shouldOfferSignIn(const QString &message)
{
    const QString lower = message.toLower();
    return lower.contains(QLatin1String("not signed in")) || lower.contains(QLatin1String("couldn't reach"))
        || lower.contains(QLatin1String("could not reach"));
}

QUuid ToastCenter::post(Level level, const QString &title, const std::optional<QString> &detail,
    const QList<ToastAction> &actions, bool sticky)
{
    Toast toast { QUuid::createUuid(), level, title, detail, actions, m_clock->wallNow() };
    const QUuid id = toast.id;
    m_toasts.append(std::move(toast));
    Q_EMIT toastsChanged();
    if (!sticky) {
        // Dismissing a toast early does not cancel the scheduled call, which then finds no such
        // id. The guarded pointer covers a centre destroyed before the call comes. A later
        // setClock() does not move calls already scheduled.
        QPointer<ToastCenter> self(this);
        m_clock->schedule(lifetime(level), [self, id] {
            if (self)
                self->dismiss(id);
        });
    }
    return id;
}

QUuid ToastCenter::postError(
    const QString &title, std::exception_ptr error, const QString &service, std::function<void()> onSignIn)
{
    bool missingAuth = false;
    if (error) {
        // Rethrowing gives access to the type behind the pointer, which stays usable for the
        // message below. A null pointer must not be rethrown, hence the test; other exception
        // types leave the flag false.
        try {
            std::rethrow_exception(error);
        } catch (const api::RemoteAPIError &apiError) {
            missingAuth = apiError.kind() == api::RemoteAPIError::Kind::MissingAuth;
        } catch (...) {
        }
    }
    QList<ToastAction> actions;
    if (missingAuth && onSignIn)
        actions.append(ToastAction { QStringLiteral("Sign in"), std::move(onSignIn) });
    return post(Level::error, title, api::apiErrorMessage(error, service), actions, false);
}

void ToastCenter::dismiss(const QUuid &id)
{
    const auto removed = m_toasts.removeIf([&](const Toast &toast) { return toast.id == id; });
    if (removed > 0)
        Q_EMIT toastsChanged();
}

void ToastCenter::updateDetail(const QUuid &id, const std::optional<QString> &detail)
{
    for (Toast &toast : m_toasts) {
        if (toast.id != id)
            continue;
        // An unchanged detail sends no signals, so repeated progress reports cause no redraw.
        if (toast.detail == detail)
            return;
        toast.detail = detail;
        Q_EMIT toastsChanged();
        Q_EMIT toastUpdated(id);
        // Slots may have changed the list during the signals, so the loop must not go on.
        return;
    }
}

} // namespace ombrix::app
