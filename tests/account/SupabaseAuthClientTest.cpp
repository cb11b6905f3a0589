/*
 * Checks the sign-in client against a local auth peer, from the requests it sends to the values
 * and errors it gives back. One test follows a session through sign-in, user lookup, refresh and
 * sign-out, passing on the tokens each reply returned, and then compares the recorded requests.
 * The others replace a single reply, or the base address, to see how failures are classified and
 * worded. An auth error carries its kind, status and detail, while a broken connection arrives as
 * a transport error.
 */
#include "account/SupabaseAuthClient.h"
#include "api/TransportError.h"
#include "AuthPeer.h"
#include "foundation/Async.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using test::AuthPeer;
using test::PeerReply;

namespace {

// The peer and network manager are shared by each client made from one fixture, so the requests of
// several clients end up in the same record.
struct Fixture {
    AuthPeer peer;
    QNetworkAccessManager network;
    // The default suffix gives the base a trailing slash, so the tests that use this helper also
    // exercise how base and path are joined. Without a redirect, none is configured.
    SupabaseAuthClient client(std::optional<QString> redirect = std::nullopt, QString suffix = QStringLiteral("/"))
    {
        return SupabaseAuthClient({ peer.baseURL() + suffix, peer.anonKey(), std::move(redirect) }, &network);
    }
};

// Runs the task to its end and hands back the auth error it threw, so that a test can look at its
// kind and message. Other exception types are not caught here and go on to the caller.
template <typename T> SupabaseAuthError authFailure(QCoro::Task<T> task)
{
    try {
        ombrix::waitFor(std::move(task));
    } catch (const SupabaseAuthError &error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail with an auth error";
    // Reached only when the call succeeded. The failure is already recorded; this value just lets
    // the caller continue.
    return SupabaseAuthError::invalidResponse();
}

} // namespace

TEST(SupabaseAuthClient, BuildsEachRequestOnTheBaseWithItsHeaders)
{
    Fixture f;
    f.peer.addUser(QStringLiteral("ada@example.com"), QStringLiteral("secret1"));
    const SupabaseAuthClient client = f.client();

    const SupabaseAuthSession session
        = ombrix::waitFor(client.signIn(QStringLiteral("ada@example.com"), QStringLiteral("secret1")));
    ombrix::waitFor(client.user(session.accessToken));
    const SupabaseAuthSession renewed = ombrix::waitFor(client.refresh(session.refreshToken));
    // Uses the renewed access token, so the comparison below can tell that the token given by the
    // caller is the one sent.
    ombrix::waitFor(client.signOut(renewed.accessToken));

    const auto requests = f.peer.http().requests();
    // Asserted because the loop below indexes four entries.
    ASSERT_EQ(requests.size(), 4);
    // An empty bearer means that no user token is expected, as for the two token requests. The
    // json flag says whether the request must declare a JSON body.
    struct Expected {
        QByteArray method, path, query, bearer;
        bool json;
    };
    const QList<Expected> expected {
        { "POST", "/auth/v1/token", "grant_type=password", {}, true },
        { "GET", "/auth/v1/user", {}, session.accessToken.toUtf8(), false },
        { "POST", "/auth/v1/token", "grant_type=refresh_token", {}, true },
        { "POST", "/auth/v1/logout", {}, renewed.accessToken.toUtf8(), false },
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].path, expected[i].path); // one "/" after a base given with a trailing one
        EXPECT_EQ(requests[i].query, expected[i].query);
        // Tells a request without any query apart from one whose query is merely empty.
        EXPECT_EQ(requests[i].hasQuery, !expected[i].query.isEmpty());
        EXPECT_EQ(requests[i].header("apikey"), "anon-key");
        EXPECT_EQ(requests[i].bearer(), expected[i].bearer); // never the anonymous key
        // Compares two booleans, so it also fails when a request that should have no JSON body
        // declares one.
        EXPECT_EQ(requests[i].header("Content-Type") == "application/json", expected[i].json);
    }
    EXPECT_EQ(requests[0].jsonObject(),
        (QJsonObject { { QStringLiteral("email"), QStringLiteral("ada@example.com") },
            { QStringLiteral("password"), QStringLiteral("secret1") } }));
    EXPECT_EQ(requests[2].jsonObject(), (QJsonObject { { QStringLiteral("refresh_token"), session.refreshToken } }));
    EXPECT_TRUE(requests[3].body.isEmpty());
}

