// Takes of the real display with the real sound server, pointer and writer, under
// the test harness (Xvfb with openbox, PulseAudio with the null sink "ombrix_system"
// as the default output). The pointer is driven with xdotool.
#include "EngineTestSupport.h"
#include "MediaFixtures.h"
#include "TempHome.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "capture/X11TestDesktop.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"
#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"
#include "platform/AudioCapture.h"
#include "platform/VideoDevices.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <iostream>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using capture::ScreenRecorder;
using Kind = ScreenRecorder::State::Kind;

inline void PrintTo(const QSize &s, std::ostream *os)
{
    *os << s.width() << " x " << s.height();
}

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

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Where each burst begins: the first sample louder than `threshold` after half a
// second of quieter ones.
std::vector<std::size_t> burstOnsets(const std::vector<float> &samples, float threshold, int rate)
{
    std::vector<std::size_t> onsets;
    std::optional<std::size_t> lastLoud;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= threshold)
            continue;
        if (!lastLoud || i - *lastLoud > std::size_t(rate / 2))
            onsets.push_back(i);
        lastLoud = i;
    }
    return onsets;
}

// A sound source recorded by the test beside the take, each block noted with the time
// it arrived: when its sound was heard. A block cannot arrive before its last sample
// was captured and a late wake-up only makes it later, so the earliest "arrival less
// the samples so far" over all blocks is when the first sample was captured. (The
// harness's sinks hand their monitors what they play as they play it, a few
// milliseconds ahead at most.)
class ArrivalRecording {
public:
    ArrivalRecording(const QString &source, int channels, int blockMilliseconds)
    {
        platform::AudioCaptureRequest request;
        request.sourceName = source;
        request.channels = channels;
        request.sampleRate = kRate;
        request.blockMilliseconds = blockMilliseconds;
        m_stream = platform::AudioCapture::system().start(request, [this](const platform::AudioBlock &block) {
            const qint64 arrivedNs = monotonicNs();
            QMutexLocker lock(&m_mutex);
            for (int i = 0; i < block.frames; ++i)
                m_first.push_back(block.samples[std::size_t(i) * std::size_t(block.channels)]);
            const qint64 spanNs = qint64(m_first.size()) * 1000000000LL / kRate;
            m_firstSampleNs = std::min(m_firstSampleNs, arrivedNs - spanNs);
        });
    }
    void stop() { m_stream->stop(); }
    // When each burst was heard (CLOCK_MONOTONIC).
    std::vector<qint64> onsetsNs(float threshold)
    {
        QMutexLocker lock(&m_mutex);
        std::vector<qint64> times;
        for (const std::size_t at : burstOnsets(m_first, threshold, kRate))
            times.push_back(m_firstSampleNs + qint64(at) * 1000000000LL / kRate);
        return times;
    }

    static constexpr int kRate = 48000;

private:
    QMutex m_mutex;
    std::vector<float> m_first;
    qint64 m_firstSampleNs = std::numeric_limits<qint64>::max();
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
};

// The times (on the file's clock) at which the picture at `at` (a point of the
// frame, 0..1 each way) turns from dark to bright.
std::vector<double> flashTimes(const QString &movie, QPointF at)
{
    std::vector<double> times;
    media::SequentialVideoReader pictures(movie, 0, 1e9);
    bool bright = false;
    while (const auto picture = pictures.next()) {
        const QImage &image = picture->image;
        const bool now
            = QColor(image.pixel(int(at.x() * image.width()), int(at.y() * image.height()))).lightness() > 128;
        if (now && !bright)
            times.push_back(picture->seconds);
        bright = now;
    }
    return times;
}

