// The workspace page over the real account stack and a hosted-API peer on 127.0.0.1:
// the section's states, switching, creator invites, tokens, and the team library with
// its previews and signed-in pages.
#include "AccountTestSupport.h"
#include "MediaFixtures.h"
#include "RecordingOpener.h"
#include "SettingsWindowLookup.h"
#include "TeamPreviewTestSupport.h"

#include "account/TeamStore.h"
#include "api/ShareBackendConfig.h"
#include "platform/DesktopOpener.h"
#include "services/KovaTheme.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/TeamLibraryBrowser.h"
#include "settings/ui/TeamVideoPreviewView.h"
#include "settings/ui/window/SettingsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::ui;
using test::HostedAPIPeer;
using test::PeerReply;
using test::PeerRequest;

namespace {

// A null role leaves the key out altogether, which is how a team without a role is described; any
// other value is inserted as it is.
QJsonObject teamJson(const QString &id, const QString &name, const QJsonValue &role, bool personal = false)
{
    QJsonObject team { { "id", id }, { "name", name }, { "is_personal", personal } };
    if (!role.isNull())
        team.insert(QStringLiteral("role"), role);
    return team;
}

// The title and share token are derived from the id, so "a" gives "Video a" and "tok-a". The time
// is a parameter because it decides where the card stands in the list.
QJsonObject libraryItem(const QString &id, const QString &sharedAt = QStringLiteral("2026-01-02T03:04:05Z"))
{
    QJsonObject item = HostedAPIPeer::sampleLibraryItem();
    item.insert(QStringLiteral("video_id"), id);
    item.insert(QStringLiteral("title"), QStringLiteral("Video ") + id);
    item.insert(QStringLiteral("share_token"), QStringLiteral("tok-") + id);
    item.insert(QStringLiteral("shared_at"), sharedAt);
    return item;
}

// The ids are padded to two digits, v00, v01 and so on, which keeps them distinct and of equal
// length for the counts up to 40 used here. All items share one time.
QJsonArray libraryOf(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(libraryItem(QStringLiteral("v%1").arg(i, 2, 10, QLatin1Char('0'))));
    return items;
}

// Fixture for the workspace tests. A test sets the peer's routes, signs in, opens the window, and
// then drives either the widgets or the team store; both paths end in the same page. Routes can be
// replaced at any time and apply to the requests that follow.
struct Workspace : test::Stack, test::SettingsWindowLookup {
    // Records the addresses handed to the desktop, so a test can inspect them and no browser or
    // mail program starts.
    test::RecordingOpener opener;

