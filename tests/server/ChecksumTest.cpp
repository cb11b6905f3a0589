// The checksum of stored files: the processor's widest vector code gives the same
// digest as the plain code, whatever the lengths and however the bytes are fed, and
// reading the bytes back from a file gives the digest of feeding them.
#include "server/storage/Checksum.h"

#include <gtest/gtest.h>

// A second, plain build of the hash (no vector code), compiled into this test only.
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_SCALAR
#include <xxhash.h>

#include <QTemporaryFile>

#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::test {
namespace {

std::vector<char> bytesOf(std::size_t size)
{
    std::vector<char> bytes(size);
    std::uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string plainDigest(const char *data, std::size_t size)
{
    const XXH128_hash_t hash = XXH3_128bits(data, size);
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
        static_cast<unsigned long long>(hash.low64));
    return std::string("xxh3-128:") + digits;
}

// Lengths about the hash's own steps (16, 128 and 240 bytes for short inputs; stripes of
// 64 bytes, blocks of 1024, and its 256-byte buffer for long ones), fed in pieces that
// straddle them.
TEST(Checksum, GivesThePlainCodesDigestForAwkwardLengthsAndPieces)
{
    const std::vector<std::size_t> lengths = { 0, 1, 15, 16, 17, 128, 129, 239, 240, 241, 255, 256, 257, 1023, 1024,
        1025, 4095, 65537, (std::size_t(6) << 20) + 3 };
    const std::vector<std::size_t> pieces = { 1, 7, 63, 64, 65, 255, 256, 257, 1000, 4099, std::size_t(1) << 20 };
    const std::vector<char> all = bytesOf(lengths.back());
    for (const std::size_t length : lengths) {
        const std::string expected = plainDigest(all.data(), length);
        server::storage::Checksum whole;
        whole.update(all.data(), length);
        EXPECT_EQ(whole.text(), expected) << length << " bytes at once";
        for (const std::size_t piece : pieces) {
            if (piece >= length)
                continue;
            server::storage::Checksum fed;
            for (std::size_t at = 0; at < length; at += piece)
                fed.update(all.data() + at, std::min(piece, length - at));
            EXPECT_EQ(fed.text(), expected) << length << " bytes in pieces of " << piece;
            EXPECT_EQ(fed.size(), length);
        }
    }
}

// A file's bytes read back (mapped where written, or copied out from its start) give the
// digest of feeding them, from offsets off the page and across windows.
TEST(Checksum, OfAFilesBytesIsTheDigestOfFeedingThem)
{
    const std::vector<char> all = bytesOf((std::size_t(9) << 20) + 4097);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.write(all.data(), static_cast<qint64>(all.size())), static_cast<qint64>(all.size()));
    ASSERT_TRUE(file.flush());
    const int fd = static_cast<int>(file.handle());

    server::storage::Checksum copied;
    ASSERT_TRUE(server::storage::Checksum::ofFile(fd, all.size(), copied));
    EXPECT_EQ(copied.text(), plainDigest(all.data(), all.size()));

    const std::size_t splits[] = { 1, 4095, 4097, (std::size_t(8) << 20) + 5 };
    for (const std::size_t split : splits) {
        server::storage::Checksum mapped;
        ASSERT_TRUE(server::storage::Checksum::ofWrittenRange(fd, 0, split, mapped));
        ASSERT_TRUE(server::storage::Checksum::ofWrittenRange(fd, split, all.size() - split, mapped));
        EXPECT_EQ(mapped.text(), plainDigest(all.data(), all.size())) << "split at " << split;
    }

    server::storage::Checksum shorter;
    EXPECT_FALSE(server::storage::Checksum::ofFile(fd, all.size() + 1, shorter));
}

} // namespace
} // namespace ombrix::test
