// The voice take recorded from the editor's toolbar: the chip, its level meter, the
// clip it lays on the voice lane and the take it belongs to.
#include "ScreenFixture.h"

#include "editor/screen/EditingToolbar.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/screen/FaceTake.h"
#include "editor/screen/LevelMeter.h"
#include "editor/screen/TakeChip.h"
#include "editor/screen/VoiceTakeControl.h"
#include "editor/state/EditorState.h"
#include "media/MediaProbe.h"
#include "platform/fake/FakeAudioCapture.h"
#include "services/KovaTheme.h"
#include "voice/VoiceoverState.h"
#include "voice/VoiceRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using Tone = LevelMeter::Tone;

namespace {

// A take of 30 s whose toolbar records through `audio` (the desktop's sound server
// when none).
struct VoiceTakeBar {
    // Builds in order of dependence: the voiceover takes the screen, the toolbar takes both. The
    // fixture is held by reference, so it has to be declared before the bar and outlive it.
    explicit VoiceTakeBar(ScreenFixture &take, platform::AudioCapture *audio = nullptr)
        : take(take)
    {
        take.setDuration(QStringLiteral("screen.mp4"), 30);
        screen = take.makeScreen();
        screen->state().setDuration(30);
        // Far below the 30 s duration, so that a clip recorded beyond 12 s can show the trim end
        // being moved out.
        screen->state().setTrimEnd(12);
        take.settle();
        voiceover = std::make_unique<EditorVoiceover>(*screen, audio);
        toolbar = std::make_unique<EditingToolbar>(*screen, voiceover.get());
        toolbar->resize(900, 34);
        toolbar->show();
        QCoreApplication::processEvents();
    }
    ~VoiceTakeBar()
    {
        // The toolbar goes before the voiceover it points to, and both before the screen, which as
        // a member is destroyed after this body. Settling here lets work they left behind finish
        // while the screen still exists.
        toolbar.reset();
        voiceover.reset();
        take.settle();
    }
    EditorState &state() { return screen->state(); }
    VoiceTakeControl &control() { return *toolbar->voiceTakeControl(); }
    TakeChip &chip() { return control().chip(); }
    // Asks whether the meter is hidden within the toolbar, whatever the state of the window around
    // the toolbar.
    bool meterShown() { return control().meter().isVisibleTo(toolbar.get()); }
    // Works the bars out again from the meter's present level and bar count instead of reading
    // pixels, so it follows the same rule as the drawing.
    int litBars()
    {
        int lit = 0;
        for (const LevelMeter::Bar &bar : LevelMeter::bars(control().meter().level(), control().meter().barCount()))
            lit += bar.lit ? 1 : 0;
        return lit;
    }
    // The chip is disabled while a take is being ended, and enabled again afterwards. It is
    // enabled during recording too, so this wait means something just after the press that stops
    // the take.
    bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return chip().isEnabled(); }, 10000);
    }
    // Presses the chip and waits for the microphone's answer.
    void pressToStart()
    {
        QTest::mouseClick(&chip(), Qt::LeftButton);
        // The wait ends on a refusal as well as on a start, so callers check isRecording
        // themselves. It would run into its 10 s limit while a HeldServer is held.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !voiceover->recorder().isStarting(); }, 10000));
    }

    ScreenFixture &take;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<EditorVoiceover> voiceover;
    std::unique_ptr<EditingToolbar> toolbar;
};

