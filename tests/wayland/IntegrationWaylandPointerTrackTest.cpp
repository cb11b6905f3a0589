// A Wayland take's pointer track, from the cursor metadata of the stream it records:
// the capture of a Wayland session over a desktop whose share is a PipeWire video
// source of the test's own (the test desktop's portal sends no metadata), the engine
// and the session's pointer sampler as a take uses them.
#include "PipeWireTestSource.h"
#include "WaylandTestDesktop.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"
#include "media/SequentialVideoReader.h"
#include "platform/linux/PortalScreenCapture.h"
#include "platform/PointerSampler.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace ombrix;
using namespace ombrix::test;
using namespace ombrix::test::wayland;
using capture::ScreenRecorder;
using Kind = ScreenRecorder::State::Kind;

namespace {

constexpr QRgb kPicture = 0xff206040;
constexpr QRgb kPointer = 0xff2040e0;

// What the take's sampler read, as it read it.
struct Readings {
    std::mutex mutex;
    int count = 0;
    std::optional<QPointF> last;
};

// The session's sampler, watched.
class WatchedSampler final : public platform::PointerSampler {
public:
    WatchedSampler(std::unique_ptr<platform::PointerSampler> sampler, std::shared_ptr<Readings> readings)
        : m_sampler(std::move(sampler))
        , m_readings(std::move(readings))
    {
    }
    bool startClickMonitor() override { return m_sampler->startClickMonitor(); }
    void stopClickMonitor() override { m_sampler->stopClickMonitor(); }
    bool leftButtonDown() override { return m_sampler->leftButtonDown(); }
    std::optional<Sample> sample() override
    {
        auto sample = m_sampler->sample();
        std::lock_guard lock(m_readings->mutex);
        ++m_readings->count;
        if (sample)
            m_readings->last = sample->position;
        return sample;
    }

private:
    std::unique_ptr<platform::PointerSampler> m_sampler;
    std::shared_ptr<Readings> m_readings;
};

class IntegrationWaylandPointerTrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE_WAYLAND_DESKTOP();
        m_source = std::make_unique<PipeWireTestSource>(kSize);
        ASSERT_FALSE(m_source->problem()) << m_source->problem()->toStdString();
        m_node = m_source->nodeID();
        ASSERT_NE(m_node, 0u);

        library::RecordingLibrary::Options options;
        options.root = m_home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &m_toasts;
        m_library = std::make_unique<library::RecordingLibrary>(options);
        // A desktop whose portal reports the pointer beside the picture, and shares the
        // test's node as the second of two screens.
        platform::portal::PortalCalls calls;
        calls.capabilities = []() -> QCoro::Task<platform::portal::CastCapabilities> {
            co_return platform::portal::CastCapabilities { true, platform::portal::kSourceMonitor,
                platform::portal::kCursorHidden | platform::portal::kCursorEmbedded | platform::portal::kCursorMetadata,
                4 };
        };
        calls.requestShare =
            [this](
                platform::portal::CastRequest request) -> QCoro::Task<std::unique_ptr<platform::portal::CastSession>> {
            m_cursorModes.append(request.cursorMode);
            platform::portal::CastStream stream;
            stream.nodeID = m_node;
            stream.sourceType = platform::portal::kSourceMonitor;
            stream.position = kOrigin;
            stream.size = kSize;
            co_return std::make_unique<platform::portal::CastSession>(QString(),
                QList<platform::portal::CastStream> { stream }, request.cursorMode, QString(),
                PipeWireTestSource::connectRemote());
        };
        m_capture = platform::portal::createCapture(std::move(calls));
        ScreenRecorder::Environment environment;
        environment.toasts = &m_toasts;
        environment.screenCapture = m_capture.get();
        environment.pointerSampler = [readings = m_readings] {
            return std::make_unique<WatchedSampler>(platform::PointerSampler::createPortal(), readings);
        };
        m_recorder = std::make_unique<ScreenRecorder>(environment);
    }
    void TearDown() override
    {
        if (m_recorder && m_recorder->state().kind == Kind::recording)
            ombrix::waitFor(m_recorder->stop());
    }

    // Whether the sampler's last reading, taken after `after` readings, is the pointer
    // at `at` (stream pixels).
    bool hasSampled(QPoint at, int after)
    {
        std::lock_guard lock(m_readings->mutex);
        return m_readings->count > after && m_readings->last == QPointF(kOrigin + at);
    }
    int readingsSoFar()
    {
        std::lock_guard lock(m_readings->mutex);
        return m_readings->count;
    }

    static constexpr QSize kSize { 640, 360 };
    static constexpr QPoint kOrigin { 1920, 0 };

    TempHome m_home;
    app::ToastCenter m_toasts;
    app::RecordingAnalyticsSink m_analytics;
    app::AppAnalytics::ScopedSink m_scoped { m_analytics };
    std::unique_ptr<PipeWireTestSource> m_source;
    quint32 m_node = 0;
    QList<quint32> m_cursorModes;
    std::shared_ptr<Readings> m_readings = std::make_shared<Readings>();
    std::unique_ptr<library::RecordingLibrary> m_library;
    std::unique_ptr<platform::ScreenCapture> m_capture;
    std::unique_ptr<ScreenRecorder> m_recorder;
};

} // namespace

