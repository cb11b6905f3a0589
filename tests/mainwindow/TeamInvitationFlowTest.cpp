// Team invitation links in the main window, over the account stack against local
// peers playing the sign-in service and the hosted API.
#include "mainwindow/TeamInvitationFlow.h"
#include "account/TeamStore.h"
#include "AccountTestSupport.h"
#include "services/ToastCenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::TeamInvitationFlow;
using test::HostedAPIPeer;
using test::PeerReply;
using test::Stack;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

// The account stack with an invitation flow whose dialog and settings window are replaced by
// recorders. A test opens a link, looks at the recorded question and then calls `answer` itself,
// so it controls what happens before and after the decision. `flow` is declared last and thus
// destroyed before what it points to.
struct Invited : Stack {
    VirtualClock toastClock;
    app::ToastCenter toasts { toastClock };
    QList<TeamInvitationFlow::Invitation> asked;
    QStringList questions;
    std::function<void(bool)> answer;
    int settingsShown = 0;
    // Holds how many accept requests had been sent at the moment settings opened. It starts at -1
    // so that "not shown" cannot be mistaken for "shown before any request", which is 0.
    int acceptsWhenSettingsShown = -1;
    std::unique_ptr<TeamInvitationFlow> flow;

    Invited()
    {
        QJsonObject joined = HostedAPIPeer::sampleTeam(QStringLiteral("team-2"));
        joined.insert(QStringLiteral("name"), QStringLiteral("Joined team"));
        // The peer lists both teams from the start, while the accept route answers with the second
        // one. Its name is thus known only from the service, as the links carry just a token and
        // sometimes an address.
        hosted.route(
            "GET", QStringLiteral("/teams"), PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleTeam(), joined }));
        hosted.route("POST", QStringLiteral("/invitations/accept"), PeerReply::json(200, joined));
        TeamInvitationFlow::Environment environment;
        environment.backend = backend.get();
        environment.deepLink = &router;
        environment.toasts = &toasts;
        environment.showSettings = [this] {
            ++settingsShown;
            acceptsWhenSettingsShown = accepts();
        };
        // Keeps the callback instead of answering, and returns at once. A new question overwrites
        // the previous callback, so a test must answer the one it cares about before opening
        // another link.
        environment.ask = [this](const TeamInvitationFlow::Invitation &invitation, const QString &text,
                              std::function<void(bool)> a) {
            asked.append(invitation);
            questions.append(text);
            answer = std::move(a);
        };
        flow = std::make_unique<TeamInvitationFlow>(std::move(environment));
    }
    // A failed ASSERT in here leaves only this helper, not the calling test; the test would go on
    // signed out.
    void signIn()
    {
        storeSession(kEmail, 3600);
        ombrix::waitFor(backend->bootstrap());
        ASSERT_EQ(backend->auth().status().kind, account::AuthStore::Status::Kind::signedIn);
    }
    int accepts() const { return hosted.requestCount("POST", QStringLiteral("/invitations/accept")); }
    // Sends the link through the router as a request from a tool, so the flow meets it on the same
    // path as other deep links instead of being called directly.
    void invite(const QString &query)
    {
        open(QStringLiteral("ombrix://invite?") + query, agent::RequestOrigin::tool(home.path()));
    }
    // Searches the whole list, because other toasts may have been added around the expected one.
    bool toasted(const QString &title) const
    {
        return std::any_of(toasts.toasts().begin(), toasts.toasts().end(),
            [&](const app::ToastCenter::Toast &t) { return t.title == title; });
    }
    const app::ToastCenter::Toast &lastToast() const { return toasts.toasts().last(); }
};

} // namespace

TEST(TeamInvitationFlow, JoinAcceptsNamesTheTeamFromTheServiceAndSwitchesOnlyWhenAsked)
{
    Invited s;
    s.signIn();
    // The starting workspace, against which the later "not switched" check is made.
    ASSERT_EQ(s.backend->team().currentTeamID(), QStringLiteral("team-1"));

    s.invite(QStringLiteral("token=tk1&email=bo%40example.com"));
    ASSERT_EQ(s.asked.size(), 1);
    EXPECT_FALSE(s.router.pendingTeamInvitation()) << "taken out before asking";
    EXPECT_EQ(s.accepts(), 0);
    // The question names the signed-in account, never the link's own address.
    EXPECT_EQ(s.questions.value(0), TeamInvitationFlow::questionText(kEmail, std::nullopt));
    EXPECT_TRUE(s.questions.value(0).contains(kEmail));
    EXPECT_FALSE(s.questions.value(0).contains(QStringLiteral("bo@example.com")));

    // Not now: nothing is sent and nothing changes.
    s.answer(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.accepts(), 0);
    // Declining must not open settings either, since they belong to the joining path.
    EXPECT_EQ(s.settingsShown, 0);

    // Join: settings open first, the token is sent, the team the service answered is
    // named, and the workspace stays until the user switches.
    s.invite(QStringLiteral("token=tk2"));
    // A declined invitation does not block the next one: a new link asks again.
    ASSERT_EQ(s.asked.size(), 2);
    s.answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return s.toasted(QStringLiteral("Team joined")); }));
    EXPECT_EQ(s.settingsShown, 1);
    // Zero accept requests when settings opened proves the order: settings first, then the
    // request.
    EXPECT_EQ(s.acceptsWhenSettingsShown, 0);
    ASSERT_EQ(s.accepts(), 1);
    const auto body
        = QJsonDocument::fromJson(s.hosted.requests("POST", QStringLiteral("/invitations/accept")).last().body);
    // Compares the whole object, so sending anything besides the token would fail.
    EXPECT_EQ(body.object(), (QJsonObject { { "token", "tk2" } }));
    EXPECT_EQ(s.backend->team().currentTeamID(), QStringLiteral("team-1")) << "not switched unasked";
    ASSERT_EQ(s.backend->team().teams().size(), 2) << "the joined team is listed";
    // A copy, not a reference: the action run below may change the toast list that the original
    // lives in.
    const app::ToastCenter::Toast joined = s.lastToast();
    EXPECT_EQ(joined.level, app::ToastCenter::Level::success);
    EXPECT_EQ(joined.detail,
        QStringLiteral("You are a member of \u201cJoined team\u201d now. Your workspace stays as it was."));
    // Fatal, because element 0 is used next.
    ASSERT_EQ(joined.actions.size(), 1);
    EXPECT_EQ(joined.actions[0].label, QStringLiteral("Switch to \u201cJoined team\u201d"));

    // The toast's action switches and refreshes the joined team.
    joined.actions[0].perform();
    // The switch takes effect at once, but the refresh is a request of its own, so the members
    // call is waited for.
    EXPECT_EQ(s.backend->team().currentTeamID(), QStringLiteral("team-2"));
    EXPECT_TRUE(test::waitUntil(
        [&] { return s.hosted.requestCount("GET", QStringLiteral("/teams/team-2/members")) > 0; }, 10000))
        << "the joined team is refreshed";
}