// The fake server behind a gate: while held, listing the sources waits (a server slow
// to answer), so that a press can come before the microphone answered.
class HeldServer final : public platform::AudioCapture {
public:
    // Keeps a reference, so the inner server has to outlive this one.
    explicit HeldServer(platform::FakeAudioCapture &inner)
        : m_inner(inner)
    {
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            // The flag changes under the mutex, so a waiter cannot miss it between testing it and
            // going to sleep. The notice follows once the lock is dropped, so the woken thread can
            // take it at once.
            m_held = false;
        }
        m_released.notify_all();
    }
    QList<platform::AudioSourceInfo> sources() override
    {
        std::unique_lock lock(m_mutex);
        // The predicate lets the call straight through when nothing is held and sends it back to
        // sleep on a spurious wake-up.
        m_released.wait(lock, [this] { return !m_held; });
        // Unlocked before the inner call, so that hold() and release() do not have to wait for the
        // listing.
        lock.unlock();
        return m_inner.sources();
    }
    std::optional<QString> defaultSourceName() override { return m_inner.defaultSourceName(); }
    std::optional<QString> defaultOutputMonitorName() override { return m_inner.defaultOutputMonitorName(); }
    std::unique_ptr<platform::AudioCaptureStream> start(
        const platform::AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure) override
    {
        // Not gated: a press is held up while the sources are listed, before any stream is opened.
        return m_inner.start(request, std::move(onBlock), std::move(onFailure));
    }

private:
    platform::FakeAudioCapture &m_inner;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

// A sound server with one microphone that plays what the test delivers.
struct FakeMicrophone {
    FakeMicrophone()
    {
        audio.sourceList = { { QStringLiteral("laptop_mic"), QStringLiteral("Laptop Microphone"), false, 1, 44100 } };
        audio.defaultSource = QStringLiteral("laptop_mic");
    }
    // `seconds` of a 440 Hz tone at `amplitude` (0: silence) in 20 ms blocks.
    void play(double seconds, double amplitude)
    {
        // 20 ms at 44100 samples a second: 44100 * 0.02 = 882.
        const int block = 882;
        // Plays whole blocks, rounded to the nearest: 0.2 s gives 8820 / 882 = 10 blocks, 0.04 s
        // gives 2.
        for (int b = 0; b < int(std::lround(seconds * 44100 / block)); ++b) {
            std::vector<float> samples(block);
            // The phase counts from `written`, not from the start of the block, so the tone runs
            // on without a jump across blocks and across calls.
            for (int i = 0; i < block; ++i)
                samples[size_t(i)]
                    = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(written + i) / 44100));
            // The time stamp of the block's first sample in nanoseconds, starting at 1 s. After
            // 8820 samples it is 1 s + 0.2 s. Multiplying before dividing keeps the integer
            // division from losing the fraction on each sample.
            audio.deliverSamples(samples, 1'000'000'000LL + written * 1'000'000'000LL / 44100);
            written += block;
        }
        QCoreApplication::processEvents();
    }
    platform::FakeAudioCapture audio;
    // Declared after `audio`, which it refers to. Tests pass `audio` for a server that answers at
    // once and `held` for one they can make wait.
    HeldServer held { audio };
    qint64 written = 0;
};

