// Takes of the real display with the real sound server, pointer and writer, under
// the test harness (Xvfb with openbox, PulseAudio with the null sink "ombrix_system"
// as the default output). The pointer is driven with xdotool.
#include "EngineTestSupport.h"
#include "MediaFixtures.h"
#include "TempHome.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"
#include "media/AudioReader.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"
#include "platform/VideoDevices.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using capture::ScreenRecorder;
using Kind = ScreenRecorder::State::Kind;

namespace {

void xdotool(const QStringList &arguments)
{
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

// A window of this process that never changes.
class StillWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 120, 200));
    }
};

class IntegrationEngine : public ::testing::Test {
protected:
    IntegrationEngine()
    {
        library::RecordingLibrary::Options options;
        options.root = m_home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &m_toasts;
        m_library = std::make_unique<library::RecordingLibrary>(options);
        ScreenRecorder::Environment environment;
        environment.toasts = &m_toasts;
        m_recorder = std::make_unique<ScreenRecorder>(environment);
    }
    ~IntegrationEngine() override
    {
        if (m_recorder->state().kind == Kind::recording)
            ombrix::waitFor(m_recorder->stop());
    }

    recording::RecordingSource mainDisplay()
    {
        auto loading = recording::SourceCatalog::load(false);
        const recording::SourceCatalog::Snapshot snapshot = ombrix::waitFor(std::move(loading));
        EXPECT_FALSE(snapshot.displays.isEmpty());
        return recording::RecordingSource(snapshot.displays.front());
    }
    // Waits until the take has recorded `seconds`, by its own clock.
    bool recordFor(double seconds)
    {
        return waitUntil([&] { return m_recorder->elapsed() >= seconds; }, int(seconds * 1000) + 10000);
    }
    QString onlyTakeFolder() const
    {
        const QStringList folders = QDir(m_library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return folders.size() == 1 ? m_library->rootPath() + QLatin1Char('/') + folders.front() : QString();
    }

    TempHome m_home;
    app::ToastCenter m_toasts;
    app::RecordingAnalyticsSink m_analytics;
    AppAnalytics::ScopedSink m_scoped { m_analytics };
    std::unique_ptr<library::RecordingLibrary> m_library;
    std::unique_ptr<ScreenRecorder> m_recorder;
};

} // namespace

