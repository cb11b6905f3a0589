// The parts of the X authorisation that need no network: the flow carried sealed in
// its state, the PKCE challenge, the authorisation page and the tokens as kept.
#include "server/x/XAuthorisation.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ombrix::server;
using namespace ombrix::server::x;

namespace {

// Checks the sign-in helpers for X as plain functions, with fixed keys and times passed in and no
// server. A flow is started, sealed into the state text and opened again; a token reply is parsed,
// sealed for one user and opened again. In both round trips a wrong key or altered context must
// give nullopt rather than an exception. The key helper repeats one character over the full key
// size, so 'a' and 'b' stand for two different keys.
crypto::SecretKey key(char fill)
{
    return crypto::SecretKey::fromBytes(QByteArray(crypto::SecretKey::kSize, fill));
}

} // namespace

TEST(XAuthorisation, AStateOpensOnlyUnderItsKeyAndUnchanged)
{
    const PendingFlow flow = startFlow(QStringLiteral("user-1"), 1000);
    // The start time is in milliseconds and the lifetime in seconds, hence the factor.
    EXPECT_EQ(flow.expiresAtMs, 1000 + kFlowLifetimeSeconds * 1000);
    // 43 characters is what 32 bytes give in unpadded base64url, and the shortest verifier PKCE
    // permits.
    EXPECT_EQ(flow.codeVerifier.size(), 43);
    const QString state = sealState(key('a'), flow);
    EXPECT_EQ(openState(key('a'), state), flow);
    // Two flows of one user have different states and verifiers.
    const PendingFlow again = startFlow(QStringLiteral("user-1"), 1000);
    EXPECT_NE(again.codeVerifier, flow.codeVerifier);
    EXPECT_NE(sealState(key('a'), again), state);

    QString changed = state;
    // The replacement depends on what is there, so the text surely changes: an 'x' becomes 'y',
    // and anything else becomes 'x'.
    changed[10] = changed[10] == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
    // One character altered, one missing, nothing at all, characters outside the encoding, and a
    // valid state written twice.
    const QString refused[]
        = { changed, state.left(state.size() - 1), QString(), QStringLiteral("not a state!"), state + state };
    for (const QString &tried : refused)
        EXPECT_EQ(openState(key('a'), tried), std::nullopt) << tried.toStdString();
    EXPECT_EQ(openState(key('b'), state), std::nullopt);
}

TEST(XAuthorisation, TheChallengeAndThePageFollowTheCodeGrantWithPkce)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

    // The base address already has a query, which must survive with the new parameters added to
    // it. The space in the client id shows that values are encoded.
    const QUrl page(authorisationPage(QStringLiteral("https://x.example/i/oauth2/authorize?lang=en"),
        QStringLiteral("client 1"), QStringLiteral("https://service.example/oauth/twitter/callback"),
        QStringLiteral("st-1"), QStringLiteral("ch-1")));
    EXPECT_EQ(page.host(), QStringLiteral("x.example"));
    const QUrlQuery query(page);
    const std::pair<const char *, const char *> expected[] = { { "lang", "en" }, { "response_type", "code" },
        { "client_id", "client 1" }, { "redirect_uri", "https://service.example/oauth/twitter/callback" },
        { "scope", kScopes }, { "state", "st-1" }, { "code_challenge", "ch-1" }, { "code_challenge_method", "S256" } };
    // Values are compared after percent-decoding, so the test does not depend on how each one was
    // escaped.
    for (const auto &[name, value] : expected)
        EXPECT_EQ(query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded), QLatin1String(value)) << name;
    // A raw "&" or "=" would split the field and a raw "+" would be read as a space, so all three
    // are escaped. The space itself becomes %20, not "+".
    EXPECT_EQ(formBody({ { QStringLiteral("a b"), QStringLiteral("c&d=e+") } }), QByteArray("a%20b=c%26d%3De%2B"));
}

TEST(XAuthorisation, TokensAreReadFromRepliesAndKeptSealedForTheirUser)
{
    const std::optional<XTokens> first = tokensOfReply(
        R"({"token_type":"bearer","access_token":"at-1","refresh_token":"rt-1","expires_in":7200,"scope":"tweet.read users.read"})",
        5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->accessToken, QStringLiteral("at-1"));
    EXPECT_EQ(first->refreshToken, QStringLiteral("rt-1"));
    // 5000 ms plus 7200 s gives 7,205,000 ms.
    EXPECT_EQ(first->expiresAtMs, 5000 + 7200 * 1000);
    EXPECT_EQ(first->scopes, (QStringList { QStringLiteral("tweet.read"), QStringLiteral("users.read") }));
    // A renewal that sends no new refresh token or scope keeps the earlier ones.
    const std::optional<XTokens> renewed = tokensOfReply(R"({"access_token":"at-2"})", 9000, first);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->refreshToken, QStringLiteral("rt-1"));
    EXPECT_EQ(renewed->scopes, first->scopes);
    // The lifetime is not inherited: without expires_in the expiry is unknown, rather than the
    // 7,205,000 of the earlier tokens.
    EXPECT_EQ(renewed->expiresAtMs, std::nullopt);
    // An empty body, JSON that is no object, an empty access token and an error reply all count as
    // no tokens.
    for (const char *refused : { "", "[]", "{\"access_token\":\"\"}", "{\"error\":\"invalid_grant\"}" })
        EXPECT_EQ(tokensOfReply(refused, 0), std::nullopt) << refused;

    // The user id is bound into the sealed text, so opening needs both the same key and the same
    // user.
    const QString sealed = sealTokens(key('a'), QStringLiteral("user-1"), *first);
    EXPECT_FALSE(sealed.contains(QStringLiteral("at-1")));
    EXPECT_FALSE(sealed.contains(QStringLiteral("rt-1")));
    EXPECT_EQ(openTokens(key('a'), QStringLiteral("user-1"), sealed), first);
    // Moved to another user's row, or under another key, they open nowhere.
    EXPECT_EQ(openTokens(key('a'), QStringLiteral("user-2"), sealed), std::nullopt);
    EXPECT_EQ(openTokens(key('b'), QStringLiteral("user-1"), sealed), std::nullopt);
}
