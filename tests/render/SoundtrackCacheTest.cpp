// The kept soundtracks of exports on generated takes: a reused track sounds sample
// for sample as a fresh mix, any change of the sound misses, a damaged entry is
// never used, and the soundtrack step reads the cache.
#include "render/SoundtrackCache.h"

#include "media/AudioMixWriter.h"
#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "render/pipeline/SoundtrackCascade.h"
#include "render/SceneRenderSnapshot.h"
#include "render/TimelineAudio.h"

#include "MediaFixtures.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ombrix;
using namespace ombrix::render;
using exporting::CachedMix;
using exporting::SoundtrackCache;
using media::TimelineAudioPlan;

namespace {

// Reads at one fixed format, 48 kHz stereo float, so tracks from different files can be compared
// index by index. Left and right values alternate in the result.
std::vector<float> decodeStereo(const QString &path)
{
    media::AudioReader reader(path, media::AudioFormat { 48000, 2, media::SampleFormat::Float });
    return reader.readAllFloat();
}

// One digest for each compressed packet of the best stream of that kind, in reading order. Equal
// lists mean the stream was copied, not encoded again, which a look at decoded pictures could not
// prove.
QList<QByteArray> packetDigests(const QString &path, media::MediaKind kind)
{
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(kind);
    demuxer.selectOnly({ stream });
    QList<QByteArray> digests;
    media::Packet packet;
    while (demuxer.read(packet))
        digests << QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char *>(packet.data()), packet.size()), QCryptographicHash::Sha1);
    return digests;
}

// Whether two decodings are the same samples; says where they first differ.
::testing::AssertionResult sameSamples(const std::vector<float> &a, const std::vector<float> &b)
{
    // Halved because two values, left and right, make one sample.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() / 2 << " and " << b.size() / 2 << " samples";
    for (size_t i = 0; i < a.size(); ++i) {
        // Compared exactly, without a tolerance, so even a slight change from a second encoding
        // counts as a difference. Index 7, for example, is the right channel of sample 3.
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "first difference at sample " << i / 2;
    }
    return ::testing::AssertionSuccess();
}

// A 3 s take: the recording's tone, a voice clip, music, a mute and a speed change,
// with two silent videos of other pictures to mix onto.
class SoundtrackCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix::test::MovieSpec recording;
        recording.frames = 90;
        recording.toneHz = 440;
        ombrix::test::writeCounterMovie(file("recording.mp4"), recording);
        ombrix::test::MovieSpec silent = recording;
        silent.toneHz = 0;
        ombrix::test::writeCounterMovie(file("video-a.mp4"), silent);
        // The other picture size makes the packets of the two videos differ, so a test can tell
        // whose pictures ended up in a file.
        silent.size = QSize(256, 144);
        ombrix::test::writeCounterMovie(file("video-b.mp4"), silent);
        ombrix::test::writeTone(file("voice.m4a"), 1.0, 1000, 0.3);
        // The music is at 44.1 kHz while the comparisons run at 48 kHz, so the mix has a rate
        // conversion to reproduce as well.
        ombrix::test::writeTone(file("music.wav"), 4, 2500, 0.2, 44100, 2, media::ContainerFormat::Wav);

        snapshot.videoURL = QUrl::fromLocalFile(file("recording.mp4"));
        snapshot.trimEnd = 3;
        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.startTime = 1.2;
        voice.duration = 1.0;
        voice.url = QUrl::fromLocalFile(file("voice.m4a"));
        voice.volume = 0.8f;
        snapshot.voiceClips = { voice };
        snapshot.backgroundMusicURL = QUrl::fromLocalFile(file("music.wav"));
        snapshot.backgroundMusicVolume = 0.3f;
        // The mute and the speed change lie apart from each other on the take, and both shape the
        // sound without adding a source of their own.
        snapshot.muteRegions = { { QUuid::createUuid(), 0.4, 0.7 } };
        snapshot.speedRamps = { { QUuid::createUuid(), 2.0, 2.5, 2.0 } };
    }

    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    TimelineAudioPlan plan(const SceneRenderSnapshot &s) const { return timelineAudioPlan(s, 30, { {}, {}, false }); }
    // The reference for the cache: it mixes directly with the writer and never touches a kept
    // track. The output stays on disk, so a caller that uses the name again removes it first.
    std::vector<float> freshMix(const TimelineAudioPlan &p, const char *name)
    {
        EXPECT_TRUE(media::AudioMixWriter().mix(file("video-b.mp4"), p, file(name)));
        return decodeStereo(file(name));
    }

    // Must be declared before the cache, whose folder path is built from it; members are
    // initialised in this order and destroyed in reverse. Each test has its own fixture and
    // therefore starts with an empty cache.
    QTemporaryDir dir;
    SoundtrackCache cache { dir.filePath(QStringLiteral("cache")) };
    SceneRenderSnapshot snapshot;
};

