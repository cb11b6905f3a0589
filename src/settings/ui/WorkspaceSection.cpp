/*
 * Builds the workspace part of the settings and runs its team actions. Signals of the stores and
 * of the session lead to refresh(), which reads the current values and sets texts, visibility and
 * enabled states. Creating, accepting and revoking an invitation first mark the shared view state
 * busy with startWork(), then run as detached coroutines; finishWork() ends an action with one
 * message and lifts the mark. The coroutines hold the session through a guarded pointer, since the
 * window may close while a call is pending.
 */
#include "settings/workspace/WorkspaceSection.h"
#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Detached.h"
#include "foundation/Error.h"
#include "platform/DesktopOpener.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/Clipboard.h"
#include "services/ui/SymbolImage.h"
#include "settings/SettingsLog.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/TeamLibraryBrowser.h"
#include "settings/workspace/CreatorInvites.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

namespace ws = workspace;
using account::LoadState;

// The sentence of a failed call: the error's own description.
QString errorDescription(std::exception_ptr error)
{
    // Rethrowing gives the held exception its type back: an Error supplies its own user message,
    // and anything else goes through exceptionText(). The pointer must not be null, since
    // rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.userMessage();
    } catch (...) {
        return exceptionText(std::current_exception());
    }
}

// Call this before starting the coroutine. Run afterwards, it could wipe out the message of an
// action that has already ended and leave the busy mark set, which keeps Create link and Accept
// disabled.
void startWork(SettingsSession &session)
{
    session.update([](SettingsViewState &state) {
        state.teamActionIsWorking = true;
        state.teamActionMessage.clear();
        state.teamActionIsError = false;
    });
}

// The one final message of an action; nothing once the window is gone.
void finishWork(const QPointer<SettingsSession> &session, const QString &message, bool isError,
    const std::function<void(SettingsViewState &)> &also = {})
{
    if (!session)
        return;
    session->update([&](SettingsViewState &state) {
        state.teamActionMessage = message;
        state.teamActionIsError = isError;
        state.teamActionIsWorking = false;
        // Runs inside the same update as the message, so a success can clear its input field in
        // one step. The failure paths pass no function, and what the user typed stays for another
        // try.
        if (also)
            also(state);
    });
}

// Needs no call to the server, so it leaves teamActionIsWorking as it is: a copy made while an
// invitation is being created must not enable the buttons early. Its message does replace the one
// shown.
void copyInviteLink(SettingsSession &session, const api::KovaInvitation &invitation)
{
    app::copyPlainText(invitation.inviteURL().toString(QUrl::FullyEncoded));
    session.update([&](SettingsViewState &state) {
        state.teamActionMessage = ws::inviteCopiedMessage(invitation.email);
        state.teamActionIsError = false;
    });
}

// Takes the pointer and the address by value, because the coroutine outlives the click handler and
// references to its locals would dangle after the first suspension. The team store is used after
// suspensions and has to outlive the call; the session may go away in between.
QCoro::Task<void> createInviteLink(QPointer<SettingsSession> session, account::TeamStore *team, QString email)
{
    std::optional<api::KovaInvitation> created;
    try {
        QCoro::Task<api::KovaInvitation> inviting = team->invite(email, QStringLiteral("member"), false);
        created = co_await std::move(inviting);
    } catch (...) {
        finishWork(session, errorDescription(std::current_exception()), true);
        co_return;
    }
    try {
        QCoro::Task<void> usage = team->loadUsage();
        co_await std::move(usage);
    } catch (...) {
        // The counts stay as they were until the next refresh.
    }
    // Reached even when the window has closed meanwhile, so the link still lands on the clipboard;
    // only the report in finishWork() is dropped.
    app::copyPlainText(created->inviteURL().toString(QUrl::FullyEncoded));
    finishWork(session, ws::inviteCreatedMessage(created->email), false,
        [](SettingsViewState &state) { state.inviteEmail.clear(); });
}