TEST_F(IntegrationEngine, ATakeOfTheDisplayWithSystemAudioAndThePointerTrack)
{
    const QString tone = m_home.path() + QStringLiteral("/tone.wav");
    writeTone(tone, 6.0, 440, 0.25, 48000, 2, media::ContainerFormat::Wav);
    xdotool({ "mousemove", "1760", "900" });

    recording::RecordingOptions options;
    options.includeSystemAudio = true;
    auto starting = m_recorder->start(*m_library, mainDisplay(), options, 60);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    QElapsedTimer wall;
    wall.start();
    const QRectF area = m_recorder->lastSourceFrameInPoints();

    // Sound played into the default output while the pointer moves and holds a click.
    QProcess player;
    player.start(QStringLiteral("paplay"), { QStringLiteral("--device=ombrix_system"), tone });
    ASSERT_TRUE(player.waitForStarted());
    // In the strip along the right edge and the bottom that the other integration
    // suites leave free: a press there lands on no window of theirs.
    const QPoint first(1800, 960), second(1880, 1040);
    xdotool({ "mousemove", QString::number(first.x()), QString::number(first.y()) });
    ASSERT_TRUE(recordFor(0.8));
    xdotool({ "mousemove", QString::number(second.x()), QString::number(second.y()) });
    ASSERT_TRUE(recordFor(1.4));
    xdotool({ "mousedown", "1" });
    ASSERT_TRUE(recordFor(2.2));
    xdotool({ "mouseup", "1" });
    // The screen stays still for a second and a half: the file still lasts until the stop.
    ASSERT_TRUE(recordFor(3.8));
    const double elapsedAtStop = wall.elapsed() / 1000.0;
    ombrix::waitFor(m_recorder->stop());
    player.kill();
    player.waitForFinished();
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();
    const library::RecordingMeta meta = *m_recorder->state().meta;

    // The screen file: playable, as long as the take, with the system sound in AAC.
    const QString folder = onlyTakeFolder();
    const auto info = media::MediaProbe::probe(folder + QStringLiteral("/screen.mp4"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    ASSERT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, elapsedAtStop, 0.25);
    EXPECT_NEAR(double(meta.durationMs) / 1000.0, *info->durationSeconds, 0.002);
    media::AudioReader sound(folder + QStringLiteral("/screen.mp4"), { 48000, 1, media::SampleFormat::Float }, 1.5);
    const ToneMeasure measured = measureTone(sound.readAllFloat(1.5), 1, 48000);
    EXPECT_GT(measured.rms, 0.05);
    EXPECT_NEAR(measured.frequency, 440, 20);

    // "meta.json" decodes with the stop's fields; the library lists the take.
    QFile file(folder + QStringLiteral("/meta.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file keeps the creation time to the second.
    library::RecordingMeta expected = meta;
    expected.createdAt = QDateTime::fromSecsSinceEpoch(meta.createdAt.toSecsSinceEpoch(), Qt::UTC);
    library::RecordingMeta stored = library::LibraryJson::decode<library::RecordingMeta>(file.readAll());
    stored.createdAt = stored.createdAt.toUTC();
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(meta.hasSystemAudio);
    EXPECT_TRUE(meta.hasCursor);
    EXPECT_EQ(meta.clickCaptureActive, true);
    EXPECT_EQ(meta.sourceKind, QStringLiteral("display"));
    ASSERT_EQ(m_library->recordings().size(), 1);
    EXPECT_EQ(m_library->recordings().front().id, meta.id);

    // "cursor.json" follows the moves and holds a pressed run at the second place.
    const auto track = library::readCursorTelemetry(folder + QStringLiteral("/cursor.json"));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->sampleHz, 60);
    const auto near = [&](const library::CursorTelemetryPoint &p, QPoint at) {
        return std::abs(p.cx - (at.x() - area.x()) / area.width()) < 0.002
            && std::abs(p.cy - (at.y() - area.y()) / area.height()) < 0.002;
    };
    int atFirst = 0, atSecond = 0, pressedRun = 0, longestPressedRun = 0;
    for (const auto &point : track->points) {
        atFirst += near(point, first) ? 1 : 0;
        atSecond += near(point, second) ? 1 : 0;
        pressedRun = point.pressed ? pressedRun + 1 : 0;
        longestPressedRun = std::max(longestPressedRun, pressedRun);
        if (point.pressed) {
            EXPECT_TRUE(near(point, second)) << point.t;
        }
    }
    EXPECT_GT(atFirst, 10);
    EXPECT_GT(atSecond, 10);
    EXPECT_GT(longestPressedRun, 20); // 0.8 s held, at 60 samples per second
    EXPECT_FALSE(track->points.back().pressed);
    EXPECT_GE(track->points.front().t, 0);
    EXPECT_LT(track->points.front().t, 100);
    // The track covers the whole video (it is sampled until the stop has closed the file).
    EXPECT_GE(double(track->points.back().t) / 1000.0, *info->durationSeconds - 0.1);
    EXPECT_TRUE(m_analytics.contains(AppAnalytics::Event::recordingCompleted));
}

TEST_F(IntegrationEngine, WindowsOfThisProcessAreLeftOutOfEveryFrameTheFirstIncluded)
{
    // A painted window of this process stands where the main window is when a take of
    // the display starts. The main window goes away once the take is recording, while
    // the first picture may still be being taken; a window that stays is left out all
    // along.
    for (const bool hiddenOnceRecording : { true, false }) {
        SCOPED_TRACE(hiddenOnceRecording ? "hidden once recording" : "stays on screen");
        ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::idle; }));
        StillWindow window;
        const QRect place(300, 200, 640, 400);
        window.setGeometry(place);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
        const recording::RecordingSource display = mainDisplay();
        recording::RecordingOptions options;
        options.includeSystemAudio = false;
        QMetaObject::Connection hiding;
        if (hiddenOnceRecording) {
            hiding = QObject::connect(m_recorder.get(), &ScreenRecorder::stateChanged, &window, [&] {
                if (m_recorder->state().kind == Kind::recording)
                    window.hide();
            });
        }
        auto starting = m_recorder->start(*m_library, display, options, 60);
        ombrix::waitFor(std::move(starting));
        ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
        const QRectF area = m_recorder->lastSourceFrameInPoints();
        ASSERT_TRUE(recordFor(1.0));
        ombrix::waitFor(m_recorder->stop());
        QObject::disconnect(hiding);
        ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();

        const QString folder = onlyTakeFolder();
        const QString screen = folder + QStringLiteral("/screen.mp4");
        for (const double at : { 0.0, 0.5 }) {
            const QImage frame = media::FrameExtractor::extract(screen, at);
            ASSERT_FALSE(frame.isNull()) << at;
            const QPointF centre = place.center();
            const QColor seen = frame.pixelColor(int((centre.x() - area.x()) * frame.width() / area.width()),
                int((centre.y() - area.y()) * frame.height() / area.height()));
            EXPECT_FALSE(
                std::abs(seen.red() - 40) < 24 && std::abs(seen.green() - 120) < 24 && std::abs(seen.blue() - 200) < 24)
                << "this process's window is in the frame at " << at << " s";
        }
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(IntegrationEngine, AStopWhileStartingDeletesTheFolderAndTheNextTakeOfAStillWindowLastsUntilTheStop)
{
    // A still window of this process, recorded from its own content: nothing else on
    // the display changes its frames.
    StillWindow window;
    window.setGeometry(1740, 100, 160, 120);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    std::optional<recording::RecordingSource> source;
    ASSERT_TRUE(waitUntil([&] {
        auto loading = recording::SourceCatalog::load(true);
        const auto snapshot = ombrix::waitFor(std::move(loading));
        for (const auto &w : snapshot.windows) {
            if (w.id == quint32(window.winId()))
                source = recording::RecordingSource(w);
        }
        return source.has_value();
    }));
    recording::RecordingOptions options;
    options.includeSystemAudio = true;
    options.showSystemCursor = false;
    options.includeWindowChrome = true;
    options.activateSource = false;

    auto starting = m_recorder->start(*m_library, *source, options, 60);
    ASSERT_EQ(m_recorder->state().kind, Kind::starting);
    const QString folder = onlyTakeFolder();
    ASSERT_FALSE(folder.isEmpty());
    ombrix::waitFor(m_recorder->stop());
    ombrix::waitFor(std::move(starting));
    EXPECT_EQ(m_recorder->state().kind, Kind::idle);
    EXPECT_FALSE(QFile::exists(folder));
    const auto cancelled = m_analytics.last(AppAnalytics::Event::recordingCancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->value(QStringLiteral("source_kind")), AppAnalytics::Value("unknown"));
    EXPECT_FALSE(m_analytics.contains(AppAnalytics::Event::recordingStarted));

    auto again = m_recorder->start(*m_library, *source, options, 60);
    ombrix::waitFor(std::move(again));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording);
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(recordFor(2.0));
    const double elapsedAtStop = wall.elapsed() / 1000.0;
    ombrix::waitFor(m_recorder->stop());
    ASSERT_EQ(m_recorder->state().kind, Kind::finished);
    const auto stats = m_recorder->captureStatistics();
    EXPECT_LE(stats.intake.framesAppended, 3);
    EXPECT_GT(stats.intake.framesIdle, 60);
    // The still picture is written again every half second, and once more at the stop
    // unless a repeat came less than 150 ms before it: the file lasts until the stop.
    EXPECT_GE(stats.intake.framesRepeated, 1);
    EXPECT_LE(stats.intake.holdFrames, 1);
    const auto info = media::MediaProbe::probe(onlyTakeFolder() + QStringLiteral("/screen.mp4"));
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, elapsedAtStop, 0.25);
    EXPECT_EQ(m_recorder->state().meta->sourceKind, QStringLiteral("window"));
}

