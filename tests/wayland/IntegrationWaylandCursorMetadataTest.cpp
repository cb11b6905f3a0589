// The screen-cast stream's reading of the pointer's cursor metadata, from a PipeWire
// video source the test makes on the Wayland test desktop (its portal backend sends
// no metadata): where the pointer is, its shape as the buffers change it, and the
// pointer drawn into the frames.
#include "PipeWireTestSource.h"
#include "WaylandTestDesktop.h"

#include "platform/linux/PipeWireScreenStream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace ombrix;
using namespace ombrix::test;
using namespace ombrix::test::wayland;
using platform::pipewire::ScreenStream;

namespace {

constexpr QRgb kRed = 0xffd02020;
constexpr QRgb kBlue = 0xff2040e0;
constexpr QRgb kGreen = 0xff208040;
constexpr QRgb kYellow = 0xffe0c020;

// A pointer shape of one colour; with `halfClear` its right half is transparent.
QImage shape(QRgb colour, QSize size, bool halfClear = false)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    if (halfClear) {
        for (int y = 0; y < size.height(); ++y)
            for (int x = size.width() / 2; x < size.width(); ++x)
                image.setPixel(x, y, 0);
    }
    return image;
}

// What a frame shows at `at`, without alpha.
QRgb pixelAt(const platform::VideoFrame &frame, QPoint at)
{
    return frame.image().pixel(at) | 0xff000000u;
}

class IntegrationWaylandCursorMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE_WAYLAND_DESKTOP();
        m_source = std::make_unique<PipeWireTestSource>(QSize(320, 180));
        ASSERT_FALSE(m_source->problem()) << m_source->problem()->toStdString();
        const quint32 node = m_source->nodeID();
        ASSERT_NE(node, 0u);
        m_stream = ScreenStream::open(PipeWireTestSource::connectRemote(), node, 60);
        ASSERT_EQ(m_stream->waitForFormat(15000), QSize(320, 180));
    }
    void TearDown() override
    {
        if (m_stream)
            m_stream->setFrameReadyHandler({});
    }

    // Sends `buffer` until the stream has read the pointer at `position`.
    bool sendAndRead(const SourceBuffer &buffer)
    {
        return m_source->sendUntil(buffer, [&] { return m_stream->cursor().position == buffer.position; });
    }
    // Takes the stream's frames into `newest`; true once it shows `colour` at `at`.
    bool shows(std::optional<platform::VideoFrame> &newest, QPoint at, QRgb colour)
    {
        if (auto frame = m_stream->takeFrame())
            newest = std::move(frame);
        return newest && pixelAt(*newest, at) == colour;
    }
    // The newest frame the stream made, once it shows `colour` at `at`.
    std::optional<platform::VideoFrame> frameShowing(QPoint at, QRgb colour)
    {
        std::optional<platform::VideoFrame> newest;
        waitUntil([&] { return shows(newest, at, colour); }, 15000);
        return newest;
    }
    // Sends `buffer` until a frame shows `colour` at `at`; the newest frame.
    std::optional<platform::VideoFrame> sendShowing(const SourceBuffer &buffer, QPoint at, QRgb colour)
    {
        std::optional<platform::VideoFrame> newest;
        if (!m_source->sendUntil(buffer, [&] { return shows(newest, at, colour); }))
            ADD_FAILURE() << "no frame showed the buffer";
        return newest;
    }

    std::unique_ptr<PipeWireTestSource> m_source;
    std::shared_ptr<ScreenStream> m_stream;
};

} // namespace

TEST_F(IntegrationWaylandCursorMetadata, ThePointersPlaceAndShapeFollowTheMetadataOfEachBuffer)
{
    // Each buffer in turn, and what the stream knows of the pointer after it. A shape
    // stays until a buffer brings a new one; a shape section of format 0 brings none;
    // one without pixels hides the pointer.
    struct Step {
        const char *what;
        SourceBuffer buffer;
        std::optional<QRgb> shapeColour; // nothing: no shape (invisible)
        QPoint hotspot;
    };
    const Step steps[] = {
        { "a picture with the pointer and its shape",
            { QColor(kGreen), 1, QPoint(40, 30), shape(kRed, QSize(8, 8)), QPoint(2, 2) }, kRed, QPoint(2, 2) },
        { "the pointer alone, moved, its shape unchanged", { std::nullopt, 1, QPoint(50, 35) }, kRed, QPoint(2, 2) },
        { "a shape section of format 0", { std::nullopt, 1, QPoint(60, 40), {}, {}, true }, kRed, QPoint(2, 2) },
        { "a new shape", { std::nullopt, 1, QPoint(70, 45), shape(kBlue, QSize(6, 10)), QPoint(1, 1) }, kBlue,
            QPoint(1, 1) },
        { "an invisible pointer", { std::nullopt, 1, QPoint(80, 50), {}, {}, false, true }, std::nullopt, {} },
        { "still invisible", { QColor(kGreen), 1, QPoint(90, 55) }, std::nullopt, {} },
        { "shown again", { std::nullopt, 1, QPoint(100, 60), shape(kRed, QSize(8, 8)), QPoint(3, 3) }, kRed,
            QPoint(3, 3) },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(sendAndRead(step.buffer));
        const platform::pipewire::StreamCursor cursor = m_stream->cursor();
        EXPECT_TRUE(cursor.known);
        EXPECT_TRUE(cursor.onStream);
        EXPECT_EQ(cursor.position, step.buffer.position);
        if (!step.shapeColour) {
            EXPECT_TRUE(cursor.bitmap.isNull());
            continue;
        }
        ASSERT_FALSE(cursor.bitmap.isNull());
        EXPECT_EQ(cursor.bitmap.pixel(1, 1), *step.shapeColour);
        EXPECT_EQ(cursor.hotspot, step.hotspot);
    }
}