    // The default is an owned team followed by the personal workspace. A test that needs other
    // teams replaces this route before it signs in or reloads.
    Workspace()
    {
        hosted.route("GET", "/teams",
            PeerReply::json(
                200, QJsonArray { teamJson("team-1", "Acme", "owner"), teamJson("me", "Ada", "owner", true) }));
    }
    // The window is destroyed while the opener and the account stack it points to are still alive,
    // and reloads that outlast it are waited for, so none of them touches a stack that is being
    // torn down.
    ~Workspace()
    {
        if (window)
            delete window.data();
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
    }
    // Called before open() when the page should start signed in; a window opened without it shows
    // the signed-out state.
    void signIn()
    {
        storeSession(QStringLiteral("ada@example.com"), 600);
        ombrix::waitFor(backend->bootstrap());
    }
    // Returns after the reloads started by opening have ended. Tests that clear or count requests
    // rely on this, since a late request from opening would be counted as the result of a click.
    SettingsWindow *open()
    {
        SettingsServices s;
        s.backend = backend.get();
        s.cameras = [] { return QList<capture::CaptureDevice> {}; };
        s.microphones = s.cameras;
        s.network = &network;
        s.deepLink = &router;
        s.opener = &opener;
        window = SettingsWindow::present(nullptr, s);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        window->showPage(SettingsPage::workspace);
        settleReloads();
        return window;
    }
    // The counter can reach zero before the widgets have handled the resulting signals, hence the
    // extra round of events.
    void settleReloads()
    {
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
        QCoreApplication::processEvents();
    }
    // The session belongs to the window, so a reference must not be kept once that window has been
    // deleted.
    SettingsSession &session() const { return window->session(); }
    account::TeamStore &team() const { return backend->team(); }
    StatusLine *status() const { return child<StatusLine>(QStringLiteral("settings.workspace.status")); }
    // setText() reports a change but not an edit by the user, so textEdited is sent by hand for
    // code that listens to typing.
    void type(const QString &field, const QString &text)
    {
        auto *edit = child<QLineEdit>(field);
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    }
    // Call it straight after the click. It returns at once when no action is running, so it waits
    // for an action that the click has already marked as working, and it returns false if that
    // action does not end in time.
    bool waitIdle()
    {
        return test::waitUntil([this] { return !session().state().teamActionIsWorking; });
    }
};

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// Walks one page through the signed-out, owner, unconfirmed, creator, personal and teamless states
// and checks which parts are visible in each. From the owner state on, the window stays open and
// has to follow the stores by itself.
TEST(UiWorkspaceSettings, TheSectionFollowsTheSessionAndTheRole)
{
    Workspace h;
    h.open();
    // Signed out: only the sign-in sentence under the header.
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.signIn")));
    for (const char *name : { "current", "sharing", "library", "caption", "token", "accept" })
        EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.") + QString::fromLatin1(name))) << name;
    // Deleting the window clears the guarded pointer, so the next open() builds a fresh page for
    // the signed-in state.
    delete h.window.data();

    // Owner of a team: badge, switcher (two teams), the Sharing group, library, token row.
    h.hosted.route("GET", "/teams/*/usage",
        PeerReply::json(200, QJsonObject { { "team_id", "team-1" }, { "members", 4 }, { "pending_invites", 0 } }));
    h.signIn();
    h.open();
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.signIn")));
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Owner"));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.switcher")));
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.currentName")));
    auto *switcher = h.child<QComboBox>(QStringLiteral("settings.workspace.switcher"));
    EXPECT_EQ(switcher->count(), 2);
    EXPECT_EQ(switcher->itemText(1), QStringLiteral("Personal workspace"));
    // The default route lists the team first, and with no earlier choice the first team becomes
    // the current one.
    EXPECT_EQ(switcher->currentIndex(), 0);
    EXPECT_LE(switcher->maximumWidth(), 260);
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.sharing")));
    EXPECT_FALSE(h.child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->isExpanded());
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.library")));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.token")));
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.pendingBadge"))); // 0 pending
    // The figures are inside the collapsed group, so it is opened before they are read.
    h.child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->setExpanded(true);
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.creators")), QStringLiteral("Creators: 4"));
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.pendingInvites")), QStringLiteral("Pending invites: 0"));
    h.hosted.route("GET", "/teams/*/usage",
        PeerReply::json(200, QJsonObject { { "team_id", "team-1" }, { "members", 4 }, { "pending_invites", 3 } }));
    // Loads through the store and not through the page, so the badge can change only if the page
    // listens to the store. A count of 0 hid it; 3 shows "3 pending".
    ombrix::waitFor(h.team().loadUsage());
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.pendingBadge")));
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.pendingBadge")), QStringLiteral("3 pending"));

    // Waiting for the e-mail confirmation counts as signed out.
    const account::AuthStore::Status signedIn = h.auth().status();
    h.auth().setStatus(account::AuthStore::Status::awaitingEmailConfirmation(QStringLiteral("ada@example.com")));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.signIn")));
    for (const char *name : { "current", "sharing", "library", "token", "status" })
        EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.") + QString::fromLatin1(name))) << name;
    h.auth().setStatus(signedIn);
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.signIn")));

    // Member, no role, "Owner": Creator and the caption in place of the group.
    for (const QJsonValue &role :
        { QJsonValue(QStringLiteral("member")), QJsonValue(), QJsonValue(QStringLiteral("Owner")) }) {
        SCOPED_TRACE(role.toString().toStdString());
        // One team per pass, so the switcher gives way to a plain name. The roles are matched
        // exactly: "Owner" with a capital is not "owner" and gets the badge and rights of a
        // creator, just as a missing role does.
        h.hosted.route("GET", "/teams", PeerReply::json(200, QJsonArray { teamJson("team-1", "Acme", role) }));
        ombrix::waitFor(h.team().loadTeams());
        QCoreApplication::processEvents();
        EXPECT_EQ(h.text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Creator"));
        EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.sharing")));
        EXPECT_EQ(h.text(QStringLiteral("settings.workspace.caption")), QStringLiteral("Acme workspace"));
        EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.switcher")));
        EXPECT_EQ(h.text(QStringLiteral("settings.workspace.currentName")), QStringLiteral("Acme"));
    }
    // Personal alone: its caption, no library.
    h.hosted.route("GET", "/teams", PeerReply::json(200, QJsonArray { teamJson("me", "Ada", "owner", true) }));
    ombrix::waitFor(h.team().loadTeams());
    QCoreApplication::processEvents();
    // The role in this answer is "owner", so the personal flag has to take precedence over the
    // role when the badge is chosen.
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Personal"));
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.caption")),
        QStringLiteral("Private recording storage for this account."));
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.library")));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.token")));
    // No teams: no current row, the library group stays.
    h.hosted.route("GET", "/teams", PeerReply::json(200, QJsonArray {}));
    ombrix::waitFor(h.team().loadTeams());
    QCoreApplication::processEvents();
    // With an empty list there is no current team to describe, so the row and its badge disappear
    // together.
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.current")));
    EXPECT_FALSE(h.shown(QStringLiteral("settings.workspace.badge")));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.library")));
}

// A switch has to come from the user's choice alone. Filling the combo box again moves its index
// as well, so the page must keep that apart from a pick, or each reload could change the current
// team.
TEST(UiWorkspaceSettings, PickingAWorkspaceSwitchesAtOnceAndARefillNeverSwitches)
{
    Workspace h;
    h.hosted.route("GET", "/teams",
        PeerReply::json(200,
            QJsonArray { teamJson("me", "Ada", "owner", true), teamJson("team-1", "Acme", "admin"),
                teamJson("team-2", "Beta", "member") }));
    h.signIn();
    h.open();
    auto *switcher = h.child<QComboBox>(QStringLiteral("settings.workspace.switcher"));
    ASSERT_EQ(switcher->count(), 3);
    // The first team in the answer is current after signing in, here the personal one, so both
    // picks below are real changes.
    EXPECT_EQ(*h.team().currentTeamID(), QStringLiteral("me"));

    // The user's pick: current at once, then members, usage, library and, for an admin,
    // invitations of that team.
    h.hosted.clearRequests();
    // activated is the signal Qt sends for a choice by the user; setting the index from code would
    // not send it. Index 1 is team-1.
    Q_EMIT switcher->activated(1);
    // Read before any event is processed, so the switch itself cannot be waiting for an answer
    // from the server.
    EXPECT_EQ(*h.team().currentTeamID(), QStringLiteral("team-1"));
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Admin"));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.workspace.sharing")));
    ASSERT_TRUE(h.hosted.waitForRequests(4));
    QStringList asked;
    for (const PeerRequest &request : h.hosted.requests())
        asked << QString::fromLatin1(request.method + ' ' + request.path);
    // The list is compared in order, so the loads have to go out in this sequence, with the
    // invitations last because they depend on the role.
    EXPECT_EQ(asked,
        (QStringList { "GET /teams/team-1/members", "GET /teams/team-1/usage", "GET /teams/team-1/library",
            "GET /teams/team-1/invitations" }));

    // A member's workspace asks no invitations.
    ASSERT_TRUE(test::waitUntil([&] { return h.team().libraryLoadState().is(account::LoadState::Kind::loaded); }));
    // Gives what remains of the first switch time to finish before the request list is cleared, so
    // that a late request for team-1 is not counted for team-2.
    QTest::qWait(50);
    h.hosted.clearRequests();
    Q_EMIT switcher->activated(2);
    ASSERT_TRUE(h.hosted.waitForRequests(3));
    // A request that should not happen cannot be waited for, so the test allows some time for it
    // to appear and then counts zero.
    QTest::qWait(200);
    EXPECT_EQ(h.hosted.requestCount("GET", "/teams/*/invitations"), 0);
    EXPECT_EQ(h.text(QStringLiteral("settings.workspace.caption")), QStringLiteral("Beta workspace"));

    // Refilled from the store in another order: the current team stays, nothing switches.
    h.hosted.route("GET", "/teams",
        PeerReply::json(200,
            QJsonArray { teamJson("team-2", "Beta", "member"), teamJson("team-1", "Acme", "admin"),
                teamJson("me", "Ada", "owner", true) }));
    // Attached after both picks, so it counts just the signals caused by the reload.
    QSignalSpy switched(&h.team(), &account::TeamStore::currentTeamIDChanged);
    ombrix::waitFor(h.team().loadTeams());
    QCoreApplication::processEvents();
    EXPECT_EQ(*h.team().currentTeamID(), QStringLiteral("team-2"));
    // team-2 moved from index 2 to index 0 in the new answer. The combo box follows the id of the
    // current team and not its old position.
    EXPECT_EQ(switcher->currentIndex(), 0);
    EXPECT_EQ(switcher->itemText(2), QStringLiteral("Personal workspace"));
    EXPECT_EQ(switched.count(), 0);
}

