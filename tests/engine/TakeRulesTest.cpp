// The pure rules of a take: the free-space thresholds, the length and side-track
// checks of the stop, the pointer's normalisation, and the recording run records.
#include "EngineFixture.h"

#include "capture/CaptureSettings.h"
#include "capture/CursorTelemetryRecorder.h"
#include "capture/DiskSpaceGuard.h"
#include "capture/RecordingOptions.h"
#include "capture/TakeChecks.h"
#include "recording/RecordingFlow.h"

#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::capture;

// Pins down the decisions around a take with tables of inputs and expected results, and uses real
// files where a volume or a file size has to be measured. The pointer tests run a
// CursorTelemetryRecorder over a fake sampler whose State is shared between the test and the
// recorder's queue. They change that state, wait until the sample counter has moved on, and read
// the track that stop() returns. The last tests compare capture options, take a recording flow
// through its edits to the end of a run, and fix the encoder preset for a given picture size and
// number of cores.
TEST(TakeDiskRules, TheThresholdsAtTheStart)
{
    using Outcome = StartDiskCheck::Outcome;
    // Both limits count from the exact value: 500,000,000 bytes already warns and 5,000,000,000
    // proceeds, while one byte less falls into the stricter case. Megabytes are decimal and cut,
    // not rounded, so 499,999,999 gives 499. An unknown size proceeds, but a measured 0 refuses,
    // so the two must not be merged.
    const struct {
        std::optional<qint64> bytes;
        Outcome outcome;
        qint64 megabytes;
    } cases[] = {
        { 499'999'999, Outcome::refuse, 499 },
        { 500'000'000, Outcome::warn, 500 },
        { 4'999'999'999, Outcome::warn, 4999 },
        { 5'000'000'000, Outcome::proceed, 5000 },
        { 0, Outcome::refuse, 0 },
        { std::nullopt, Outcome::proceed, 0 },
    };
    for (const auto &c : cases) {
        const StartDiskCheck check = startDiskCheck(c.bytes);
        // Printing -1 for an unknown size keeps that row apart from the row with 0 bytes when a
        // check fails.
        EXPECT_EQ(check.outcome, c.outcome) << c.bytes.value_or(-1);
        EXPECT_EQ(check.megabytes, c.megabytes) << c.bytes.value_or(-1);
    }
    // With rounding this text would claim 500 MB free while asking for at least 500 MB.
    EXPECT_EQ(startDiskCheck(499'999'999).failureMessage(),
        QStringLiteral("Not enough free disk for recording (499 MB free, need at least 500 MB)."));
    EXPECT_EQ(startDiskCheck(4'999'999'999).warningDetail(),
        QStringLiteral("Only 4999 MB free. Long recordings may run out of room."));
}

TEST(TakeDiskRules, TheThresholdsWhileRecording)
{
    using Action = RecordingDiskCheck::Action;
    // Below 250,000,000 bytes the take stops, warned or not. From there up to 999,999,999 it
    // warns, and the warned flag turns a repeat into none. Outside a recording even 100 MB causes
    // nothing, and an unknown size does not end a running take.
    const struct {
        std::optional<qint64> bytes;
        bool recording;
        bool warned;
        Action action;
    } cases[] = {
        { 249'999'999, true, false, Action::stop },
        { 249'999'999, true, true, Action::stop },
        { 250'000'000, true, false, Action::warn },
        { 999'999'999, true, false, Action::warn },
        { 999'999'999, true, true, Action::none },
        { 1'000'000'000, true, false, Action::none },
        { 100'000'000, false, false, Action::none },
        { std::nullopt, true, false, Action::none },
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordingDiskCheck(c.bytes, c.recording, c.warned).action, c.action) << c.bytes.value_or(-1);
    EXPECT_EQ(recordingDiskCheck(249'999'999, true, false).stopDetail(),
        QStringLiteral("249 MB free. Ombrix saved what it had so far."));
    // Exactly 250,000,000 bytes is still the warning case, so the title can show the very number
    // at which stopping has not begun.
    EXPECT_EQ(
        recordingDiskCheck(250'000'000, true, false).warningTitle(), QStringLiteral("Low disk space (250 MB free)"));
}

TEST(TakeDiskRules, TheMeasurementFindsTheVolumeOfAFolderNotMadeYet)
{
    QTemporaryDir dir;
    const auto existing = availableDiskBytes(dir.path());
    // The next line dereferences the value, so the test has to end here if there is none.
    ASSERT_TRUE(existing);
    EXPECT_GT(*existing, 0);
    // A missing folder has to yield a size too: without one, startDiskCheck would let the take
    // proceed unmeasured.
    EXPECT_TRUE(availableDiskBytes(dir.path() + QStringLiteral("/not/made/yet")));
    // An empty path gives no value instead of 0. The difference counts, because startDiskCheck
    // refuses at 0 bytes and proceeds when the size is unknown.
    EXPECT_FALSE(availableDiskBytes(QString()));
}

TEST(TakeStopRules, TheLengthOfATake)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds become milliseconds by rounding to the nearest: 12.3456 s is 12345.6 ms and gives
    // 12346, 12.3454 s gives 12345. The second argument, 99, plays no part while the first is
    // usable.
    EXPECT_EQ(takeDurationMs(12.3456, 99), 12346);
    EXPECT_EQ(takeDurationMs(12.3454, 99), 12345);
    // Half a millisecond rounds up, so this very short take does not end up with length 0.
    EXPECT_EQ(takeDurationMs(0.0005, 99), 1);
    // A missing, zero, negative, NaN or infinite length falls back to the second argument, also in
    // seconds. That one is cut instead of rounded: 8.9996 s gives 8999, where rounding would give
    // 9000.
    for (std::optional<double> unknown : { std::optional<double>(), std::optional<double>(0.0),
             std::optional<double>(-1.0), std::optional<double>(nan), std::optional<double>(inf) })
        EXPECT_EQ(takeDurationMs(unknown, 8.9996), 8999);
}

TEST(TakeStopRules, ASideTrackCountsAsSavedAboveOneKilobyte)
{
    QTemporaryDir dir;
    const auto fileOf = [&](const QString &name, int bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        // An ASSERT would not compile here, since it returns without a value and this lambda
        // returns the path. The file closes when f goes out of scope, which flushes the bytes
        // before a check reads the size.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        return path;
    };
    const QString small = fileOf(QStringLiteral("1024.mp4"), 1024);
    const QString enough = fileOf(QStringLiteral("1025.mp4"), 1025);
    const QString missing = dir.filePath(QStringLiteral("missing.mp4"));
    // The limit is exclusive: 1024 bytes do not count and 1025 do. A false first argument
    // outweighs the file, however large it is.
    EXPECT_FALSE(webcamTrackSaved(true, small));
    EXPECT_TRUE(webcamTrackSaved(true, enough));
    EXPECT_FALSE(webcamTrackSaved(false, enough));
    EXPECT_FALSE(webcamTrackSaved(true, missing));
    // The -1 tells a missing file from an empty one and still lies below the limit.
    EXPECT_EQ(trackFileSize(missing), -1);
    EXPECT_EQ(trackFileSize(enough), 1025);
    EXPECT_TRUE(micTrackSaved(true, enough));
    EXPECT_FALSE(micTrackSaved(true, small));
    EXPECT_FALSE(micTrackSaved(false, enough));
    // The microphone's path is optional, and having no path counts as not saved.
    EXPECT_FALSE(micTrackSaved(true, std::nullopt));
}

TEST(TakePointerRules, PositionsAreFractionsOfTheCapturedAreaClampedToItsEdges)
{
    const QRectF screen(0, 0, 1920, 1080);
    const QRectF window(1920, 100, 800, 600); // on a second display to the right
    // A position is taken relative to the frame's origin and then divided by its size: x 2320 in
    // the window gives (2320 - 1920) / 800 = 0.5. The axes are clamped separately, so the point at
    // 100, 400 lies left of the window and gets cx 0 but keeps cy (400 - 100) / 600 = 0.5.
    const struct {
        QPointF position;
        QRectF frame;
        double cx, cy;
    } cases[] = {
        { { 960, 0 }, screen, 0.5, 0 }, { { 960, 540 }, screen, 0.5, 0.5 }, { { -10, -1 }, screen, 0, 0 },
        { { 5000, 5000 }, screen, 1, 1 }, { { 2320, 400 }, window, 0.5, 0.5 }, { { 100, 400 }, window, 0, 0.5 },
        { { 0.5, 0.25 }, QRectF(0, 0, 0, 0), 0.5, 0.25 }, // a zero-sized area counts as 1 × 1
    };
    for (const auto &c : cases) {
        // The time and the button state must pass through unchanged, even for positions that are
        // clamped.
        const auto point = CursorTelemetryRecorder::normalisedPoint(c.position, c.frame, 5, true);
        EXPECT_DOUBLE_EQ(point.cx, c.cx) << c.position.x() << "," << c.position.y();
        EXPECT_DOUBLE_EQ(point.cy, c.cy) << c.position.x() << "," << c.position.y();
        EXPECT_EQ(point.t, 5);
        EXPECT_TRUE(point.pressed);
    }
}

TEST(TakePointerRules, TheRecorderSamplesOnItsQueueAndMeasuresTimeFromTheGivenZero)
{
    // This sampler and the one handed to the recorder share one State, so what the test sets
    // through `pointer` is what the recorder reads.
    auto state = std::make_shared<platform::FakePointerSampler::State>();
    platform::FakePointerSampler pointer(state);
    // 480 of 960 gives cx 0.5 and the later 960 gives 1.0, so the two phases can be told apart by
    // cx alone.
    pointer.setPosition({ 480, 270 });
    CursorTelemetryRecorder recorder(QRectF(0, 0, 960, 540), 60, std::make_unique<platform::FakePointerSampler>(state),
        QStringLiteral("test.cursor"));
    // The click monitor starts on the recorder's queue, so its result can be checked once this
    // future has finished.
    recorder.start().waitForFinished();
    EXPECT_TRUE(recorder.clickMonitorActive());
    const auto samples = [&] {
        QMutexLocker lock(&state->mutex);
        return state->samples;
    };
    ASSERT_TRUE(test::waitUntil([&] { return samples() >= 3; }));
    pointer.setLeftDown(true);
    pointer.setPosition({ 960, 540 });
    // The count is read after the changes, so the wait below covers samples taken with the new
    // state.
    const int pressedFrom = samples();
    ASSERT_TRUE(test::waitUntil([&] { return samples() >= pressedFrom + 3; }));
    pointer.setLeftDown(false);
    const int releasedFrom = samples();
    ASSERT_TRUE(test::waitUntil([&] { return samples() >= releasedFrom + 2; }));

    const library::CursorTelemetry track = recorder.stop().result();
    // The waits above saw at least 3 + 3 + 2 samples. The assertion also makes front() and back()
    // valid below.
    ASSERT_GE(track.points.size(), 8);
    EXPECT_EQ(track.sampleHz, 60);
    EXPECT_LT(track.points.front().t, 500);
    EXPECT_EQ(track.points.front().cx, 0.5);
    // Without this flag the loop would also pass on a track that holds no press at all.
    bool sawPressed = false;
    for (qsizetype i = 1; i < track.points.size(); ++i) {
        // Times are whole milliseconds, so neighbours may be equal, but they must not run
        // backwards.
        EXPECT_GE(track.points[i].t, track.points[i - 1].t);
        if (track.points[i].pressed) {
            sawPressed = true;
            EXPECT_EQ(track.points[i].cx, 1.0);
        }
    }
    EXPECT_TRUE(sawPressed);
    EXPECT_FALSE(track.points.back().pressed);
    // Stopped: nothing more is sampled, and the same track comes back.
    const int after = samples();
    EXPECT_EQ(recorder.stop().result().points, track.points);
    EXPECT_EQ(samples(), after);

    // Measured from a later zero (the file's first sample), earlier points are left out.
    const qint64 zero = recorder.startTimeNs() + 30'000'000;
    const library::CursorTelemetry rebased = recorder.stop(zero).result();
    QList<library::CursorTelemetryPoint> kept;
    for (const auto &point : track.points) {
        if (point.t >= 30)
            kept.append(point);
    }
    ASSERT_FALSE(rebased.points.isEmpty());
    // The list above is filtered by whole milliseconds, so a point right at the 30 ms edge may
    // fall on either side. One point of difference is therefore accepted.
    ASSERT_LE(std::abs(rebased.points.size() - kept.size()), 1);
    const qsizetype skipped = kept.size() - rebased.points.size();
    for (qsizetype i = 0; i < rebased.points.size(); ++i) {
        // A point at 45 ms in the first track is expected at 15 ms here, give or take one
        // millisecond of rounding.
        const qint64 expected = kept[i + skipped].t - 30;
        EXPECT_LE(std::abs(rebased.points[i].t - expected), 1) << i;
    }
}

// Presses on the application's own panels (the control bar's Stop, a drag of the
// bar) leave no click in the take; the pointer's points still go there.
TEST(TakePointerRules, APressThatBeginsOnOurOwnPanelsLeavesNoClick)
{
    auto state = std::make_shared<platform::FakePointerSampler::State>();
    const QRectF frame(0, 0, 1000, 500);
    CursorTelemetryRecorder recorder(
        frame, 60, std::make_unique<platform::FakePointerSampler>(state), QStringLiteral("test.cursor"));
    recorder.start().waitForFinished();
    // A press is judged when it begins, and the verdict holds until release, which is why the drag
    // to 700, 300 stays dropped. At the start, the sample before it counts too: at 500, 20 the
    // press is dropped although the flag has gone, because the pointer still rests where it was
    // over the panel. At 300, 400 it has moved on, so the press is kept.
    const struct {
        QPointF at;
        bool down;
        bool onPanel;
    } steps[] = {
        { { 100, 100 }, false, false },
        { { 100, 100 }, true, false }, // kept
        { { 100, 100 }, false, false },
        { { 500, 20 }, false, true }, // over the bar
        { { 500, 20 }, true, true }, // pressed on it: dropped
        { { 700, 300 }, true, false }, // dragged off while held: still the bar's
        { { 700, 300 }, false, false },
        { { 500, 20 }, false, true },
        { { 500, 20 }, true, false }, // the bar went away before the press was read: dropped
        { { 500, 20 }, false, false },
        { { 800, 400 }, false, false },
        { { 800, 400 }, true, false }, // kept
        { { 800, 400 }, false, false },
        { { 500, 20 }, false, true },
        { { 300, 400 }, true, false }, // moved away from the bar, then pressed: kept
        { { 300, 400 }, false, false },
    };
    for (const auto &step : steps) {
        int from = 0;
        {
            // Position, button and panel flag change under one lock together with reading the
            // counter. Otherwise a sample could pair the new position with the old button and
            // record a press that is not in the table.
            QMutexLocker lock(&state->mutex);
            state->position = step.at;
            state->leftDown = step.down;
            state->onOwnPanel = step.onPanel;
            from = state->samples;
        }
        // The step has to be sampled before the next one overwrites it. The predicate releases the
        // mutex between polls so that the recorder's queue can go on sampling.
        ASSERT_TRUE(test::waitUntil([&] {
            QMutexLocker lock(&state->mutex);
            return state->samples >= from + 3;
        }));
    }
    const library::CursorTelemetry track = recorder.stop().result();

    std::vector<std::pair<double, double>> pressesAt;
    bool visitedBar = false;
    bool previous = false;
    for (const auto &point : track.points) {
        // The fractions are scaled back to the frame: the bar at 500, 20 is stored as 0.5 and 0.04
        // of 1000 x 500.
        const QPointF at(point.cx * frame.width(), point.cy * frame.height());
        // A press counts where the button goes from up to down, so a button held over several
        // samples adds one entry.
        if (point.pressed && !previous)
            pressesAt.emplace_back(at.x(), at.y());
        previous = point.pressed;
        // QPointF compares with a small tolerance, which absorbs the rounding of the division and
        // multiplication.
        visitedBar = visitedBar || at == QPointF(500, 20);
    }
    EXPECT_EQ(pressesAt, (std::vector<std::pair<double, double>> { { 100, 100 }, { 800, 400 }, { 300, 400 } }));
    EXPECT_TRUE(visitedBar) << "the pointer's own track still goes to the bar";
}

TEST(TakePointerRules, WithoutAClickMonitorNoPointIsPressed)
{
    auto state = std::make_shared<platform::FakePointerSampler::State>();
    // The state is filled before the recorder exists, so no other thread reads it yet and no lock
    // is needed.
    state->clickMonitorAvailable = false;
    // The button is down from the beginning, so a recorder that read it without a monitor would
    // mark points as pressed.
    state->leftDown = true;
    CursorTelemetryRecorder recorder(QRectF(0, 0, 100, 100), 60, std::make_unique<platform::FakePointerSampler>(state),
        QStringLiteral("test.cursor"));
    recorder.start().waitForFinished();
    EXPECT_FALSE(recorder.clickMonitorActive());
    ASSERT_TRUE(test::waitUntil([&] {
        QMutexLocker lock(&state->mutex);
        return state->samples >= 3;
    }));
    const auto track = recorder.stop().result();
    // An empty track would let the loop below pass without checking anything.
    ASSERT_FALSE(track.points.isEmpty());
    for (const auto &point : track.points)
        EXPECT_FALSE(point.pressed);

    // No display at all: an empty track, no click monitor.
    CursorTelemetryRecorder blind(QRectF(0, 0, 100, 100), 60, nullptr, QStringLiteral("test.cursor"));
    blind.start().waitForFinished();
    EXPECT_FALSE(blind.clickMonitorActive());
    // Even without a sampler both futures must finish, or code waiting for start or stop would
    // hang.
    EXPECT_TRUE(blind.stop().result().points.isEmpty());
}

// The click monitor is an X server round trip: start and stop hand it to the
// recorder's queue and return at once, whatever the display takes to answer.
TEST(TakePointerRules, StartAndStopReturnWhileTheDisplayIsSlowToAnswer)
{
    auto state = std::make_shared<platform::FakePointerSampler::State>();
    // It starts at zero, so a click monitor call blocks until the test releases it, and one
    // release lets one call through.
    QSemaphore answers;
    state->beforeClickMonitorCall = [&answers] { answers.acquire(); };
    CursorTelemetryRecorder recorder(QRectF(0, 0, 100, 100), 60, std::make_unique<platform::FakePointerSampler>(state),
        QStringLiteral("test.cursor"));
    QFuture<void> started = recorder.start();
    // This cannot race: the monitor call waits for a permit that is not released until the next
    // line.
    EXPECT_FALSE(started.isFinished());
    answers.release();
    started.waitForFinished();
    EXPECT_TRUE(recorder.clickMonitorActive());
    ASSERT_TRUE(test::waitUntil([&] {
        QMutexLocker lock(&state->mutex);
        return state->samples >= 2;
    }));

    QFuture<library::CursorTelemetry> stopped = recorder.stop();
    EXPECT_FALSE(stopped.isFinished());
    // The release has to come before result(), which blocks: the other way round, the test would
    // wait for itself.
    answers.release();
    EXPECT_GE(stopped.result().points.size(), 2);
    QMutexLocker lock(&state->mutex);
    EXPECT_FALSE(state->monitoring);
}

TEST(RecordingRecords, OptionsForEachCursorMode)
{
    using recording::RecordingOptions;
    const RecordingOptions system
        = RecordingOptions::forCapture(true, true, false, QStringLiteral("system"), false, QStringLiteral("sparkle"));
    EXPECT_TRUE(system.showSystemCursor);
    // The symbol "sparkle" was passed in, but with the system cursor in the picture none of the
    // drawn cursor's preferences may be set.
    EXPECT_FALSE(system.preferredCursorVisualStyle || system.preferredCursorClickAnimationStyle
        || system.preferredCursorIconSymbol);
    EXPECT_TRUE(system.includeWebcam && system.includeSystemAudio && !system.includeMicrophone);
    EXPECT_TRUE(system.activateSource && system.captureCursorTelemetry);

    for (const QString &mode : { QStringLiteral("pointer"), QStringLiteral("touch"), QStringLiteral("icon") }) {
        const RecordingOptions drawn
            = RecordingOptions::forCapture(false, false, true, mode, true, QStringLiteral("sparkle"));
        EXPECT_FALSE(drawn.showSystemCursor);
        EXPECT_EQ(drawn.preferredCursorVisualStyle, mode);
        EXPECT_EQ(drawn.preferredCursorClickAnimationStyle, QStringLiteral("pulse"));
        // The symbol is passed for all three modes and kept for "icon" alone.
        EXPECT_EQ(drawn.preferredCursorIconSymbol.has_value(), mode == QLatin1String("icon"));
        EXPECT_TRUE(drawn.includeWindowChrome);
    }
}

namespace {

// The smallest request type the flow template needs here. Equality is defaulted so that values
// holding such a request can be compared.
struct TestRecordRequest {
    QString replyShareID;
    bool operator==(const TestRecordRequest &) const = default;
};
struct TestAgentRequest {
    QString plan;
    bool operator==(const TestAgentRequest &) const = default;
};
using Flow = recording::BasicRecordingFlow<TestRecordRequest, TestAgentRequest>;

} // namespace

TEST(RecordingRecords, TheRunRecordsChangeAsTheMainWindowEditsThem)
{
    std::optional<Flow> flow;
    // An agent context starts without an export, whatever came before, and drops the
    // append target.
    editor::EditorState *editor = nullptr;
    // The flow starts as an empty optional, yet the edit receives a Flow to work on, and the
    // result is found in `flow` afterwards.
    recording::updateFlow(flow, [&](Flow &f) {
        f.requestAppend(QUuid::createUuid());
        f.attachAgent(true, false);
    });
    ASSERT_TRUE(flow && flow->agent);
    EXPECT_FALSE(flow->agent->pendingExport);
    EXPECT_FALSE(flow->agent->exportRecordingID);
    // The two arguments of attachAgent arrive in this order, and the differing values would expose
    // a swap.
    EXPECT_TRUE(flow->agent->keepsMainWindowActive);
    EXPECT_FALSE(flow->agent->suppressActivationOnStop);
    EXPECT_TRUE(flow->appendTarget.isNull());

    // Adding a recording from the editor drops a pending URL reply.
    std::optional<Flow> fromEditor;
    recording::updateFlow(fromEditor, [](Flow &f) { f.replyTo({ QStringLiteral("share-1") }); });
    recording::updateFlow(fromEditor, [&](Flow &f) { f.addRecordingFromEditor(editor); });
    EXPECT_FALSE(fromEditor->deepLinkReply);

    // Mounting the pending target's editor clears the pending id.
    std::optional<Flow> pending;
    recording::updateFlow(pending, [](Flow &f) { f.requestAppend(QUuid::createUuid()); });
    recording::updateFlow(pending, [&](Flow &f) { f.mountAppendTarget(editor); });
    EXPECT_FALSE(pending->pendingAppendForRecordingID);

    // After a finished agent run only the agent context is left; otherwise nothing.
    recording::updateFlow(flow, [](Flow &f) {
        f.startCapture(test::EngineFixture::display(), recording::RecordingOptions {});
        f.replyTo({ QStringLiteral("share-2") });
        // Source, options, reply and export are all set now, so the checks below show what is
        // removed and what stays.
        f.agent->pendingExport = recording::BasicPendingAgentExport<TestAgentRequest> { QUuid::createUuid(), {} };
    });
    const std::optional<Flow> rest = flow->afterFinishedRun();
    ASSERT_TRUE(rest);
    EXPECT_FALSE(rest->source || rest->options || rest->pendingAppendForRecordingID || rest->deepLinkReply);
    EXPECT_TRUE(rest->appendTarget.isNull());
    ASSERT_TRUE(rest->agent);
    // afterFinishedRun returns a new value and leaves `flow` as it was, so the agent's export can
    // be compared with the original.
    EXPECT_EQ(rest->agent->pendingExport, flow->agent->pendingExport);
    // This flow never had an agent, so nothing remains and the result is empty instead of a blank
    // Flow.
    EXPECT_FALSE(fromEditor->afterFinishedRun());
    EXPECT_TRUE(Flow {}.isEmpty());
}

TEST(TakeEncoderRules, LibX264RunsUltrafastWhenTooFewCoresAreThereForVeryfast)
{
    const QStringList software { QStringLiteral("libx264") };
    const QSize hd(1920, 1080);
    // For 1920 x 1080 at 60 frames the preset changes between 3 and 4 cores.
    EXPECT_EQ(chooseVideoEncoder(software, hd, 60, 2)->preset, QStringLiteral("ultrafast"));
    EXPECT_EQ(chooseVideoEncoder(software, hd, 60, 3)->preset, QStringLiteral("ultrafast"));
    EXPECT_EQ(chooseVideoEncoder(software, hd, 60, 4)->preset, QStringLiteral("veryfast"));
    EXPECT_EQ(chooseVideoEncoder(software, hd, 60)->preset, QStringLiteral("veryfast"));
    // A larger picture moves the limit: 2560 x 1440 has about 3.7 million pixels against 2.1
    // million, and even 16 cores leave it at ultrafast.
    EXPECT_EQ(chooseVideoEncoder(software, QSize(2560, 1440), 60, 16)->preset, QStringLiteral("ultrafast"));
    // Hardware encoders are not affected.
    EXPECT_EQ(chooseVideoEncoder({ QStringLiteral("h264_vaapi"), QStringLiteral("libx264") }, hd, 60, 2)->encoderName,
        QStringLiteral("h264_vaapi"));
    EXPECT_GE(availableCpuCores(), 1);
}
