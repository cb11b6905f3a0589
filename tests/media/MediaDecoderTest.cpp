#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/PicturePool.h"

#include "MediaFixtures.h"
#include "ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ombrix;

namespace {

// Every picture of a movie's video stream, in order, with the decoder options given.
std::vector<media::Frame> decodeAll(const QString &path, media::Decoder::Options options)
{
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    media::Decoder decoder(demuxer, stream, std::move(options));
    std::vector<media::Frame> frames;
    media::Packet packet;
    const auto receiveAll = [&] {
        for (media::Frame frame; decoder.receive(frame); frame = media::Frame())
            frames.push_back(std::move(frame));
    };
    while (demuxer.read(packet)) {
        if (packet.streamIndex() != stream)
            continue;
        decoder.send(packet);
        receiveAll();
    }
    decoder.sendEndOfStream();
    receiveAll();
    return frames;
}

// The visible pixels of a 4:2:0 picture's three planes.
std::vector<uchar> pixels(const media::Frame &frame)
{
    std::vector<uchar> out;
    const QSize size = frame.size();
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? size.width() : (size.width() + 1) / 2;
        const int height = plane == 0 ? size.height() : (size.height() + 1) / 2;
        for (int y = 0; y < height; ++y) {
            const uchar *row = frame.data(plane) + std::ptrdiff_t(y) * frame.bytesPerLine(plane);
            out.insert(out.end(), row, row + width);
        }
    }
    return out;
}

} // namespace

TEST(MediaDecoder, framesDecodedIntoAPoolAreLibavcodecsOwnPixelsAndLeaveMallocAlone)
{
    // A 1080p picture's planes are 3 MB: decoded into libavcodec's own buffers they
    // come from malloc, and once freed stay in the arenas of the decoding threads.
    ombrix::test::MovieSpec spec;
    spec.size = QSize(1920, 1080);
    spec.frames = 12;
    spec.keyframeInterval = 6;
    spec.toneHz = 0;
    const ombrix::test::CounterMovieFile movie(spec);

    media::Decoder::Options plain;
    plain.threads = 4;
    const std::vector<media::Frame> reference = decodeAll(movie.movie, plain);
    ASSERT_EQ(reference.size(), std::size_t(spec.frames));

    auto pool = media::PicturePool::createMapped(64LL * 1024 * 1024);
    media::Decoder::Options pooled = plain;
    pooled.framePool = pool;
    const std::size_t before = ombrix::test::mallocInUse();
    std::vector<media::Frame> frames = decodeAll(movie.movie, pooled);
    // Every frame held here is in a buffer of the pool, none in malloc's.
    EXPECT_EQ(pool->live(), spec.frames);
    EXPECT_LT(ombrix::test::mallocInUse(), before + 3u * 1024 * 1024);
    ASSERT_EQ(frames.size(), reference.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), reference[i].size());
        EXPECT_EQ(frames[i].pts(), reference[i].pts());
        EXPECT_TRUE(pixels(frames[i]) == pixels(reference[i])) << "frame " << i;
    }
    // The frames outlive their decoder and give their buffers back as they go.
    frames.clear();
    EXPECT_EQ(pool->live(), 0);
    EXPECT_GT(pool->keptBytes(), 0);
}
