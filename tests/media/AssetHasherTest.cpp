/*
 * Checks SHA-256 digests of files, byte arrays and data fed in pieces against fixed hex values and
 * against Qt's own hash. The file tests write small, empty and multi-megabyte inputs into a
 * temporary folder, then compare the blocking, asynchronous and many-file calls. Failures are
 * expected as MediaError, which also has to pass through waitFor. The last test reuses a single
 * digest object for all its cases, so it depends on a result putting that object back to its
 * starting state.
 */
#include "media/AssetHasher.h"
#include "foundation/Async.h"
#include "media/MediaError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace ombrix;
using namespace ombrix::media;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Three MiB and five bytes: the last chunk is short.
QByteArray pattern()
{
    // The bytes start uninitialized and the loop fills them all. The pattern is 3, 10, 17 and so
    // on, repeating after 251 bytes; as 251 is no divisor of a power of two, chunks of such a size
    // differ, and a swapped or repeated chunk would change the digest.
    QByteArray bytes(3 * 1048576 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 3) % 251);
    return bytes;
}

} // namespace

TEST(AssetHasher, DigestsMatchKnownValues)
{
    QTemporaryDir dir;
    EXPECT_EQ(AssetHasher::sha256Hex(writeFile(dir, QStringLiteral("abc"), "abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // An empty file is valid input and gives the digest of no bytes, not an error.
    EXPECT_EQ(AssetHasher::sha256Hex(writeFile(dir, QStringLiteral("empty"), {})),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QString big = writeFile(dir, QStringLiteral("big.bin"), pattern());
    EXPECT_EQ(AssetHasher::sha256Hex(big),
        QStringLiteral("3e15fcba816eb2091bac2e2bd8a58ff56345daa9d4c8112777c9fbfae3257799"));
    EXPECT_EQ(ombrix::waitFor(AssetHasher::sha256HexAsync(big)),
        QStringLiteral("3e15fcba816eb2091bac2e2bd8a58ff56345daa9d4c8112777c9fbfae3257799"));
    // The leading zero byte must stay as "00", and the letters are lower case.
    EXPECT_EQ(AssetHasher::hexString(QByteArray::fromHex("00ff10")), QStringLiteral("00ff10"));
}

TEST(AssetHasher, HashesManyFilesAndFailsOnTheFirstMissingOne)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, QStringLiteral("a"), "abc");
    const QString b = writeFile(dir, QStringLiteral("b"), {});
    // The map is keyed by the paths exactly as they were passed in.
    const QHash<QString, QString> map = ombrix::waitFor(AssetHasher::hashes({ a, b }));
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(a), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(map.value(b), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    const QString missing = dir.filePath(QStringLiteral("missing"));
    // One missing file fails the whole batch, even though the first could be hashed; no partial
    // map is returned.
    EXPECT_THROW(ombrix::waitFor(AssetHasher::hashes({ a, missing })), MediaError);
    EXPECT_THROW(ombrix::waitFor(AssetHasher::sha256HexAsync(missing)), MediaError);
}

TEST(AssetHasher, DigestsFedInPiecesMatchTheWholeAndStartAgainAfterEachResult)
{
    const QByteArray bytes = pattern();
    const QByteArray whole = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // Splits at block boundaries, inside blocks, and with empty pieces between.
    const struct {
        const char *name;
        // Offsets from the start, in rising order, not lengths. Cuts at 63, 65 and 1048577 give
        // pieces of 63, 2, 1048512 and 2097156 bytes; a repeated offset gives an empty piece.
        std::vector<qsizetype> cuts;
    } cases[] = {
        { "whole", {} },
        { "one byte first", { 1 } },
        { "at a block", { 64, 128 } },
        { "inside blocks", { 63, 65, 1048577 } },
        { "empty pieces", { 0, 0, 100, 100, 3 * 1048576 } },
    };
    // Shared by all cases on purpose: if result() did not reset it, the second case would already
    // fail.
    AssetHasher::Sha256 hash;
    for (const auto &c : cases) {
        qsizetype from = 0;
        for (const qsizetype cut : c.cuts) {
            hash.addData(QByteArrayView(bytes.constData() + from, cut - from));
            from = cut;
        }
        // The rest after the last cut; with no cuts this is the whole input.
        hash.addData(QByteArrayView(bytes.constData() + from, bytes.size() - from));
        EXPECT_EQ(hash.result(), whole) << c.name;
    }
    // After a result the digest is of nothing again.
    EXPECT_EQ(AssetHasher::hexString(hash.result()),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(AssetHasher::sha256HexOfBytes("abc"),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