TEST_F(SoundtrackCacheTest, AReusedTrackDecodesToTheSamplesOfAFreshMixBesideTheNewPictures)
{
    const TimelineAudioPlan p = plan(snapshot);
    ASSERT_TRUE(p.hasAudio());
    EXPECT_EQ(
        exporting::mixThroughSoundtrackCache(&cache, file("video-a.mp4"), p, file("first.mp4")), CachedMix::mixed);
    // The first mix must also have stored its track, or the reuse below would have nothing to draw
    // on.
    ASSERT_TRUE(cache.cachedTrack(cache.lookup(p)));

    // Same plan, other pictures. The lookup takes the plan alone, so a different video still finds
    // the kept sound.
    EXPECT_EQ(
        exporting::mixThroughSoundtrackCache(&cache, file("video-b.mp4"), p, file("reused.mp4")), CachedMix::reused);
    const std::vector<float> fresh = freshMix(p, "fresh.mp4");
    // Two empty decodings would compare as equal and let the next check pass for nothing.
    ASSERT_FALSE(fresh.empty());
    // A lost priming or a shifted start moves every sample.
    EXPECT_TRUE(sameSamples(decodeStereo(file("reused.mp4")), fresh));
    // The pictures must come from the new video, not from video-a, beside which the sound was
    // first mixed.
    EXPECT_EQ(packetDigests(file("reused.mp4"), media::MediaKind::Video),
        packetDigests(file("video-b.mp4"), media::MediaKind::Video));
    const media::Demuxer reused(file("reused.mp4"));
    const media::Demuxer expected(file("fresh.mp4"));
    const auto &a = reused.stream(reused.bestStream(media::MediaKind::Audio));
    const auto &b = expected.stream(expected.bestStream(media::MediaKind::Audio));
    // Start and length as the container states them, which players use and which the decoded
    // samples alone do not show.
    EXPECT_EQ(a.startSeconds, b.startSeconds);
    EXPECT_EQ(a.durationSeconds, b.durationSeconds);
}

// An unchanged export must give the same file whether its sound was mixed or kept:
// the finished-export cache and a user comparing two exports rely on it.
TEST_F(SoundtrackCacheTest, AnExportThatReusesItsSoundIsTheSameFileAsTheOneThatMixedIt)
{
    const TimelineAudioPlan p = plan(snapshot);
    ASSERT_EQ(
        exporting::mixThroughSoundtrackCache(&cache, file("video-a.mp4"), p, file("mixed.mp4")), CachedMix::mixed);
    // Uses the same video as the first call, unlike the test above, because here the whole files
    // are compared.
    ASSERT_EQ(
        exporting::mixThroughSoundtrackCache(&cache, file("video-a.mp4"), p, file("reused.mp4")), CachedMix::reused);
    QFile mixed(file("mixed.mp4"));
    QFile reused(file("reused.mp4"));
    ASSERT_TRUE(mixed.open(QIODevice::ReadOnly) && reused.open(QIODevice::ReadOnly));
    const QByteArray mixedBytes = mixed.readAll();
    EXPECT_FALSE(mixedBytes.isEmpty());
    // Compared inside EXPECT_TRUE, so a failure does not print the bytes of both files.
    EXPECT_TRUE(mixedBytes == reused.readAll());
    // Only files whose names begin with "mixed" are listed, which leaves out the videos, the
    // reused output and the cache folder.
    EXPECT_EQ(QDir(dir.path()).entryList({ QStringLiteral("mixed*") }, QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("mixed.mp4") })
        << "no work file is left beside the output";
}

