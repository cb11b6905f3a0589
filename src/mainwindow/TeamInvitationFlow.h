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
// that would add the account to another team, so it is never taken on the link's word:
// while someone is signed in, a pending invitation is taken out of the router and the
// user is asked, naming the signed-in account and never the link's own texts (its
// e-mail address is anybody's to write); only "Join" accepts it through the hosted API
// ("Not Now" drops it). The joined team is named from the service's answer, in a toast
// that offers to switch to it: the current workspace changes only when the user chooses
// that. While nobody is signed in an invitation waits in the router, and is asked about
// once someone signs in. One question at a time; an invitation arriving meanwhile waits
// for it. GUI thread.
class TeamInvitationFlow final : public QObject {
    Q_OBJECT
public:
    using Invitation = agent::KovaDeepLink::TeamInvitation;
    // Asks the question `text` about `invitation` and calls `answer` once, true to join.
    using Ask
        = std::function<void(const Invitation &invitation, const QString &text, std::function<void(bool join)> answer)>;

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
    // Accepts with the token and reloads the teams; reports by toast, with "Switch to …"
    // (making the joined team current and refreshing it) unless it is current already.
    QCoro::Task<void> accept(QString token);
    // The toast's action: the joined team becomes the current workspace, refreshed.
    void switchTo(const QString &teamID);

    bool isAsking() const { return m_asking; }

    // The question's texts: the signed-in account's address (none when unknown), and the
    // team as the service names it (none until the service has said).
    static QString questionTitle();
    static QString questionText(const std::optional<QString> &accountEmail, const std::optional<QString> &team);
    // The success toast's detail and action title for the team the service named.
    static QString joinedText(const QString &team, bool current);
    static QString switchTitle(const QString &team);
    // The window-modal question over `host` ("Join" / "Not Now"); returns the box.
    static QWidget *askWithDialog(QWidget *host, const QString &text, std::function<void(bool join)> answer);

Q_SIGNALS:
    // An acceptance started by the user ended (joined or failed).
    void acceptanceFinished();

private:
    Environment m_environment;
    bool m_asking = false;
};

} // namespace ombrix::mainwindow