// The meter's own drawing, over nothing.
QImage drawn(LevelMeter &meter)
{
    QImage image(meter.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, so a pixel the meter did not
    // paint stays fully transparent and alpha tells drawn from not drawn.
    meter.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(LevelMeter, BarsTonesAndLitBars)
{
    // Twelve bars: 0-7 green (7/12 is below 0.6), 8-9 yellow, 10-11 red.
    QList<Tone> tones;
    // Level 0 will do here, because a bar's tone depends on its place and not on whether it is
    // lit.
    for (const LevelMeter::Bar &bar : LevelMeter::bars(0, 12))
        tones.append(bar.tone);
    QList<Tone> expected(8, Tone::green);
    expected << Tone::yellow << Tone::yellow << Tone::red << Tone::red;
    EXPECT_EQ(tones, expected);
    // Five bars: bar 3 sits at 0.6 (yellow), bar 4 at 0.8 (red).
    EXPECT_EQ(LevelMeter::bars(0, 5)[3].tone, Tone::yellow);
    EXPECT_EQ(LevelMeter::bars(0, 5)[4].tone, Tone::red);

    // A bar is lit when its index divided by the count is below the level. With 0.61 and five
    // bars, bar 3 sits at 0.6 and is lit, bar 4 at 0.8 stays dim. A level above 1 lights every bar
    // and adds none.
    const struct {
        float level;
        int count;
        QList<bool> lit;
    } cases[] = {
        { 0, 12, QList<bool>(12, false) }, // 0 < 0 is false
        { 0.5f, 12, QList<bool>(6, true) + QList<bool>(6, false) }, // bar 6 sits at 0.5 and stays dim
        { 1, 12, QList<bool>(12, true) }, { 1.5f, 12, QList<bool>(12, true) },
        { 0.61f, 5, { true, true, true, true, false } }, { 0.5f, 0, {} },
        { 0.5f, -3, {} }, // a negative count draws nothing
    };
    for (const auto &row : cases) {
        QList<bool> lit;
        for (const LevelMeter::Bar &bar : LevelMeter::bars(row.level, row.count))
            lit.append(bar.lit);
        EXPECT_EQ(lit, row.lit) << row.level << " with " << row.count;
    }
}

TEST(UiLevelMeter, DrawsTheBarsItLightsAndNothingForNoBars)
{
    LevelMeter meter;
    meter.setLevel(0.5f);
    const QImage half = drawn(meter);
    // An assertion that stops the test, since the pixel positions below hold for this size alone.
    ASSERT_EQ(half.size(), QSize(48, 14));
    // Bars are (48 - 11 * 1.5) / 12 = 2.625 wide: bar 0's middle is lit green, bar 11's dim red.
    const QColor lit = half.pixelColor(1, 7);
    const QColor green = LevelMeter::color(Tone::green);
    EXPECT_NEAR(lit.redF(), green.redF(), 0.02);
    EXPECT_NEAR(lit.greenF(), green.greenF(), 0.02);
    EXPECT_NEAR(lit.alphaF(), 1.0, 0.02);
    // Bar 11 begins at 11 * (2.625 + 1.5) = 45.375 and ends at 48, so x = 46 falls inside it. At
    // level 0.5 it is dim, which shows as the lower opacity.
    EXPECT_NEAR(half.pixelColor(46, 7).alphaF(), LevelMeter::kDimOpacity, 0.05);

    for (const int count : { 0, -1 }) {
        meter.setBarCount(count);
        const QImage none = drawn(meter);
        bool empty = true;
        for (int y = 0; y < none.height(); ++y)
            for (int x = 0; x < none.width(); ++x)
                empty = empty && qAlpha(none.pixel(x, y)) == 0;
        // One pixel with any alpha is enough to clear `empty`, so this covers the whole image for
        // a count of zero and for a negative one.
        EXPECT_TRUE(empty) << count;
    }
}

TEST(EditorVoiceover, AVoiceoverNameIsNeverOneAlreadyTaken)
{
    ScreenFixture take;
    take.touch(QStringLiteral("ai-voiceover-AAAAAAAA.mp3"));
    take.touch(QStringLiteral("ai-voiceover-BBBBBBBB.mp3"));
    // The first two ids begin with the eight digits already used by the files above, in lower case
    // where the names have capitals. Both must be turned down, so the third id gives the name.
    QList<QUuid> ids { QUuid(QStringLiteral("aaaaaaaa-0000-0000-0000-000000000000")),
        QUuid(QStringLiteral("bbbbbbbb-0000-0000-0000-000000000000")),
        QUuid(QStringLiteral("cccccccc-0000-0000-0000-000000000000")) };
    int drawn = 0;
    // Past the end of the list the generator falls back to a random id, so one draw too many shows
    // up in the count instead of reading outside the list.
    const QString path = EditorVoiceover::uniqueVoiceoverFilePath(
        take.folder, QStringLiteral("mp3"), [&] { return ids.value(drawn++, QUuid::createUuid()); });
    EXPECT_EQ(path, take.path(QStringLiteral("ai-voiceover-CCCCCCCC.mp3")));
    EXPECT_EQ(drawn, 3);
    // Two names drawn for one folder differ.
    EXPECT_NE(EditorVoiceover::uniqueVoiceoverFilePath(take.folder, QStringLiteral("mp3")),
        EditorVoiceover::uniqueVoiceoverFilePath(take.folder, QStringLiteral("mp3")));
}

TEST(UiVoiceTake, TheChipTheMeterAndTheTakeFollowTheRecorder)
{
    ScreenFixture take;
    // Declared before the bar, so that the bar and its recorder are destroyed while the microphone
    // still exists.
    FakeMicrophone mic;
    VoiceTakeBar bar(take, &mic.audio);
    EXPECT_EQ(bar.chip().text(), QStringLiteral("Record Voice"));
    EXPECT_EQ(bar.chip().accessibleName(), QStringLiteral("Record Voice"));
    EXPECT_TRUE(bar.chip().toolTip().isEmpty());
    EXPECT_FALSE(bar.meterShown());

    // The playhead at the moment of the press becomes the clip's start time, checked further down.
    bar.state().setCurrentTime(2);
    bar.pressToStart();
    ASSERT_TRUE(bar.voiceover->recorder().isRecording());
    EXPECT_TRUE(bar.state().isPlaying()); // the user speaks over the playing take
    EXPECT_EQ(bar.chip().text(), QStringLiteral("Stop"));
    EXPECT_TRUE(bar.chip().isRunning());
    EXPECT_TRUE(bar.meterShown());
    // The lit bars rise with the sound: none in silence, most with the tone (-15 dB).
    mic.play(0.2, 0);
    // Bar 0 sits at 0 and needs a level above 0, so silence lights nothing at all.
    EXPECT_EQ(bar.litBars(), 0);
    mic.play(0.2, 0.25);
    // Eight lit bars mean that bar 7 is lit, so the level has passed 7 / 12, about 0.58. The wait
    // gives the meter time to catch up with the sound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.litBars() >= 8; }, 5000)) << bar.litBars();
    // Brings the take to 0.2 + 0.2 + 0.6 = 1 s, the length expected of the clip: the silence at
    // the start counts too.
    mic.play(0.6, 0.25);

    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    EXPECT_FALSE(bar.meterShown()); // gone as soon as recording ends
    // The clip is laid once the take has been ended, so the lane is read after this wait and not
    // right after the press.
    ASSERT_TRUE(bar.waitUntilIdle());
    EXPECT_FALSE(bar.state().isPlaying());
    EXPECT_EQ(bar.chip().text(), QStringLiteral("Record Voice"));
    ASSERT_EQ(bar.state().voiceClips().size(), 1);
    const model::AudioClip clip = bar.state().voiceClips()[0];
    EXPECT_EQ(clip.label, QStringLiteral("My Voice"));
    EXPECT_DOUBLE_EQ(clip.startTime, 2);
    EXPECT_NEAR(clip.duration, 1.0, 0.05);
    EXPECT_EQ(bar.state().selectedClipID(), clip.id);
    EXPECT_EQ(QFileInfo(clip.url.toLocalFile()).absolutePath(), QDir(take.folder).absolutePath());
}

TEST(UiVoiceTake, TwoQuickPressesAddNothingAndAFailedStartLeavesTheIdleChip)
{
    ScreenFixture take;
    FakeMicrophone mic;
    // Goes through the gate, which starts open: the first part of the test runs as with the plain
    // fake.
    VoiceTakeBar bar(take, &mic.held);
    // Taken before the first press, so that later checks show that an abandoned take leaves no
    // undo step.
    const bool couldUndo = bar.state().canUndo();
    const auto expectNothingRecorded = [&] {
        EXPECT_FALSE(bar.voiceover->recorder().isRecording());
        EXPECT_FALSE(bar.voiceover->recorder().isStarting());
        EXPECT_TRUE(bar.state().voiceClips().isEmpty());
        EXPECT_EQ(bar.state().canUndo(), couldUndo);
        EXPECT_FALSE(bar.state().isPlaying());
        EXPECT_EQ(bar.chip().text(), QStringLiteral("Record Voice"));
        // Waits for the folder to empty, as the file of a dropped take may be removed a little
        // after the chip is idle again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(take.folder).entryList({ "kova_voice_*" }).isEmpty(); }));
    };
    // The second press 0.04 s into the take; one more while it is being ended changes nothing.
    bar.pressToStart();
    ASSERT_TRUE(bar.voiceover->recorder().isRecording());
    // Two blocks of 20 ms, so the take has real sound in it and is still dropped for being too
    // short.
    mic.play(0.04, 0.25);
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    EXPECT_FALSE(bar.chip().isEnabled());
    // A disabled widget ignores the mouse, so this press neither starts a take nor ends one.
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    ASSERT_TRUE(bar.waitUntilIdle());
    expectNothingRecorded();
    // The second press before the microphone even answered.
    mic.held.hold();
    // A bare click and not pressToStart, which would wait for an answer that the held server does
    // not give.
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    // Shows that the next press really falls between the first one and the microphone's answer.
    EXPECT_TRUE(bar.voiceover->recorder().isStarting());
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    // The listing now returns to a start that has been called off. The short wait and the settling
    // below give that late answer time to arrive, so that a take wrongly begun would be seen.
    mic.held.release();
    QTest::qWait(50);
    take.settle();
    expectNothingRecorded();

    // No microphone: the chip stays idle and the recorder says why.
    mic.audio.sourceList.clear();
    mic.audio.defaultSource.reset();
    // pressToStart returns here because the start is refused, which ends the starting state just
    // as a success would.
    bar.pressToStart();
    EXPECT_FALSE(bar.voiceover->recorder().isRecording());
    EXPECT_EQ(bar.chip().text(), QStringLiteral("Record Voice"));
    EXPECT_FALSE(bar.meterShown());
    EXPECT_EQ(bar.voiceover->recorder().errorMessage(), QStringLiteral("Mic error: No microphone is connected."));
}

TEST(UiVoiceTake, ATakeStillRecordingLandsInItsTakeWhenTheEditorLetsGo)
{
    ScreenFixture take;
    FakeMicrophone mic;
    VoiceTakeBar bar(take, &mic.audio);
    bar.state().setCurrentTime(4);
    bar.pressToStart();
    mic.play(1.0, 0.25);
    // Closes the screen with no press on the chip: the take under way has to be ended and kept by
    // the closing itself.
    bar.screen->close();
    // Checked before any settling, so the recorder has to have stopped by the time close()
    // returns.
    EXPECT_FALSE(bar.voiceover->recorder().isRecording()); // the microphone is let go
    EXPECT_FALSE(bar.state().isPlaying());
    EXPECT_EQ(take.closed, 1);
    // The saved project is read after this, since closing may leave the writing to finish on the
    // event loop.
    take.settle();
    const std::optional<library::ProjectSidecar> saved = take.savedSidecar();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->voiceClips.size(), 1);
    EXPECT_DOUBLE_EQ(saved->voiceClips[0].startTime, 4);
    EXPECT_NEAR(saved->voiceClips[0].duration, 1.0, 0.05);
    // Its file, in the take's folder, is finished and plays.
    const QString file = bar.state().voiceClips()[0].url.toLocalFile();
    // The saved project holds a bare file name where the state holds a full URL, so the name is
    // what the two have in common.
    EXPECT_EQ(QFileInfo(file).fileName(), saved->voiceClips[0].file);
    // Probes again and again, because the file may not be readable until its end has been written.
    // The 0.9 s leaves a margin under the 1 s that was played.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<media::MediaInfo> info = media::MediaProbe::probe(file);
            return info && info->durationSeconds && *info->durationSeconds > 0.9;
        },
        10000));
}

