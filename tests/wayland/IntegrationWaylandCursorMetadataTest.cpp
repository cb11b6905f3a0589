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

    // Sends `buffer` and waits until the stream has read the pointer at `position`.
    bool sendAndRead(const SourceBuffer &buffer)
    {
        if (!m_source->send(buffer))
            return false;
        return waitUntil([&] { return m_stream->cursor().position == buffer.position; }, 15000);
    }
    // The newest frame the stream made, once it shows `colour` at `at`.
    std::optional<platform::VideoFrame> frameShowing(QPoint at, QRgb colour)
    {
        std::optional<platform::VideoFrame> newest;
        waitUntil(
            [&] {
                if (auto frame = m_stream->takeFrame())
                    newest = std::move(frame);
                return newest && pixelAt(*newest, at) == colour;
            },
            15000);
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
    // The stream's thread is held inside the announcement of the first frame, so that
    // the next buffers wait for it and are read together, as on a busy machine.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    const auto gate = std::make_shared<Gate>();
    m_stream->setFrameReadyHandler([gate] {
        std::unique_lock lock(gate->mutex);
        if (gate->released)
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
    ASSERT_TRUE(m_source->send({ QColor(kGreen), 1, QPoint(40, 30), shape(kRed, QSize(8, 8)), QPoint(2, 2) }));
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(15), [&] { return gate->held; }));
    }
    // A new picture with a new shape, then the pointer moved alone.
    const bool sent = m_source->send({ QColor(kYellow), 1, QPoint(60, 40), shape(kBlue, QSize(8, 8)), QPoint(1, 1) })
        && m_source->send({ std::nullopt, 1, QPoint(80, 50) });
    release();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(waitUntil([&] { return m_stream->cursor().position == QPoint(80, 50); }, 15000));

    const platform::pipewire::StreamCursor cursor = m_stream->cursor();
    ASSERT_FALSE(cursor.bitmap.isNull());
    EXPECT_EQ(cursor.bitmap.pixel(1, 1), kBlue) << "the new shape";
    EXPECT_EQ(cursor.hotspot, QPoint(1, 1));
    // The frame: the new picture, the new shape where the pointer is now.
    const auto frame = frameShowing(QPoint(82, 52), kBlue);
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
    ASSERT_TRUE(m_source->send({ QColor(kGreen), 1, QPoint(150, 80), shape(kBlue, QSize(12, 12), true), hotspot }));
    const QPoint corner = QPoint(150, 80) - hotspot - area.topLeft();
    auto frame = frameShowing(corner + QPoint(1, 5), kBlue);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size, area.size());
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(1, 5)), kBlue);
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(9, 5)), kGreen) << "the clear half";
    EXPECT_EQ(pixelAt(*frame, corner - QPoint(2, 2)), kGreen);

    // The pointer moves with no new picture: a new frame shows it at its new place
    // over the same picture, and nothing of it at the old one.
    ASSERT_TRUE(m_source->send({ std::nullopt, 1, QPoint(200, 120) }));
    const QPoint moved = QPoint(200, 120) - hotspot - area.topLeft();
    frame = frameShowing(moved + QPoint(1, 5), kBlue);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, moved + QPoint(1, 5)), kBlue);
    EXPECT_EQ(pixelAt(*frame, corner + QPoint(1, 5)), kGreen);

    // A take that leaves the pointer out draws none.
    m_stream->setOutput(area, false);
    ASSERT_TRUE(m_source->send({ QColor(kGreen), 1, QPoint(150, 80) }));
    frame = frameShowing(corner + QPoint(1, 5), kGreen);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, moved + QPoint(1, 5)), kGreen);
}
