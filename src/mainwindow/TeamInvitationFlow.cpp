/*
 * Asks the user about a pending team invitation and, on consent, accepts it through the API and
 * reloads the teams. Two signals lead to handlePending, a new invitation and a completed sign-in,
 * and the end of a question calls it once more. The m_asking flag is the shared state that keeps
 * questions from overlapping. Acceptance runs as a detached coroutine, so the code after each wait
 * checks that this object still exists before touching it.
 */
#include "mainwindow/TeamInvitationFlow.h"

#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Detached.h"
#include "services/ToastCenter.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace ombrix::mainwindow {

namespace {
Q_LOGGING_CATEGORY(lcInvitations, "Ombrix.TeamInvitations")
}

TeamInvitationFlow::TeamInvitationFlow(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (m_environment.deepLink) {
        connect(m_environment.deepLink, &agent::KovaDeepLink::pendingTeamInvitationChanged, this, [this] {
            // A change that leaves nothing pending, such as the invitation being taken, needs no
            // question.
            if (m_environment.deepLink->pendingTeamInvitation())
                handlePending();
        });
    }
    if (m_environment.backend) {
        account::AuthStore &auth = m_environment.backend->auth();
        connect(&auth, &account::AuthStore::statusChanged, this, [this] {
            if (m_environment.backend->auth().status().kind == account::AuthStore::Status::Kind::signedIn)
                handlePending();
        });
    }
}

QString TeamInvitationFlow::questionTitle()
{
    return QStringLiteral("Join a team workspace?");
}

QString TeamInvitationFlow::questionText(const std::optional<QString> &accountEmail, const std::optional<QString> &team)
{
    // A blank address counts as unknown, so the sentence never shows empty brackets.
    const QString account = accountEmail && !accountEmail->trimmed().isEmpty()
        ? QStringLiteral("your account (%1)").arg(accountEmail->trimmed())
        : QStringLiteral("your account");
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a "%2" inside the account text would be taken for the team's marker.
    if (team && !team->trimmed().isEmpty())
        return QStringLiteral("An invitation link asks to add %1 to the team \u201c%2\u201d. Your current workspace "
                              "stays as it is.")
            .arg(account, team->trimmed());
    return QStringLiteral("An invitation link asks to add %1 to a team workspace. The Ombrix service names the team "
                          "once you have joined; your current workspace stays as it is.")
        .arg(account);
}

QString TeamInvitationFlow::joinedText(const QString &team, bool current)
{
    const QString name
        = team.trimmed().isEmpty() ? QStringLiteral("the team") : QStringLiteral("\u201c%1\u201d").arg(team.trimmed());
    return current ? QStringLiteral("You are a member of %1 now, your current workspace.").arg(name)
                   : QStringLiteral("You are a member of %1 now. Your workspace stays as it was.").arg(name);
}

QString TeamInvitationFlow::switchTitle(const QString &team)
{
    return team.trimmed().isEmpty() ? QStringLiteral("Switch to It")
                                    : QStringLiteral("Switch to \u201c%1\u201d").arg(team.trimmed());
}

QWidget *TeamInvitationFlow::askWithDialog(QWidget *host, const QString &text, std::function<void(bool join)> answer)
{
    auto *box = new QMessageBox(host);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without a host there is no window to be modal to, so the question blocks the whole
    // application instead.
    box->setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(questionTitle());
    box->setText(questionTitle());
    box->setInformativeText(text);
    // Never rich text, never a link.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        // The loop reaches just the labels that exist by now, so it has to come after both texts
        // are set. Plain text keeps markup in an address or team name from being rendered.
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        // A readable line length rather than the box's narrow default wrap.
        if (label->objectName() == QLatin1String("qt_msgbox_informativelabel"))
            label->setMinimumWidth(340);
    }
    QPushButton *join = box->addButton(QStringLiteral("Join"), QMessageBox::AcceptRole);
    QPushButton *later = box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    join->setObjectName(QStringLiteral("invitation.join"));
    later->setObjectName(QStringLiteral("invitation.notNow"));
    // Enter and Escape both land on "Not Now", so joining takes a deliberate choice.
    box->setDefaultButton(later);
    box->setEscapeButton(later);
    auto answered = std::make_shared<bool>(false);
    // The result is judged by the clicked button, so closing the box in any way other than "Join"
    // answers false. The shared flag keeps the answer to a single call.
    QObject::connect(box, &QMessageBox::finished, box, [box, join, answered, answer = std::move(answer)] {
        if (*answered)
            return;
        *answered = true;
        answer(box->clickedButton() == join);
    });
    // This returns at once; the answer arrives later through the finished signal.
    box->open();
    return box;
}