// Checks the way of an address from the field to the request body, and of the server's answer to
// the clipboard and the status line. On failure the answer's own words are shown and the field is
// kept.
TEST(UiWorkspaceSettings, CreateLinkSendsTheAddressCopiesTheLinkAndReportsTheServer)
{
    Workspace h;
    QJsonObject created = HostedAPIPeer::sampleInvitation();
    // The server's address differs from the one sent, which reveals that the status line quotes
    // the answer and not the field.
    created.insert(QStringLiteral("email"), QStringLiteral("ann@x.io (server)"));
    created.insert(QStringLiteral("invite_url"), QStringLiteral("https://app.example/invite?token=new"));
    h.hosted.route("POST", "/teams/*/invitations", PeerReply::json(200, created));
    h.signIn();
    h.open();
    h.child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->setExpanded(true);
    auto *create = h.child<QPushButton>(QStringLiteral("settings.workspace.createLink"));
    EXPECT_FALSE(create->isEnabled());
    h.type(QStringLiteral("settings.workspace.inviteEmail"), QStringLiteral("  \n"));
    EXPECT_FALSE(create->isEnabled());
    h.session().update([](SettingsViewState &state) { state.inviteEmail = QStringLiteral(" Ann@X.io\n"); });
    EXPECT_TRUE(create->isEnabled());
    // Return in either field presses nothing.
    QTest::keyClick(h.child<QLineEdit>(QStringLiteral("settings.workspace.inviteEmail")), Qt::Key_Return);
    QTest::keyClick(h.child<QLineEdit>(QStringLiteral("settings.workspace.token")), Qt::Key_Return);
    // Gives a request that Return might have started time to reach the peer before zero is
    // expected.
    QTest::qWait(100);
    EXPECT_EQ(h.hosted.requestCount("POST", "/**"), 0);

    create->click();
    EXPECT_FALSE(create->isEnabled()); // while it runs
    ASSERT_TRUE(h.waitIdle());
    const QList<PeerRequest> posts = h.hosted.requests("POST", "/teams/team-1/invitations");
    ASSERT_EQ(posts.size(), 1);
    // The whole object is compared, so an extra key would fail as well. send_email is false
    // because the link is merely copied; the mail is left to the separate draft button.
    EXPECT_EQ(posts.first().jsonObject(),
        (QJsonObject { { "email", "ann@x.io" }, { "role", "member" }, { "send_email", false } }));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://app.example/invite?token=new"));
    EXPECT_EQ(h.status()->text(),
        QStringLiteral("Invite link copied for ann@x.io (server). Use Draft email only when you want to send it."));
    EXPECT_EQ(h.status()->shownRole(), Role::mutedText);
    EXPECT_TRUE(h.child<QLineEdit>(QStringLiteral("settings.workspace.inviteEmail"))->text().isEmpty());

    h.hosted.route("POST", "/teams/*/invitations", PeerReply::detail(403, QStringLiteral("Only owners can invite")));
    h.type(QStringLiteral("settings.workspace.inviteEmail"), QStringLiteral("bob@x.io"));
    create->click();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_TRUE(h.status()->text().contains(QStringLiteral("Only owners can invite")))
        << h.status()->text().toStdString();
    // The status code is shown along with the server's sentence, so both have to be found in the
    // message.
    EXPECT_TRUE(h.status()->text().contains(QStringLiteral("403")));
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
    EXPECT_EQ(h.child<QLineEdit>(QStringLiteral("settings.workspace.inviteEmail"))->text(), QStringLiteral("bob@x.io"));
}