QCoro::Task<void> revokeInvite(
    QPointer<SettingsSession> session, account::BackendStore *backend, api::KovaInvitation invitation)
{
    try {
        // The invitation's own workspace, not the current one.
        QCoro::Task<void> revoking = backend->api().revokeInvitation(invitation.teamId, invitation.id);
        co_await std::move(revoking);
    } catch (...) {
        finishWork(session, errorDescription(std::current_exception()), true);
        co_return;
    }
    // The revocation has succeeded by now, so the reloads only bring the list and the counts up to
    // date. Each has its own try: a failed list doesn't keep the counts from loading, and the
    // success message follows either way.
    try {
        QCoro::Task<void> invitations = backend->team().loadInvitations();
        co_await std::move(invitations);
    } catch (...) {
    }
    try {
        QCoro::Task<void> usage = backend->team().loadUsage();
        co_await std::move(usage);
    } catch (...) {
    }
    finishWork(session, ws::inviteRevokedMessage(invitation.email), false);
}

QCoro::Task<void> acceptInvitationToken(
    QPointer<SettingsSession> session, account::BackendStore *backend, QString token)
{
    api::KovaTeam joined;
    try {
        QCoro::Task<api::KovaTeam> accepting = backend->api().acceptInvitation(token);
        joined = co_await std::move(accepting);
    } catch (...) {
        finishWork(session, errorDescription(std::current_exception()), true);
        co_return;
    }
    // The steps build on each other: the team list is loaded so that it can contain the new
    // workspace, that workspace is made current, and refreshCurrentTeam() then works on it rather
    // than on the one current before.
    account::TeamStore &team = backend->team();
    QCoro::Task<void> loading = team.loadTeams();
    co_await std::move(loading);
    team.selectTeam(joined.id);
    QCoro::Task<void> refreshing = team.refreshCurrentTeam();
    co_await std::move(refreshing);
    finishWork(
        session, ws::workspaceJoinedMessage(), false, [](SettingsViewState &state) { state.invitationToken.clear(); });
}

// A text field whose Return presses nothing, bound to a text of the view state.
QLineEdit *stateField(SettingsSession &session, const QString &name, const QString &prompt,
    QString SettingsViewState::*field, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(prompt);
    edit->setAccessibleName(prompt);
    edit->setFont(settingsFont(0));
    // textEdited comes from typing but not from setText(), so writing the state's text into the
    // field below can't loop back into the state. The session is held by reference and must
    // outlive the field.
    QObject::connect(edit, &QLineEdit::textEdited, edit,
        [&session, field](const QString &text) { session.update([&](SettingsViewState &s) { s.*field = text; }); });
    QObject::connect(&session, &SettingsSession::stateChanged, edit, [edit, &session, field] {
        // The comparison matters while typing: each stroke changes the state, and setText() with
        // the same text would still move the cursor to the end and drop the undo history. A real
        // difference, such as the e-mail being cleared after success, is written through.
        if (edit->text() != session.state().*field)
            edit->setText(session.state().*field);
    });
    return edit;
}

QPushButton *rowButton(const QString &text, const QString &name, QWidget *parent, Role role = Role::accent)
{
    QPushButton *button = textButton(text, role, parent);
    button->setObjectName(name);
    return button;
}

// A link elided at its left, so the token's end stays in view; the whole link is the
// tool tip and can be selected.
class ElidedLink final : public QLabel {
public:
    ElidedLink(const QString &link, QWidget *parent)
        : QLabel(parent)
        , m_link(link)
    {
        setObjectName(QStringLiteral("settings.workspace.invite.link"));
        QFont font = settingsFont(-2);
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        setFont(font);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setToolTip(link);
        setAccessibleName(link);
        setMaximumWidth(190);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        followAppearance(this, [this] {
            QPalette palette = this->palette();
            palette.setColor(QPalette::WindowText, roleColor(Role::mutedText));
            setPalette(palette);
        });
        setText(m_link);
    }
    const QString &link() const { return m_link; }
    // As wide as the frame allows, so that the rows' buttons line up.
    QSize sizeHint() const override { return QSize(190, fontMetrics().height()); }
    QSize minimumSizeHint() const override { return QSize(40, fontMetrics().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut anew from the full link for each width, since cutting the text shown would lose
        // characters for good once the row had been narrow. The size hints don't depend on the
        // text, so changing it here doesn't alter the layout.
        setText(fontMetrics().elidedText(m_link, Qt::ElideLeft, width()));
    }

private:
    QString m_link;
};

// The view's fixed widgets are built once in the constructor and then shown, hidden or retitled by
// refresh(); the invitation rows and the switcher's entries are rebuilt when their data changes.
// The session is held by reference and must outlive the view.
class WorkspaceSectionView final : public QWidget {
public:
    WorkspaceSectionView(SettingsSession &session, QWidget *parent)
        : QWidget(parent)
        , m_session(session)
    {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);

