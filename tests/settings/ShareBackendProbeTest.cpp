// The connection test against local peers on 127.0.0.1 playing the hosted API, a
// Supabase project's REST interface and a bring-your-own backend, with the keyring
// fake holding the saved secrets.
#include "AccountTestSupport.h"
#include "SharingTestSupport.h"
#include "SilentServer.h"

#include "api/ShareBackendConfig.h"
#include "settings/ShareBackendProbe.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings;
using test::PeerReply;

namespace {

namespace keys = api::ShareSettingsKeys;

// Runs the share backend connection test end to end against local peers and compares the verdict
// the user would read. Each case stores a backend mode, addresses and secrets first, then calls
// run(), which builds a new ShareBackendProbe and blocks until its verdict is there. The peers
// record what they receive, so the tests also pin down what is sent, with which credentials, and
// when nothing may be sent at all. One Probe can be run repeatedly with changed settings, and
// request counts then add up on the same peer.
struct Probe : test::AccountFixture {
    test::ShareSecretsFromKeychain secrets;
    bool signedIn = false;
    // Generous by default so that a slow machine does not turn a case into a time-out; the tests
    // about slow peers shorten it.
    std::chrono::milliseconds timeout { std::chrono::seconds(60) };

    ShareBackendVerdict run()
    {
        ShareBackendProbe::Environment environment;
        environment.network = &network;
        // A callback rather than a value: signedIn is read when the probe asks, not when the
        // environment is filled.
        environment.isSignedIn = [this] { return signedIn; };
        environment.timeout = timeout;
        // Named so that it stays alive until the wait below has finished.
        const ShareBackendProbe probe(environment);
        return ombrix::waitFor(probe.run());
    }
    // Takes the stored text, not an enum value, so a test can also store a mode that does not
    // exist.
    void mode(const char *name) { UserDefaults::standard().setString(keys::kBackendMode, QString::fromUtf8(name)); }
    void set(const QString &key, const QString &value) { UserDefaults::standard().setString(key, value); }
    // Waits for the write to finish, so the secret is in place before the next run. Until this is
    // called the key counts as not saved.
    void saveSecret(const char *account, const QString &value)
    {
        ombrix::waitFor(keyring.write(account::keychainCurrentService(), QString::fromUtf8(account), value));
    }
};

// Adds the prefix the verdict carries when the reason is a sentence produced elsewhere. Callers
// still wrap the result in ShareBackendVerdict::failed to mark it as an error.
QString failed(const QString &sentence)
{
    return QStringLiteral("Failed · ") + sentence;
}

} // namespace