// Five invitations are loaded and three are shown, each with its own buttons. Their team id
// differs from the current team, which reveals which of the two each request is built from.
TEST(UiWorkspaceSettings, ThreeInvitationsWithCopyDraftAndRevokeUnderTheirOwnTeam)
{
    Workspace h;
    QJsonArray five;
    // A null entry leaves the field out of that invitation. Only the exact text "sent" earns the
    // mark, so "Sent" and a missing status do not. The last two entries lie beyond the three rows
    // shown.
    const QJsonValue statuses[] = { "sent", "Sent", QJsonValue(), "queued", "sent" };
    for (int i = 0; i < 5; ++i) {
        // The invitations claim a team other than team-1, so the address used for a revoke shows
        // whose id it carries.
        QJsonObject invitation = HostedAPIPeer::sampleInvitation(QStringLiteral("team-of-invite"));
        invitation.insert(QStringLiteral("id"), QStringLiteral("inv-%1").arg(i));
        invitation.insert(QStringLiteral("email"), QStringLiteral("person%1@x.io").arg(i));
        invitation.insert(QStringLiteral("invite_url"), QStringLiteral("https://app.example/invite?token=t%1").arg(i));
        if (!statuses[i].isNull())
            invitation.insert(QStringLiteral("email_delivery_status"), statuses[i]);
        five.append(invitation);
    }
    h.hosted.route("GET", "/teams/*/invitations", PeerReply::json(200, five));
    h.hosted.route("GET", "/teams", PeerReply::json(200, QJsonArray { teamJson("team-1", "R&D = #1 + you", "owner") }));
    h.signIn();
    h.open();
    h.child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->setExpanded(true);
    // Waits for all five to be in the store, so that finding three rows means the page limited
    // them and not that loading was still under way.
    ASSERT_TRUE(test::waitUntil([&] { return h.team().invitations().size() == 5; }));
    QCoreApplication::processEvents();
    const QList<QWidget *> rows = h.window->findChildren<QWidget *>(QStringLiteral("settings.workspace.invite"));
    ASSERT_EQ(rows.size(), 3);
    const bool sentMarks[] = { true, false, false };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows.at(i)->findChild<QLabel *>(QStringLiteral("settings.workspace.invite.email"))->text(),
            QStringLiteral("person%1@x.io").arg(i));
        EXPECT_EQ(rows.at(i)->findChild<QWidget *>(QStringLiteral("settings.workspace.invite.sent")) != nullptr,
            sentMarks[i]);
    }

    // The middle row is used so that a button wired to the first invitation would copy t0 and fail
    // here.
    rows.at(1)->findChild<QPushButton *>(QStringLiteral("settings.workspace.invite.copy"))->click();
    EXPECT_EQ(clipboardText(), QStringLiteral("https://app.example/invite?token=t1"));
    EXPECT_EQ(h.status()->text(), QStringLiteral("Invite link copied for person1@x.io."));

    rows.at(0)->findChild<QPushButton *>(QStringLiteral("settings.workspace.invite.draft"))->click();
    ASSERT_EQ(h.opener.opened.size(), 1);
    const QUrl draft = h.opener.opened.first();
    EXPECT_EQ(draft.scheme(), QStringLiteral("mailto"));
    // The team name is made of characters with a meaning in addresses. An unescaped & would end
    // the subject after "Join R", and a bare # would start a fragment, so the full name comes back
    // only if each was encoded.
    EXPECT_EQ(QUrlQuery(draft).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
        QStringLiteral("Join R&D = #1 + you"));

    h.hosted.clearRequests();
    rows.at(2)->findChild<QPushButton *>(QStringLiteral("settings.workspace.invite.revoke"))->click();
    ASSERT_TRUE(h.waitIdle());
    ASSERT_EQ(h.hosted.requests("DELETE", "/**").size(), 1);
    // The path carries the invitation's own team, while the reloads checked next go to the current
    // team. Mixing the two would revoke under the wrong workspace or refresh the wrong list.
    EXPECT_EQ(h.hosted.requests("DELETE", "/**").first().path, QByteArray("/teams/team-of-invite/invitations/inv-2"));
    // A revoke is followed by one reload of the invitations and one of the usage figures, which
    // keeps the list and the pending count in step.
    EXPECT_EQ(h.hosted.requestCount("GET", "/teams/team-1/invitations"), 1);
    EXPECT_EQ(h.hosted.requestCount("GET", "/teams/team-1/usage"), 1);
    EXPECT_EQ(h.status()->text(), QStringLiteral("Invite revoked for person2@x.io."));

    h.hosted.route("DELETE", "/teams/*/invitations/*", PeerReply::detail(404, QStringLiteral("Gone")));
    // Looked up again, since the reload after the first revoke may have replaced the row widgets
    // fetched earlier.
    h.window->findChildren<QPushButton *>(QStringLiteral("settings.workspace.invite.revoke")).first()->click();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
    // A refused revoke must not remove the row, so three are still shown.
    EXPECT_EQ(h.window->findChildren<QWidget *>(QStringLiteral("settings.workspace.invite")).size(), 3);
}

