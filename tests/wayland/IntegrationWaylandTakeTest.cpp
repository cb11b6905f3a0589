// Takes of the capture engine on the Wayland test desktop, through the desktop
// portal's share: the picture of the desktop as it is, and a share that the desktop
// ends in the middle of a take.
#include "WaylandTestDesktop.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/PointerSampler.h"
#include "platform/ScreenCapture.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using namespace ombrix::test::wayland;
using capture::ScreenRecorder;
using Kind = ScreenRecorder::State::Kind;

namespace {

class IntegrationWaylandTake : public ::testing::Test {
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE_WAYLAND_DESKTOP();
        library::RecordingLibrary::Options options;
        options.root = m_home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &m_toasts;
        m_library = std::make_unique<library::RecordingLibrary>(options);
        m_capture = platform::ScreenCapture::createPortal();
        ScreenRecorder::Environment environment;
        environment.toasts = &m_toasts;
        environment.screenCapture = m_capture.get();
        environment.pointerSampler = [] { return platform::PointerSampler::createPortal(); };
        m_recorder = std::make_unique<ScreenRecorder>(environment);
    }
    void TearDown() override
    {
        if (m_recorder && m_recorder->state().kind == Kind::recording)
            ombrix::waitFor(m_recorder->stop());
    }

    // What the user shared, as the catalog lists it.
    recording::RecordingSource sharedScreen()
    {
        m_choice = chooseAndWait(*m_capture->desktopChooser(), platform::DesktopSourceKind::screen);
        auto loading = recording::SourceCatalog::load(false, m_capture.get());
        const recording::SourceCatalog::Snapshot snapshot = ombrix::waitFor(std::move(loading));
        EXPECT_EQ(snapshot.displays.size(), 1);
        return recording::RecordingSource(snapshot.displays.value(0, recording::DisplaySource {}));
    }
    bool recordFor(double seconds)
    {
        return waitUntil([&] { return m_recorder->elapsed() >= seconds; }, int(seconds * 1000) + 15000);
    }
    QString onlyTakeFolder() const
    {
        const QStringList folders = QDir(m_library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return folders.size() == 1 ? m_library->rootPath() + QLatin1Char('/') + folders.front() : QString();
    }
    static recording::RecordingOptions screenOnly()
    {
        recording::RecordingOptions options;
        options.includeSystemAudio = false;
        // This desktop's portal draws the pointer into the picture and reports no
        // place of it: no pointer track.
        options.captureCursorTelemetry = false;
        return options;
    }

    TempHome m_home;
    app::ToastCenter m_toasts;
    app::RecordingAnalyticsSink m_analytics;
    app::AppAnalytics::ScopedSink m_scoped { m_analytics };
    std::unique_ptr<library::RecordingLibrary> m_library;
    std::unique_ptr<platform::ScreenCapture> m_capture;
    std::unique_ptr<ScreenRecorder> m_recorder;
    platform::DesktopChoice m_choice;
};

} // namespace

TEST_F(IntegrationWaylandTake, AThreeSecondTakeShowsTheBackgroundAndANativeWindowWhereTheyAre)
{
    const QRect placed(360, 240, 800, 480);
    WaylandWindow window(QStringLiteral("ombrix-take-window"), 0x2a9d5c, placed);
    ASSERT_TRUE(window.isPlaced());

    auto starting = m_recorder->start(*m_library, sharedScreen(), screenOnly(), 60);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    ASSERT_TRUE(recordFor(3.0));
    ombrix::waitFor(m_recorder->stop());
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();
    const library::RecordingMeta meta = *m_recorder->state().meta;

    // A display take leaves out the desktop's top bar (none here: the fallback strip).
    const QString screen = onlyTakeFolder() + QStringLiteral("/screen.mp4");
    const auto info = media::MediaProbe::probe(screen);
    const auto stats = m_recorder->captureStatistics();
    ASSERT_TRUE(info && info->hasVideo && info->durationSeconds)
        << screen.toStdString() << " grabs " << stats.grabTicks << " received " << stats.intake.framesReceived
        << " appended " << stats.intake.framesAppended << " without picture " << stats.intake.framesWithoutPicture;
    EXPECT_NEAR(*info->durationSeconds, 3.0, 0.6);
    const int top = outputSize().height() - meta.displayHeight;
    EXPECT_EQ(meta.displayWidth, outputSize().width());
    EXPECT_EQ(meta.sourceKind, QStringLiteral("display"));
    EXPECT_FALSE(meta.hasCursor);

    media::SequentialVideoReader pictures(screen, 1.4, 1.8);
    const auto picture = pictures.next();
    ASSERT_TRUE(picture);
    const QImage frame = picture->image;
    test::saveScreenshot(frame, QStringLiteral("wayland-take-frame"));
    ASSERT_EQ(frame.size(), QSize(meta.displayWidth, meta.displayHeight));
    expectBackgroundAndWindow(frame, placed, 0x2a9d5c, top);
}

TEST_F(IntegrationWaylandTake, AShareTheDesktopEndsMidTakeKeepsAPlayableFile)
{
    // A desktop with a window on it (the compositor sends a picture only after it has
    // drawn one: an output that never changed since the share began sends none).
    WaylandWindow window(QStringLiteral("ombrix-ending-window"), 0x8040c0, QRect(500, 300, 400, 300));
    ASSERT_TRUE(window.isPlaced());
    auto starting = m_recorder->start(*m_library, sharedScreen(), screenOnly(), 60);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    ASSERT_TRUE(recordFor(1.5));

    // The desktop ends the share: its stream's node goes away, as when the user stops
    // sharing from the desktop's own controls.
    ASSERT_EQ(pwCli({ QStringLiteral("destroy"), QString::number(m_choice.id) }), 0);
    ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::failed; }, 15000))
        << int(m_recorder->state().kind);
    EXPECT_TRUE(m_recorder->state().message.contains(QStringLiteral("stopped sharing")))
        << m_recorder->state().message.toStdString();

    // What was recorded is kept, playable to its end.
    const QString screen = onlyTakeFolder() + QStringLiteral("/screen.mp4");
    const auto info = media::MediaProbe::probe(screen);
    const auto stats = m_recorder->captureStatistics();
    ASSERT_TRUE(info && info->hasVideo && info->durationSeconds)
        << screen.toStdString() << " " << QFileInfo(screen).size() << " bytes; grabs " << stats.grabTicks
        << " received " << stats.intake.framesReceived << " appended " << stats.intake.framesAppended << " repeated "
        << stats.intake.framesRepeated << " hold " << stats.intake.holdFrames;
    EXPECT_GE(*info->durationSeconds, 1.2);
    media::SequentialVideoReader pictures(screen, 0, 1e9);
    int decoded = 0;
    double last = -1;
    while (const auto picture = pictures.next()) {
        ++decoded;
        last = picture->seconds;
    }
    EXPECT_GT(decoded, 0);
    EXPECT_GE(last, 1.0);

    // The next take starts from `failed` and asks for a share again.
    auto again = m_recorder->start(*m_library, sharedScreen(), screenOnly(), 60);
    ombrix::waitFor(std::move(again));
    EXPECT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
}
