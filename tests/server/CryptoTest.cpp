/*
 * Checks the service's cryptographic helpers: random tokens and their decoding, digests, sealing
 * and signing with a secret key, and password hashing. Digests are compared with published
 * vectors; the random operations are checked by round trips and by showing that two results
 * differ. Input that is wrong or damaged must be turned down through a false or empty result,
 * except a key of the wrong length, which throws.
 */
#include "server/crypto/Crypto.h"
#include "server/crypto/PasswordHasher.h"
#include "server/crypto/SecretKey.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace ombrix::server::crypto;

TEST(ServerCrypto, TokensAreUrlSafeAndDistinct)
{
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString token = randomToken(32);
        // Each character carries 6 bits, so 32 bytes need 256 / 6, rounded up to 43.
        EXPECT_EQ(token.size(), 43); // 256 bits, no padding
        EXPECT_TRUE(alphabet.match(token).hasMatch()) << token.toStdString();
        seen.insert(token);
    }
    // A set drops duplicates, so a repeated token would leave fewer than 64.
    EXPECT_EQ(seen.size(), 64);
    bool ok = false;
    EXPECT_EQ(fromBase64Url(randomToken(16), &ok).size(), 16);
    EXPECT_TRUE(ok);
    // ok is still true from the call before, so this also shows that a failure resets it.
    fromBase64Url(QStringLiteral("not base64!"), &ok);
    EXPECT_FALSE(ok);
}

TEST(ServerCrypto, DigestsMatchTheirStandardVectors)
{
    EXPECT_EQ(sha256Hex(QByteArrayLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // RFC 4231, test case 2.
    EXPECT_EQ(hmacSha256(QByteArrayLiteral("Jefe"), QByteArrayLiteral("what do ya want for nothing?")).toHex(),
        QByteArrayLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_TRUE(constantTimeEquals(QByteArrayLiteral("same"), QByteArrayLiteral("same")));
    EXPECT_FALSE(constantTimeEquals(QByteArrayLiteral("same"), QByteArrayLiteral("sam")));
    EXPECT_FALSE(constantTimeEquals(QByteArrayLiteral("same"), QByteArrayLiteral("Same")));
    // Inputs of different length, even an empty one, are simply unequal.
    EXPECT_FALSE(constantTimeEquals(QByteArray(), QByteArrayLiteral("x")));
}

TEST(ServerCrypto, SealedTextOpensOnlyWithItsKeyContextAndKeyContext)
{
    const SecretKey key = SecretKey::generate();
    const QByteArray sealed = key.seal(QByteArrayLiteral("child session"), "row-1", "parent token");
    EXPECT_EQ(key.open(sealed, "row-1", "parent token"), QByteArrayLiteral("child session"));
    // From here on one thing at a time is wrong: the context, the key context, the key, one bit of
    // the last byte, then the length.
    EXPECT_EQ(key.open(sealed, "row-2", "parent token"), std::nullopt);
    EXPECT_EQ(key.open(sealed, "row-1", "other token"), std::nullopt);
    EXPECT_EQ(SecretKey::generate().open(sealed, "row-1", "parent token"), std::nullopt);
    QByteArray tampered = sealed;
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 1);
    EXPECT_EQ(key.open(tampered, "row-1", "parent token"), std::nullopt);
    EXPECT_EQ(key.open(sealed.left(10), "row-1", "parent token"), std::nullopt);
    // A fresh nonce each time.
    EXPECT_NE(key.seal("x", "c"), key.seal("x", "c"));

    EXPECT_TRUE(key.verify("targets", "path", key.sign("targets", "path")));
    // The first argument is part of what is signed, so a signature for one purpose is useless for
    // another.
    EXPECT_FALSE(key.verify("invitations", "path", key.sign("targets", "path")));
    // One byte short of the 32 a key has.
    EXPECT_THROW(SecretKey::fromBytes(QByteArray(31, 'x')), std::runtime_error);
}

TEST(ServerCrypto, PasswordHashesVerifyAndKnowTheirCost)
{
    // The minimal cost keeps the test quick.
    const PasswordHasher hasher(PasswordCost::minimal());
    const QString hash = hasher.hash(QStringLiteral("correct horse ✓"));
    EXPECT_TRUE(hash.startsWith(QLatin1String("$argon2id$")));
    EXPECT_TRUE(hasher.verify(hash, QStringLiteral("correct horse ✓")));
    EXPECT_FALSE(hasher.verify(hash, QStringLiteral("correct horse")));
    // Text that is no hash gives false and does not throw.
    EXPECT_FALSE(hasher.verify(QStringLiteral("not a hash"), QStringLiteral("x")));
    EXPECT_FALSE(hasher.verify(QString(), QString()));
    EXPECT_NE(hasher.hash(QStringLiteral("same")), hasher.hash(QStringLiteral("same"))); // salted
    EXPECT_FALSE(hasher.needsRehash(hash));
    // The cost is read from the hash itself, so a hasher set to another cost asks for a new hash.
    EXPECT_TRUE(PasswordHasher(PasswordCost { 2, size_t(16) * 1024 * 1024 }).needsRehash(hash));
}