TEST_F(IntegrationWaylandPointerTrack, TheTrackFollowsThePointerOfTheStreamNormalisedToTheCapturedArea)
{
    // The desktop shows a picture with the pointer on it as soon as the share streams.
    const QImage arrow = [] {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(kPointer);
        return image;
    }();
    const QPoint hotspot(2, 2);
    const QList<QPoint> path { { 64, 36 }, { 320, 180 }, { 600, 40 }, { 40, 320 }, { 639, 359 } };
    bool firstSent = false;
    std::jthread showing([&] { firstSent = m_source->send({ QColor(kPicture), 1, path.first(), arrow, hotspot }); });

    const platform::DesktopChoice choice
        = chooseAndWait(*m_capture->desktopChooser(), platform::DesktopSourceKind::screen);
    ASSERT_EQ(choice.id, m_node);
    EXPECT_EQ(m_cursorModes, QList<quint32> { platform::portal::kCursorMetadata }) << "the pointer beside the picture";
    auto loading = recording::SourceCatalog::load(false, m_capture.get());
    const recording::SourceCatalog::Snapshot snapshot = ombrix::waitFor(std::move(loading));
    ASSERT_EQ(snapshot.displays.size(), 1);

    recording::RecordingOptions options;
    options.includeSystemAudio = false;
    options.captureCursorTelemetry = true;
    options.showSystemCursor = true;
    auto starting = m_recorder->start(*m_library, recording::RecordingSource(snapshot.displays.first()), options, 60);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    showing.join();
    ASSERT_TRUE(firstSent);
    // The first picture is in the file before the pointer moves, and read after it
    // (sent again where the stream had no reader yet or one too late for it).
    const int before = readingsSoFar();
    ASSERT_TRUE(m_source->sendUntil({ QColor(kPicture), 1, path.first(), arrow, hotspot },
        [&] { return m_recorder->captureStatistics().intake.framesAppended > 0 && hasSampled(path.first(), before); }));
    // The pointer moves alone (the desktop sends no new picture), each place read.
    for (const QPoint at : path.mid(1))
        ASSERT_TRUE(m_source->sendUntil({ std::nullopt, 1, at }, [&] { return hasSampled(at, 0); }))
            << at.x() << "," << at.y();
    ombrix::waitFor(m_recorder->stop());
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();
    const library::RecordingMeta meta = *m_recorder->state().meta;
    EXPECT_TRUE(meta.hasCursor);
    // Clicks only where the input devices may be read (this machine's test user: not).
    EXPECT_EQ(meta.clickCaptureActive, platform::PointerSampler::inputDevicesReadable());

    const QStringList folders = QDir(m_library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = m_library->rootPath() + QLatin1Char('/') + folders.first();
    const auto track = library::readCursorTelemetry(folder + QStringLiteral("/cursor.json"));
    ASSERT_TRUE(track && !track->points.isEmpty());
    // Every point is a place of the path, as a fraction of the shared screen, and the
    // track passes them in order.
    QList<QPoint> passed;
    for (const library::CursorTelemetryPoint &point : track->points) {
        const QPoint at(qRound(point.cx * kSize.width()), qRound(point.cy * kSize.height()));
        ASSERT_TRUE(path.contains(at)) << point.cx << "," << point.cy << " at " << point.t << " ms";
        if (passed.isEmpty() || passed.last() != at)
            passed.append(at);
        if (!platform::PointerSampler::inputDevicesReadable()) {
            EXPECT_FALSE(point.pressed) << "no click is known here";
        }
    }
    EXPECT_EQ(passed, path);

    // The take shows the pointer: drawn in from the metadata at its place.
    media::SequentialVideoReader pictures(folder + QStringLiteral("/screen.mp4"), 0, 0.05);
    const auto picture = pictures.next();
    ASSERT_TRUE(picture);
    test::saveScreenshot(picture->image, QStringLiteral("wayland-pointer-take-frame"));
    ASSERT_EQ(picture->image.size(), kSize);
    EXPECT_TRUE(near(colourAt(picture->image, path.first() - hotspot + QPoint(8, 8)), QColor(kPointer)))
        << colourAt(picture->image, path.first() - hotspot + QPoint(8, 8)).name().toStdString();
    EXPECT_TRUE(near(colourAt(picture->image, QPoint(400, 300)), QColor(kPicture)));
}