// Under the test desktop's sound server, whose default microphone carries a tone.
TEST(IntegrationVoiceTake, ANarrationOverThePlayingTakeLandsOnTheVoiceLaneAndStaysWithTheTake)
{
    ScreenFixture take;
    VoiceTakeBar bar(take);
    // Half a second beyond the trim end of 12 s that the bar sets, so that laying the clip has to
    // move the trim.
    bar.state().setCurrentTime(12.5);
    bar.pressToStart();
    // On failure the recorder's own message is printed, or nothing if it has none.
    ASSERT_TRUE(bar.voiceover->recorder().isRecording())
        << bar.voiceover->recorder().errorMessage().value_or(QString()).toStdString();
    QElapsedTimer recording;
    recording.start();
    EXPECT_TRUE(bar.meterShown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.litBars() > 0; }, 15000));
    // Fills the recording up to 3 s in all: if the first bar took 1.2 s to light, 1.8 s are left.
    // After a wait of more than 3 s the difference is negative and counts as 0.
    QTest::qWait(int(std::max<qint64>(0, 3000 - recording.elapsed())));
    // Read just before the stopping press, so it bounds the clip's length from above. The 0.4 s
    // allowed below covers sound taken before the clock started and while the press was handled.
    const double recorded = double(recording.elapsed()) / 1000.0; // 3 s, more on a loaded machine
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    EXPECT_FALSE(bar.meterShown());
    ASSERT_TRUE(bar.waitUntilIdle());
    ASSERT_EQ(bar.state().voiceClips().size(), 1);
    const model::AudioClip clip = bar.state().voiceClips()[0];
    EXPECT_EQ(clip.label, QStringLiteral("My Voice"));
    EXPECT_DOUBLE_EQ(clip.startTime, 12.5);
    EXPECT_DOUBLE_EQ(clip.sourceStart, 0);
    // About the time recorded: the test desktop's sound server, when loaded, hands 20-ms
    // streams as little as a third of real time (parec sees the same), so only the
    // bounds are fixed here; the clip lasts what its file holds.
    EXPECT_LE(clip.duration, recorded + 0.4);
    // Just under a third of the 3 s recorded, the slowest delivery described above.
    EXPECT_GE(clip.duration, 0.9);
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(clip.url.toLocalFile());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, clip.duration, 0.1);
    EXPECT_EQ(bar.state().selectedClipID(), clip.id);
    // The trim end began at 12 s, before the clip, so it must have been moved to the clip's end at
    // least. The tiny allowance absorbs rounding in the sum.
    EXPECT_GE(bar.state().trimEnd(), 12.5 + clip.duration - 1e-9); // 15.5 s and more
    EXPECT_EQ(QFileInfo(clip.url.toLocalFile()).absolutePath(), QDir(take.folder).absolutePath());

    // Reopened, the take still has its clip and the clip its file.
    bar.state().save();
    take.settle();
    const std::unique_ptr<EditorState> reopened = take.open(take.meta);
    ASSERT_EQ(reopened->voiceClips().size(), 1);
    EXPECT_EQ(reopened->voiceClips()[0].url, clip.url);
    EXPECT_TRUE(QFile::exists(reopened->voiceClips()[0].url.toLocalFile()));
}

