// The update check against a manifest served on 127.0.0.1: decoding, the outcome
// matrix of automatic and user checks, the prompt key, a stalled server, and the
// install-failure alert's download offer.
#include "app/UpdateCheck.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/UpdateAlerts.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "platform/DesktopOpener.h"

#include <gtest/gtest.h>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>

#include "SilentServer.h"
#include "TempHome.h"

using namespace ombrix;
using app::AppVersion;
using app::UpdateManifest;
using app::UpdateRelease;

namespace {

// A local HTTP server with no routes, so the missing handler answers each request with the current
// body and status and records its URL. Both are read when the request arrives, which lets a test
// change them between checks. The handler captures this, so the object must stay where it was
// built.
class ManifestServer {
public:
    ManifestServer()
    {
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            requests.append(request.url());
            responder.write(body, "application/json", QHttpServerResponder::StatusCode(status));
        });
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/downloads/manifest.json").arg(m_port)); }
    // A valid manifest that names no release.
    QByteArray body = "{}";
    int status = 200;
    QList<QUrl> requests;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

// Holds what the user would have seen. All zero and empty means the check stayed silent.
struct Outcome {
    int upToDate = 0;
    QStringList failures;
    QList<std::pair<QString, QString>> prompts; // latest, current display strings
};

class UpdateCheck : public ::testing::Test {
protected:
    // The callbacks write into the outcome by reference, so it must live until the check has
    // finished. The running app is 1.4.2 build 57, which each served release is compared with.
    app::UpdateCheckEnvironment environment(Outcome &outcome)
    {
        app::UpdateCheckEnvironment env;
        env.network = &network;
        env.manifestURL = server.url();
        // A fixed time makes the query of the request predictable.
        env.nowSeconds = [] { return qint64(1700000000); };
        env.current = AppVersion::fromRelease(QStringLiteral("1.4.2"), QStringLiteral("57"));
        env.buildChannel = QStringLiteral("Production");
        env.showUpToDate = [&outcome] { ++outcome.upToDate; };
        env.showFailure = [&outcome](const QString &reason) { outcome.failures.append(reason); };
        // Records the display strings and ends without suspending, so the lambda's captures are
        // used only while the call runs.
        env.showPrompt = [&outcome](UpdateRelease, AppVersion latest, AppVersion current) -> QCoro::Task<void> {
            outcome.prompts.append({ latest.displayString(), current.displayString() });
            co_return;
        };
        return env;
    }
    Outcome check(bool userInitiated, std::function<void(app::UpdateCheckEnvironment &)> adjust = {})
    {
        Outcome outcome;
        auto env = environment(outcome);
        // Runs after the defaults are set, so a test changes only the fields it cares about.
        if (adjust)
            adjust(env);
        // Keeps the event loop turning until the check ends, which also lets the server in this
        // same thread answer.
        QCoro::waitFor(app::checkForUpdates(userInitiated, std::move(env)));
        return outcome;
    }

    test::TempHome home;
    QNetworkAccessManager network;
    ManifestServer server;
};

} // namespace

