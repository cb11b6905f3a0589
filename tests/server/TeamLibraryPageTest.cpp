// The team library page of a real ombrix-server as a browser meets it (the
// distribution's chromium, headless): the session from the fragment, the team's shares
// as text, and the page's refusals.
#include "HostedServiceFixture.h"

#include "Chromium.h"
#include "server/store/Shares.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

using namespace ombrix;
using test::Chromium;
using test::HostedServiceTest;

namespace {

// Opens the team library page in a headless chromium and compares what the DOM shows with rows
// written straight into the server's store. SetUp signs up three accounts, makes a team of two of
// them and gives it four shares. A test then builds an address with pageUrl, navigates to it and
// calls shown, which waits for the page to settle and returns one JSON snapshot for the
// expectations. The title here would become an image element and run its handler if the page
// inserted it as markup.
const QString kHostileTitle = QStringLiteral("<img src=x onerror=\"window.pwned = 1\"> Launch & review");

class TeamLibraryPageTest : public HostedServiceTest {
protected:
    void SetUp() override
    {
        HostedServiceTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before anything uses the server.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Checked before the sign-ups, so a machine without the browser skips without creating
        // accounts.
        if (Chromium::program().isEmpty())
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
        owner = signUp(QStringLiteral("owner@example.com"));
        member = signUp(QStringLiteral("member@example.com"));
        outsider = signUp(QStringLiteral("outsider@example.com"));
        // The name carries a tag of its own, so the heading matches only if the page shows the
        // characters as they are.
        team = createTeam(QStringLiteral("Studio <b>North</b>"), owner.email);
        addMember(team, member.email, QStringLiteral("member"));
        // No upload takes place: the rows go directly into the store. Each video is inserted
        // before the share that names its id.
        database().write([&](server::store::Connection &link) {
            server::store::Shares shares(link);
            const QStringList titles { QStringLiteral("Onboarding tour"), QStringLiteral("Billing settings"),
                QStringLiteral("Weekly demo"), kHostileTitle };
            for (int i = 0; i < titles.size(); ++i) {
                // Rows 0 and 2 belong to the owner, 1 and 3 to the member. A page that listed only
                // the caller's own shares would therefore miss two titles.
                const QString by = i % 2 ? member.id : owner.id;
                shares.insertVideo({ QStringLiteral("video-%1").arg(i), by, team, titles[i], 35.0 + 40 * i, 1920, 1080,
                    60.0, QStringLiteral("import"), QStringLiteral("web1080"), 1000 + i, 1000 + i });
                // Each share is one hour (3,600,000 ms) later than the one before, which makes
                // share 3 the newest and fixes the order the page is expected to show. Share 2
                // alone is "edit"; it must be listed like the others.
                shares.insertShare({ QStringLiteral("share-%1").arg(i), QStringLiteral("token%1").arg(i),
                    QStringLiteral("video-%1").arg(i), by, team,
                    i == 2 ? QStringLiteral("edit") : QStringLiteral("view"), std::nullopt,
                    QStringLiteral("media/%1/video.mp4").arg(i), {}, {}, 1, 1'780'000'000'000 + i * 3'600'000,
                    1'780'000'000'000 + i * 3'600'000 });
            }
        });
    }

    // Without a token the address has no fragment. That form serves both as the signed-out visit
    // and as the address expected after the page has removed the session. A browser does not send
    // the fragment to the server, so only the page's script can read it.
    QString pageUrl(const std::optional<QString> &token) const
    {
        QString url = baseUrl().toString() + QStringLiteral("/team-library/") + team;
        if (token)
            url += QStringLiteral("#access_token=") + *token + QStringLiteral("&token_type=bearer");
        return url;
    }

    // What the page shows once it has loaded or said why it cannot.
    QJsonObject shown(Chromium &browser)
    {
        // The promise looks again every 20 ms while a visible status starts with "Loading". A
        // hidden status means the shares are there, and any other visible text is a refusal, so
        // both outcomes resolve. Reading textContent gives a title as characters, while the count
        // of img and b elements inside the cards shows whether some title was parsed as markup.
        const auto seen = browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
            const done = () => {
                const status = document.getElementById("status");
                const loading = !status.hidden && status.textContent.startsWith("Loading");
                if (loading) return setTimeout(done, 20);
                resolve({
                    status: status.hidden ? "" : status.textContent,
                    error: status.classList.contains("error"),
                    team: document.getElementById("team-name").textContent,
                    titles: Array.from(document.querySelectorAll(".card h2")).map((h) => h.textContent),
                    links: Array.from(document.querySelectorAll(".card h2 a")).map((a) => a.href),
                    images: document.querySelectorAll(".card img, .card b").length,
                    search: getComputedStyle(document.getElementById("tools")).display !== "none",
                    pwned: window.pwned === 1,
                    address: window.location.href,
                });
            };
            done();
        }))"));
        // ASSERT macros cannot be used in a function that returns a value. A failed evaluation is
        // recorded and an empty object returned, whose missing keys read as empty strings, zero or
        // false.
        EXPECT_TRUE(seen) << browser.failure().toStdString();
        return seen ? seen->toObject() : QJsonObject();
    }

    // The picture is checked to be a readable PNG on each call, but written to disk only when
    // OMBRIX_SCREENSHOT_DIR is set. A failed ASSERT leaves this helper alone; the calling test
    // goes on.
    void saveScreenshot(Chromium &browser, const QString &name)
    {
        const QByteArray png = browser.screenshot();
        ASSERT_FALSE(png.isEmpty()) << browser.failure().toStdString();
        EXPECT_FALSE(QImage::fromData(png, "PNG").isNull());
        const QString folder = QProcessEnvironment::systemEnvironment().value(QStringLiteral("OMBRIX_SCREENSHOT_DIR"));
        if (folder.isEmpty())
            return;
        // QFile creates the file but not its folder, so the folder must exist already.
        QFile shot(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
        shot.write(png);
    }

    Account owner, member, outsider;
    QString team;
};

} // namespace