TEST_F(IntegrationEngine, ATakeKilledMidCaptureComesBackWithItsPictureSoundAndClicks)
{
    // Ten seconds of a window that never changes and of one that changes every frame,
    // each recorded by a child process with system sound, the harness's microphone and
    // the pointer track, then killed with SIGKILL, as a crash, an out-of-memory kill or
    // a power cut ends a take. The pointer clicks in the window while it records.
    const QRect window(1740, 400, 170, 300);
    struct Click {
        double at; // seconds after the take began recording
        QPoint where;
    };
    const Click clicks[] = {
        { 1.0, { 1780, 450 } },
        { 3.0, { 1850, 520 } },
        { 5.0, { 1800, 600 } },
        { 7.0, { 1870, 660 } },
    };
    constexpr double kKillAt = 10.0;
    for (const char *mode : { "still", "moving" }) {
        SCOPED_TRACE(mode);
        const QString root = m_home.path() + QStringLiteral("/%1/Ombrix/Recordings").arg(QLatin1String(mode));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(ENGINE_RECORD_THEN_DIE), { root, QString::fromLatin1(mode) });
        ASSERT_TRUE(helper.waitForStarted());
        QByteArray line;
        ASSERT_TRUE(waitUntil(
            [&] {
                line += helper.readAllStandardOutput();
                return line.contains('\n') || helper.state() != QProcess::Running;
            },
            30000));
        QElapsedTimer wall;
        wall.start();
        const QString folder = QString::fromLocal8Bit(line).split('\n').value(0).trimmed();
        ASSERT_FALSE(folder.isEmpty());
        const auto until = [&](double seconds) {
            return waitUntil([&] { return wall.elapsed() >= qint64(seconds * 1000); }, 30000);
        };
        for (const Click &click : clicks) {
            ASSERT_TRUE(until(click.at - 0.2));
            xdotool({ "mousemove", QString::number(click.where.x()), QString::number(click.where.y()) });
            ASSERT_TRUE(until(click.at));
            xdotool({ "mousedown", "1" });
            ASSERT_TRUE(until(click.at + 0.3));
            xdotool({ "mouseup", "1" });
        }
        ASSERT_TRUE(until(kKillAt));
        ::kill(pid_t(helper.processId()), SIGKILL);
        ASSERT_TRUE(helper.waitForFinished(10000));
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

        // What reached the disk: no record of a stop, a screen file that plays up to
        // the last two seconds.
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/meta.json")));
        const QString screen = folder + QStringLiteral("/screen.mp4");
        const auto info = media::MediaProbe::probe(screen);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->hasVideo);
        EXPECT_TRUE(info->hasAudio);
        ASSERT_TRUE(info->durationSeconds);
        EXPECT_GE(*info->durationSeconds, kKillAt - 2);
        EXPECT_LE(*info->durationSeconds, kKillAt + 1);
        media::SequentialVideoReader pictures(screen, 0, 1e9);
        double lastPicture = -1;
        while (const auto picture = pictures.next())
            lastPicture = picture->seconds;
        EXPECT_GE(lastPicture, kKillAt - 2.5);

        // The next start of the library completes the take: listed, with its sound and
        // its pointer track.
        library::RecordingLibrary::Options options;
        options.root = root;
        options.toasts = &m_toasts;
        library::RecordingLibrary next(options);
        ASSERT_EQ(next.recordings().size(), 1);
        const library::RecordingMeta meta = next.recordings().front();
        EXPECT_EQ(next.takeFolder(meta.id), folder);
        EXPECT_EQ(meta.durationMs, std::llround(*info->durationSeconds * 1000));
        EXPECT_EQ(meta.sourceKind, QStringLiteral("window"));
        EXPECT_TRUE(meta.hasSystemAudio);
        EXPECT_TRUE(meta.hasMicrophone);
        EXPECT_TRUE(meta.hasCursor);
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/capture.json")));

        const QString mic = folder + QStringLiteral("/mic.m4a");
        const auto voice = media::MediaProbe::probe(mic);
        ASSERT_TRUE(voice && voice->durationSeconds);
        EXPECT_GE(*voice->durationSeconds, kKillAt - 2);
        media::AudioReader micSound(mic, { 48000, 1, media::SampleFormat::Float });
        const ToneMeasure tone = measureTone(micSound.readAllFloat(), 1, 48000);
        EXPECT_NEAR(tone.frequency, 440, 20);
        media::AudioReader systemSound(screen, { 48000, 1, media::SampleFormat::Float });
        EXPECT_GE(double(systemSound.readAllFloat().size()) / 48000, kKillAt - 2.5);

        // Every click made before the last two seconds is in the track, held where it
        // was made (`t` counts from the file's first sample, a little before the take
        // reported that it records).
        const auto track = library::readCursorTelemetry(folder + QStringLiteral("/cursor.json"));
        ASSERT_TRUE(track);
        ASSERT_FALSE(track->points.isEmpty());
        EXPECT_GE(double(track->points.back().t) / 1000, kKillAt - 2);
        for (const Click &click : clicks) {
            SCOPED_TRACE(click.at);
            int pressed = 0;
            for (const auto &point : track->points) {
                const double t = double(point.t) / 1000;
                if (!point.pressed || t < click.at - 0.1 || t > click.at + 1.0)
                    continue;
                ++pressed;
                EXPECT_NEAR(point.cx, double(click.where.x() - window.x()) / window.width(), 0.1);
                EXPECT_NEAR(point.cy, double(click.where.y() - window.y()) / window.height(), 0.1);
            }
            // Held 0.3 s, at 60 samples per second: more than one sample, however many a
            // loaded machine lets the sampler and the clicking tool keep.
            EXPECT_GE(pressed, 2);
        }

        // One notice says so, a second after the start.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto &toast : m_toasts.toasts()) {
                    if (toast.title == QStringLiteral("Restored 1 recording cut off during capture"))
                        return true;
                }
                return false;
            },
            5000));
    }
}