TEST(ShareBackendProbe, HostedHealthGivesTheVerdictOfTheSignInWhenTheReplyArrives)
{
    const struct {
        const char *name;
        std::optional<int> status; // none: the base does not parse
        bool signedIn;
        QString verdict;
        bool isError;
    } cases[] = {
        { "healthy, signed in", 200, true, ShareBackendProbe::kHostedSignedIn, false },
        { "healthy, signed out", 204, false, ShareBackendProbe::kHostedSignedOut, false },
        { "down", 503, true, ShareBackendProbe::kHostedFailed, true },
        { "unparseable base", std::nullopt, true, ShareBackendProbe::kHostedInvalidURL, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture and peer for each row, so the request count starts at zero and no setting
        // carries over.
        Probe p;
        test::HostedAPIPeer hosted;
        // The route exists even in the row whose base does not parse. A request sent by mistake
        // would get a good answer there and fail the verdict and the count.
        hosted.route("GET", QStringLiteral("/health"), PeerReply::empty(c.status.value_or(200)));
        // An unknown stored mode tests the hosted API.
        p.mode(c.status ? "hostedish" : "hosted");
        // The added slash must not double up: the request path is still expected to be "/health".
        // The other address has a space in its host and cannot be parsed.
        p.set(QStringLiteral("hollowpineAPIBaseURL"),
            c.status ? hosted.baseURL().toString() + QStringLiteral("/") : QStringLiteral("http://exa mple"));
        p.signedIn = c.signedIn;
        EXPECT_EQ(p.run(), (ShareBackendVerdict { c.verdict, c.isError }));
        // An unusable base is reported without any network traffic; otherwise one request settles
        // the verdict.
        EXPECT_EQ(hosted.requestCount(), c.status ? 1 : 0);
        if (c.status) {
            EXPECT_EQ(hosted.lastRequest().path, QByteArray("/health"));
            // The health check goes out without credentials even when the user is signed in; the
            // sign-in only selects the wording of the verdict.
            EXPECT_FALSE(hosted.lastRequest().hasHeader("Authorization"));
        }
    }
}

TEST(ShareBackendProbe, SupabaseAsksTheShareTableWithTheSavedKeyOnly)
{
    Probe p;
    test::HostedAPIPeer supabase;
    supabase.route("GET", QStringLiteral("/rest/v1/*"), PeerReply::json(200, QJsonArray {}));
    p.mode("customSupabase");
    p.set(keys::kCustomSupabaseURL, supabase.baseURL().toString());

    // A key typed and never saved plays no part; a saved key without a URL sends nothing.
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(ShareBackendProbe::kSupabaseMissing));
    // From here the key is saved and the address is what is lacking, first empty and then
    // unparseable. Both give the same verdict as the missing key.
    p.saveSecret(account::keychainAccount::kCustomSupabaseAnonKey, QStringLiteral("anon-1"));
    p.set(keys::kCustomSupabaseURL, QString());
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(ShareBackendProbe::kSupabaseMissing));
    p.set(keys::kCustomSupabaseURL, QStringLiteral("http://exa mple"));
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(ShareBackendProbe::kSupabaseMissing));
    // Covers all three runs above: an incomplete configuration is refused before the peer is
    // contacted.
    EXPECT_EQ(supabase.requestCount(), 0);

    // With or without a trailing "/": the same request, with both headers.
    for (const QString &suffix : { QString(), QStringLiteral("/") }) {
        p.set(keys::kCustomSupabaseURL, supabase.baseURL().toString() + suffix);
        EXPECT_EQ(p.run(), ShareBackendVerdict::ok(ShareBackendProbe::kSupabaseOK));
        const test::PeerRequest request = supabase.lastRequest();
        EXPECT_EQ(request.method, QByteArray("GET"));
        // With no table name stored, the default table is asked. The query wants a single id,
        // enough to show that the table answers.
        EXPECT_EQ(request.path, QByteArray("/rest/v1/kova_exports"));
        EXPECT_EQ(request.query, QByteArray("select=id&limit=1"));
        EXPECT_EQ(request.header("apikey"), QByteArray("anon-1"));
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer anon-1"));
    }
    // One request for each of the two addresses, with no retry or preliminary call.
    EXPECT_EQ(supabase.requestCount(), 2);

    // The spaces around the name are trimmed before it becomes part of the path, as the last path
    // check shows. The 401 reply carries a text of its own, but the verdict gives only the status.
    p.set(keys::kCustomMetadataTable, QStringLiteral(" shares_v2 "));
    supabase.route("GET", QStringLiteral("/rest/v1/*"), PeerReply::detail(401, QStringLiteral("bad key")));
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(QStringLiteral("Failed · HTTP 401")));
    EXPECT_EQ(supabase.lastRequest().path, QByteArray("/rest/v1/shares_v2"));

    // Only the status counts: a reply whose body never comes still gives the verdict.
    p.timeout = std::chrono::milliseconds(1500);
    supabase.route("GET", QStringLiteral("/rest/v1/*"), [](const test::PeerRequest &) {
        PeerReply reply;
        // Announces 100000 bytes and delivers a single one, so a probe that waited for the whole
        // body would run into its time-out.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[";
        return reply;
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(p.run(), ShareBackendVerdict::ok(ShareBackendProbe::kSupabaseOK));
    // The limit lies below the 1500 ms time-out, so the success must have come from the status
    // line and not from waiting out the clock.
    EXPECT_LT(clock.elapsed(), 1400);
}

TEST(ShareBackendProbe, TheKeyGoesToNoOtherOriginAndNeverInTheClear)
{
    Probe p;
    p.mode("customSupabase");
    p.saveSecret(account::keychainAccount::kCustomSupabaseAnonKey, QStringLiteral("anon-2"));

    // A redirect to another port is not followed: that peer sees nothing.
    test::HostedAPIPeer supabase;
    // A second peer on its own port counts as another origin even though it runs on the same
    // machine.
    test::HostedAPIPeer elsewhere;
    supabase.route("GET", QStringLiteral("/rest/v1/*"),
        PeerReply::empty(302).withHeader(
            "Location", elsewhere.url(QStringLiteral("/rest/v1/kova_exports")).toString().toUtf8()));
    p.set(keys::kCustomSupabaseURL, supabase.baseURL().toString());
    const ShareBackendVerdict redirected = p.run();
    // The exact sentence is left open; what matters is that an unfollowed redirect is an error and
    // not a success.
    EXPECT_TRUE(redirected.isError);
    EXPECT_TRUE(redirected.message.startsWith(QStringLiteral("Failed · "))) << redirected.message.toStdString();
    EXPECT_EQ(supabase.requestCount(), 1);
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // http to a host that is not this machine: nothing is sent.
    p.set(keys::kCustomSupabaseURL, QStringLiteral("http://share.ombrix.invalid"));
    // The host name uses a reserved ending that does not resolve. Getting the https sentence
    // instead of a lookup error shows that the address is refused before any connection is tried.
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(failed(QStringLiteral("The share backend URL must use https."))));

    // The same for the bring-your-own backend's token.
    p.mode("byoHTTP");
    p.saveSecret(account::keychainAccount::kBYOBackendBearerToken, QStringLiteral("token-2"));
    p.set(keys::kBYOBackendURL, QStringLiteral("http://byo.ombrix.invalid"));
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(failed(QStringLiteral("The share backend URL must use https."))));
    // Looks through the log of all runs in this test, the redirect and both refusals, for either
    // secret.
    for (const QString &line : p.log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("anon-2")) || line.contains(QStringLiteral("token-2")))
            << line.toStdString();
    }
}