TEST(UpdateManifest, DecodesWithNullAsAbsent)
{
    // ASSERT cannot be used in a lambda that returns a value, so a failed decode is reported with
    // EXPECT and gives an empty manifest instead of making std::get throw.
    const auto ok = [](const char *json) {
        auto decoded = app::decodeUpdateManifest(QByteArray(json));
        EXPECT_TRUE(std::holds_alternative<UpdateManifest>(decoded)) << json;
        return std::holds_alternative<UpdateManifest>(decoded) ? std::get<UpdateManifest>(decoded) : UpdateManifest {};
    };
    EXPECT_FALSE(ok("{}").app);
    // A null release counts as none, and unknown keys are ignored.
    EXPECT_FALSE(ok(R"({"app": null, "other": 1})").app);
    const UpdateManifest full = ok(
        R"({"app": {"version": "1.4.2", "build": "57", "downloadUrl": "https://x.invalid/a.tar.gz", "downloadPath": null}})");
    ASSERT_TRUE(full.app);
    EXPECT_EQ(full.app->build, QStringLiteral("57"));
    EXPECT_EQ(full.app->downloadURLString, QStringLiteral("https://x.invalid/a.tar.gz"));
    EXPECT_FALSE(full.app->downloadPath);
    // Fields are not converted: a build of 57 without quotes spoils the whole manifest, as do a
    // missing version, a release that is not an object, and an array at the root. The result is
    // then a reason in text.
    for (const char *bad : { R"({"app": {"version": "1.4", "build": 57}})", R"({"app": {"build": "57"}})",
             R"({"app": {"version": 1}})", R"({"app": "1.4"})", R"([1])", "not json" }) {
        EXPECT_TRUE(std::holds_alternative<QString>(app::decodeUpdateManifest(QByteArray(bad)))) << bad;
    }
    EXPECT_EQ(
        app::updatePromptKey({ QStringLiteral("1.4.2"), QStringLiteral("57"), {}, {} }), QStringLiteral("1.4.2-57"));
    // The dash stays when there is no build, so this key differs from that of any numbered build.
    EXPECT_EQ(app::updatePromptKey({ QStringLiteral("1.4.2"), {}, {}, {} }), QStringLiteral("1.4.2-"));
}

TEST_F(UpdateCheck, TheOutcomeMatrix)
{
    // The expected counts are for user checks only; an automatic check must stay silent in each of
    // these rows.
    struct Case {
        const char *name;
        QByteArray body;
        int status;
        int userUpToDate, userFailures, userPrompts;
    };
    const Case cases[] = {
        { "no release", "{}", 200, 1, 0, 0 },
        { "same components, no build", R"({"app": {"version": "1.4.2"}})", 200, 1, 0, 0 },
        { "1.4.2.0 build 57", R"({"app": {"version": "1.4.2.0", "build": "57"}})", 200, 1, 0, 0 },
        { "build number as a number", R"({"app": {"version": "1.5", "build": 57}})", 200, 0, 1, 0 },
        { "not found", "{}", 404, 0, 1, 0 },
        { "not modified", "{}", 304, 0, 1, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.body = c.body;
        server.status = c.status;
        const Outcome automatic = check(false);
        EXPECT_EQ(automatic.upToDate + automatic.failures.size() + automatic.prompts.size(), 0);
        const Outcome user = check(true);
        EXPECT_EQ(user.upToDate, c.userUpToDate);
        EXPECT_EQ(user.failures.size(), c.userFailures);
        EXPECT_EQ(user.prompts.size(), c.userPrompts);
        if (c.status == 404) {
            // value(0) gives an empty string when the list is empty, so a missing failure shows as
            // a mismatch and not a crash.
            EXPECT_EQ(user.failures.value(0), app::kManifestUnreachable);
        }
    }
    // The cache breaker.
    ASSERT_FALSE(server.requests.isEmpty());
    EXPECT_EQ(server.requests.last().query(), QStringLiteral("t=1700000000"));

    // Staging makes no request, even when asked.
    const qsizetype before = server.requests.size();
    const Outcome staging = check(true, [](auto &env) { env.buildChannel = QStringLiteral("staging"); });
    EXPECT_EQ(server.requests.size(), before);
    EXPECT_EQ(staging.upToDate + staging.failures.size() + staging.prompts.size(), 0);
}

TEST_F(UpdateCheck, ANewerReleasePromptsAnAutomaticCheckOnce)
{
    // The version is the same, so build 58 against 57 alone makes this release newer.
    server.body = R"({"app": {"version": "1.4.2", "build": "58"}})";
    const Outcome first = check(false);
    ASSERT_EQ(first.prompts.size(), 1);
    EXPECT_EQ(first.prompts[0], std::make_pair(QStringLiteral("v1.4.2 (58)"), QStringLiteral("v1.4.2 (57)")));
    EXPECT_EQ(UserDefaults::standard().string(app::kLastPromptedUpdateKey), QStringLiteral("1.4.2-58"));
    // The stored key "1.4.2-58" silences the next automatic check, while a user check prompts
    // regardless.
    EXPECT_TRUE(check(false).prompts.isEmpty());
    EXPECT_EQ(check(true).prompts.size(), 1);
    // A different version gives a different key, "2.0-rc1-", so automatic checks may prompt again.
    server.body = R"({"app": {"version": "2.0-rc1"}})";
    EXPECT_EQ(check(false).prompts.size(), 1);
}

TEST_F(UpdateCheck, AStalledServerEndsAUserCheck)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    // No usable answer comes from this server, so only the 300 ms timeout can end the check;
    // waitFor would otherwise keep blocking.
    const Outcome user = check(true, [&](auto &env) {
        env.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:%1/downloads/manifest.json").arg(silent.port()));
        env.timeout = std::chrono::milliseconds(300);
    });
    ASSERT_EQ(user.failures.size(), 1);
    EXPECT_EQ(user.failures[0], QStringLiteral("The update server did not answer in time."));
}

TEST(UpdateAlerts, ThePromptAndTheDownloadOfferOpenOnlyHttps)
{
    // Records addresses instead of opening them and reports success each time.
    class Opener final : public platform::DesktopOpener {
    public:
        bool openURL(const QUrl &url) override
        {
            opened.append(url);
            return true;
        }
        void revealFile(const QString &) override { }
        QList<QUrl> opened;
    } opener;
    app::ScriptedAlertPresenter alerts;
    // Holds plain pointers to the presenter and the opener, so both are declared before it.
    app::UpdateAlerts bound { &alerts, &opener, {} };
    app::UpdateCheckEnvironment env;
    bound.bind(env);

    // "Install and Relaunch" on a build that cannot install: the install-failure
    // alert, whose "Download Installer" opens the release's https address.
    alerts.answers = { 0, 0 };
    // The answers are button indexes, one for each alert in the order shown: 0 picks "Install and
    // Relaunch" and then the first button of the failure alert.
    QCoro::waitFor(
        env.showPrompt({ QStringLiteral("2.0"), {}, QStringLiteral("https://dl.ombrix.invalid/2.0.tar.gz"), {} },
            AppVersion::fromRelease(QStringLiteral("2.0"), {}),
            AppVersion::fromRelease(QStringLiteral("1.9"), QStringLiteral("3"))));
    // The second alert may appear after the prompt's task has ended, hence the wait of up to 2 s.
    // The check after it then requires exactly two.
    test::waitUntil([&] { return alerts.shown.size() >= 2; }, 2000);
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("A Ombrix update is available"));
    EXPECT_TRUE(alerts.shown[0].informativeText.startsWith(QStringLiteral("You have v1.9 (3). Version v2.0 is ready")));
    EXPECT_EQ(
        alerts.shown[0].buttons, (QStringList { QStringLiteral("Install and Relaunch"), QStringLiteral("Later") }));
    EXPECT_EQ(alerts.shown[1].message, QStringLiteral("Could not install the update"));
    EXPECT_TRUE(alerts.shown[1].informativeText.endsWith(
        QStringLiteral("\n\nYou can still download the signed installer manually.")));
    EXPECT_EQ(opener.opened, QList<QUrl> { QUrl(QStringLiteral("https://dl.ombrix.invalid/2.0.tar.gz")) });

    // A fallback that is not https is never opened: the configured page instead.
    const platform::BundleInfo::ScopedOverride plist(
        { { QStringLiteral("OmbrixDownloadURL"), QStringLiteral("https://ombrix.invalid/download") } });
    // None of these is https, so the configured page must open in place of each one. The recorded
    // addresses are cleared and a fresh answer is set every round, as each round shows its own
    // alert.
    for (const char *fallback : { "file:///etc/passwd", "http://dl.ombrix.invalid/x", "javascript:alert(1)" }) {
        opener.opened.clear();
        alerts.answers = { 0 };
        QCoro::waitFor(bound.showInstallFailure(QStringLiteral("Failed."), QUrl(QString::fromLatin1(fallback))));
        EXPECT_EQ(opener.opened, QList<QUrl> { QUrl(QStringLiteral("https://ombrix.invalid/download")) }) << fallback;
    }
}