// An absent redirect and an empty one differ: the first sends no query at all, the second sends
// "redirect_to=" with nothing after it. A real address is percent-encoded in full, so its own
// "?a=1" becomes "%3Fa%3D1" and can't be taken for part of the request's query.
TEST(SupabaseAuthClient, SignUpSendsTheRedirectOnlyWhenConfigured)
{
    struct Case {
        std::optional<QString> redirect;
        QByteArray query;
        bool hasQuery;
    };
    const QList<Case> cases {
        { std::nullopt, {}, false },
        { QString(), "redirect_to=", true },
        { QStringLiteral("https://ombrix.invalid/ok?a=1"), "redirect_to=https%3A%2F%2Fombrix.invalid%2Fok%3Fa%3D1",
            true },
    };
    int n = 0;
    for (const Case &c : cases) {
        Fixture f;
        // The counter is raised before use, so the addresses are new1, new2 and new3.
        ombrix::waitFor(
            f.client(c.redirect).signUp(QStringLiteral("new%1@example.com").arg(++n), QStringLiteral("secret1")));
        const auto sent = f.peer.http().lastRequest();
        EXPECT_EQ(sent.path, "/auth/v1/signup");
        EXPECT_EQ(sent.query, c.query);
        EXPECT_EQ(sent.hasQuery, c.hasQuery);
    }
}

// Plain http is refused for a remote host but accepted for localhost, and ftp is refused even for
// a loopback address. The public check and the calls must agree, so each unusable base is tried on
// both.
TEST(SupabaseAuthClient, UnusableBaseURLsFailEveryCallBeforeSending)
{
    for (const QString &base : { QStringLiteral("not a url"), QStringLiteral("http://auth.example.com"),
             QStringLiteral("ftp://127.0.0.1"), QString() }) {
        SCOPED_TRACE(base.toStdString());
        AuthPeer peer;
        QNetworkAccessManager network;
        const SupabaseAuthClient client({ base, QStringLiteral("anon-key"), std::nullopt }, &network);
        EXPECT_FALSE(SupabaseAuthClient::isUsableBaseURL(base));
        // Each call is run to its end while the list is built, so all five operations are shown to
        // make the check, not just sign-in.
        const QList<SupabaseAuthError> failures {
            authFailure(client.signIn(QStringLiteral("a@b.c"), QStringLiteral("secret1"))),
            authFailure(client.signUp(QStringLiteral("a@b.c"), QStringLiteral("secret1"))),
            authFailure(client.refresh(QStringLiteral("r"))),
            authFailure(client.signOut(QStringLiteral("t"))),
            authFailure(client.user(QStringLiteral("t"))),
        };
        for (const SupabaseAuthError &error : failures) {
            EXPECT_EQ(error.kind(), SupabaseAuthError::Kind::InvalidURL);
            EXPECT_EQ(error.userMessage(), QStringLiteral("Invalid auth configuration."));
        }
    }
    EXPECT_TRUE(SupabaseAuthClient::isUsableBaseURL(QStringLiteral("https://auth.example.com/")));
    EXPECT_TRUE(SupabaseAuthClient::isUsableBaseURL(QStringLiteral("http://localhost:54321")));
}

// The text is taken from error_description, then msg, then error, skipping members that aren't
// strings; if none fits, the whole body is used. For a body that isn't valid UTF-8 the text is
// empty.
TEST(SupabaseAuthClient, FailingRepliesAreWordedFromTheirBody)
{
    const QString verify = QStringLiteral(
        "Verify your email to continue. Check your inbox and spam folder for the confirmation link, then sign in.");
    // The message is the text as received, and the description is what the user sees. They differ
    // where the backend's name is replaced by "auth service", in any letter case, and where an
    // unconfirmed address turns the whole sentence, status included, into the verification hint.
    // That match ignores case and treats underscores like spaces.
    struct Case {
        const char *name;
        PeerReply reply;
        QString message;
        QString description;
    };
    const auto object = [](QJsonObject o) { return PeerReply::json(400, o); };
    const QList<Case> cases {
        { "error_description first",
            object(
                { { "error", "invalid_grant" }, { "error_description", "Invalid login credentials" }, { "msg", "m" } }),
            QStringLiteral("Invalid login credentials"),
            QStringLiteral("Sign-in failed (400): Invalid login credentials") },
        { "msg before error", object({ { "error", "e" }, { "msg", "Too many requests" } }),
            QStringLiteral("Too many requests"), QStringLiteral("Sign-in failed (400): Too many requests") },
        { "a non-string is passed over", object({ { "error_description", 5 }, { "error", "bad" } }),
            QStringLiteral("bad"), QStringLiteral("Sign-in failed (400): bad") },
        { "no member: the body", object({ { "code", 1 } }), QStringLiteral("{\"code\":1}"),
            QStringLiteral("Sign-in failed (400): {\"code\":1}") },
        { "plain text", PeerReply::text(400, "Bad gateway at the edge"), QStringLiteral("Bad gateway at the edge"),
            QStringLiteral("Sign-in failed (400): Bad gateway at the edge") },
        { "empty body", PeerReply::empty(400), QString(), QStringLiteral("Sign-in failed (400): ") },
        { "not UTF-8", PeerReply::text(400, QByteArray("\xff\xfe oops", 7)), QString(),
            QStringLiteral("Sign-in failed (400): ") },
        { "the backend's name", object({ { "msg", "SUPABASE is down; supabase says no" } }),
            QStringLiteral("SUPABASE is down; supabase says no"),
            QStringLiteral("Sign-in failed (400): auth service is down; auth service says no") },
        { "unconfirmed, underscores", object({ { "error", "Email_Not_Confirmed" } }),
            QStringLiteral("Email_Not_Confirmed"), verify },
        { "unconfirmed, words", object({ { "msg", "The EMAIL NOT CONFIRMED yet" } }),
            QStringLiteral("The EMAIL NOT CONFIRMED yet"), verify },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Takes the place of the peer's own token reply, so the credentials used below don't
        // matter.
        f.peer.http().route("POST", QStringLiteral("/auth/v1/token"), c.reply);
        const SupabaseAuthError error
            = authFailure(f.client().signIn(QStringLiteral("a@b.c"), QStringLiteral("secret1")));
        EXPECT_EQ(error.kind(), SupabaseAuthError::Kind::Http);
        EXPECT_EQ(error.status(), 400);
        // The detail keeps the original wording, even where the user's sentence replaces it.
        EXPECT_EQ(error.detail(), c.message);
        EXPECT_EQ(error.userMessage(), c.description);
    }
}

