#pragma once

#include "foundation/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

namespace ombrix::app {

// The application's one queue of transient in-window notices. Toasts are kept
// oldest first; a non-sticky toast removes itself after its level's lifetime (4 s
// for info and success, 7 s for warnings, 12 s for errors) on the injected clock.
// There is no limit, no de-duplication and no waiting queue. GUI thread only.
class ToastCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ombrix::app::ToastCenter::Toast> toasts READ toasts NOTIFY toastsChanged)
public:
    enum class Level { info, success, warning, error };
    Q_ENUM(Level)

    struct ToastAction {
        QString label;
        std::function<void()> perform;
        bool operator==(const ToastAction &other) const { return label == other.label; }
    };

    struct Toast {
        QUuid id;
        Level level = Level::info;
        QString title;
        std::optional<QString> detail;
        QList<ToastAction> actions;
        QDateTime createdAt;
        bool operator==(const Toast &other) const = default;
    };

    explicit ToastCenter(Clock &clock = Clock::system(), QObject *parent = nullptr);

    // The process-wide centre, created on first use and never released.
    static ToastCenter &shared();

    static Milliseconds lifetime(Level level);
    // True when a message calls for a "Sign in" action: it mentions a missing sign-in
    // or an unreachable service, in any letter case.
    static bool shouldOfferSignIn(const QString &message);

    const QList<Toast> &toasts() const { return m_toasts; }

    QUuid post(Level level, const QString &title, const std::optional<QString> &detail = std::nullopt,
        const QList<ToastAction> &actions = {}, bool sticky = false);
    // An error toast whose detail is the API error sentence for `service`; a missing
    // sign-in offers "Sign in" when `onSignIn` is given.
    QUuid postError(
        const QString &title, std::exception_ptr error, const QString &service, std::function<void()> onSignIn = {});
    void dismiss(const QUuid &id);
    // Replaces the detail of a toast that is still shown (a running job's progress);
    // an unknown id changes nothing.
    void updateDetail(const QUuid &id, const std::optional<QString> &detail);

    // Tests drive lifetimes with a virtual clock.
    void setClock(Clock &clock) { m_clock = &clock; }

Q_SIGNALS:
    void toastsChanged();
    // One toast's content changed in place (after toastsChanged).
    void toastUpdated(const QUuid &id);

private:
    Clock *m_clock;
    QList<Toast> m_toasts;
};

} // namespace ombrix::app