// The token field accepts a bare token or a whole invitation link. The test checks what is sent
// for each, and then what happens to the current team when joining gives a team that is not
// listed, or fails.
TEST(UiWorkspaceSettings, TokensJoinAndAJoinedTeamMissingFromTheListKeepsTheCurrentOne)
{
    Workspace h;
    h.signIn();
    h.open();
    auto *accept = h.child<QPushButton>(QStringLiteral("settings.workspace.accept"));
    EXPECT_FALSE(accept->isEnabled());
    const struct {
        QString typed;
        QString sent;
    } cases[] = {
        { QStringLiteral("  bare-token "), QStringLiteral("bare-token") },
        { QStringLiteral("ombrix://invite?token=from-link&email=a%40b.c"), QStringLiteral("from-link") },
        { QStringLiteral("ombrix://invite?token=&email=a@b.c"), QStringLiteral("ombrix://invite?token=&email=a@b.c") },
    };
    // A bare token is trimmed, and a link gives up its token parameter. A link whose token is
    // empty has nothing to extract, so its text is sent as typed and the server decides.
    for (const auto &c : cases) {
        // Cleared in each pass, so that exactly one request is expected per click and it belongs
        // to the current case.
        h.hosted.clearRequests();
        h.type(QStringLiteral("settings.workspace.token"), c.typed);
        ASSERT_TRUE(accept->isEnabled());
        accept->click();
        ASSERT_TRUE(h.waitIdle());
        const QList<PeerRequest> posts = h.hosted.requests("POST", "/invitations/accept");
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(posts.first().jsonObject(), (QJsonObject { { "token", c.sent } }));
    }
    // The sample joined team ("team-1") is in the list: it is current, the field empties.
    EXPECT_EQ(h.status()->text(), QStringLiteral("Workspace joined."));
    EXPECT_TRUE(h.child<QLineEdit>(QStringLiteral("settings.workspace.token"))->text().isEmpty());

    // A team absent from the reloaded list leaves the current one.
    h.hosted.route("POST", "/invitations/accept", PeerReply::json(200, teamJson("team-9", "Elsewhere", "member")));
    Q_EMIT h.child<QComboBox>(QStringLiteral("settings.workspace.switcher"))->activated(1);
    // Moves to the personal workspace first. Had team-1 stayed current from the joins above, a
    // page that fell back to the first team in the list would have gone unnoticed.
    ASSERT_EQ(*h.team().currentTeamID(), QStringLiteral("me"));
    h.type(QStringLiteral("settings.workspace.token"), QStringLiteral("t9"));
    accept->click();
    ASSERT_TRUE(h.waitIdle());
    // team-9 was joined but is absent from the reloaded list, so selecting it would leave the page
    // with a current team it cannot describe. The join is still reported as done.
    EXPECT_EQ(*h.team().currentTeamID(), QStringLiteral("me"));
    EXPECT_EQ(h.status()->text(), QStringLiteral("Workspace joined."));

    h.hosted.route("POST", "/invitations/accept", PeerReply::detail(410, QStringLiteral("Invitation already used")));
    h.type(QStringLiteral("settings.workspace.token"), QStringLiteral("used"));
    accept->click();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.status()->shownRole(), Role::danger);
    EXPECT_TRUE(h.status()->text().contains(QStringLiteral("Invitation already used")));
    // The rejected token stays in the field, as the invited address does after a failed
    // invitation.
    EXPECT_EQ(h.child<QLineEdit>(QStringLiteral("settings.workspace.token"))->text(), QStringLiteral("used"));
}