TEST_F(SoundtrackCacheTest, AnyChangeOfTheSoundMissesAndMixesAnew)
{
    const TimelineAudioPlan base = plan(snapshot);
    ASSERT_EQ(
        exporting::mixThroughSoundtrackCache(&cache, file("video-a.mp4"), base, file("base.mp4")), CachedMix::mixed);
    const QString baseKey = cache.lookup(base).key;

    // sameSound tells whether the edit leaves the sound alone. It decides both the expected key
    // and whether the kept track may be used.
    struct Case {
        const char *name;
        std::function<void(SceneRenderSnapshot &)> edit;
        bool sameSound;
    };
    // The edit that rewrites the music file comes last: it changes the disk, not the copied
    // snapshot, and would alter the sound of every case after it.
    const Case cases[] = {
        { "a click mark (pictures only)",
            [](SceneRenderSnapshot &s) {
                model::ClickAnnotation click;
                click.time = 1.5;
                s.annotations = { click };
            },
            true },
        { "a voice clip moved", [](SceneRenderSnapshot &s) { s.voiceClips[0].startTime += 0.25; }, false },
        { "a voice clip quieter", [](SceneRenderSnapshot &s) { s.voiceClips[0].volume = 0.5f; }, false },
        { "another mute",
            [](SceneRenderSnapshot &s) {
                s.muteRegions.append({ QUuid::createUuid(), 1.0, 1.1 });
            },
            false },
        { "the recording quieter", [](SceneRenderSnapshot &s) { s.originalAudioVolume = 0.7f; }, false },
        { "a speed change", [](SceneRenderSnapshot &s) { s.speedRamps[0].speed = 1.5; }, false },
        { "the music replaced under its name",
            [this](SceneRenderSnapshot &) {
                // The snapshot and the file's path stay the same here, so the key can only change
                // if it also depends on the file itself.
                ombrix::test::writeTone(file("music.wav"), 5, 700, 0.2, 44100, 2, media::ContainerFormat::Wav);
            },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so edits don't add up and each is compared with the same base.
        SceneRenderSnapshot edited = snapshot;
        c.edit(edited);
        const TimelineAudioPlan p = plan(edited);
        // Checked before the mix, so a failure shows whether the key or the use of the cache went
        // wrong.
        EXPECT_EQ(cache.lookup(p).key == baseKey, c.sameSound);
        EXPECT_EQ(exporting::mixThroughSoundtrackCache(&cache, file("video-b.mp4"), p, file("edited.mp4")),
            c.sameSound ? CachedMix::reused : CachedMix::mixed);
        // Whichever way the track came about, it must sound like the edited plan. A reuse of the
        // old sound would show up here in the samples.
        EXPECT_TRUE(sameSamples(decodeStereo(file("edited.mp4")), freshMix(p, "fresh.mp4")));
        // The next case writes to the same names; a leftover could be decoded in place of an
        // output that was never written.
        QFile::remove(file("edited.mp4"));
        QFile::remove(file("fresh.mp4"));
    }
}

TEST_F(SoundtrackCacheTest, ADamagedEntryIsRemovedAndTheMixRuns)
{
    const TimelineAudioPlan p = plan(snapshot);
    // Taken once for all cases: neither the plan nor its source files change in this test, so the
    // key and both paths stay valid.
    const SoundtrackCache::Lookup lookup = cache.lookup(p);
    const std::vector<float> fresh = freshMix(p, "fresh.mp4");

    const auto cut = [](const SoundtrackCache::Lookup &l) { ombrix::test::truncateFile(l.trackPath, 0.6); };
    const auto flip = [](const SoundtrackCache::Lookup &l) {
        QFile track(l.trackPath);
        ASSERT_TRUE(track.open(QIODevice::ReadWrite));
        // A byte in the middle changes while the file keeps its size, so comparing sizes would not
        // notice it.
        const qint64 at = track.size() / 2;
        track.seek(at);
        // The XOR with a value other than 0 always yields a different byte; 0x00, for example,
        // becomes 0x5a.
        const char byte = char(track.read(1).at(0) ^ 0x5a);
        // Reading moved the position on by one, so without this seek the byte after it would be
        // overwritten.
        track.seek(at);
        track.write(&byte, 1);
    };
    struct Case {
        const char *name;
        std::function<void(const SoundtrackCache::Lookup &)> damage;
    };
    const Case cases[] = {
        { "the track cut", cut },
        { "a byte of the track changed", flip },
        { "the track gone", [](const SoundtrackCache::Lookup &l) { QFile::remove(l.trackPath); } },
        { "the manifest gone", [](const SoundtrackCache::Lookup &l) { QFile::remove(l.manifestPath); } },
        { "the manifest not JSON",
            [](const SoundtrackCache::Lookup &l) {
                QFile manifest(l.manifestPath);
                ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // Cut off after the first key: the file is there and can be opened, but does not
                // parse.
                manifest.write("{\"size\":");
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure an entry exists before it is damaged. The first round mixes it; later rounds
        // may find the one the previous round stored, so the result is not checked.
        exporting::mixThroughSoundtrackCache(&cache, file("video-a.mp4"), p, file("stored.mp4"));
        // Without a whole entry at this point, the miss expected below would say nothing about the
        // damage.
        ASSERT_TRUE(cache.cachedTrack(lookup));
        c.damage(lookup);
        // Every kind of damage must lead to a new mix, not to a failed export or a reuse.
        EXPECT_EQ(
            exporting::mixThroughSoundtrackCache(&cache, file("video-b.mp4"), p, file("after.mp4")), CachedMix::mixed);
        EXPECT_TRUE(sameSamples(decodeStereo(file("after.mp4")), fresh));
        // The mix kept its track again, whole.
        EXPECT_TRUE(cache.cachedTrack(lookup));
        QFile::remove(file("stored.mp4"));
        QFile::remove(file("after.mp4"));
    }
    // An entry found damaged on its own is removed.
    flip(lookup);
    // This call does the removing, so it has to come before the two checks for the files.
    EXPECT_FALSE(cache.cachedTrack(lookup));
    EXPECT_FALSE(QFile::exists(lookup.trackPath));
    EXPECT_FALSE(QFile::exists(lookup.manifestPath));
}

TEST_F(SoundtrackCacheTest, AFullCacheLetsGoOfTheSoundtrackUsedLeastRecently)
{
    // Three soundtracks of one length; the cache holds two and a half.
    QList<TimelineAudioPlan> plans;
    // The 1 s voice clip ends at 2.6 s at the latest, inside the 3 s take, so the start changes
    // the key but hardly the size of an entry.
    for (double start : { 0.2, 0.9, 1.6 }) {
        SceneRenderSnapshot s = snapshot;
        s.voiceClips[0].startTime = start;
        plans << plan(s);
    }
    // A separate cache in its own folder, used only to learn how large one entry is.
    SoundtrackCache unbounded(dir.filePath(QStringLiteral("measure")));
    exporting::mixThroughSoundtrackCache(&unbounded, file("video-a.mp4"), plans[0], file("measure.mp4"));
    const SoundtrackCache::Lookup measured = unbounded.lookup(plans[0]);
    const qint64 entry = QFileInfo(measured.trackPath).size() + QFileInfo(measured.manifestPath).size();
    // Multiplied before the division, so half an entry is not lost to integer rounding: with 1000
    // bytes an entry the limit is 2500, enough for two entries but not for three.
    SoundtrackCache bounded(dir.filePath(QStringLiteral("bounded")), entry * 5 / 2);

    QList<SoundtrackCache::Lookup> lookups;
    // Only two are stored now; the third has to wait until the ages are set, because storing it is
    // what forces one out.
    for (int i = 0; i < 2; ++i) {
        lookups << bounded.lookup(plans[i]);
        exporting::mixThroughSoundtrackCache(&bounded, file("video-a.mp4"), plans[i], file("mixed.mp4"));
        QFile::remove(file("mixed.mp4"));
    }
    // The first was stored long ago and the second a while ago; the first is used now.
    const auto age = [](const QString &path, qint64 seconds) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    };
    // Both entries were written moments apart, so their order is fixed by hand: the first now
    // looks older than the second.
    age(lookups[0].manifestPath, 200);
    age(lookups[1].manifestPath, 100);
    // Asking for the track counts as a use and makes the first entry the newest. Without that it
    // would still be the oldest, at 200 s against 100 s, and would be the one to go.
    ASSERT_TRUE(bounded.cachedTrack(lookups[0]));
    lookups << bounded.lookup(plans[2]);
    // The third entry brings the total to about three, above the limit of two and a half, so one
    // has to leave.
    exporting::mixThroughSoundtrackCache(&bounded, file("video-a.mp4"), plans[2], file("mixed.mp4"));

    EXPECT_TRUE(bounded.cachedTrack(lookups[0]));
    // Looks for the files directly, since both the track and its manifest must be gone to free the
    // room.
    EXPECT_FALSE(QFile::exists(lookups[1].trackPath));
    EXPECT_FALSE(QFile::exists(lookups[1].manifestPath));
    EXPECT_TRUE(bounded.cachedTrack(lookups[2]));
}

TEST_F(SoundtrackCacheTest, TheSoundtrackStepTakesTheKeptTrackOfItsPlan)
{
    // Another sound kept under this take's key shows that the step reads the entry.
    SceneRenderSnapshot other = snapshot;
    // The voice starts at 0.1 s instead of 1.2 s, which makes the planted sound differ from what
    // the snapshot's own plan would give.
    other.voiceClips[0].startTime = 0.1;
    const TimelineAudioPlan planted = plan(other);
    ASSERT_TRUE(media::AudioMixWriter().mix(file("video-a.mp4"), planted, file("planted.mp4")));
    // Stored under the key of the unchanged snapshot, so the step finds this track when it looks
    // up its own plan.
    cache.store(file("planted.mp4"), cache.lookup(plan(snapshot)));

    // The step gets its pictures as a file of its own beside the output name, so a copy stands in
    // and video-b stays as it was.
    QFile::copy(file("video-b.mp4"), file("Ombrix-web1080-X.video-only.mp4"));
    const SoundtrackRequest request { snapshot, exporting::ExportKind::web1080, file("Ombrix-web1080-X.video-only.mp4"),
        file("Ombrix-web1080-X"), {}, {}, {}, 30 };
    SoundtrackStrategies strategies = SoundtrackStrategies::real(request, &cache);
    // Reports no tool for any name, so the result does not depend on what is installed on the
    // machine.
    strategies.locateTool = [](const QString &) { return std::nullopt; };
    const QString finished = runSoundtrackCascade(request, strategies);
    // The name is the request's base name with ".mixed.mp4" added.
    EXPECT_EQ(finished, file("Ombrix-web1080-X.mixed.mp4"));
    // Equal to the planted sound, so the track came from the cache; a step that mixed for itself
    // would have the voice at 1.2 s.
    EXPECT_TRUE(sameSamples(decodeStereo(finished), decodeStereo(file("planted.mp4"))));
}

} // namespace