TEST_F(IntegrationEngine, ATakeWithTheMicrophoneCarriesTheMicrophoneTrack)
{
    // The harness's virtual microphone carries a 440 Hz tone at amplitude 0.25; the
    // stored choice names it, and the engine's own microphone recorder records it.
    UserDefaults::standard().setString(
        QStringLiteral("kovaDefaultMicrophoneID"), qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE"));
    recording::RecordingOptions options;
    options.includeMicrophone = true;
    auto starting = m_recorder->start(*m_library, mainDisplay(), options, 30);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    ASSERT_TRUE(recordFor(2.5));
    ombrix::waitFor(m_recorder->stop());
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();
    EXPECT_TRUE(m_recorder->state().meta->hasMicrophone);

    const QString mic = onlyTakeFolder() + QStringLiteral("/mic.m4a");
    const auto info = media::MediaProbe::probe(mic);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 1);
    EXPECT_EQ(info->audioSampleRate, 48000);
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_GT(*info->durationSeconds, 1.5);
    media::AudioReader sound(mic, { 48000, 1, media::SampleFormat::Float }, 1.0);
    const ToneMeasure measured = measureTone(sound.readAllFloat(1.0), 1, 48000);
    EXPECT_NEAR(measured.frequency, 440, 20);
    EXPECT_GT(measured.rms, 0.1);
}

TEST_F(IntegrationEngine, WithoutACameraTheTakeGoesOnWithoutAFaceTrack)
{
    if (!platform::VideoDevices::system().cameras().isEmpty()
        || !platform::VideoDevices::system().accessDeniedNodes().isEmpty())
        GTEST_SKIP() << "this machine has video nodes";
    logging::LogCapture log;
    recording::RecordingOptions options;
    options.includeWebcam = true;
    auto starting = m_recorder->start(*m_library, mainDisplay(), options, 30);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Ombrix.Webcam] SKIPPED — no camera device resolved (savedID=nil)")));
    const auto toasts = m_toasts.toasts();
    EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(),
        [](const app::ToastCenter::Toast &t) { return t.title == QStringLiteral("No camera found"); }));
    EXPECT_EQ(m_recorder->webcamSession(), nullptr);
    ASSERT_TRUE(recordFor(1.0));
    ombrix::waitFor(m_recorder->stop());
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();
    EXPECT_FALSE(m_recorder->state().meta->hasWebcam);
    EXPECT_FALSE(QFile::exists(onlyTakeFolder() + QStringLiteral("/webcam.mp4")));
    EXPECT_FALSE(log.contains(QStringLiteral("[Ombrix.Webcam] at stop:")));
}