// When each burst begins in the first sound track of `file` (its own clock).
std::vector<double> soundOnsets(const QString &file, float threshold)
{
    media::AudioReader sound(file, { 48000, 1, media::SampleFormat::Float }, 0, true);
    std::vector<double> times;
    for (const std::size_t at : burstOnsets(sound.readAllFloat(), threshold, 48000))
        times.push_back(double(at) / 48000);
    return times;
}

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
    // Records `source` at 60 frames a second for `seconds` by the take's clock, then
    // stops: success when the take finished.
    ::testing::AssertionResult recordTake(
        const recording::RecordingSource &source, const recording::RecordingOptions &options, double seconds)
    {
        auto starting = m_recorder->start(*m_library, source, options, 60);
        ombrix::waitFor(std::move(starting));
        if (m_recorder->state().kind != Kind::recording)
            return ::testing::AssertionFailure() << "not recording: " << m_recorder->state().message.toStdString();
        if (!recordFor(seconds))
            return ::testing::AssertionFailure() << "never recorded " << seconds << " s";
        ombrix::waitFor(m_recorder->stop());
        if (m_recorder->state().kind != Kind::finished)
            return ::testing::AssertionFailure() << "not finished: " << m_recorder->state().message.toStdString();
        return ::testing::AssertionSuccess();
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
    // The harness's null sink, idle until the take's monitor stream joins it, plays
    // what comes next only once its idle block (two seconds) has run out: the tone is
    // heard, and recorded, from about 2 s into the take.
    media::AudioReader sound(folder + QStringLiteral("/screen.mp4"), { 48000, 1, media::SampleFormat::Float }, 2.3);
    const ToneMeasure measured = measureTone(sound.readAllFloat(1.2), 1, 48000);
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

TEST_F(IntegrationEngine, TheTakesSoundTracksKeepInStepWithItsPicture)
{
    // Tone bursts play into the default output and into the microphone's feed, and a
    // window of another program flashes white as each is heard. Each flash and each
    // burst is timed as it happens (the window's paint by the server; the burst's
    // arrival on a recording made beside the take); in the take's files, sound and
    // picture must lie as far apart as they did, within a grab interval and a little
    // more.
    const QRect place(1700, 760, 200, 150);
    TestWindowProcess window(
        QStringLiteral("sync"), QStringLiteral("OmbrixSync"), QStringLiteral("Flashes"), qRgb(0, 0, 0), place);
    ASSERT_TRUE(window.isRunning());
    const double bursts[] = { 2.0, 3.0, 4.0 };
    const auto burstSound = [&](double amplitude) {
        return [&bursts, amplitude](double t) {
            for (const double at : bursts) {
                if (t >= at && t < at + 0.1)
                    return amplitude * std::sin(2 * M_PI * 1000 * (t - at));
            }
            return 0.0;
        };
    };
    const QString systemBursts = m_home.path() + QStringLiteral("/system-bursts.wav");
    const QString micBursts = m_home.path() + QStringLiteral("/mic-bursts.wav");
    writeSound(systemBursts, 5.0, burstSound(0.5), 48000, 2, media::ContainerFormat::Wav);
    // Over the harness microphone's steady tone (amplitude 0.25).
    writeSound(micBursts, 5.0, burstSound(0.6), 48000, 1, media::ContainerFormat::Wav);
    const QString micSource = qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE");
    UserDefaults::standard().setString(QStringLiteral("kovaDefaultMicrophoneID"), micSource);

    ArrivalRecording heardSystem(platform::AudioCapture::system().defaultOutputMonitorName().value_or(QString()), 2, 5);
    ArrivalRecording heardMic(micSource, 1, 5);

    recording::RecordingOptions options;
    options.includeSystemAudio = true;
    options.includeMicrophone = true;
    auto starting = m_recorder->start(*m_library, mainDisplay(), options, 60);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    const QRectF area = m_recorder->lastSourceFrameInPoints();
    ASSERT_TRUE(recordFor(0.5));

    QProcess systemPlayer, micPlayer;
    systemPlayer.start(QStringLiteral("paplay"), { QStringLiteral("--device=ombrix_system"), systemBursts });
    micPlayer.start(QStringLiteral("paplay"), { QStringLiteral("--device=ombrix_mic_feed"), micBursts });
    ASSERT_TRUE(systemPlayer.waitForStarted());
    ASSERT_TRUE(micPlayer.waitForStarted());
    // The window's colour, set; returns when the server had painted it.
    qsizetype painted = 0;
    const auto paint = [&](const char *colour) {
        window.send(QByteArray("colour ") + colour);
        qint64 at = 0;
        const bool answered = waitUntil([&] {
            const QStringList lines = window.output();
            if (lines.size() <= painted)
                return false;
            at = lines.at(painted).section(QLatin1Char(' '), 1).toLongLong();
            return true;
        });
        ++painted;
        return answered ? at : 0;
    };
    // The window flashes as each burst is heard.
    std::vector<qint64> flashedNs;
    for (std::size_t i = 0; i < std::size(bursts); ++i) {
        ASSERT_TRUE(waitUntil([&] { return heardSystem.onsetsNs(0.25f).size() > i; }, 10000));
        flashedNs.push_back(paint("ffffff"));
        QTest::qWait(300);
        paint("000000");
    }
    // A player may already have ended while the loop above ran the event loop, and a
    // finished process answers false to waitForFinished: ask for its state first.
    for (QProcess *player : { &systemPlayer, &micPlayer }) {
        ASSERT_TRUE(player->state() == QProcess::NotRunning || player->waitForFinished(10000));
        EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player->exitCode(), 0);
    }
    ASSERT_TRUE(recordFor(5.5));
    ombrix::waitFor(m_recorder->stop());
    heardSystem.stop();
    heardMic.stop();
    ASSERT_EQ(m_recorder->state().kind, Kind::finished) << m_recorder->state().message.toStdString();

    const QString folder = onlyTakeFolder();
    const QPointF centre(
        (place.center().x() - area.x()) / area.width(), (place.center().y() - area.y()) / area.height());
    const std::vector<double> shown = flashTimes(folder + QStringLiteral("/screen.mp4"), centre);
    const std::vector<double> systemInFile = soundOnsets(folder + QStringLiteral("/screen.mp4"), 0.25f);
    const std::vector<double> micInFile = soundOnsets(folder + QStringLiteral("/mic.m4a"), 0.5f);
    const std::vector<qint64> systemHeard = heardSystem.onsetsNs(0.25f);
    const std::vector<qint64> micHeard = heardMic.onsetsNs(0.5f);
    ASSERT_EQ(shown.size(), std::size(bursts));
    ASSERT_EQ(systemInFile.size(), std::size(bursts));
    ASSERT_EQ(micInFile.size(), std::size(bursts));
    ASSERT_EQ(systemHeard.size(), std::size(bursts));
    ASSERT_EQ(micHeard.size(), std::size(bursts));
    for (std::size_t i = 0; i < std::size(bursts); ++i) {
        SCOPED_TRACE(bursts[i]);
        // In the file, how far each burst lies from its flash; as it happened, how far
        // it was heard from it. The difference is what the take got wrong.
        const double happenedSystem = double(systemHeard[i] - flashedNs[i]) / 1e9;
        const double happenedMic = double(micHeard[i] - flashedNs[i]) / 1e9;
        const double systemError = (systemInFile[i] - shown[i]) - happenedSystem;
        const double micError = (micInFile[i] - shown[i]) - happenedMic;
        std::cout << "[sync] burst " << bursts[i] << " s: heard " << happenedSystem * 1000 << " ms (system), "
                  << happenedMic * 1000 << " ms (mic) after the flash; in the take off by " << systemError * 1000
                  << " ms (system), " << micError * 1000 << " ms (mic)\n";
        EXPECT_NEAR(systemError * 1000, 0, 40) << "ms, system sound against the picture";
        EXPECT_NEAR(micError * 1000, 0, 40) << "ms, microphone against the picture";
    }
}

