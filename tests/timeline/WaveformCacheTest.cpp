/*
 * Follows waveform peaks from an audio file to the bars on screen. WaveformCache runs an extractor
 * in the background, keeps the result on disk and hands it to the waiting requests; WaveformView
 * cuts the peaks to a source window and reduces them to bars for a width. The cache tests replace
 * decoding by a scripted extractor, so that calls can be counted and held back, while one test
 * decodes generated tones. Results of a miss come later, so tests wait for the data or for the
 * pending count to reach zero.
 */
#include "editor/canvas/WaveformCache.h"
#include "editor/canvas/WaveformView.h"

#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace ombrix::editor;
using ombrix::test::waitUntil;

namespace {

// An extractor that counts its calls and answers from a script (empty = a failure).
struct ScriptedExtractor {
    // The members are shared pointers because the cache keeps its own copy of the function: the
    // test and that copy must see the same counter, script and gate.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<std::vector<float>>> answers = std::make_shared<std::vector<std::vector<float>>>();
    // A test that holds this mutex keeps a decoding from finishing, so further requests arrive
    // while it runs. It must be let go before waiting for a result, or the wait cannot succeed.
    std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();

    WaveformCache::Extractor function() const
    {
        // Captures the shared pointers and not this, so the function stays valid after the struct
        // is gone.
        return [calls = calls, answers = answers, gate = gate](const QString &, int, std::stop_token) {
            const std::lock_guard lock(*gate);
            const int index = calls->fetch_add(1);
            // Call n gets answer n, and later calls repeat the last one. With the script { {}, {
            // 0.5, 0.25 } } call 0 fails and calls 1, 2 and so on deliver two peaks.
            if (index < int(answers->size()))
                return (*answers)[size_t(index)];
            return answers->empty() ? std::vector<float> {} : answers->back();
        };
    }
};

// Replaces what the file held before. The data is flushed when the QFile goes out of scope, so it
// is on disk when the path is returned; the folder must already exist.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

TEST(WaveformCache, RequestsWhileDecodingAllGetThePeaksAndAFailureIsRetried)
{
    QTemporaryDir media;
    QTemporaryDir disk;
    const QString audio = writeFile(media.filePath(QStringLiteral("voice.m4a")), "not really audio");
    ScriptedExtractor extractor;
    *extractor.answers = { {}, { 0.5f, 0.25f } };
    WaveformCache cache(disk.path(), extractor.function());

    // The first decoding fails: nothing is delivered, kept or written.
    int failed = 0;
    EXPECT_FALSE(cache.requestPeaks(audio, 160, nullptr, [&](const auto &) { ++failed; }));
    // The pending count falls to zero after a failure as well, which is the only sign of it, since
    // no completion runs.
    ASSERT_TRUE(waitUntil([&] { return cache.pendingCount() == 0; }));
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(QDir(disk.path()).isEmpty());

    // Two rows of a split clip ask while one decoding runs: both get the list.
    std::vector<float> first;
    std::vector<float> second;
    {
        // While the gate is held the first decoding cannot end, so the second request is sure to
        // meet it.
        const std::lock_guard hold(*extractor.gate);
        EXPECT_FALSE(cache.requestPeaks(audio, 160, nullptr, [&](const auto &p) { first = p; }));
        EXPECT_FALSE(cache.requestPeaks(audio, 160, nullptr, [&](const auto &p) { second = p; }));
    }
    ASSERT_TRUE(waitUntil([&] { return !first.empty() && !second.empty(); }));
    // One failed call plus one shared by both requests; a third would mean that they were decoded
    // separately.
    EXPECT_EQ(extractor.calls->load(), 2);
    EXPECT_EQ(first, (std::vector<float> { 0.5f, 0.25f }));
    EXPECT_EQ(second, first);

    // A hit answers at once and runs the completion before returning.
    bool ran = false;
    // The flag is read right after the call, with no waiting in between, so a completion posted
    // for later would fail here.
    const auto hit = cache.requestPeaks(audio, 160, nullptr, [&](const auto &) { ran = true; });
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, first);
    EXPECT_TRUE(ran);
    EXPECT_EQ(extractor.calls->load(), 2);
}