// The grid shows at most twelve cards while the badge and the footer speak for the whole library.
// The test also covers the column layout, a failed reload, and two reloads that end in reverse
// order.
TEST(UiWorkspaceSettings, TheLibraryListsTwelveCardsAndKeepsItsFooter)
{
    Workspace h;
    h.signIn();
    h.open();
    auto *browser = h.window->findChild<TeamLibraryBrowser *>();
    ASSERT_TRUE(browser);
    for (int count : { 12, 13, 40 }) {
        SCOPED_TRACE(count);
        h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, libraryOf(count)));
        ombrix::waitFor(h.team().loadLibrary());
        QCoreApplication::processEvents();
        // The number of cards stays at twelve for each count. The rest appears as a number: 13
        // items give "+1 more", 40 give "+28 more", and exactly 12 show no such text.
        EXPECT_EQ(browser->shownCards().size(), 12);
        EXPECT_EQ(h.text(QStringLiteral("settings.library.countBadge")), QString::number(count));
        EXPECT_EQ(h.shown(QStringLiteral("settings.library.more")), count > 12);
        if (count > 12) {
            EXPECT_EQ(h.text(QStringLiteral("settings.library.more")), QStringLiteral("+%1 more").arg(count - 12));
        }
    }
    // Reflowed with the width: columns of 210 to 260.
    h.window->resize(760, 700);
    QCoreApplication::processEvents();
    for (TeamLibraryCard *card : browser->shownCards()) {
        EXPECT_GE(card->width(), 210);
        EXPECT_LE(card->width(), 260);
    }
    // The number of columns is compared with that of a wider window and not with a literal, since
    // it depends on margins and on the rest of the layout.
    const int narrow = browser->columnCount();
    h.window->resize(1400, 700);
    QCoreApplication::processEvents();
    EXPECT_GT(browser->columnCount(), narrow);

    // A failed load: the store's sentence in red, the footer and its count kept.
    h.hosted.route("GET", "/teams/*/library", PeerReply::detail(500, QStringLiteral("library down")));
    h.child<QPushButton>(QStringLiteral("settings.library.refresh"))->click();
    // The error state is set by the store when the answer arrives, and the page redraws after
    // that, hence the extra round of events.
    ASSERT_TRUE(test::waitUntil([&] { return h.team().libraryLoadState().is(account::LoadState::Kind::error); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.shown(QStringLiteral("settings.library.error")));
    EXPECT_EQ(h.child<RoleLabel>(QStringLiteral("settings.library.error"))->role(), Role::danger);
    EXPECT_FALSE(h.shown(QStringLiteral("settings.library.grid")));
    EXPECT_TRUE(h.shown(QStringLiteral("settings.library.refresh")));
    EXPECT_TRUE(h.child<QPushButton>(QStringLiteral("settings.library.refresh"))->isEnabled());
    // 28 comes from the 40 items of the last successful load; a failed one must not reset the
    // count to zero.
    EXPECT_EQ(h.text(QStringLiteral("settings.library.more")), QStringLiteral("+28 more"));

    // Two overlapping refreshes: each publishes when it ends, the last to end wins.
    h.hosted.routeSequence("GET", "/teams/*/library",
        { PeerReply::json(200, libraryOf(2)).after(std::chrono::milliseconds(400)),
            PeerReply::json(200, libraryOf(5)) });
    // The first request takes the first reply in the sequence, which brings two items but is held
    // back for 400 ms.
    h.child<QPushButton>(QStringLiteral("settings.library.refresh"))->click();
    // The second click has to wait until the peer has the first request, or the two replies could
    // go to the requests in the other order.
    ASSERT_TRUE(h.hosted.waitForRequests(h.hosted.requestCount() + 1));
    h.child<QPushButton>(QStringLiteral("settings.library.refresh"))->click();
    // The five items arrive first and are then replaced by the two from the older request, so
    // waiting for a size of two means waiting for the slower answer.
    ASSERT_TRUE(test::waitUntil([&] { return h.team().libraryItems().size() == 2; }));
    // Leaves time for any further change, so the two cards are shown to be the final state.
    QTest::qWait(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(browser->shownCards().size(), 2);
}

// A session token may be added to an address only when its host is the hosted service. Each card
// has a different kind of address, and the recording opener shows what would have reached the
// desktop.
TEST(UiWorkspaceSettings, TheSignedInHandOffReachesOnlyTheHostedHost)
{
    Workspace h;
    // Makes the peer's own address the share host, so links to the local peer count as hosted
    // ones. It has to stay in place until the last button press of the test.
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixShareHost"), h.hosted.baseURL().toString() } } };
    QJsonObject hosted = libraryItem(QStringLiteral("a"));
    hosted.insert(QStringLiteral("share_url"), h.hosted.url(QStringLiteral("/s/tok-a")).toString());
    // The dates fall from item to item, 2026, 2025, 2024 and then 2023, and the newest comes
    // first, so a card's index matches the order in which the items are built here.
    QJsonObject elsewhere = libraryItem(QStringLiteral("b"), QStringLiteral("2025-01-01T00:00:00Z"));
    elsewhere.insert(QStringLiteral("share_url"), QStringLiteral("https://other.example/s/tok-b"));
    QJsonObject invalid = libraryItem(QStringLiteral("c"), QStringLiteral("2024-01-01T00:00:00Z"));
    invalid.insert(QStringLiteral("share_url"), QStringLiteral("not a url"));
    QJsonArray items { hosted, elsewhere, invalid };
    // Addresses of other schemes from the service never reach the desktop.
    const char *foreign[] = { "file:///etc/passwd", "javascript:alert(1)", "ombrix://record", "ftp://other.example/v" };
    for (int i = 0; i < 4; ++i) {
        // 4 - i gives the days 4, 3, 2 and 1, which keeps the foreign addresses in order at the
        // indexes 3 to 6.
        QJsonObject item
            = libraryItem(QStringLiteral("f%1").arg(i), QStringLiteral("2023-01-0%1T00:00:00Z").arg(4 - i));
        item.insert(QStringLiteral("share_url"), QString::fromLatin1(foreign[i]));
        items.append(item);
    }
    h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, items));
    h.signIn();
    h.open();
    auto *browser = h.window->findChild<TeamLibraryBrowser *>();
    // Three ordinary items and four foreign ones: each gets a card, even when its address cannot
    // be opened.
    ASSERT_EQ(browser->shownCards().size(), 7);
    const auto openCard = [&](int index) {
        browser->shownCards().at(index)->findChild<QPushButton *>(QStringLiteral("settings.library.open"))->click();
    };
    openCard(0);
    ASSERT_TRUE(test::waitUntil([&] { return h.opener.opened.size() == 1; }));
    EXPECT_EQ(h.opener.opened.last().path(), QStringLiteral("/s/tok-a"));
    // The token travels in the fragment, the part of an address that a browser does not send to
    // the server with its request.
    EXPECT_TRUE(h.opener.opened.last().fragment().startsWith(QStringLiteral("access_token=")));
    openCard(1);
    ASSERT_TRUE(test::waitUntil([&] { return h.opener.opened.size() == 2; }));
    // The whole address is compared, so anything added to a link on another host would fail.
    EXPECT_EQ(h.opener.opened.last(), QUrl(QStringLiteral("https://other.example/s/tok-b")));
    openCard(2); // no URL: nothing opens
    for (int i = 3; i < 7; ++i)
        openCard(i);
    // This click serves as a marker. The cards before it should open nothing, which cannot be
    // waited for; once this address has arrived, a count of exactly three shows that none of them
    // got through.
    openCard(1);
    ASSERT_TRUE(test::waitUntil([&] { return h.opener.opened.size() >= 3; }));
    EXPECT_EQ(h.opener.opened.size(), 3);
    EXPECT_EQ(h.opener.opened.last(), QUrl(QStringLiteral("https://other.example/s/tok-b")));
    // Copy link copies the stored text even when it is no URL.
    browser->shownCards().at(2)->findChild<QPushButton *>(QStringLiteral("settings.library.copy"))->click();
    EXPECT_EQ(clipboardText(), QStringLiteral("not a url"));
    EXPECT_EQ(h.status()->text(), QStringLiteral("Team library link copied."));

    // The workspace's library page on the hosted host is signed in; on an own share host it is not.
    h.child<QPushButton>(QStringLiteral("settings.library.openPage"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.opener.opened.size() == 4; }));
    EXPECT_EQ(h.opener.opened.last().path(), QStringLiteral("/team-library/team-1"));
    EXPECT_FALSE(h.opener.opened.last().fragment().isEmpty());
    // The window stays open while the preferences change, so the button has to read the mode and
    // the host at the moment of the click.
    UserDefaults::standard().setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    UserDefaults::standard().setString(QStringLiteral("kovaCustomShareHost"), QStringLiteral("https://custom.example"));
    h.child<QPushButton>(QStringLiteral("settings.library.openPage"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.opener.opened.size() == 5; }));
    // Compared as a whole once more: the own host gets the same path, but no fragment.
    EXPECT_EQ(h.opener.opened.last(), QUrl(QStringLiteral("https://custom.example/team-library/team-1")));

    // With no team, both footer buttons are disabled.
    h.hosted.route("GET", "/teams", PeerReply::json(200, QJsonArray {}));
    ombrix::waitFor(h.team().loadTeams());
    QCoreApplication::processEvents();
    // Both buttons need a team id for their address or request, and there is none when the list is
    // empty.
    EXPECT_FALSE(h.child<QPushButton>(QStringLiteral("settings.library.openPage"))->isEnabled());
    EXPECT_FALSE(h.child<QPushButton>(QStringLiteral("settings.library.refresh"))->isEnabled());
}

