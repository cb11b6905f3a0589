/*
 * Feeds rendered frames to a progress counter one call at a time and records what its callback
 * receives, to pin down when reports come, what fraction they carry and how the remaining time is
 * worded. A virtual clock that moves only when told to makes the time estimates exact. The last
 * test calls the counter from several threads, which is why the recorder locks around its list.
 */
#include "render/SegmentRenderProgressCounter.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <QString>

#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::render;

namespace {

struct Report {
    std::int64_t renderedFrame; // the count when the report arrived (single thread)
    QString message;
    double fraction;
};

struct Recorder {
    QMutex mutex;
    QList<Report> reports;
    std::int64_t rendered = 0;

    // The callback keeps a pointer to this recorder, so the recorder must outlive the counter. A
    // report without a message is stored with an empty string.
    RenderProgressCallback callback()
    {
        return [this](const std::optional<QString> &message, double fraction) {
            QMutexLocker lock(&mutex);
            reports.append({ rendered, message.value_or(QString()), fraction });
        };
    }
};

} // namespace

TEST(SegmentRenderProgressCounter, ReportsAtTheRhythmAndAtTheLastMissingFrame)
{
    // Reports come every fps / 2 frames, at least one apart, and at the last missing frame: at 30
    // fps that is every 15th, then 200 though it is no multiple of 15. The fraction is (cached +
    // rendered) / total, capped at 1.0: 30 of 100 ends at 0.3, while 8 cached plus 5 rendered of
    // 10 stays at 1.0.
    const struct {
        const char *name;
        std::int64_t cached, total, missing;
        int fps;
        std::int64_t framesRendered;
        QList<std::int64_t> reportingFrames;
        double lastFraction;
    } cases[] = {
        { "100 cached of 300 at 30 fps", 100, 300, 200, 30, 200,
            { 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 180, 195, 200 }, 1.0 },
        { "7 missing at 60 fps", 0, 7, 7, 60, 7, { 7 }, 1.0 },
        { "fps 0 reports every frame", 0, 3, 3, 0, 3, { 1, 2, 3 }, 1.0 },
        { "no missing frames counts one", 5, 6, 0, 30, 1, { 1 }, 1.0 },
        { "more frames than announced stay at the total", 8, 10, 2, 2, 5, { 1, 2, 3, 4, 5 }, 1.0 },
        { "24 fps every 12", 0, 100, 30, 24, 30, { 12, 24, 30 }, 0.3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Recorder recorder;
        SegmentRenderProgressCounter counter(
            c.cached, c.total, c.missing, c.fps, clock.nowMs(), recorder.callback(), clock);
        for (std::int64_t i = 1; i <= c.framesRendered; ++i) {
            // Set before the call, because the report is made inside recordRenderedFrame and the
            // callback copies this value.
            recorder.rendered = i;
            counter.recordRenderedFrame();
        }
        QList<std::int64_t> frames;
        for (const Report &r : recorder.reports) {
            frames << r.renderedFrame;
            EXPECT_LE(r.fraction, 1.0);
        }
        EXPECT_EQ(frames, c.reportingFrames);
        // Stops the test before last() is called on an empty list.
        ASSERT_FALSE(recorder.reports.isEmpty());
        EXPECT_DOUBLE_EQ(recorder.reports.last().fraction, c.lastFraction);
    }
}

TEST(SegmentRenderProgressCounter, TheFifteenthFrameReportsTheCachedFramesToo)
{
    VirtualClock clock;
    Recorder recorder;
    SegmentRenderProgressCounter counter(100, 300, 200, 30, clock.nowMs(), recorder.callback(), clock);
    for (int i = 1; i <= 15; ++i) {
        recorder.rendered = i;
        counter.recordRenderedFrame();
    }
    ASSERT_EQ(recorder.reports.size(), 1);
    // 100 cached plus 15 rendered of 300. The clock has not moved yet, so there is no elapsed time
    // to estimate from.
    EXPECT_DOUBLE_EQ(recorder.reports[0].fraction, 115.0 / 300.0);
    EXPECT_EQ(recorder.reports[0].message, QStringLiteral("estimating time remaining"));

    // 4 s later at 130/300: 4 / (130/300) = 9.23 s in all, 5.23 s to go.
    clock.advance(std::chrono::milliseconds(4000));
    // Frames 16 to 29 report nothing, so the time that passed first shows at frame 30. The 5.23 s
    // left are rounded up to 6.
    for (int i = 16; i <= 30; ++i)
        counter.recordRenderedFrame();
    ASSERT_EQ(recorder.reports.size(), 2);
    EXPECT_DOUBLE_EQ(recorder.reports[1].fraction, 130.0 / 300.0);
    EXPECT_EQ(recorder.reports[1].message, QStringLiteral("about 6s remaining"));
}

TEST(SegmentRenderProgressCounter, EightThreadsAtOnceCountEveryFrameOnce)
{
    VirtualClock clock;
    Recorder recorder;
    constexpr int kThreads = 8;
    constexpr int kFramesPerThread = 300;
    // 2400 is a multiple of 15, so the final frame falls on the rhythm and adds no extra report.
    SegmentRenderProgressCounter counter(100, 100 + kThreads * kFramesPerThread, kThreads * kFramesPerThread, 30,
        clock.nowMs(), recorder.callback(), clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < kFramesPerThread; ++i)
                counter.recordRenderedFrame();
        });
    // After the joins no thread can append any more, so the reports are read below without the
    // lock.
    for (std::thread &thread : threads)
        thread.join();

    // Every 15th of 2400 frames: 160 reports, one of them the final one at 1.0.
    ASSERT_EQ(recorder.reports.size(), kThreads * kFramesPerThread / 15);
    QList<double> fractions;
    for (const Report &r : recorder.reports)
        fractions << r.fraction;
    // Threads may deliver their reports out of order, so the fractions are sorted first. Equal
    // neighbours would then mean that one count was reported twice, as counts from 115 to 2500 of
    // 2500 all give different fractions.
    std::sort(fractions.begin(), fractions.end());
    EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
    EXPECT_EQ(std::adjacent_find(fractions.begin(), fractions.end()), fractions.end()) << "each count reported once";
}
