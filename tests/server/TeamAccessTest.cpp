// Who may call each team, invitation, connection and edit document route of a real
// ombrix-server: no token and a signed-out token are 401, another user and a member
// where an admin is needed 403, the caller the route is for 2xx; unknown ids are 404.
#include "HostedServiceFixture.h"

#include "server/store/Connections.h"
#include "server/store/Shares.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace ombrix;

namespace {

class TeamAccessTest : public test::HostedTeamTest {
protected:
    void SetUp() override
    {
        HostedTeamTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        leaver = signUp(QStringLiteral("leaver@example.com"));
        invitee = signUp(QStringLiteral("invitee@example.com"));
        signOut(leaver);
        server::store::Connection link = database().connection();
        server::store::Shares(link).insertVideo({ video, owner.id, team, QStringLiteral("Demo"), 12, 1920, 1080, 60.0,
            QStringLiteral("import"), QStringLiteral("web1080"), 1, 1 });
    }

    static QByteArray body(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

    // A new invitation to `email`, made by the team's owner: its id and token.
    std::pair<QString, QString> invite(const QString &email)
    {
        const api::HttpResponse made
            = request("POST", QStringLiteral("/teams/%1/invitations").arg(team), owner.accessToken,
                body({ { QStringLiteral("email"), email }, { QStringLiteral("role"), QStringLiteral("member") },
                    { QStringLiteral("send_email"), false } }));
        EXPECT_EQ(made.status / 100, 2) << made.body.toStdString();
        const QJsonObject invitation = QJsonDocument::fromJson(made.body).object();
        return { invitation.value(QStringLiteral("id")).toString(),
            invitation.value(QStringLiteral("token")).toString() };
    }

    Account leaver, invitee;
    const QString video = QStringLiteral("video-1");
};

} // namespace

TEST_P(TeamAccessTest, EveryRouteRefusesWhoMayNotCallItAndAnswersWhoMay)
{
    // What a call needs made before it (an invitation to revoke, a connection to
    // remove), given the caller; the request's method, path and body.
    struct Call {
        QByteArray method;
        QString path;
        QByteArray body;
    };
    struct Route {
        const char *name;
        std::function<Call(const Account &caller)> make;
        const Account *refused; // another user, or a member where an admin is needed
        const Account *allowed;
    };
    const QByteArray edit = body({ { QStringLiteral("params"), QJsonObject { { QStringLiteral("inset"), 0.1 } } } });
    ASSERT_EQ(request("POST", QStringLiteral("/videos/%1/edit").arg(video), owner.accessToken, edit).status, 200);
    const std::vector<Route> routes {
        { "GET /teams",
            [](const Account &) {
                return Call { "GET", QStringLiteral("/teams"), {} };
            },
            nullptr, &outsider },
        { "GET usage",
            [&](const Account &) {
                return Call { "GET", QStringLiteral("/teams/%1/usage").arg(team), {} };
            },
            &outsider, &member },
        { "GET members",
            [&](const Account &) {
                return Call { "GET", QStringLiteral("/teams/%1/members").arg(team), {} };
            },
            &outsider, &member },
        { "GET library",
            [&](const Account &) {
                return Call { "GET", QStringLiteral("/teams/%1/library").arg(team), {} };
            },
            &outsider, &member },
        { "GET invitations",
            [&](const Account &) {
                return Call { "GET", QStringLiteral("/teams/%1/invitations").arg(team), {} };
            },
            &member, &admin },
        { "POST invitations",
            [&](const Account &) {
                return Call { "POST", QStringLiteral("/teams/%1/invitations").arg(team),
                    body({ { QStringLiteral("email"), QStringLiteral("new@example.com") },
                        { QStringLiteral("role"), QStringLiteral("member") },
                        { QStringLiteral("send_email"), false } }) };
            },
            &member, &admin },
        { "DELETE invitation",
            [&](const Account &) {
                return Call { "DELETE",
                    QStringLiteral("/teams/%1/invitations/%2")
                        .arg(team, invite(QStringLiteral("gone@example.com")).first),
                    {} };
            },
            &member, &admin },
        { "POST accept",
            [&](const Account &caller) {
                return Call { "POST", QStringLiteral("/invitations/accept"),
                    body({ { QStringLiteral("token"), invite(caller.email).second } }) };
            },
            nullptr, &invitee },
        { "POST accept for another address",
            [&](const Account &) {
                return Call { "POST", QStringLiteral("/invitations/accept"),
                    body({ { QStringLiteral("token"), invite(QStringLiteral("someone@example.com")).second } }) };
            },
            &outsider, nullptr },
        { "GET connections",
            [](const Account &) {
                return Call { "GET", QStringLiteral("/me/connections"), {} };
            },
            nullptr, &member },
        { "DELETE connection",
            [&](const Account &caller) {
                server::store::Connection link = database().connection();
                server::store::Connections(link).save({ caller.id, QStringLiteral("x"), {}, {}, {}, {}, 1, 1 });
                return Call { "DELETE", QStringLiteral("/me/connections/x"), {} };
            },
            nullptr, &member },
        { "GET edit",
            [&](const Account &) {
                return Call { "GET", QStringLiteral("/videos/%1/edit").arg(video), {} };
            },
            &outsider, &member },
        { "POST edit",
            [&](const Account &) {
                return Call { "POST", QStringLiteral("/videos/%1/edit").arg(video), edit };
            },
            &outsider, &member },
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        const Account *someone = route.allowed ? route.allowed : route.refused;
        const Call signedOut = route.make(*someone);
        for (const std::optional<QString> &token : { std::optional<QString>(), std::optional(leaver.accessToken),
                 std::optional(QStringLiteral("not-a-token")) })
            EXPECT_EQ(request(signedOut.method, signedOut.path, token, signedOut.body).status, 401)
                << (token ? token->left(12).toStdString() : "no token");
        if (route.refused) {
            const Call call = route.make(*route.refused);
            EXPECT_EQ(request(call.method, call.path, route.refused->accessToken, call.body).status, 403);
        }
        if (route.allowed) {
            const Call call = route.make(*route.allowed);
            const api::HttpResponse answer = request(call.method, call.path, route.allowed->accessToken, call.body);
            EXPECT_EQ(answer.status / 100, 2) << answer.status << " " << answer.body.toStdString();
        }
    }
}

TEST_P(TeamAccessTest, UnknownIdsAreNotFound)
{
    const auto [invitation, token] = invite(QStringLiteral("someone@example.com"));
    Q_UNUSED(token);
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
    };
    const std::vector<Case> cases {
        { "GET", QStringLiteral("/teams/no-team/usage"), {} },
        { "GET", QStringLiteral("/teams/no-team/members"), {} },
        { "GET", QStringLiteral("/teams/no-team/library"), {} },
        { "GET", QStringLiteral("/teams/no-team/invitations"), {} },
        { "POST", QStringLiteral("/teams/no-team/invitations"),
            body({ { QStringLiteral("email"), QStringLiteral("a@example.com") },
                { QStringLiteral("role"), QStringLiteral("member") }, { QStringLiteral("send_email"), false } }) },
        { "DELETE", QStringLiteral("/teams/%1/invitations/no-invitation").arg(team), {} },
        { "DELETE", QStringLiteral("/teams/no-team/invitations/%1").arg(invitation), {} },
        { "POST", QStringLiteral("/invitations/accept"),
            body({ { QStringLiteral("token"), QStringLiteral("no-token") } }) },
        { "DELETE", QStringLiteral("/me/connections/no-provider"), {} },
        { "GET", QStringLiteral("/videos/no-video/edit"), {} },
        { "POST", QStringLiteral("/videos/no-video/edit"),
            body({ { QStringLiteral("params"), QJsonObject { { QStringLiteral("inset"), 0.1 } } } }) },
        // A video with no edit document yet has none to read.
        { "GET", QStringLiteral("/videos/%1/edit").arg(video), {} },
    };
    for (const Case &c : cases)
        EXPECT_EQ(request(c.method, c.path, owner.accessToken, c.body).status, 404)
            << c.method.toStdString() << " " << c.path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, TeamAccessTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