TEST_P(TeamLibraryPageTest, AMemberSeesTheTeamsSharesAsTextAndTheSessionLeavesTheAddress)
{
    Chromium browser;
    ASSERT_TRUE(browser.start()) << browser.failure().toStdString();
    ASSERT_TRUE(browser.navigate(pageUrl(member.accessToken))) << browser.failure().toStdString();
    const QJsonObject page = shown(browser);
    saveScreenshot(browser, QStringLiteral("team-library-page.png"));
    EXPECT_EQ(page.value(QStringLiteral("status")).toString(), QString());
    EXPECT_EQ(page.value(QStringLiteral("team")).toString(), QStringLiteral("Studio <b>North</b>"));
    // Newest first, the reverse of the order of insertion: share 3 carries the hostile title and
    // share 0 the onboarding tour.
    EXPECT_EQ(page.value(QStringLiteral("titles")).toArray(),
        QJsonArray({ kHostileTitle, QStringLiteral("Weekly demo"), QStringLiteral("Billing settings"),
            QStringLiteral("Onboarding tour") }));
    // The href property is the resolved, absolute address, hence the base URL in front. The first
    // card is share 3, whose token is "token3".
    EXPECT_EQ(page.value(QStringLiteral("links")).toArray().first().toString(),
        baseUrl().toString() + QStringLiteral("/s/token3"));
    EXPECT_EQ(page.value(QStringLiteral("images")).toInt(), 0);
    EXPECT_TRUE(page.value(QStringLiteral("search")).toBool());
    EXPECT_FALSE(page.value(QStringLiteral("pwned")).toBool());
    // The token leaves the address bar (and the history) once read.
    EXPECT_EQ(page.value(QStringLiteral("address")).toString(), pageUrl(std::nullopt));
}

TEST_P(TeamLibraryPageTest, ThePageSaysWhyItShowsNothing)
{
    // A missing token opens the page without a fragment; `error` is whether the status carries the
    // "error" class.
    struct Case {
        const char *name;
        std::optional<QString> token;
        QString status;
        bool error;
    };
    // This token belonged to a real session until the sign-out, so the page has to tell an ended
    // session from a valid one whose user is outside the team.
    const Account leaver = signUp(QStringLiteral("leaver@example.com"));
    signOut(leaver);
    // Coming without a session is answered with a plain hint, not an error; the two refused tokens
    // are errors.
    const std::vector<Case> cases {
        { "no session", std::nullopt,
            QStringLiteral("Open this page from Ombrix (Settings, Workspace, the team library) to see the team\u2019s "
                           "videos: it needs the sign-in of the app."),
            false },
        { "another user", outsider.accessToken, QStringLiteral("You are not a member of this team."), true },
        { "a signed-out session", leaver.accessToken,
            QStringLiteral("Your sign-in has expired. Open the team library again from Ombrix."), true },
    };
    Chromium browser;
    ASSERT_TRUE(browser.start()) << browser.failure().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new document each time: a change of the fragment alone loads nothing.
        ASSERT_TRUE(browser.navigate(QStringLiteral("about:blank"))) << browser.failure().toStdString();
        ASSERT_TRUE(browser.navigate(pageUrl(c.token))) << browser.failure().toStdString();
        const QJsonObject page = shown(browser);
        EXPECT_EQ(page.value(QStringLiteral("status")).toString(), c.status);
        EXPECT_EQ(page.value(QStringLiteral("error")).toBool(), c.error);
        // A refusal must leave no card behind and keep the search tools hidden.
        EXPECT_TRUE(page.value(QStringLiteral("titles")).toArray().isEmpty());
        EXPECT_FALSE(page.value(QStringLiteral("search")).toBool());
        if (!c.token)
            saveScreenshot(browser, QStringLiteral("team-library-page-signed-out.png"));
    }
}

// The TEST_P bodies run only through this instantiation: once, on SQLite, with the engine's name
// as the suffix of each test.
INSTANTIATE_TEST_SUITE_P(Engines, TeamLibraryPageTest, ::testing::Values(ombrix::test::TestEngine::SQLite),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