TEST_F(IntegrationWaylandCursorMetadata, APictureAndAShapeInBuffersReadTogetherWithLaterOnesAreKept)
{
    m_stream->setOutput({}, true);
    m_stream->setActive(true);
    // The stream's thread is held inside the announcement of a first frame, so that
    // the next buffers wait for it and are read together, as on a busy machine. A
    // reader PipeWire itself is late for loses the middle buffer whole (its picture
    // and its shape, see PipeWireTestSource::sendUntil); then the round is played
    // again. A reader that drops the shape or the picture of a buffer read with a
    // later one fails every round.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::optional<platform::VideoFrame> frame;
    platform::pipewire::StreamCursor cursor;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto gate = std::make_shared<Gate>();
        // Only the stream's thread is held: a frame still waiting from the round before
        // is announced on this one as the handler is set.
        m_stream->setFrameReadyHandler([gate, test = std::this_thread::get_id()] {
            std::unique_lock lock(gate->mutex);
            if (gate->released || std::this_thread::get_id() == test)
                return;
            gate->held = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->released; });
        });
        const auto release = [gate] {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
            gate->changed.notify_all();
        };
        // Released on every way out.
        const std::shared_ptr<void> releasing(nullptr, [release](void *) { release(); });
        // The first picture, its pointer away from where the next ones put it.
        const QPoint first(40 + round, 30);
        ASSERT_TRUE(m_source->sendUntil({ QColor(kGreen), 1, first, shape(kRed, QSize(8, 8)), QPoint(2, 2) }, [&] {
            std::lock_guard lock(gate->mutex);
            return gate->held;
        }));
        // A new picture with a new shape, then the pointer moved alone.
        const bool sent
            = m_source->send({ QColor(kYellow), 1, QPoint(60, 40), shape(kBlue, QSize(8, 8)), QPoint(1, 1) })
            && m_source->send({ std::nullopt, 1, QPoint(80, 50) });
        release();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(waitUntil([&] { return m_stream->cursor().position == QPoint(80, 50); }, 15000));
        cursor = m_stream->cursor();
        // A frame with the pointer at its new place, in the shape the stream kept.
        frame.reset();
        waitUntil(
            [&] {
                if (auto newest = m_stream->takeFrame())
                    frame = std::move(newest);
                return frame && (pixelAt(*frame, QPoint(82, 52)) == kBlue || pixelAt(*frame, QPoint(82, 52)) == kRed);
            },
            15000);
        const bool middleLost = !cursor.bitmap.isNull() && cursor.bitmap.pixel(1, 1) == kRed && frame
            && pixelAt(*frame, QPoint(200, 120)) == kGreen;
        if (!middleLost)
            break;
        // Back to the first picture without a pointer held, for the next round.
        m_stream->setFrameReadyHandler({});
        ASSERT_TRUE(sendAndRead({ QColor(kGreen), 1, QPoint(10 + round, 10) }));
    }

    ASSERT_FALSE(cursor.bitmap.isNull());
    EXPECT_EQ(cursor.bitmap.pixel(1, 1), kBlue) << "the new shape";
    EXPECT_EQ(cursor.hotspot, QPoint(1, 1));
    // The frame: the new picture, the new shape where the pointer is now.
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, QPoint(82, 52)), kBlue);
    EXPECT_EQ(pixelAt(*frame, QPoint(200, 120)), kYellow) << "the new picture";
    EXPECT_EQ(pixelAt(*frame, QPoint(60, 40)), kYellow) << "nothing of the pointer where it was";
}

TEST_F(IntegrationWaylandCursorMetadata, ThePointerIsDrawnInWhereItIsInTheTakesAreaAndMovesAlone)
{
    // The take records a part of the stream; the pointer's hotspot is at its place,
    // the shape's clear half shows the picture.
    const QRect area(100, 50, 160, 100);
    m_stream->setOutput(area, true);
    m_stream->setActive(true);
    const QPoint hotspot(3, 3);
    const QPoint corner = QPoint(150, 80) - hotspot - area.topLeft();
    auto frame = sendShowing({ QColor(kGreen), 1, QPoint(150, 80), shape(kBlue, QSize(12, 12), true), hotspot },
        corner + QPoint(1, 5), kBlue);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size, area.size());
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(1, 5)), kBlue);
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(9, 5)), kGreen) << "the clear half";
    EXPECT_EQ(pixelAt(*frame, corner - QPoint(2, 2)), kGreen);

    // The pointer moves with no new picture: a new frame shows it at its new place
    // over the same picture, and nothing of it at the old one.
    const QPoint moved = QPoint(200, 120) - hotspot - area.topLeft();
    frame = sendShowing({ std::nullopt, 1, QPoint(200, 120) }, moved + QPoint(1, 5), kBlue);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, moved + QPoint(1, 5)), kBlue);
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(1, 5)), kGreen);

    // A take that leaves the pointer out draws none.
    m_stream->setOutput(area, false);
    frame = sendShowing({ QColor(kGreen), 1, QPoint(150, 80) }, corner + QPoint(1, 5), kGreen);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, moved + QPoint(1, 5)), kGreen);
}