TEST_F(IntegrationEngine, ADisplayTakeLeavesOutOnlyWhatAPanelReservesAtTheTop)
{
    // A window of another program whose top edge shows where the take's rows lie, on a
    // desktop with nothing at the top, then with a panel that reserves 30 rows there.
    constexpr QRgb kMarker = qRgb(30, 200, 60);
    TestWindowProcess marker(QStringLiteral("crop-marker"), QStringLiteral("OmbrixCropMarker"),
        QStringLiteral("Crop marker"), kMarker, QRect(600, 100, 400, 300));
    ASSERT_TRUE(marker.isRunning());
    for (const int reserved : { 0, 30 }) {
        SCOPED_TRACE(reserved);
        ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::idle; }));
        std::optional<TestWindowProcess> panel;
        if (reserved > 0) {
            panel.emplace(QStringLiteral("top-panel"), QStringLiteral("OmbrixPanel"), QStringLiteral("Panel"),
                qRgb(200, 40, 40), QRect(0, 0, 1920, reserved),
                QStringList { QStringLiteral("--dock-top"), QString::number(reserved) });
            ASSERT_TRUE(panel->isRunning());
        }
        // The display as the take reads it, with the reservation, and the marker's place.
        std::optional<recording::RecordingSource> display;
        int markerTop = -1;
        ASSERT_TRUE(waitUntil([&] {
            auto loading = recording::SourceCatalog::load(false);
            const auto snapshot = ombrix::waitFor(std::move(loading));
            if (snapshot.displays.isEmpty())
                return false;
            display = recording::RecordingSource(snapshot.displays.front());
            for (const auto &w : snapshot.windows) {
                if (w.id == marker.window())
                    markerTop = w.platformWindow.nativeGeometry.top();
            }
            return display->display()->platformDisplay.reservedTop == reserved && markerTop >= 0;
        })) << "the desktop never showed the panel's reservation";

        recording::RecordingOptions options;
        options.includeSystemAudio = false;
        options.showSystemCursor = false;
        options.includeWindowChrome = false;
        ASSERT_TRUE(recordTake(*display, options, 1.0));
        const library::RecordingMeta meta = *m_recorder->state().meta;
        EXPECT_EQ(QSize(int(meta.displayWidth), int(meta.displayHeight)), QSize(1920, 1080 - reserved));
        EXPECT_EQ(meta.captureSourceCrop.has_value(), reserved > 0);

        // The file holds every row below the panel: the marker's top edge lies as far
        // down as on the screen, less the reserved rows.
        const QString folder = onlyTakeFolder();
        const QImage frame = media::FrameExtractor::extract(folder + QStringLiteral("/screen.mp4"), 0.5);
        ASSERT_EQ(frame.size(), QSize(1920, 1080 - reserved));
        int edge = -1;
        for (int y = 0; y < frame.height() && edge < 0; ++y) {
            const QColor seen = frame.pixelColor(800, y);
            if (std::abs(seen.red() - 30) < 24 && std::abs(seen.green() - 200) < 24 && std::abs(seen.blue() - 60) < 24)
                edge = y;
        }
        EXPECT_NEAR(edge, markerTop - reserved, 2);
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(IntegrationEngine, AWindowTakeCutsATitleBarOnlyFromAWindowThatDrawsItsOwn)
{
    // Windows of another program that the window manager does not frame: one borderless,
    // one that declares it draws its own title bar.
    struct Case {
        const char *decoration;
        QSize recorded;
    };
    for (const Case &c : { Case { "none", { 800, 600 } }, Case { "client", { 800, 572 } } }) {
        SCOPED_TRACE(c.decoration);
        ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::idle; }));
        TestWindowProcess window(QStringLiteral("unframed"), QStringLiteral("OmbrixUnframed"),
            QStringLiteral("Unframed"), qRgb(40, 90, 200), QRect(300, 200, 800, 600),
            { QStringLiteral("--decoration"), QString::fromLatin1(c.decoration) });
        ASSERT_TRUE(window.isRunning());
        std::optional<recording::RecordingSource> source;
        ASSERT_TRUE(waitUntil([&] {
            auto loading = recording::SourceCatalog::load(false);
            const auto snapshot = ombrix::waitFor(std::move(loading));
            for (const auto &w : snapshot.windows) {
                if (w.id == window.window())
                    source = recording::RecordingSource(w);
            }
            return source.has_value();
        }));
        EXPECT_EQ(source->window()->platformWindow.frameExtents.top(), 0);
        EXPECT_EQ(QSize(source->window()->width, source->window()->height), QSize(800, 600));

        recording::RecordingOptions options;
        options.includeSystemAudio = false;
        options.includeWindowChrome = false;
        ASSERT_TRUE(recordTake(*source, options, 1.0));
        const library::RecordingMeta meta = *m_recorder->state().meta;
        EXPECT_EQ(QSize(int(meta.displayWidth), int(meta.displayHeight)), c.recorded);
        const QString folder = onlyTakeFolder();
        const auto info = media::MediaProbe::probe(folder + QStringLiteral("/screen.mp4"));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->naturalSize, c.recorded);
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(IntegrationEngine, AScreenThatChangesEveryFrameIsWrittenWithDecodeTimesThatOnlyGrow)
{
    // A window of another program over the whole display, in a new colour about every
    // 16 ms: grabs at 60 a second each find a new picture, at the irregular times a
    // loaded machine gives them (down to about 10 ms apart).
    TestWindowProcess screen(QStringLiteral("busy-screen"), QStringLiteral("OmbrixBusyScreen"),
        QStringLiteral("Busy screen"), qRgb(0, 0, 0), QRect(0, 0, 1920, 1080),
        { QStringLiteral("--animate"), QStringLiteral("1"), QStringLiteral("--decoration"), QStringLiteral("none") });
    ASSERT_TRUE(screen.isRunning());
    recording::RecordingOptions options;
    options.includeSystemAudio = true;
    options.showSystemCursor = false;
    ASSERT_TRUE(recordTake(mainDisplay(), options, 3.0));
    const QString movie = onlyTakeFolder() + QStringLiteral("/screen.mp4");

    // Every picture's decode time comes after the one before, on a clock far finer
    // than the frame rate.
    media::Demuxer demuxer(movie);
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    ASSERT_GE(stream, 0);
    const media::Rational timeBase = demuxer.stream(stream).timeBase;
    EXPECT_GE(timeBase.den / std::max(timeBase.num, 1), 90000);
    std::vector<qint64> decodeTimes;
    media::Packet packet;
    while (demuxer.read(packet)) {
        if (packet.streamIndex() == stream)
            decodeTimes.push_back(packet.dts() != media::Packet::kNoTimestamp ? packet.dts() : packet.pts());
    }
    // However few pictures a loaded machine lets the grabber take, more than a handful.
    ASSERT_GT(decodeTimes.size(), 10u) << "the screen hardly changed";
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (std::size_t i = 1; i < decodeTimes.size(); ++i) {
        EXPECT_GT(decodeTimes[i], decodeTimes[i - 1]) << "packet " << i;
        shortest = std::min(shortest, decodeTimes[i] - decodeTimes[i - 1]);
    }
    std::cout << "[timing] " << decodeTimes.size() << " pictures, shortest interval "
              << double(shortest) * timeBase.toDouble() * 1000 << " ms\n";

    // The editor's reader takes every picture, in order.
    media::SequentialVideoReader pictures(movie, 0, 1e9);
    std::size_t read = 0;
    double last = -1;
    while (const auto picture = pictures.next()) {
        EXPECT_GT(picture->seconds, last);
        last = picture->seconds;
        ++read;
    }
    EXPECT_EQ(read, decodeTimes.size());
}