// Sign-up has two good outcomes, held in one variant: a session or just a user. Decoding is strict
// about required keys and lenient about unknown ones.
TEST(SupabaseAuthClient, DecodesSessionsUsersAndSignUpOutcomesStrictly)
{
    Fixture f;
    // A sign-up signed in at once gives the session; one waiting for its confirmation the user.
    const auto immediate
        = ombrix::waitFor(f.client().signUp(QStringLiteral("now@example.com"), QStringLiteral("secret1")));
    // Asserted, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<SupabaseAuthSession>(immediate));
    EXPECT_EQ(std::get<SupabaseAuthSession>(immediate).user.email, QStringLiteral("now@example.com"));
    f.peer.setSignUpNeedsConfirmation(true);
    const auto pending
        = ombrix::waitFor(f.client().signUp(QStringLiteral("later@example.com"), QStringLiteral("secret1")));
    ASSERT_TRUE(std::holds_alternative<SupabaseAuthUser>(pending));
    EXPECT_EQ(std::get<SupabaseAuthUser>(pending).email, QStringLiteral("later@example.com"));
    EXPECT_EQ(std::get<SupabaseAuthUser>(pending).emailConfirmedAt, std::nullopt);

    // Neither a session nor a user: the user attempt's error.
    f.peer.http().route(
        "POST", QStringLiteral("/auth/v1/signup"), PeerReply::json(200, QJsonObject { { "ok", true } }));
    // The reply has status 200 but fits neither shape, so the failure is one of decoding and not
    // of HTTP.
    const SupabaseAuthError neither
        = authFailure(f.client().signUp(QStringLiteral("x@example.com"), QStringLiteral("secret1")));
    EXPECT_EQ(neither.kind(), SupabaseAuthError::Kind::Decoding);
    EXPECT_TRUE(neither.userMessage().startsWith(QStringLiteral("Could not decode response: ")));

    // A session needs every key.
    QJsonObject session = f.peer.issueSession(QStringLiteral("now@example.com"));
    for (const char *key : { "refresh_token", "access_token", "expires_in", "token_type", "user" }) {
        SCOPED_TRACE(key);
        // Starts from the complete session each time, so exactly one key is missing per round and
        // each is shown to be required by itself.
        QJsonObject missing = session;
        missing.remove(QLatin1String(key));
        f.peer.http().route("POST", QStringLiteral("/auth/v1/token"), PeerReply::json(200, missing));
        EXPECT_EQ(authFailure(f.client().signIn(QStringLiteral("now@example.com"), QStringLiteral("secret1"))).kind(),
            SupabaseAuthError::Kind::Decoding);
    }

    // Unknown keys are ignored; absent optionals are left out when written.
    const SupabaseAuthUser user = json::decode<SupabaseAuthUser>(
        QJsonObject { { "id", "u1" }, { "email", "a@b.c" }, { "role", "authenticated" } });
    // The three optional fields stay empty, and "role" has left no trace in the value.
    EXPECT_EQ(user, (SupabaseAuthUser { QStringLiteral("u1"), QStringLiteral("a@b.c"), {}, {}, {} }));
    // Writing the user back gives only the two known keys: no nulls for the empty fields, and no
    // "role".
    EXPECT_EQ(user.toJson(), (QJsonObject { { "id", "u1" }, { "email", "a@b.c" } }));
}

// The peer drops the connection without an answer. There is no status or body to word, so the
// caller gets the transport error type itself, not one wrapped in an auth error.
TEST(SupabaseAuthClient, TransportFailuresComeBackUnchanged)
{
    Fixture f;
    f.peer.http().route("POST", QStringLiteral("/auth/v1/token"), PeerReply::dropped());
    EXPECT_THROW(ombrix::waitFor(f.client().refresh(QStringLiteral("r"))), api::TransportError);
}