TEST(ShareBackendProbe, OwnBackendNeedsHealthUploadsAndSharesAndReportsItsLimit)
{
    const QJsonObject both { { QStringLiteral("uploads"), true }, { QStringLiteral("shares"), true } };
    // Works on a copy, so the shared object stays without a limit for the rows that need it that
    // way.
    const auto withLimit = [&both](qint64 bytes) {
        QJsonObject c = both;
        c.insert(QStringLiteral("max_upload_bytes"), bytes);
        return c;
    };
    // Megabytes are counted in units of 1048576 bytes: 52428800 divided by that is exactly 50. A
    // limit of 500000 is less than half a unit and reads as 0 MB, yet it is still mentioned,
    // unlike a limit that is absent. In the "down" row the capabilities are complete, so the
    // failure comes from the health reply, whose status and body both appear in the verdict.
    const struct {
        const char *name;
        PeerReply health;
        QJsonObject capabilities;
        ShareBackendVerdict verdict;
    } cases[] = {
        { "no limit", PeerReply::empty(200), both, ShareBackendVerdict::ok(ShareBackendProbe::kBYOOK) },
        { "50 MB", PeerReply::empty(200), withLimit(52428800),
            ShareBackendVerdict::ok(QStringLiteral("OK · BYO backend reachable · 50 MB max.")) },
        { "under a megabyte", PeerReply::empty(200), withLimit(500000),
            ShareBackendVerdict::ok(QStringLiteral("OK · BYO backend reachable · 0 MB max.")) },
        { "uploads without shares", PeerReply::empty(200), { { QStringLiteral("uploads"), true } },
            ShareBackendVerdict::failed(ShareBackendProbe::kBYONoCapabilities) },
        { "down", PeerReply::text(503, "down"), both,
            ShareBackendVerdict::failed(QStringLiteral("Failed · status 503: down")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        test::HostedAPIPeer byo;
        byo.route("GET", QStringLiteral("/health"), c.health);
        byo.route("GET", QStringLiteral("/capabilities"), PeerReply::json(200, c.capabilities));
        p.mode("byoHTTP");
        // Both trailing slashes have to go, since the first request is expected at exactly
        // "/health".
        p.set(keys::kBYOBackendURL, byo.baseURL().toString() + QStringLiteral("//"));
        p.saveSecret(account::keychainAccount::kBYOBackendBearerToken, QStringLiteral("tok"));
        EXPECT_EQ(p.run(), c.verdict);
        // Fatal, because the next lines take the first element of the list.
        ASSERT_GE(byo.requestCount(), 1);
        EXPECT_EQ(byo.requests().first().path, QByteArray("/health"));
        // Unlike the hosted check, the health request of an own backend already carries the saved
        // token.
        EXPECT_EQ(byo.requests().first().bearer(), QByteArray("tok"));
    }

    Probe p;
    p.mode("byoHTTP");
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(ShareBackendProbe::kBYOMissing));
    // Nothing is left once the slashes are removed, so this counts as a missing address. The
    // unparseable one after it is different: it gives the general sentence about sharing not being
    // configured.
    p.set(keys::kBYOBackendURL, QStringLiteral("//"));
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(ShareBackendProbe::kBYOMissing));
    p.set(keys::kBYOBackendURL, QStringLiteral("http://exa mple"));
    EXPECT_EQ(p.run(),
        ShareBackendVerdict::failed(
            failed(QStringLiteral("Sharing is not configured. Add backend URL, access key, and bucket in Settings."))));

    // A peer that never answers ends with the time-out's sentence.
    test::SilentServer silent;
    // If the server were not listening, the connection could be refused at once and the run would
    // end with another error than the time-out.
    ASSERT_TRUE(silent.isListening());
    // Short, because this case has to wait for the full time.
    p.timeout = std::chrono::milliseconds(300);
    p.set(keys::kBYOBackendURL, QStringLiteral("http://127.0.0.1:%1").arg(silent.port()));
    EXPECT_EQ(p.run(), ShareBackendVerdict::failed(failed(QStringLiteral("The request timed out."))));
}
