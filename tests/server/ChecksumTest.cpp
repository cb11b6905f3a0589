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

#include <unistd.h>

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

// A file's bytes read back (copied out from its start, or through the written pages'
// reused view, fed in pieces off the page and across its windows, while the file grows
// behind them) give the digest of feeding them.
TEST(Checksum, OfAFilesBytesIsTheDigestOfFeedingThem)
{
    const std::vector<char> all = bytesOf((std::size_t(17) << 20) + 4097);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const int fd = static_cast<int>(file.handle());
    const auto writeUpTo = [&](std::size_t end) {
        const std::size_t size = static_cast<std::size_t>(file.size());
        ASSERT_EQ(::pwrite(fd, all.data() + size, end - size, static_cast<off_t>(size)), ssize_t(end - size));
    };
    const std::string expected = plainDigest(all.data(), all.size());

    // Each feed reaches this far, the file written only up to it before the feed.
    const std::vector<std::vector<std::size_t>> series = {
        { all.size() },
        { 1, 4095, 4097, all.size() },
        { (std::size_t(8) << 20) - 1, (std::size_t(8) << 20) + 5, (std::size_t(16) << 20) + 4096, all.size() },
        { 3 << 20, 6 << 20, 9 << 20, 12 << 20, 15 << 20, all.size() },
    };
    for (const std::vector<std::size_t> &ends : series) {
        ASSERT_TRUE(file.resize(0));
        server::storage::Checksum fed;
        server::storage::WrittenPages pages(fd);
        std::size_t from = 0;
        for (const std::size_t end : ends) {
            writeUpTo(end);
            ASSERT_TRUE(pages.feed(from, end - from, fed)) << "up to " << end;
            from = end;
        }
        EXPECT_EQ(fed.text(), expected) << "in " << ends.size() << " feeds";
    }

    server::storage::Checksum copied;
    ASSERT_TRUE(server::storage::Checksum::ofFile(fd, all.size(), copied));
    EXPECT_EQ(copied.text(), expected);
    server::storage::Checksum shorter;
    EXPECT_FALSE(server::storage::Checksum::ofFile(fd, all.size() + 1, shorter));
}

} // namespace
} // namespace ombrix::test