TEST(WaveformCache, ACompletionForAGoneReceiverDoesNotRun)
{
    QTemporaryDir media;
    QTemporaryDir disk;
    const QString audio = writeFile(media.filePath(QStringLiteral("voice.wav")), "x");
    ScriptedExtractor extractor;
    *extractor.answers = { { 0.3f } };
    WaveformCache cache(disk.path(), extractor.function());
    bool ran = false;
    {
        QObject row;
        // Locals are destroyed in reverse order: the gate opens first, then the row goes, both
        // before the test starts to wait for the cache.
        const std::lock_guard hold(*extractor.gate);
        cache.requestPeaks(audio, 160, &row, [&](const auto &) { ran = true; });
    }
    // Waits for the decoding to be over, so that the flag is not merely checked too early.
    ASSERT_TRUE(waitUntil([&] { return cache.pendingCount() == 0; }));
    EXPECT_FALSE(ran);
}

TEST(WaveformCache, TheDiskCacheIsKeyedByTheFileAsItIsAndLivesInTheUserCacheFolder)
{
    // Comes before the cache, which is given no folder and so uses the user cache folder, here the
    // one of the temporary home.
    ombrix::test::TempHome home;
    QTemporaryDir take;
    const QString m4a = writeFile(take.filePath(QStringLiteral("voice.m4a")), "m4a");
    const QString wav = writeFile(take.filePath(QStringLiteral("voice.wav")), "wav");
    ScriptedExtractor extractor;
    *extractor.answers = { { 0.1f, 0.2f } };
    WaveformCache cache({}, extractor.function());

    // The two files differ only in their extension, so a cache name built from the base name alone
    // would collide.
    const auto m4aKey = WaveformCache::keyFor(m4a, 160);
    const auto wavKey = WaveformCache::keyFor(wav, 160);
    ASSERT_TRUE(m4aKey && wavKey);
    EXPECT_NE(cache.diskFilePath(*m4aKey), cache.diskFilePath(*wavKey));
    EXPECT_TRUE(cache.diskFilePath(*m4aKey).startsWith(home.cacheHome() + QStringLiteral("/Ombrix/Waveforms/")));
    EXPECT_TRUE(cache.diskFilePath(*m4aKey).endsWith(QStringLiteral(".wf160")));
    EXPECT_FALSE(WaveformCache::keyFor(take.filePath(QStringLiteral("gone.m4a")), 160));

    // 640 bytes for 160 peaks is a hit without decoding; 641 bytes is damaged.
    std::vector<float> stored(160, 0.75f);
    ASSERT_TRUE(writeWaveformFile(cache.diskFilePath(*m4aKey), stored));
    // Peaks are 4-byte floats, so the 160 values above make 640 bytes. The new cache has nothing
    // in memory yet, so this hit comes from the disk.
    const auto hit = cache.requestPeaks(m4a, 160, nullptr, {});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->size(), 160u);
    EXPECT_EQ(extractor.calls->load(), 0);

    QByteArray damaged(641, '\0');
    writeFile(cache.diskFilePath(*wavKey), damaged);
    EXPECT_FALSE(readWaveformFile(cache.diskFilePath(*wavKey)));
    // An empty file is refused too, although 0 is a multiple of 4; otherwise it would pass as a
    // valid list without peaks.
    writeFile(cache.diskFilePath(*wavKey), {});
    EXPECT_FALSE(readWaveformFile(cache.diskFilePath(*wavKey)));
    std::vector<float> decoded;
    // A damaged file counts as a miss: the audio is decoded and the bad file is overwritten. The
    // two peaks written then read back well, so a file need not hold the 160 that were asked for.
    EXPECT_FALSE(cache.requestPeaks(wav, 160, nullptr, [&](const auto &p) { decoded = p; }));
    ASSERT_TRUE(waitUntil([&] { return !decoded.empty(); }));
    EXPECT_EQ(extractor.calls->load(), 1);
    EXPECT_EQ(readWaveformFile(cache.diskFilePath(*wavKey)), decoded);

    // A file replaced by another of a new size is a new key: decoded afresh.
    writeFile(wav, "a longer wave file");
    // The file grows from 3 to 18 bytes, so neither the peaks in memory nor those on disk match
    // its key any more.
    std::vector<float> again;
    EXPECT_FALSE(cache.requestPeaks(wav, 160, nullptr, [&](const auto &p) { again = p; }));
    ASSERT_TRUE(waitUntil([&] { return !again.empty(); }));
    EXPECT_EQ(extractor.calls->load(), 2);

    // Nothing was written beside the audio files.
    EXPECT_EQ(QDir(take.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
}

TEST(MediaWaveformCache, ASineToneGivesAboutTheRequestedPeaksNearItsAmplitude)
{
    QTemporaryDir dir;
    for (const auto container : { ombrix::media::ContainerFormat::M4a, ombrix::media::ContainerFormat::Wav }) {
        const QString path = dir.filePath(
            container == ombrix::media::ContainerFormat::Wav ? QStringLiteral("tone.wav") : QStringLiteral("tone.m4a"));
        ombrix::test::writeTone(path, 4.0, 440, 0.5, 48000, 1, container);
        // 4 s in 160 parts is 25 ms a peak, or 11 cycles of the 440 Hz tone, so a full part
        // contains crests near the amplitude of 0.5.
        const std::vector<float> peaks = extractWaveformPeaks(path, 160);
        SCOPED_TRACE(path.toStdString());
        EXPECT_GE(peaks.size(), 159u);
        EXPECT_LE(peaks.size(), 166u);
        std::vector<float> sorted = peaks;
        std::sort(sorted.begin(), sorted.end());
        // The median is used because silence or overshoot at the ends of an encoded file would
        // move the smallest or largest peak.
        EXPECT_NEAR(sorted[sorted.size() / 2], 0.5, 0.06);
        EXPECT_LE(sorted.back(), 1.0f);
    }
    EXPECT_TRUE(extractWaveformPeaks(dir.filePath(QStringLiteral("missing.m4a")), 160).empty());
    std::stop_source stopped;
    // Stopped before the call starts: tone.wav exists from the loop above, so the empty result
    // comes from the stop and not from a missing file.
    stopped.request_stop();
    EXPECT_TRUE(extractWaveformPeaks(dir.filePath(QStringLiteral("tone.wav")), 160, stopped.get_token()).empty());
}

TEST(WaveformView, BarsFollowTheWidthWindowAndFloor)
{
    struct Case {
        size_t sourceCount;
        double width;
        size_t bars;
    };
    // There is one bar per 2.5 points, however many peaks there are: 400 gives 160, even from 10
    // peaks or none. Width 2 would give none and is raised to 1; 100000 would give 40000 and is
    // capped at 2000.
    for (const Case c : { Case { 160, 400, 160 }, Case { 160, 2, 1 }, Case { 0, 400, 160 }, Case { 10, 400, 160 },
             Case { 100, 100000, 2000 } }) {
        std::vector<float> source(c.sourceCount, 0.5f);
        EXPECT_EQ(WaveformView::downsamplePeaks(source, c.width).size(), c.bars) << c.sourceCount << " " << c.width;
    }
    // The placeholder is a flat line at 0.05, not normalised.
    for (float bar : WaveformView::downsamplePeaks({}, 10))
        EXPECT_FLOAT_EQ(bar, 0.05f);
    // Quiet audio is raised at most 20 times; louder reaches full height.
    auto quiet = WaveformView::downsamplePeaks({ 0.01f, 0.02f }, 5);
    // Full height would need a factor of 50 for 0.02; the limit of 20 gives 0.4.
    EXPECT_FLOAT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0.4f);
    // The loudest peak sets the factor for both bars: 1 / 0.5 = 2, so 0.25 becomes 0.5.
    auto loud = WaveformView::downsamplePeaks({ 0.25f, 0.5f }, 5);
    EXPECT_EQ(loud, (std::vector<float> { 0.5f, 1.0f }));
    // Resampling keeps each bucket's maximum.
    EXPECT_EQ(WaveformView::downsamplePeaks({ 0.1f, 0.4f, 0.2f, 0.8f }, 5), (std::vector<float> { 0.5f, 1.0f }));

    std::vector<float> peaks(100);
    for (size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = float(i) / 100;
    // A window is a start and a length in seconds. 100 peaks over 10 s are 10 a second, so { 2, 3
    // } takes indices 20 to 49, which the values 0.20 and 0.49 reveal.
    const auto window = WaveformView::windowPeaks(peaks, { 2, 3 }, 10);
    ASSERT_EQ(window.size(), 30u);
    EXPECT_FLOAT_EQ(window.front(), 0.20f);
    EXPECT_FLOAT_EQ(window.back(), 0.49f);
    // A start at the very end of the file leaves nothing, but a start just before it still yields
    // one peak, even with length 0.
    EXPECT_TRUE(WaveformView::windowPeaks(peaks, { 10, 3 }, 10).empty());
    EXPECT_EQ(WaveformView::windowPeaks(peaks, { 9.99, 0 }, 10).size(), 1u);
}

TEST(WaveformView, RecomputesOnlyWhenTheWidthOrWindowChanges)
{
    std::optional<double> duration = 10.0;
    // The lookup captures the duration by reference, so the test can make it unknown later on.
    WaveformView view(QStringLiteral("/x/voice.m4a"), Qt::green, 160, WaveformView::SourceWindow { 2, 3 },
        [&](const QString &) { return duration; });
    // At width 0 there is nothing to show, not even the placeholder.
    view.recompute(false, 0);
    EXPECT_TRUE(view.displayedPeaks().empty());
    view.recompute(false, 400);
    ASSERT_EQ(view.displayedPeaks().size(), 160u); // the placeholder line
    EXPECT_FLOAT_EQ(view.displayedPeaks().front(), 0.05f);

    std::vector<float> peaks(100, 0.1f);
    peaks[25] = 0.2f; // inside the window
    peaks[70] = 0.9f; // outside it
    // The window covers indices 20 to 49, so 0.2 is the loudest and the factor is 5: 0.1 becomes
    // 0.5. Had the 0.9 outside it counted, the smallest bar would be about 0.11.
    view.receivePeaks(peaks);
    ASSERT_EQ(view.displayedPeaks().size(), 160u);
    EXPECT_FLOAT_EQ(*std::max_element(view.displayedPeaks().begin(), view.displayedPeaks().end()), 1.0f);
    EXPECT_FLOAT_EQ(*std::min_element(view.displayedPeaks().begin(), view.displayedPeaks().end()), 0.5f);

    // Without a known duration the whole file shows.
    duration.reset();
    // The length changes from 3 to 4, and that alone recomputes the bars at the last width. With
    // the whole file shown, 0.9 sets the scale and the smallest bar is 0.1 / 0.9.
    view.setSourceWindow(WaveformView::SourceWindow { 2, 4 });
    EXPECT_FLOAT_EQ(*std::min_element(view.displayedPeaks().begin(), view.displayedPeaks().end()), 0.1f / 0.9f);
    view.recompute(false, 5000);
    // The width is limited to 4000 before the bars are counted: 4000 / 2.5 = 1600.
    EXPECT_DOUBLE_EQ(view.lastWidth(), 4000);
    EXPECT_EQ(view.displayedPeaks().size(), 1600u);
}