        // Header.
        auto *header = new QHBoxLayout;
        header->setSpacing(6);
        header->addWidget(sectionTitle(QStringLiteral("Workspace"), this));
        m_badge = new Badge(QString(), Role::accent, this);
        m_badge->setObjectName(QStringLiteral("settings.workspace.badge"));
        QFont badgeFont = settingsFont(-2, QFont::Bold);
        m_badge->setFont(badgeFont);
        header->addWidget(m_badge);
        header->addStretch(1);
        m_spinner = new app::BusySpinner(12, this);
        m_spinner->setObjectName(QStringLiteral("settings.workspace.spinner"));
        header->addWidget(m_spinner);
        rows->addLayout(header);

        m_signIn
            = new RoleLabel(QStringLiteral("Sign in to use a workspace."), Role::secondaryText, 0, QFont::Normal, this);
        m_signIn->setObjectName(QStringLiteral("settings.workspace.signIn"));
        rows->addWidget(m_signIn);

        // Current row.
        m_currentRow = new QWidget(this);
        m_currentRow->setObjectName(QStringLiteral("settings.workspace.current"));
        auto *current = new QHBoxLayout(m_currentRow);
        current->setContentsMargins(0, 0, 0, 0);
        current->setSpacing(8);
        current->addWidget(
            new RoleLabel(QStringLiteral("Current"), Role::secondaryText, 0, QFont::Normal, m_currentRow));
        current->addStretch(1);
        m_currentName = new RoleLabel(QString(), Role::primaryText, 0, QFont::Medium, m_currentRow);
        m_currentName->setObjectName(QStringLiteral("settings.workspace.currentName"));
        current->addWidget(m_currentName);
        m_switcher = new QComboBox(m_currentRow);
        m_switcher->setObjectName(QStringLiteral("settings.workspace.switcher"));
        m_switcher->setAccessibleName(QStringLiteral("Workspace"));
        m_switcher->setFont(settingsFont(0));
        m_switcher->setMaximumWidth(260);
        m_switcher->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        current->addWidget(m_switcher);
        rows->addWidget(m_currentRow);

        m_caption = new RoleLabel(QString(), Role::secondaryText, 0, QFont::Normal, this, true);
        m_caption->setObjectName(QStringLiteral("settings.workspace.caption"));
        rows->addWidget(m_caption);

        buildSharing(rows);

        m_library = new TeamLibraryBrowser(session, this);
        rows->addWidget(m_library);

        // Invitation token row.
        m_tokenRow = new QWidget(this);
        auto *token = new QHBoxLayout(m_tokenRow);
        token->setContentsMargins(0, 0, 0, 0);
        token->setSpacing(8);
        m_token = stateField(session, QStringLiteral("settings.workspace.token"), QStringLiteral("Invitation token"),
            &SettingsViewState::invitationToken, m_tokenRow);
        token->addWidget(m_token, 1);
        m_accept = settingsButton(QStringLiteral("Accept"), m_tokenRow);
        m_accept->setObjectName(QStringLiteral("settings.workspace.accept"));
        token->addWidget(m_accept);
        rows->addWidget(m_tokenRow);

        m_status = new StatusLine(StatusLine::Style::flagged, this);
        m_status->setObjectName(QStringLiteral("settings.workspace.status"));
        rows->addWidget(m_status);

        // activated reports a choice made by the user, even of the entry already current, which
        // then reloads that workspace. The id comes from the item's data, since the label is only
        // a display name.
        connect(m_switcher, &QComboBox::activated, this,
            [this](int index) { switchWorkspace(m_switcher->itemData(index).toString()); });
        connect(m_accept, &QPushButton::clicked, this, &WorkspaceSectionView::accept);
        // Whether the group is open is kept in the view state: a toggle is written there, and both
        // buildSharing() and refresh() read it back, so it outlasts this widget.
        connect(m_sharing, &Disclosure::expandedChanged, this, [this](bool expanded) {
            m_session.update([expanded](SettingsViewState &state) { state.workspaceSharingExpanded = expanded; });
        });