// Four cards cover the possible outcomes: a good video, bytes that are no video, a local file
// address and no address at all. The decode counter then shows that a picture is reused until the
// address changes.
TEST(UiWorkspaceSettings, PreviewsDecodeOncePerAddressAndSayWhenTheyCannot)
{
    test::MovieSpec spec;
    spec.size = QSize(1280, 720);
    spec.frames = 30;
    // The frames of this file carry a readable counter, which lets a test tell which frame a
    // preview chose.
    const test::CounterMovieFile movie(spec);
    const QByteArray bytes = test::fileContents(movie.movie);
    Workspace h;
    // The handler refers to the bytes and does not copy them, so they are declared before the
    // fixture and outlive its peer.
    h.hosted.route("GET", "/v/*", [&](const PeerRequest &r) { return test::servedVideo(r, bytes); });
    h.hosted.route(
        "GET", "/broken.mp4", [](const PeerRequest &r) { return test::servedVideo(r, QByteArray(4096, 'x')); });
    QJsonObject good = libraryItem(QStringLiteral("good"));
    good.insert(QStringLiteral("video_url"), h.hosted.url(QStringLiteral("/v/good.mp4")).toString());
    good.insert(QStringLiteral("title"), QStringLiteral("Good video"));
    QJsonObject broken = libraryItem(QStringLiteral("broken"));
    broken.insert(QStringLiteral("video_url"), h.hosted.url(QStringLiteral("/broken.mp4")).toString());
    QJsonObject local = libraryItem(QStringLiteral("local"));
    // Points to a real, playable file, so a preview that did read local addresses would show a
    // picture and fail the check below.
    local.insert(QStringLiteral("video_url"), QUrl::fromLocalFile(movie.movie).toString());
    // Built without a video_url, so its preview has nothing to request.
    const QJsonObject none = libraryItem(QStringLiteral("none"));
    h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, QJsonArray { good, broken, local, none }));
    h.signIn();
    h.open();
    auto *browser = h.window->findChild<TeamLibraryBrowser *>();
    ASSERT_EQ(browser->shownCards().size(), 4);
    TeamVideoPreviewView *goodPreview = browser->card(QStringLiteral("good"))->preview();
    const auto settled = [&] {
        for (TeamLibraryCard *card : browser->shownCards())
            if (card->preview()->isDecoding())
                return false;
        return true;
    };
    // Decoding runs in the background and is slow next to the other waits, so this one may take up
    // to 20 seconds.
    ASSERT_TRUE(test::waitUntil(settled, 20000));
    // The 1280 by 720 frame is kept at half its size in each direction, 640 by 360.
    EXPECT_EQ(goodPreview->image().size(), QSize(640, 360));
    // The preview shows the frame whose counter reads 12 and not the first one. The grab below
    // repeats the reading on the drawn widget, so cropping or stretching would be noticed as well.
    EXPECT_EQ(test::readCounter(goodPreview->image()), 12);
    EXPECT_TRUE(goodPreview->caption().isEmpty());
    // Drawn filling its 16:9 box: the box itself reads as the frame.
    EXPECT_EQ(goodPreview->height(), goodPreview->width() * 9 / 16);
    EXPECT_EQ(test::readCounter(goodPreview->grab().toImage()), 12);
    for (const char *id : { "broken", "local", "none" }) {
        TeamVideoPreviewView *preview = browser->card(QString::fromLatin1(id))->preview();
        EXPECT_TRUE(preview->image().isNull()) << id;
        EXPECT_EQ(preview->caption(), QStringLiteral("Preview unavailable")) << id;
        EXPECT_EQ(preview->accessibleDescription(), QStringLiteral("Preview unavailable")) << id;
    }
    // Without an address no decode is even begun, while the local file is counted as one attempt
    // that ended without a picture.
    EXPECT_EQ(browser->card(QStringLiteral("none"))->preview()->decodesStarted(), 0);
    // The file: address was never read: the picture would be there.
    EXPECT_EQ(browser->card(QStringLiteral("local"))->preview()->decodesStarted(), 1);

    // Filtering hides and shows the same card: no second decode.
    h.type(QStringLiteral("settings.library.search"), QStringLiteral("zzz"));
    EXPECT_TRUE(browser->shownCards().isEmpty());
    EXPECT_TRUE(h.shown(QStringLiteral("settings.library.noMatch")));
    // The capitals and the trailing blank check that the search ignores case and surrounding
    // blanks when it looks for "Good video".
    h.type(QStringLiteral("settings.library.search"), QStringLiteral("GOOD "));
    ASSERT_EQ(browser->shownCards().size(), 1);
    // The same widget has to come back. A rebuilt card would have lost its picture and begun a
    // second decode.
    EXPECT_EQ(browser->shownCards().first()->preview(), goodPreview);
    EXPECT_EQ(goodPreview->decodesStarted(), 1);
    EXPECT_FALSE(goodPreview->image().isNull());

    // A reload that moves the video: the picture goes at once, then the new one comes.
    good.insert(QStringLiteral("video_url"), h.hosted.url(QStringLiteral("/v/moved.mp4")).toString());
    h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, QJsonArray { good, broken, local, none }));
    // Started without waiting for its end, so the moment between the new address and the new
    // picture can be observed.
    QCoro::Task<void> reloading = h.team().loadLibrary();
    ASSERT_TRUE(test::waitUntil([&] {
        return goodPreview->address() != std::optional<QString>(h.hosted.url(QStringLiteral("/v/good.mp4")).toString());
    }));
    // The old picture belongs to the old address, so it has to be gone as soon as the address
    // changes and not when the next frame is ready.
    EXPECT_TRUE(goodPreview->image().isNull());
    EXPECT_EQ(goodPreview->caption(), QStringLiteral("Loading preview"));
    // The reload is finished before the test goes on, so it cannot still be running when the
    // fixture is destroyed.
    ombrix::waitFor(std::move(reloading));
    ASSERT_TRUE(test::waitUntil([&] { return !goodPreview->image().isNull(); }, 20000));
    // One decode for each of the two addresses. The filtering in between and the reload itself
    // added none.
    EXPECT_EQ(goodPreview->decodesStarted(), 2);
}

