// The editor's share jobs (a new share, an update, unsharing) on an export controller,
// against a real ombrix-server.
#include "share/ShareJobsFixture.h"

#include "account/SupabaseAuthClient.h"
#include "server/config/ServerConfig.h"

#include "OmbrixServerProcess.h"

namespace ombrix::test {
namespace {

using share::deleteShare;
using share::ShareUpdate;
using share::updateShare;

// Puts a running server and a signed-up account behind the fixture's controller, so that what a
// job did is read back over HTTP and not only from the job's own stage.
class ShareJobsServiceTest : public ShareJobsFixture {
protected:
    void SetUp() override
    {
        ShareJobsFixture::SetUp();
        // Everything below needs the running server's address: the defaults, the sign-up and the
        // client. A failed assertion here leaves SetUp, and the test body is then not run.
        ASSERT_TRUE(server.start()) << server.failure().toStdString();
        UserDefaults::standard().setString(QStringLiteral("hollowpineAPIBaseURL"), server.baseUrl().toString());
        const QString base = server.baseUrl().toString();
        const account::SupabaseAuthClient auth(
            { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
            &network);
        const auto result
            = ombrix::waitFor(auth.signUp(QStringLiteral("jobs@example.com"), QStringLiteral("horse-battery-1")));
        ASSERT_TRUE(std::holds_alternative<account::SupabaseAuthSession>(result));
        token = std::get<account::SupabaseAuthSession>(result).accessToken;
        // The provider ignores its flag and reads the token member at each call, so the client
        // goes on with the one token from the sign-up.
        service = std::make_unique<api::RemoteAPIClient>(
            server.baseUrl(), &network, [this](bool) { return tokenOf(token); });
    }
    // The value is taken by copy so that it lives in the coroutine's frame; a reference could
    // dangle if the task outlived the caller's string.
    static QCoro::Task<std::optional<QString>> tokenOf(QString value) { co_return value; }

    // Asks with no Authorization header. Any status but 200 gives an empty object, which is what
    // the check after unsharing relies on.
    QJsonObject document(const QString &shareToken)
    {
        api::HttpRequest request;
        request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/shares/") + shareToken);
        const api::HttpResponse response = ombrix::waitFor(api::sendHttp(network, std::move(request)));
        return response.status == 200 ? QJsonDocument::fromJson(response.body).object() : QJsonObject();
    }
    // The job's id is read from the end of the task list, so updateShare must have added its task
    // before it returns. The request is the function's own copy: the caller can change its
    // original and send it again.
    bool runUpdate(ShareUpdate request)
    {
        updateShare(controller, state, std::nullopt, std::move(request), options);
        const QUuid id = controller.tasks().last().id;
        return waitForEnd(id) && stageOf(id) == Stage::succeeded;
    }

    OmbrixServerProcess server;
    QString token;
    std::unique_ptr<api::RemoteAPIClient> service;
};

TEST_F(ShareJobsServiceTest, AShareIsMadeUpdatedAndRemovedByTheEditorsJobs)
{
    NewShare request;
    request.api = service.get();
    request.permission = QStringLiteral("edit");
    request.title = QStringLiteral("Onboarding");
    const std::optional<QUuid> id = share(request);
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitForEnd(*id));
    ASSERT_EQ(stageOf(*id), Stage::succeeded) << messageOf(*id).value_or(QString()).toStdString();
    // A copy, because the updates below run on the same controller while the first share's token
    // and link are needed to the end.
    const ExportController::LastHostedShare last = controller.lastHostedShare;
    ASSERT_TRUE(last.token);
    EXPECT_EQ(last.url, QUrl(server.baseUrl().toString() + QStringLiteral("/s/") + *last.token));
    EXPECT_EQ(clipboard->texts.last(), last.url->toString());
    EXPECT_EQ(document(*last.token).value(QStringLiteral("title")).toString(), QStringLiteral("Onboarding"));
    EXPECT_TRUE(document(*last.token).contains(QStringLiteral("sidecar_url"))) << "an edit share keeps its project";

    // An update through the signed-in client, then one through the edit link alone.
    ShareUpdate update;
    update.shareToken = *last.token;
    update.apiBaseURL = server.baseUrl();
    update.api = service.get();
    update.title = QStringLiteral("Onboarding, second cut");
    update.permission = QStringLiteral("edit");
    ASSERT_TRUE(runUpdate(update)) << controller.tasks().last().stage.message.value_or(QString()).toStdString();
    EXPECT_EQ(
        document(*last.token).value(QStringLiteral("title")).toString(), QStringLiteral("Onboarding, second cut"));
    // With no client, the request is left with the share token, the server address and the new
    // values.
    update.api = nullptr;
    update.title = QStringLiteral("Onboarding, edited by a colleague");
    ASSERT_TRUE(runUpdate(update)) << controller.tasks().last().stage.message.value_or(QString()).toStdString();
    EXPECT_EQ(document(*last.token).value(QStringLiteral("title")).toString(),
        QStringLiteral("Onboarding, edited by a colleague"));

    // Unsharing through the kept client.
    controller.lastHostedShare.api = service.get();
    controller.lastHostedShare.token = *last.token;
    // The call is passed no client or token, only the controller on which both were just set.
    EXPECT_TRUE(ombrix::waitFor(deleteShare(controller, *last.url, options)));
    EXPECT_TRUE(document(*last.token).isEmpty()) << "the share is gone";
}

} // namespace
} // namespace ombrix::test