        account::BackendStore &backend = session.backend();
        connect(&backend, &account::BackendStore::changed, this, &WorkspaceSectionView::refresh);
        connect(&backend.team(), &account::TeamStore::changed, this, &WorkspaceSectionView::refresh);
        connect(&backend.auth(), &account::AuthStore::statusChanged, this, &WorkspaceSectionView::refresh);
        connect(&session, &SettingsSession::stateChanged, this, &WorkspaceSectionView::refresh);
        // The stores may have been filled before this view exists, so the first state is read
        // here. It must stay after the building above, as refresh() uses those widgets without
        // testing for null.
        refresh();
    }

private:
    void buildSharing(QVBoxLayout *rows)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 4, 0, 0);
        column->setSpacing(8);
        m_usage = new QWidget(content);
        auto *usage = new QHBoxLayout(m_usage);
        usage->setContentsMargins(0, 0, 0, 0);
        usage->setSpacing(10);
        m_creators = new RoleLabel(QString(), Role::mutedText, -1, QFont::Normal, m_usage);
        m_creators->setObjectName(QStringLiteral("settings.workspace.creators"));
        m_pendingCount = new RoleLabel(QString(), Role::mutedText, -1, QFont::Normal, m_usage);
        m_pendingCount->setObjectName(QStringLiteral("settings.workspace.pendingInvites"));
        usage->addWidget(m_creators);
        usage->addWidget(m_pendingCount);
        usage->addStretch(1);
        column->addWidget(m_usage);

        auto *form = new QHBoxLayout;
        form->setSpacing(8);
        m_inviteEmail = stateField(m_session, QStringLiteral("settings.workspace.inviteEmail"),
            QStringLiteral("Creator email"), &SettingsViewState::inviteEmail, content);
        form->addWidget(m_inviteEmail, 1);
        m_createLink = settingsButton(QStringLiteral("Create link"), content);
        m_createLink->setObjectName(QStringLiteral("settings.workspace.createLink"));
        form->addWidget(m_createLink);
        column->addLayout(form);
        connect(m_createLink, &QPushButton::clicked, this, &WorkspaceSectionView::createLink);

        m_invites = new QWidget(content);
        m_invites->setObjectName(QStringLiteral("settings.workspace.invites"));
        m_invitesLayout = new QVBoxLayout(m_invites);
        m_invitesLayout->setContentsMargins(0, 0, 0, 0);
        m_invitesLayout->setSpacing(4);
        column->addWidget(m_invites);

        m_sharing
            = new Disclosure(QStringLiteral("Sharing"), content, m_session.state().workspaceSharingExpanded, this);
        m_sharing->setObjectName(QStringLiteral("settings.workspace.sharing"));
        m_pendingBadge = new Badge(QString(), Role::secondaryText, m_sharing);
        m_pendingBadge->setObjectName(QStringLiteral("settings.workspace.pendingBadge"));
        m_sharing->addAccessory(m_pendingBadge);
        rows->addWidget(m_sharing);
    }

    // workspaceLayout() decides which rows suit the sign-in and the current team, and this method
    // carries the result over to the widgets. It also runs as the user types, by way of the view
    // state, which is why the parts costly to rebuild compare before they change anything.
    void refresh()
    {
        const account::TeamStore &team = m_session.backend().team();
        const SettingsViewState &state = m_session.state();
        const bool signedIn = m_session.backend().auth().status().is(account::AuthStore::Status::Kind::signedIn);
        const std::optional<api::KovaTeam> current = team.currentTeam();
        const ws::WorkspaceLayout layout
            = ws::workspaceLayout(signedIn, team.teams(), current, team.canManageCurrentTeam());

        m_badge->setVisible(layout.badge.has_value());
        m_badge->setText(layout.badge.value_or(QString()));
        m_spinner->setVisible(team.loadState().is(LoadState::Kind::loading));
        m_signIn->setVisible(!signedIn);
        m_currentRow->setVisible(layout.showsCurrentRow);
        m_currentName->setVisible(!layout.showsSwitcher && layout.currentName.has_value());
        m_currentName->setText(layout.currentName.value_or(QString()));
        m_switcher->setVisible(layout.showsSwitcher);
        fillSwitcher();
        const bool captioned = layout.body == ws::WorkspaceLayout::Body::personalCaption
            || layout.body == ws::WorkspaceLayout::Body::teamCaption;
        m_caption->setVisible(captioned);
        m_caption->setText(layout.caption);
        m_sharing->setVisible(layout.body == ws::WorkspaceLayout::Body::sharing);
        m_sharing->setExpanded(state.workspaceSharingExpanded);
        const std::optional<QString> pending = ws::pendingInvitesBadge(team.usage());
        m_pendingBadge->setVisible(pending.has_value());
        m_pendingBadge->setText(pending.value_or(QString()));
        m_usage->setVisible(team.usage().has_value());
        if (team.usage()) {
            m_creators->setText(ws::creatorsText(*team.usage()));
            m_pendingCount->setText(ws::pendingInvitesText(*team.usage()));
        }
        fillInvites(team.invitations());
        m_library->setVisible(layout.showsLibrary);
        m_tokenRow->setVisible(layout.showsTokenRow);
        // The e-mail is tested in its normalized form, the same one that createLink() sends. The
        // token is only tested for more than blanks, so three spaces keep Accept disabled;
        // accept() extracts the token itself on the click.
        m_createLink->setEnabled(!state.teamActionIsWorking && !ws::normalizedInviteEmail(state.inviteEmail).isEmpty());
        m_accept->setEnabled(!state.teamActionIsWorking && !state.invitationToken.trimmed().isEmpty());
        // Drawn only while signed in, as every other row under the header.
        m_status->setMessage(signedIn ? state.teamActionMessage : QString(), state.teamActionIsError);
    }

    // Refilled from the store with its signals blocked: only the user's choice switches.
    void fillSwitcher()
    {
        const account::TeamStore &team = m_session.backend().team();
        const QSignalBlocker blocker(m_switcher);
        QList<std::pair<QString, QString>> options;
        for (const api::KovaTeam &entry : team.teams())
            options.append({ ws::teamDisplayName(entry), entry.id });
        // Names and ids are both compared, so a renamed workspace refills the list just as an
        // added one does. Refilling an unchanged list would disturb a popup the user has open.
        if (options != m_switcherOptions) {
            m_switcherOptions = options;
            m_switcher->clear();
            for (const auto &[label, id] : options)
                m_switcher->addItem(label, id);
        }
        // Set on each pass, since the current workspace can change while the list doesn't. With
        // ids a, b, c and b current, findData() gives 1; without a current one, or with an id not
        // in the list, the index is -1 and nothing is selected.
        m_switcher->setCurrentIndex(team.currentTeamID() ? m_switcher->findData(*team.currentTeamID()) : -1);
    }

    void fillInvites(const QList<api::KovaInvitation> &all)
    {
        const QList<api::KovaInvitation> listed = ws::listedInvitations(all);
        // Stands before the early return because of the first pass: with no invitations the empty
        // list equals the empty m_listed, and the holder would otherwise stay visible.
        m_invites->setVisible(!listed.isEmpty());
        // Equal lists keep their rows. This matters beyond the cost: Copy and Revoke change the
        // view state from inside a row's own click, and a refresh this sets off must not delete
        // the button whose signal is still being handled.
        if (listed == m_listed)
            return;
        m_listed = listed;
        // takeAt() hands over the layout item but not its widget, which would stay a child of
        // m_invites and go on showing, so both are deleted.
        while (QLayoutItem *item = m_invitesLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const api::KovaInvitation &invitation : listed)
            m_invitesLayout->addWidget(inviteRow(invitation));
    }

    QWidget *inviteRow(const api::KovaInvitation &invitation)
    {
        auto *row = new QWidget(m_invites);
        row->setObjectName(QStringLiteral("settings.workspace.invite"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto *email = new RoleLabel(invitation.email, Role::secondaryText, -1, QFont::Normal, row);
        email->setObjectName(QStringLiteral("settings.workspace.invite.email"));
        layout->addWidget(email);
        if (ws::showsDeliveredMark(invitation)) {
            auto *sent = new QLabel(row);
            sent->setObjectName(QStringLiteral("settings.workspace.invite.sent"));
            sent->setAccessibleName(QStringLiteral("Invitation e-mail sent"));
            followAppearance(sent, [sent] {
                sent->setPixmap(app::SymbolImage::pixmap(QStringLiteral("paperplane.fill"), QSize(11, 11),
                    roleColor(Role::success), sent->devicePixelRatioF()));
            });
            layout->addWidget(sent);
        }
        layout->addStretch(1);
        layout->addWidget(new ElidedLink(invitation.inviteURL().toString(QUrl::FullyEncoded), row));
        QPushButton *copy = rowButton(QStringLiteral("Copy"), QStringLiteral("settings.workspace.invite.copy"), row);
        QPushButton *draft
            = rowButton(QStringLiteral("Draft email"), QStringLiteral("settings.workspace.invite.draft"), row);
        QPushButton *revoke = rowButton(
            QStringLiteral("Revoke"), QStringLiteral("settings.workspace.invite.revoke"), row, Role::danger);
        layout->addWidget(copy);
        layout->addWidget(draft);
        layout->addWidget(revoke);
        // The handlers keep their own copy of the invitation: m_listed is replaced by later
        // refreshes, so a reference into it could dangle.
        connect(copy, &QPushButton::clicked, this, [this, invitation] { copyInviteLink(m_session, invitation); });
        connect(draft, &QPushButton::clicked, this, [this, invitation] {
            // The workspace name is looked up on the click, so the draft carries the name as it is
            // by then. Without a current workspace no name is passed, and without a URL nothing
            // opens.
            const std::optional<api::KovaTeam> current = m_session.backend().team().currentTeam();
            const std::optional<QUrl> url
                = ws::inviteDraftURL(invitation, current ? std::optional<QString>(current->name) : std::nullopt);
            if (url)
                m_session.services().opener->openURL(*url);
        });
        connect(revoke, &QPushButton::clicked, this, [this, invitation] {
            startWork(m_session);
            // The coroutine receives its own copy too, since this row is deleted once the reloaded
            // list no longer holds the invitation, and the final message still needs the e-mail
            // after that.
            startDetached(revokeInvite(&m_session, &m_session.backend(), invitation), lcSettings(),
                QStringLiteral("invitation revoke"));
        });
        return row;
    }

    // Selection comes first because refreshCurrentTeam() works on whatever is current. Neither
    // step here sets the busy mark or an action message.
    void switchWorkspace(const QString &id)
    {
        account::TeamStore &team = m_session.backend().team();
        team.selectTeam(id);
        startDetached(team.refreshCurrentTeam(), lcSettings(), QStringLiteral("workspace refresh"));
    }

    // Reads the address from the view state, which stateField() keeps equal to the field. The busy
    // check repeats what the disabled button enforces, so a second invitation can't start beside a
    // running action.
    void createLink()
    {
        const QString email = ws::normalizedInviteEmail(m_session.state().inviteEmail);
        if (email.isEmpty() || m_session.state().teamActionIsWorking)
            return;
        startWork(m_session);
        startDetached(createInviteLink(&m_session, &m_session.backend().team(), email), lcSettings(),
            QStringLiteral("invite link"));
    }

    void accept()
    {
        // The field can hold text and still yield no token; the click then does nothing and the
        // text stays for the user to correct.
        const QString token = ws::invitationTokenFromInput(m_session.state().invitationToken);
        if (token.isEmpty() || m_session.state().teamActionIsWorking)
            return;
        startWork(m_session);
        startDetached(acceptInvitationToken(&m_session, &m_session.backend(), token), lcSettings(),
            QStringLiteral("invitation accept"));
    }

    SettingsSession &m_session;
    Badge *m_badge = nullptr;
    app::BusySpinner *m_spinner = nullptr;
    RoleLabel *m_signIn = nullptr;
    QWidget *m_currentRow = nullptr;
    RoleLabel *m_currentName = nullptr;
    QComboBox *m_switcher = nullptr;
    QList<std::pair<QString, QString>> m_switcherOptions;
    RoleLabel *m_caption = nullptr;
    Disclosure *m_sharing = nullptr;
    Badge *m_pendingBadge = nullptr;
    QWidget *m_usage = nullptr;
    RoleLabel *m_creators = nullptr;
    RoleLabel *m_pendingCount = nullptr;
    QLineEdit *m_inviteEmail = nullptr;
    QPushButton *m_createLink = nullptr;
    QWidget *m_invites = nullptr;
    QVBoxLayout *m_invitesLayout = nullptr;
    // The invitations that have rows now, in their order. Setting this without rebuilding the rows
    // would make fillInvites() take outdated rows for current ones.
    QList<api::KovaInvitation> m_listed;
    TeamLibraryBrowser *m_library = nullptr;
    QWidget *m_tokenRow = nullptr;
    QLineEdit *m_token = nullptr;
    QPushButton *m_accept = nullptr;
    StatusLine *m_status = nullptr;
};

} // namespace

// The view's class is local to this file, so callers get a plain widget, owned by the parent when
// one is given.
QWidget *buildWorkspaceSection(SettingsSession &session, QWidget *parent)
{
    return new WorkspaceSectionView(session, parent);
}

} // namespace ombrix::settings::ui