// Takes seven kinds of picture in each appearance, signed out, owner, error, loading, member and
// personal among them, by moving one fixture through the states. The steps depend on each other:
// each changes routes or state left by the one before.
TEST(UiWorkspaceSettings, ScreenshotsOfEachStateInBothAppearances)
{
    test::MovieSpec spec;
    spec.size = QSize(1280, 720);
    spec.frames = 30;
    const test::CounterMovieFile movie(spec);
    const QByteArray bytes = test::fileContents(movie.movie);
    for (app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString look = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // A new fixture for each appearance, so the second round starts signed out again and
        // builds its widgets under the new colours.
        Workspace h;
        h.hosted.route("GET", "/v/*", [&](const PeerRequest &r) { return test::servedVideo(r, bytes); });
        h.open();
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-signedout") + look);
        // Makes room for the window opened after signing in, since open() is to start from a fresh
        // page.
        delete h.window.data();

        QJsonArray invites;
        for (int i = 0; i < 2; ++i) {
            QJsonObject invitation = HostedAPIPeer::sampleInvitation();
            invitation.insert(QStringLiteral("id"), QStringLiteral("inv-%1").arg(i));
            invitation.insert(QStringLiteral("email"), QStringLiteral("creator%1@example.com").arg(i));
            invitation.insert(QStringLiteral("invite_url"),
                QStringLiteral("https://app.example/invite?token=5d1f0c2e9a7b44c1a6e3%1").arg(i));
            // Only the first invitation is marked as sent, so the picture shows a row with the
            // mark and one without.
            if (i == 0)
                invitation.insert(QStringLiteral("email_delivery_status"), QStringLiteral("sent"));
            invites.append(invitation);
        }
        h.hosted.route("GET", "/teams/*/invitations", PeerReply::json(200, invites));
        h.hosted.route("GET", "/teams/*/usage",
            PeerReply::json(200, QJsonObject { { "team_id", "team-1" }, { "members", 4 }, { "pending_invites", 2 } }));
        QJsonArray items;
        const char *titles[]
            = { "Onboarding tour of the new billing dashboard and its reports", "Release notes", "Bug 4821" };
        for (int i = 0; i < 3; ++i) {
            // The days run from 2 to 4, so the last item built is the newest and its card comes
            // first.
            QJsonObject item
                = libraryItem(QStringLiteral("v%1").arg(i), QStringLiteral("2026-01-0%1T10:00:00Z").arg(i + 2));
            item.insert(QStringLiteral("title"), QString::fromLatin1(titles[i]));
            item.insert(QStringLiteral("owner_name"), QStringLiteral("Grace Hopper"));
            // The middle item has an explicit null folder, which shows how a card looks without
            // one.
            item.insert(QStringLiteral("folder_name"), i == 1 ? QJsonValue() : QJsonValue(QStringLiteral("Product")));
            // The third item gets no video address, so one card shows the text for an unavailable
            // preview next to two real pictures.
            if (i != 2)
                item.insert(QStringLiteral("video_url"), h.hosted.url(QStringLiteral("/v/%1.mp4").arg(i)).toString());
            items.append(item);
        }
        h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, items));
        h.signIn();
        h.open();
        h.window->resize(760, 1100);
        h.child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->setExpanded(true);
        // The message is written into the state directly, so the picture has a status line without
        // any invitation being made.
        h.session().update([](SettingsViewState &state) {
            state.teamActionMessage = QStringLiteral("Invite link copied for creator0@example.com.");
        });
        auto *browser = h.window->findChild<TeamLibraryBrowser *>();
        // Waits for the two items that have a video. The third has no address, so waiting for a
        // picture there would run into the time limit.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return !browser->card(QStringLiteral("v0"))->preview()->image().isNull()
                    && !browser->card(QStringLiteral("v1"))->preview()->image().isNull();
            },
            20000));
        QCoreApplication::processEvents();
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-owner") + look);

        // Text and error flag are set together: the flag is what turns the message red, and the
        // text alone would be shown as ordinary status.
        h.session().update([](SettingsViewState &state) {
            state.teamActionMessage = QStringLiteral("API error (403): Only owners can invite");
            state.teamActionIsError = true;
        });
        h.hosted.route("GET", "/teams/*/library", PeerReply::detail(500, QStringLiteral("library down")));
        // A failed load can end in an exception, which would leave the test through waitFor(). The
        // second handler swallows it, since only the look of the page after the failure matters
        // here.
        ombrix::waitFor(h.team().loadLibrary().then([] {}, [](const std::exception &) {}));
        QCoreApplication::processEvents();
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-error") + look);
        // The two seconds keep the load unfinished while the picture of the loading state is
        // taken.
        h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, items).after(std::chrono::seconds(2)));
        QCoro::Task<void> loading = h.team().loadLibrary();
        QCoreApplication::processEvents();
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-loading") + look);
        // The delayed load is awaited before the routes change, so its answer cannot arrive later
        // and replace the state of the next pictures.
        ombrix::waitFor(std::move(loading));

        h.hosted.route("GET", "/teams",
            PeerReply::json(
                200, QJsonArray { teamJson("team-1", "Acme", "member"), teamJson("me", "Ada", "owner", true) }));
        h.hosted.route("GET", "/teams/*/library", PeerReply::json(200, QJsonArray {}));
        ombrix::waitFor(h.team().loadTeams());
        // Loaded after the teams, so that the empty library belongs to the membership just
        // received and the member picture shows it.
        ombrix::waitFor(h.team().loadLibrary());
        QCoreApplication::processEvents();
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-member") + look);
        h.team().selectTeam(QStringLiteral("me"));
        // Selecting a team starts its loads in the background; the pause lets the page settle
        // before the picture is taken.
        QTest::qWait(100);
        test::saveScreenshot(h.window, QStringLiteral("settings-workspace-personal") + look);
    }
    // Removes the process-wide override, so later tests get the normal appearance back.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