TEST(TeamInvitationFlow, AFailingServiceSaysSoAndASignedOutInvitationWaitsForTheSignIn)
{
    Invited s;
    s.invite(QStringLiteral("token=tk1"));
    // Even an explicit call does nothing while signed out: no question is asked, and the link
    // stays in the router for later.
    s.flow->handlePending();
    EXPECT_TRUE(s.asked.isEmpty());
    EXPECT_TRUE(s.router.pendingTeamInvitation());

    // Replaces the successful reply set up by the constructor, before the accept request can be
    // made.
    s.hosted.route(
        "POST", QStringLiteral("/invitations/accept"), PeerReply::detail(410, QStringLiteral("Invitation expired")));
    s.signIn();
    // Signing in is the only trigger here; the test neither opens the link again nor calls
    // handlePending.
    ASSERT_EQ(s.asked.size(), 1) << "asked once someone signed in";
    s.answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return s.toasted(QStringLiteral("Invitation failed")); }));
    EXPECT_EQ(s.lastToast().level, app::ToastCenter::Level::error);
    // The reason given by the service must reach the user inside the detail; the text around it is
    // left open.
    EXPECT_TRUE(s.lastToast().detail && s.lastToast().detail->contains(QStringLiteral("Invitation expired")))
        << s.lastToast().detail.value_or(QString()).toStdString();
    EXPECT_EQ(s.backend->team().currentTeamID(), QStringLiteral("team-1"));
}

TEST(UiTeamInvitationFlow, TheQuestionIsPlainTextAndOnlyJoinAccepts)
{
    // Each answer gets a fresh stack and dialog, because pressing a button ends the question.
    for (const bool join : { false, true }) {
        Invited s;
        s.signIn();
        QWidget host;
        host.resize(900, 600);
        host.show();
        bool joined = false;
        // Kept apart from `joined`, which starts as false: without it, "Not now" would look the
        // same as no answer at all.
        bool answered = false;
        // Does not block: the box is returned while it is open, and the decision arrives through
        // the callback.
        QWidget *box = TeamInvitationFlow::askWithDialog(&host,
            TeamInvitationFlow::questionText(QStringLiteral("<b>ada</b>@example.com"), std::nullopt), [&](bool j) {
                answered = true;
                joined = j;
            });
        auto *message = qobject_cast<QMessageBox *>(box);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->windowModality(), Qt::WindowModal);
        EXPECT_EQ(message->text(), QStringLiteral("Join a team workspace?"));
        // The tags in the account name must come out as typed, not as bold text.
        EXPECT_EQ(message->informativeText(),
            QStringLiteral("An invitation link asks to add your account (<b>ada</b>@example.com) to a team workspace. "
                           "The Ombrix service names the team once you have joined; your current workspace stays as "
                           "it is."));
        // The box builds its own labels, and a QLabel by default guesses whether its text is rich.
        // Checking them all covers the title as well as the text that contains the account name.
        for (QLabel *label : message->findChildren<QLabel *>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (!join)
            test::saveScreenshot(message, QStringLiteral("team-invitation-question"));
        auto *button = message->findChild<QPushButton *>(
            join ? QStringLiteral("invitation.join") : QStringLiteral("invitation.notNow"));
        ASSERT_TRUE(button);
        button->click();
        // The callback need not run inside click(), so the result is read only after it has been
        // seen.
        ASSERT_TRUE(test::waitUntil([&] { return answered; }));
        EXPECT_EQ(joined, join);
    }
    // Without an account the wording falls back to "your account". A given team name is trimmed,
    // so " Design " is quoted as Design, and the sentence about the service naming the team is
    // dropped.
    EXPECT_EQ(TeamInvitationFlow::questionText(std::nullopt, QStringLiteral(" Design ")),
        QStringLiteral(
            "An invitation link asks to add your account to the team \u201cDesign\u201d. Your current workspace stays "
            "as it is."));
}