void TeamInvitationFlow::handlePending()
{
    if (m_asking || !m_environment.backend || !m_environment.deepLink)
        return;
    if (m_environment.backend->auth().status().kind != account::AuthStore::Status::Kind::signedIn)
        return;
    // Taking the invitation removes it from the router, so it comes after the checks above. Taken
    // earlier, an invitation that arrives while nobody is signed in would be lost.
    std::optional<Invitation> invitation = m_environment.deepLink->consumeTeamInvitation();
    if (!invitation)
        return;
    // The flag goes up before the question is asked, because a supplied ask function may answer
    // immediately. Raised afterwards, it would undo the reset in the answer and block later
    // questions.
    m_asking = true;
    QPointer<TeamInvitationFlow> self(this);
    auto answer = [self, token = invitation->token](bool join) {
        if (!self)
            return;
        // Lowered first, since the handlePending call at the end would otherwise return without
        // looking for the next invitation.
        self->m_asking = false;
        if (join) {
            if (self->m_environment.showSettings)
                self->m_environment.showSettings();
            startDetached(self->accept(token), lcInvitations(), QStringLiteral("team invitation"));
        } else {
            qCInfo(lcInvitations) << "a team invitation was declined";
        }
        // One that arrived while the question was open.
        self->handlePending();
    };
    const std::optional<account::SupabaseAuthUser> &user = m_environment.backend->auth().user();
    // No team is passed here, so the wording that leaves the team unnamed is used.
    const QString text = questionText(user ? user->email : std::nullopt, std::nullopt);
    if (m_environment.ask)
        m_environment.ask(*invitation, text, std::move(answer));
    else
        askWithDialog(m_environment.host, text, std::move(answer));
}

QCoro::Task<void> TeamInvitationFlow::accept(QString token)
{
    // After a wait this object may be gone. The backend and toast references are taken before the
    // first one, so the result can still be reported without it.
    QPointer<TeamInvitationFlow> self(this);
    account::BackendStore &backend = *m_environment.backend; // lives as long as the application
    app::ToastCenter &toasts = m_environment.toasts ? *m_environment.toasts : app::ToastCenter::shared();
    std::optional<api::KovaTeam> joined;
    std::exception_ptr failure;
    try {
        QCoro::Task<api::KovaTeam> accepting = backend.api().acceptInvitation(token);
        joined = co_await std::move(accepting);
    } catch (...) {
        // The exception is kept and reported below. Either it is set or joined holds a team, which
        // is what lets the code past the early return dereference joined.
        failure = std::current_exception();
    }
    if (failure) {
        toasts.post(app::ToastCenter::Level::error, QStringLiteral("Invitation failed"), exceptionText(failure));
        if (self)
            Q_EMIT self->acceptanceFinished();
        co_return;
    }
    // The list holds the new team; the current workspace stays unless the user switches.
    account::TeamStore &teams = backend.team();
    QCoro::Task<void> loading = teams.loadTeams();
    co_await std::move(loading);
    // Compared after the load, so it reflects the store as it stands once the list is in. A team
    // that is already current gets no switch button.
    const bool current = teams.currentTeamID() == joined->id;
    QList<app::ToastCenter::ToastAction> actions;
    if (!current) {
        actions.append({ switchTitle(joined->name), [self, id = joined->id] {
                            if (self)
                                self->switchTo(id);
                        } });
    }
    toasts.post(
        app::ToastCenter::Level::success, QStringLiteral("Team joined"), joinedText(joined->name, current), actions);
    if (self)
        Q_EMIT self->acceptanceFinished();
}

void TeamInvitationFlow::switchTo(const QString &teamID)
{
    if (!m_environment.backend)
        return;
    account::TeamStore &teams = m_environment.backend->team();
    teams.selectTeam(teamID);
    // The refresh runs when the selection took effect; if the store kept another team current,
    // nothing is fetched.
    if (teams.currentTeamID() == teamID)
        startDetached(teams.refreshCurrentTeam(), lcInvitations(), QStringLiteral("the joined team"));
}

} // namespace ombrix::mainwindow