TEST(UiTakeChips, Screenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    // The pictures are for looking at and nothing in them is compared, so the test is skipped
    // unless a folder is named.
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Holds for the whole process, which is why it is taken back after the loop: later tests
        // would otherwise run in the dark appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        QWidget frame;
        frame.setPalette(app::KovaTheme::widgetPalette(appearance));
        frame.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&frame);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(10);
        const TakeChip::Look voice { QStringLiteral("Record Voice"), QStringLiteral("Stop"), {}, {} };
        const TakeChip::Look face { QStringLiteral("Record Face"), QStringLiteral("Stop Face"),
            QStringLiteral("video.fill"), QStringLiteral("stop.fill") };
        // Gives four chips in the order voice idle, face idle, voice running, face running. The
        // frame is the parent of each and deletes them.
        for (const bool running : { false, true }) {
            for (const TakeChip::Look &look : { voice, face }) {
                auto *chip = new TakeChip(look, &frame);
                chip->setRunning(running);
                row->addWidget(chip);
            }
        }
        auto *meter = new LevelMeter(&frame);
        meter->setLevel(0.9f);
        row->addWidget(meter);
        auto *pending = new TakeChip(face, &frame);
        pending->setEnabled(false);
        row->addWidget(pending);
        frame.show();
        frame.setFocus(); // no chip shows its focus ring
        QCoreApplication::processEvents();
        frame.grab().save(dir + QStringLiteral("/take-chips-") + suffix + QStringLiteral(".png"));

        // The toolbar while both takes record, the voice at -20 dB.
        ScreenFixture take;
        FakeMicrophone mic;
        VoiceTakeBar bar(take, &mic.audio);
        // Refers to the bar's screen and is declared after the bar, so it is gone before the
        // screen is.
        EditorFaceTake faceTake(*bar.screen);
        bar.toolbar->setFaceTakeControl(faceTake.makeChip());
        QWidget strip;
        strip.setPalette(app::KovaTheme::widgetPalette(appearance));
        strip.setAutoFillBackground(true);
        bar.toolbar->setParent(&strip);
        bar.toolbar->move(8, 8);
        bar.toolbar->resize(900, 34);
        strip.resize(916, 50);
        strip.show();
        bar.pressToStart();
        // A recording URL on the screen is enough to show the face chip as running; no camera
        // takes part.
        bar.screen->setFaceRecordingURL(QUrl::fromLocalFile(take.path(QStringLiteral("face.mov"))));
        mic.play(0.2, 0.1);
        strip.setFocus();
        QCoreApplication::processEvents();
        strip.grab().save(dir + QStringLiteral("/toolbar-takes-recording-") + suffix + QStringLiteral(".png"));
        // Both takes are ended before the bar is torn down, so its closing work finds nothing
        // still recording.
        bar.screen->setFaceRecordingURL(std::nullopt);
        bar.voiceover->recorder().stopNow();
        // The bar owns the toolbar through a unique_ptr, but a parent widget deletes its children
        // too. `strip` is destroyed before `bar`, so without this line the toolbar would be
        // deleted twice.
        bar.toolbar->setParent(nullptr);
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiVoiceTake, ATakeStillRecordingWhenAnotherTakeIsShownStaysWithItsOwnTake)
{
    ScreenFixture take;
    FakeMicrophone mic;
    VoiceTakeBar bar(take, &mic.held);
    bar.state().setCurrentTime(3);
    bar.pressToStart();
    mic.play(0.8, 0.25);
    const QString otherFolder = take.dir.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(otherFolder));
    // An empty file gives the other take a video path that exists; its contents play no part here.
    ASSERT_TRUE(files::writeAtomically(otherFolder + QStringLiteral("/screen.mp4"), {}));
    // Changes the take inside the same screen while the first one records, so the clip has to be
    // settled with the old take before the new one takes over.
    bar.screen->showTake(takeMeta(), QUrl::fromLocalFile(otherFolder + QStringLiteral("/screen.mp4")), std::nullopt);
    EXPECT_FALSE(bar.voiceover->recorder().isRecording());
    EXPECT_TRUE(bar.state().voiceClips().isEmpty()); // the other take has none
    take.settle();
    // Read from the fixture's own folder, so the clip is found with the take it was spoken over
    // and not with the one now shown.
    const std::optional<library::ProjectSidecar> saved = take.savedSidecar();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->voiceClips.size(), 1);
    EXPECT_DOUBLE_EQ(saved->voiceClips[0].startTime, 3);
    EXPECT_NEAR(saved->voiceClips[0].duration, 0.8, 0.05);

    // A take still waiting for the microphone when the editor moves on records nothing
    // and sets no take playing.
    mic.held.hold();
    // Clicks the chip directly, as pressToStart would wait for the held answer.
    QTest::mouseClick(&bar.chip(), Qt::LeftButton);
    ASSERT_TRUE(bar.voiceover->recorder().isStarting());
    // The take that asked for the microphone is left before the answer comes, and the release
    // below then delivers it too late.
    bar.screen->showTake(takeMeta(), take.videoURL(), std::nullopt);
    mic.held.release();
    QTest::qWait(50);
    take.settle();
    EXPECT_FALSE(bar.voiceover->recorder().isRecording());
    EXPECT_FALSE(bar.state().isPlaying());
    // The cancelled start must not leave the chip disabled, or the take now shown could not be
    // recorded over.
    EXPECT_TRUE(bar.chip().isEnabled());
    EXPECT_TRUE(QDir(take.folder).entryList({ "kova_voice_*" }).size() == 1); // the first take's file only
}
