/*
 * Checks how a batch of timed picture requests is answered by a generator function. Times become
 * whole keys of 1/60000 s; requests with equal keys share one generator call, and an answer is
 * matched to its request by the time it reports. The result is looked up by the request's first
 * number. Fake generators count calls, shift times, fail or ask for a stop to drive each path.
 */
#include "render/ExportError.h"
#include "render/frames/ImageBatch.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;

namespace {

QImage tinyImage(int value)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(QColor(value, 0, 0));
    return image;
}

// Answers every time with a picture whose red value is the call's number; the time
// reported back is shifted by `keyShift` units of 1/60000 s.
struct FakeGenerator {
    int keyShift = 0;
    // Atomic, so the count holds if calls come from several threads. It also makes the struct
    // uncopyable, which is why the tests pass it through std::ref.
    std::atomic<int> calls = 0;
    GeneratedImage operator()(double seconds)
    {
        const int n = ++calls;
        return { seconds + keyShift / 60000.0, GeneratedImage::Result::succeeded, tinyImage(n), nullptr };
    }
};

} // namespace

TEST(FrameBatch, TimeKeysRoundHalfAwayFromZero)
{
    EXPECT_EQ(imageTimeKey(1.0), 60000);
    EXPECT_EQ(imageTimeKey(0.5 / 60000), 1);
    EXPECT_EQ(imageTimeKey(-0.5 / 60000), -1);
    EXPECT_EQ(imageTimeKey(1.0 / 30), 2000);
}

TEST(FrameBatch, EqualKeysDecodeOnceAndShareThePicture)
{
    FakeGenerator generator;
    // 0.5 s is key 30000, and the second time is 30000.2 units, which rounds to the same key.
    const auto images = generateImages(std::ref(generator), { { 3, 0.5 }, { 7, 0.5 + 0.2 / 60000 }, { 9, 1.0 } }, true);
    EXPECT_EQ(generator.calls, 2);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images.at(3), images.at(7));
    EXPECT_NE(images.at(3), images.at(9));
}

TEST(FrameBatch, AnswersLandWithinTwoKeysOfTheirRequest)
{
    struct Case {
        int shift;
        bool lands;
    };
    for (const Case c :
        { Case { 1, true }, Case { -2, true }, Case { 2, true }, Case { 3, false }, Case { -3, false } }) {
        SCOPED_TRACE(c.shift);
        FakeGenerator generator { c.shift };
        // Finishes (it counted the answer) whether or not the picture landed.
        const auto images = generateImages(std::ref(generator), { { 1, 2.0 } }, true);
        EXPECT_EQ(images.count(1), c.lands ? 1u : 0u);
    }
}

TEST(FrameBatch, EmptyRequestsNeverCallTheGenerator)
{
    FakeGenerator generator;
    // Passing false makes failures fatal, yet an empty list is still no error.
    EXPECT_TRUE(generateImages(std::ref(generator), {}, false).empty());
    EXPECT_EQ(generator.calls, 0);
}

TEST(FrameBatch, FailedAnswersAreMissingOrFatal)
{
    const auto failing = [](double seconds) {
        return seconds < 1 ? GeneratedImage { seconds, GeneratedImage::Result::failed, {}, nullptr }
                           : GeneratedImage { seconds, GeneratedImage::Result::succeeded, tinyImage(1), nullptr };
    };
    const QList<TimedImageRequest> requests { { 0, 0.5 }, { 1, 1.5 } };
    // With true, the failed answer is left out and the other request keeps its picture.
    const auto images = generateImages(failing, requests, true);
    EXPECT_EQ(images.count(0), 0u);
    EXPECT_EQ(images.count(1), 1u);
    try {
        generateImages(failing, requests, false);
        // Reached only if the call above did not throw.
        FAIL() << "a failed answer must fail the batch";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::pixelBuffer);
        EXPECT_EQ(error.userMessage(), QStringLiteral("Could not render a frame."));
    }
}

TEST(FrameBatch, CancellingEndsWithTheCancelledError)
{
    std::stop_source stop;
    int calls = 0;
    const auto generator = [&](double seconds) {
        // The second answer still succeeds, so only the stop request can end the batch.
        if (++calls == 2)
            stop.request_stop();
        return GeneratedImage { seconds, GeneratedImage::Result::succeeded, tinyImage(calls), nullptr };
    };
    QList<TimedImageRequest> requests;
    for (int i = 0; i < 20; ++i)
        requests.append({ i, i * 0.1 });
    try {
        generateImages(generator, requests, true, stop.get_token());
        FAIL() << "a cancelled batch must throw";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
    // Allows one call beyond the one that asked for the stop, far short of the 20 requests.
    EXPECT_LE(calls, 3);
}
