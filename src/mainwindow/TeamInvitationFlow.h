#pragma once

#include "agent/KovaDeepLink.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace ombrix::account {
class BackendStore;
}
namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::mainwindow {

// Team invitation links in the main window. An invitation link is an outside request
// that would move the account's later shares into another team, so it is never taken
// on the link's word: while someone is signed in, a pending invitation is taken out of
// the router and the user is asked; only "Join" accepts it through the hosted API,
// makes the joined team the current workspace, refreshes it and says so ("Not Now"
// drops it). While nobody is signed in an invitation waits in the router, and is asked
// about once someone signs in. One question at a time; an invitation arriving meanwhile
// waits for it. GUI thread.
class TeamInvitationFlow final : public QObject {
    Q_OBJECT
public:
    using Invitation = agent::KovaDeepLink::TeamInvitation;
    // Asks about `invitation` and calls `answer` once, true to join.
    using Ask = std::function<void(const Invitation &invitation, std::function<void(bool join)> answer)>;

    struct Environment {
        account::BackendStore *backend = nullptr;
        agent::KovaDeepLink *deepLink = nullptr;
        app::ToastCenter *toasts = nullptr; // null: the shared centre
        std::function<void()> showSettings; // shown as the acceptance starts
        Ask ask; // empty: the window-modal question over `host`
        QWidget *host = nullptr;
    };

    explicit TeamInvitationFlow(Environment environment, QObject *parent = nullptr);

    // Takes a pending invitation and asks about it, when someone is signed in and no
    // question is open; otherwise leaves it pending.
    void handlePending();
    // Accepts with the token, then reloads and selects the joined team; reports by toast.
    QCoro::Task<void> accept(QString token);

    bool isAsking() const { return m_asking; }

    // The question's texts.
    static QString questionTitle();
    static QString questionText(const std::optional<QString> &email);
    // The window-modal question over `host` ("Join" / "Not Now"); returns the box.
    static QWidget *askWithDialog(QWidget *host, const Invitation &invitation, std::function<void(bool join)> answer);

Q_SIGNALS:
    // An acceptance started by the user ended (joined or failed).
    void acceptanceFinished();

private:
    Environment m_environment;
    bool m_asking = false;
};

} // namespace ombrix::mainwindow
