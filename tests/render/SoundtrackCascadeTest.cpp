// The soundtrack step's choice of strategy, with fake strategies.
#include "render/pipeline/SoundtrackCascade.h"

#include "foundation/Logging.h"
#include "render/ExportError.h"

#include "RenderTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;

namespace {

// Fails throws, nothing returns false without making a file, and silent and audible both make a
// file and return true. The last two differ only in what peakReaches later says of that file.
enum class Outcome { fails, nothing, silent, audible };

// One progress call as the cascade made it. The defaulted equality compares the fractions exactly,
// so an expected row has to hold the very value reported, such as 0.97, and not a rounded one.
struct Report {
    QString text;
    double fraction = 0;
    friend bool operator==(const Report &, const Report &) = default;
    // GoogleTest finds this by argument lookup and prints the text and fraction of a mismatching
    // row instead of raw bytes.
    friend void PrintTo(const Report &r, std::ostream *os) { *os << r.text.toStdString() << " @" << r.fraction; }
};

// Fake strategies: each makes its file and answers as told; probes read back what
// the strategies made.
struct Fakes {
    Outcome passthrough = Outcome::audible;
    Outcome native = Outcome::audible;
    Outcome composition = Outcome::audible;
    Outcome ffmpeg = Outcome::audible;
    bool ffmpegInstalled = true;
    bool recordingHasAudio = true;
    bool recordingProbeFails = false;
    bool nativeFileHasTrack = true;
    bool nativeProbeFails = false;
    QHash<QString, bool> overlayTracks; // path -> has audio; absent: the probe fails

    // Calls in the order they were made: probes and sidecars as a prefix with the bare file name,
    // strategies as their plain name. Tool lookups leave no entry.
    QStringList calls;
    // Keyed by the full output path. An entry means the file was made and has a track; its value
    // says whether the peak probe finds it loud enough.
    QHash<QString, bool> audible; // made files

    // The lambdas capture this, so the Fakes object must stay where it is and outlive the
    // strategies it hands out. They share calls and audible: make() fills them and the two probes
    // read them back.
    SoundtrackStrategies strategies()
    {
        SoundtrackStrategies s;
        s.hasAudioTrack = [this](const QString &path) {
            calls << QStringLiteral("track:") + QFileInfo(path).fileName();
            if (path.endsWith(QLatin1String("recording.mp4"))) {
                // The failure is tested before recordingHasAudio, so with both flags set the probe
                // throws.
                if (recordingProbeFails)
                    throw ExportError(ExportError::Kind::audioMixFailed);
                return recordingHasAudio;
            }
            // This has to come before the lookup in audible: make() has already entered the native
            // file there, and the flag would otherwise have no effect. The leading dot keeps the
            // check to the native output, since .composition-mixed.mp4 and .ffmpeg-mixed.mp4 end
            // in -mixed.mp4.
            if (path.endsWith(QLatin1String(".mixed.mp4")) && !nativeFileHasTrack)
                return false;
            // Presence is what counts, not the value: a silent file still has an audio track.
            if (audible.contains(path))
                return true;
            if (overlayTracks.contains(path))
                return overlayTracks.value(path);
            // A path nobody set up, such as /v.m4a, acts like an unreadable file, so an unexpected
            // probe can't pass for a plain no.
            throw ExportError(ExportError::Kind::audioMixFailed);
        };
        s.peakReaches = [this](const QString &path) {
            calls << QStringLiteral("peak:") + QFileInfo(path).fileName();
            if (path.endsWith(QLatin1String(".mixed.mp4")) && nativeProbeFails)
                throw ExportError(ExportError::Kind::audioMixFailed);
            // A path that was never made gives false, the default of value(), and so counts as
            // silent.
            return audible.value(path);
        };
        s.locateTool = [this](const QString &name) -> std::optional<QString> {
            EXPECT_EQ(name, QStringLiteral("ffmpeg"));
            // The path returned below is never run, because muxWithFFmpeg is faked too; only
            // having a value or none matters.
            if (ffmpegInstalled)
                return QStringLiteral("/usr/bin/ffmpeg");
            return std::nullopt;
        };
        s.muxWithFFmpeg = [this](const QString &, const QString &, const QString &out) {
            return make(QStringLiteral("ffmpeg"), ffmpeg, out);
        };
        s.composeTimelineAudio = [this](const QString &, const QString &out) {
            // One callback serves two strategies, and the output name is the sole thing that tells
            // them apart: .original-audio.mp4 takes the passthrough outcome, any other name the
            // composition outcome.
            const bool pass = out.endsWith(QLatin1String("original-audio.mp4"));
            return make(pass ? QStringLiteral("passthrough") : QStringLiteral("composition"),
                pass ? passthrough : composition, out);
        };
        s.nativeMix
            = [this](const QString &, const QString &out) { return make(QStringLiteral("native"), native, out); };
        s.writeSidecar = [this](const QString &file) {
            // Recorded before the throw, so run() can check both that the sidecar was asked for
            // and that its failure did not stop the cascade.
            calls << QStringLiteral("sidecar:") + QFileInfo(file).fileName();
            throw ExportError(ExportError::Kind::writerSetup); // ignored
        };
        return s;
    }

    // Common body of the four fake strategies. Returns whether a file was made, and notes the call
    // first so that a strategy that throws still shows up in calls.
    bool make(const QString &name, Outcome outcome, const QString &out)
    {
        calls << name;
        switch (outcome) {
        case Outcome::fails:
            // The name becomes part of the message, which lets a test find the error in the log,
            // for example as "ffmpeg broke".
            throw ExportError::shareFailed(name + QStringLiteral(" broke"));
        case Outcome::nothing:
            return false;
        case Outcome::silent:
        case Outcome::audible:
            QFile file(out);
            // An empty file is enough: the probes answer from the audible table and do not read
            // contents.
            file.open(QIODevice::WriteOnly);
            audible[out] = outcome == Outcome::audible;
            return true;
        }
        // All four outcomes have returned or thrown by now; this only gives the function an end
        // after a switch without a default.
        return false;
    }
};

// What one run leaves behind to compare, copied out so that it outlasts the log capture and the
// request.
struct Outcomes {
    QString result; // file name past the stem
    QList<Report> reports;
    QStringList log;
    QStringList calls;
    // Whether the video-only input still exists on disk after the cascade has returned.
    bool videoOnlyRemains = false;
};

// GoogleTest builds a new fixture for each test, so the directory and discard start fresh there.
// The cases of a table share one directory, and run() therefore recreates the video-only file each
// time.
class SoundtrackCascade : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Empty unless a test sets it. While it is empty, the tests expect the cascade itself to
    // remove a replaced video-only file.
    std::function<void(const QString &)> discard; // the request's
    // Common prefix of the output paths; the cascade's results add an ending such as .mixed.mp4.
    QString stem() const { return dir.filePath(QStringLiteral("Ombrix-web1080-X")); }

    // A recording trimmed to 0 to 4 with nothing added. The file is not created; its name is what
    // the fake track probe recognises. Tests change the returned copy to add sound or alter
    // volumes.
    SceneRenderSnapshot snapshot() const
    {
        SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("recording.mp4")));
        s.trimStart = 0;
        s.trimEnd = 4;
        return s;
    }

    // Runs the cascade once on a fresh video-only file and gathers the results. It also checks
    // what has to hold for any successful run: the result is stored exactly once and a sidecar is
    // requested for it. Use a new Fakes per run, since calls and made files pile up in it.
    Outcomes run(const SceneRenderSnapshot &s, Fakes &fakes, bool prewarm = false)
    {
        const QString videoOnly = stem() + QStringLiteral(".video-only.mp4");
        QFile file(videoOnly);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Closed before the cascade starts, because some platforms refuse to delete a file that is
        // still open.
        file.close();
        Outcomes run;
        // Has to exist before the cascade runs, or the lines it writes would be missed.
        logging::LogCapture capture;
        // Stays empty for a prewarm, which is how the request says that nobody listens to
        // progress.
        RenderProgressCallback progress;
        if (!prewarm)
            progress = [&](const std::optional<QString> &text, double fraction) {
                // A report without text is kept as an empty string, so it still shows up as an
                // extra row in the comparison.
                run.reports.append({ text.value_or(QString()), fraction });
            };
        QStringList stored;
        // Hands the path back unchanged, so the result can be compared with what was stored.
        auto store = [&](const QString &f) {
            stored << f;
            return f;
        };
        // The values are positional. The empty seventh one is the stop token, so a run made here
        // can't be cancelled.
        const SoundtrackRequest request { s, exporting::ExportKind::web1080, videoOnly, stem(), progress, store, {}, 30,
            discard };
        const QString result = runSoundtrackCascade(request, fakes.strategies());
        EXPECT_EQ(stored, QStringList { result });
        EXPECT_TRUE(fakes.calls.contains(QStringLiteral("sidecar:") + QFileInfo(result).fileName()));
        // Cuts off the temporary directory and the stem: a path ending in
        // Ombrix-web1080-X.mixed.mp4 becomes .mixed.mp4, which the tables can spell out.
        run.result = result.mid(stem().size());
        // Other log lines are dropped, so the size of this list tells whether the silent ending
        // was logged.
        run.log = capture.lines().filter(QStringLiteral("audio mux unavailable"));
        run.calls = fakes.calls;
        run.videoOnlyRemains = QFileInfo::exists(videoOnly);
        return run;
    }
};

// A one-second voice clip whose volume alone decides whether it counts as sound. No file is
// created for its URL.
model::AudioClip voice(float volume)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.duration = 1;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/voice.m4a"));
    clip.volume = volume;
    return clip;
}

// A one-second overlay. For a video, the path has to be a key of overlayTracks if its track probe
// is to succeed.
model::VideoOverlayClip overlay(model::VideoOverlayClip::MediaKind kind, const QString &path, float volume = 1)
{
    model::VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.duration = 1;
    clip.url = QUrl::fromLocalFile(path);
    clip.mediaKind = kind;
    clip.volume = volume;
    return clip;
}

} // namespace

// A volume up to 0.001 counts as muted and keeps the video-only file, full volume allows the
// passthrough, and 0.0011 or 0.8 needs the native mix. The 0.001f row is sensitive to type:
// widened to double it lies slightly above 0.001, so a comparison in double would change its side.
TEST_F(SoundtrackCascade, TheRecordingAloneChoosesSilencePassthroughOrTheNativeMix)
{
    struct Case {
        const char *name;
        float volume;
        bool hasAudio;
        bool probeFails;
        QString result;
        QList<Report> reports;
    };
    const Case cases[] = {
        { "muted", 0, true, false, ".video-only.mp4", { { "MP4 exported", 1.0 } } },
        { "at 0.001", 0.001f, true, false, ".video-only.mp4", { { "MP4 exported", 1.0 } } },
        { "full", 1, true, false, ".original-audio.mp4", { { "MP4 exported with original audio", 0.97 } } },
        { "no track", 1, false, false, ".video-only.mp4", { { "MP4 exported", 1.0 } } },
        { "unreadable counts as sound", 1, true, true, ".original-audio.mp4",
            { { "MP4 exported with original audio", 0.97 } } },
        { "at 0.8", 0.8f, true, false, ".mixed.mp4", { { "MP4 exported with mixed audio", 0.96 } } },
        { "at 0.0011", 0.0011f, true, false, ".mixed.mp4", { { "MP4 exported with mixed audio", 0.96 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fakes fakes;
        fakes.recordingHasAudio = c.hasAudio;
        fakes.recordingProbeFails = c.probeFails;
        SceneRenderSnapshot s = snapshot();
        s.originalAudioVolume = c.volume;
        const Outcomes r = run(s, fakes);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.reports, c.reports);
        // Ending without sound is no fault when the recording was all there was to hear, so
        // nothing may be logged.
        EXPECT_TRUE(r.log.isEmpty());
        // No discard is set, so the video-only file must be gone once another file replaces it,
        // and must survive when it is itself the result.
        EXPECT_EQ(r.videoOnlyRemains, c.result == QStringLiteral(".video-only.mp4"));
        if (c.volume <= 0.001f) {
            // The full list is compared: a muted recording is settled without probing its track or
            // trying a strategy.
            EXPECT_EQ(r.calls, QStringList { QStringLiteral("sidecar:Ombrix-web1080-X.video-only.mp4") });
        }
    }
}

// The edits fall into two groups. All of them rule out the passthrough, even an inaudible voice
// clip, but only those marked extra add sound of their own. For the others the recording's track
// still decides whether there is anything to mix.
TEST_F(SoundtrackCascade, AnythingBesideTheRecordingBlocksThePassthrough)
{
    // Neither movie is created; overlayTracks answers for these paths, false for the silent one
    // and true for the other.
    const QString silentMovie = dir.filePath(QStringLiteral("silent-overlay.mp4"));
    const QString soundMovie = dir.filePath(QStringLiteral("sound-overlay.mp4"));
    struct Case {
        const char *name;
        std::function<void(SceneRenderSnapshot &)> edit;
        bool extra; // the native mix's results would be probed later
    };
    const Case cases[] = {
        { "image overlay",
            [](SceneRenderSnapshot &s) {
                s.videoOverlays = { overlay(model::VideoOverlayClip::MediaKind::image, QStringLiteral("/i.png")) };
            },
            false },
        { "voice at 0", [](SceneRenderSnapshot &s) { s.voiceClips = { voice(0) }; }, false },
        { "voice at 0.001", [](SceneRenderSnapshot &s) { s.voiceClips = { voice(0.001f) }; }, false },
        { "voice at 0.0011", [](SceneRenderSnapshot &s) { s.voiceClips = { voice(0.0011f) }; }, true },
        { "music at 0",
            [](SceneRenderSnapshot &s) {
                s.backgroundMusicURL = QUrl::fromLocalFile(QStringLiteral("/m.m4a"));
                // Music at volume zero adds no sound, yet its presence is enough to rule out the
                // passthrough.
                s.backgroundMusicVolume = 0;
            },
            false },
        { "music at 0.15",
            [](SceneRenderSnapshot &s) { s.backgroundMusicURL = QUrl::fromLocalFile(QStringLiteral("/m.m4a")); },
            true },
        { "voiceover", [](SceneRenderSnapshot &s) { s.aiVoiceoverURL = QUrl::fromLocalFile(QStringLiteral("/v.m4a")); },
            true },
        { "a mute",
            [](SceneRenderSnapshot &s) {
                s.muteRegions = { { QUuid::createUuid(), 1, 2 } };
            },
            false },
        { "silent video overlay",
            [&](SceneRenderSnapshot &s) {
                s.videoOverlays = { overlay(model::VideoOverlayClip::MediaKind::video, silentMovie) };
            },
            false },
        { "video overlay with sound",
            [&](SceneRenderSnapshot &s) {
                s.videoOverlays = { overlay(model::VideoOverlayClip::MediaKind::video, soundMovie) };
            },
            true },
        { "quiet overlay with sound",
            [&](SceneRenderSnapshot &s) {
                // The file has a track, but 0.001 is at the limit that counts as inaudible, so
                // this is not extra sound.
                s.videoOverlays = { overlay(model::VideoOverlayClip::MediaKind::video, soundMovie, 0.001f) };
            },
            false },
        { "sounding click",
            [](SceneRenderSnapshot &s) {
                // The row sets both the switch and a click at time 1, inside the 0 to 4 trim.
                s.cursorClickSounds = true;
                model::ClickAnnotation click;
                click.id = QUuid::createUuid();
                click.time = 1;
                s.annotations = { click };
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds expect the same result, so having ffmpeg must not change which strategy goes
        // first.
        for (bool ffmpeg : { true, false }) {
            Fakes fakes;
            fakes.ffmpegInstalled = ffmpeg;
            fakes.overlayTracks = { { silentMovie, false }, { soundMovie, true } };
            SceneRenderSnapshot s = snapshot();
            c.edit(s);
            const Outcomes r = run(s, fakes);
            EXPECT_EQ(r.result, QStringLiteral(".mixed.mp4"));
            EXPECT_EQ(r.reports, (QList<Report> { { "MP4 exported with mixed audio", 0.96 } }));
            EXPECT_FALSE(r.calls.contains(QStringLiteral("passthrough")));
            EXPECT_FALSE(r.calls.contains(QStringLiteral("ffmpeg"))); // native first, with or without ffmpeg
            // With sound beyond the recording, the recording is not asked about.
            EXPECT_EQ(r.calls.contains(QStringLiteral("track:recording.mp4")), !c.extra);
        }
    }
}

// The order is passthrough, native, composition, ffmpeg. A strategy that throws adds a report, one
// that gives nothing is passed over quietly. Silence from the last two matters only with extra
// audio: it is reported, the first silent file is kept, and the search goes on. With both silent
// the reports run 0.93, 0.94, 1.0 and the composition file wins. Without extra audio a silent
// composition is accepted at once, at 0.97.
TEST_F(SoundtrackCascade, EveryFallbackReportsItsRowAndTheSilentEndingIsLoggedOnlyWithExtraAudio)
{
    using O = Outcome;
    struct Case {
        const char *name;
        bool extra;
        // In the rows with extra audio the passthrough value has no effect, because that strategy
        // is not tried there.
        Outcome passthrough, native, composition, ffmpeg;
        bool ffmpegInstalled;
        QString result;
        QList<Report> reports;
        bool logged;
    };
    const Case cases[] = {
        { "passthrough fails", false, O::fails, O::audible, O::audible, O::audible, true, ".mixed.mp4",
            { { "Original audio passthrough failed; retrying", 0.92 }, { "MP4 exported with mixed audio", 0.96 } },
            false },
        { "passthrough gives nothing", false, O::nothing, O::silent, O::audible, O::audible, true, ".mixed.mp4",
            { { "MP4 exported with mixed audio (low level)", 0.96 } }, false },
        { "native fails", false, O::fails, O::fails, O::silent, O::audible, true, ".composition-mixed.mp4",
            { { "Original audio passthrough failed; retrying", 0.92 },
                { "Native audio mix failed; trying fallback", 0.92 }, { "MP4 exported with composed audio", 0.97 } },
            false },
        { "composition fails", false, O::nothing, O::nothing, O::fails, O::silent, true, ".ffmpeg-mixed.mp4",
            { { "Composition audio mix failed", 0.93 }, { "MP4 exported with timeline audio", 0.98 } }, false },
        { "everything fails, recording only", false, O::fails, O::fails, O::fails, O::fails, true, ".video-only.mp4",
            { { "Original audio passthrough failed; retrying", 0.92 },
                { "Native audio mix failed; trying fallback", 0.92 }, { "Composition audio mix failed", 0.93 },
                { "Timeline audio fallback failed", 0.94 },
                { "MP4 exported without audio (audio mux unavailable)", 1.0 } },
            false },
        { "extra: native silent is kept", true, O::audible, O::silent, O::audible, O::audible, true, ".mixed.mp4",
            { { "MP4 exported with mixed audio (low level)", 0.96 } }, false },
        { "extra: composition probed", true, O::audible, O::nothing, O::audible, O::audible, true,
            ".composition-mixed.mp4", { { "MP4 exported with composed audio", 0.97 } }, false },
        { "extra: silent composition, failed fallback", true, O::audible, O::fails, O::silent, O::fails, true,
            ".composition-mixed.mp4",
            { { "Native audio mix failed; trying fallback", 0.92 }, { "Composition audio mix was silent", 0.93 },
                { "Timeline audio fallback failed", 0.94 },
                { "MP4 exported with mixed audio (loudness probe was inconclusive)", 1.0 } },
            false },
        { "extra: both silent, first kept", true, O::audible, O::nothing, O::silent, O::silent, true,
            ".composition-mixed.mp4",
            { { "Composition audio mix was silent", 0.93 }, { "Timeline audio fallback was silent", 0.94 },
                { "MP4 exported with mixed audio (loudness probe was inconclusive)", 1.0 } },
            false },
        { "extra: fallback silent alone", true, O::audible, O::nothing, O::nothing, O::silent, true,
            ".ffmpeg-mixed.mp4",
            { { "Timeline audio fallback was silent", 0.94 },
                { "MP4 exported with mixed audio (loudness probe was inconclusive)", 1.0 } },
            false },
        { "extra: fallback audible", true, O::audible, O::nothing, O::nothing, O::audible, true, ".ffmpeg-mixed.mp4",
            { { "MP4 exported with timeline audio", 0.98 } }, false },
        { "extra: everything fails", true, O::audible, O::fails, O::fails, O::fails, true, ".video-only.mp4",
            { { "Native audio mix failed; trying fallback", 0.92 }, { "Composition audio mix failed", 0.93 },
                { "Timeline audio fallback failed", 0.94 },
                { "MP4 exported without audio (audio mux unavailable)", 1.0 } },
            true },
        { "extra: nothing anywhere, no ffmpeg", true, O::audible, O::nothing, O::nothing, O::audible, false,
            ".video-only.mp4", { { "MP4 exported without audio (audio mux unavailable)", 1.0 } }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fakes fakes;
        fakes.passthrough = c.passthrough;
        fakes.native = c.native;
        fakes.composition = c.composition;
        fakes.ffmpeg = c.ffmpeg;
        fakes.ffmpegInstalled = c.ffmpegInstalled;
        SceneRenderSnapshot s = snapshot();
        // A voiceover is the extra sound here; it needs no probe or volume to count.
        if (c.extra)
            s.aiVoiceoverURL = QUrl::fromLocalFile(QStringLiteral("/v.m4a"));
        const Outcomes r = run(s, fakes);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.reports, c.reports);
        EXPECT_EQ(r.log.size(), c.logged ? 1 : 0);
        EXPECT_EQ(r.videoOnlyRemains, c.result == QStringLiteral(".video-only.mp4"));
        if (c.logged) {
            // The log carries the last error. When everything fails that is ffmpeg's, the last one
            // tried; when the strategies merely gave nothing there was no error and it reads nil.
            // Either text is accepted for a logged row.
            EXPECT_TRUE(r.log.first().contains(QStringLiteral("(ffmpeg broke)"))
                || r.log.first().contains(QStringLiteral("(nil)")))
                << r.log.first().toStdString();
        }
    }
}

// In the first row the peak probe throws on a silent mix, and the text is the plain one rather
// than "(low level)": an inconclusive probe counts as loud enough. In the second the mix returned
// true but has no track, so it is passed over and the composition is used.
TEST_F(SoundtrackCascade, TheNativeMixesProbesDecideItsTextOnly)
{
    struct Case {
        bool track;
        bool probeFails;
        Outcome native;
        QString result;
        QString text;
    };
    const Case cases[] = {
        { true, true, Outcome::silent, ".mixed.mp4", "MP4 exported with mixed audio" },
        { false, false, Outcome::audible, ".composition-mixed.mp4", "MP4 exported with composed audio" },
    };
    for (const Case &c : cases) {
        Fakes fakes;
        fakes.nativeFileHasTrack = c.track;
        fakes.nativeProbeFails = c.probeFails;
        fakes.native = c.native;
        SceneRenderSnapshot s = snapshot();
        // Half volume is neither muted nor full, so the native mix is the first strategy tried.
        s.originalAudioVolume = 0.5f;
        const Outcomes r = run(s, fakes);
        EXPECT_EQ(r.result, c.result);
        // An assertion that ends the test, because last() must not be called on an empty list.
        ASSERT_FALSE(r.reports.isEmpty());
        EXPECT_EQ(r.reports.last().text, c.text);
    }
}

// A request that takes the work files it is done with is given the video-only file
// once a file with sound replaces it, and the cascade leaves it where it is.
TEST_F(SoundtrackCascade, TheReplacedVideoOnlyFileGoesToTheRequestsDiscard)
{
    QStringList discarded;
    // Only notes the name and deletes nothing, so a file missing afterwards would have been
    // removed by the cascade itself.
    discard = [&](const QString &file) { discarded << QFileInfo(file).fileName(); };
    SceneRenderSnapshot s = snapshot();
    s.originalAudioVolume = 0.5f;
    Fakes fakes;
    const Outcomes mixed = run(s, fakes);
    EXPECT_EQ(mixed.result, QStringLiteral(".mixed.mp4"));
    EXPECT_EQ(discarded, QStringList { QStringLiteral("Ombrix-web1080-X.video-only.mp4") });
    EXPECT_TRUE(mixed.videoOnlyRemains);

    discarded.clear();
    // Muting the recording makes the video-only file the result, which must then not be handed to
    // discard.
    s.originalAudioVolume = 0;
    Fakes silent;
    const Outcomes kept = run(s, silent);
    EXPECT_EQ(kept.result, QStringLiteral(".video-only.mp4"));
    EXPECT_EQ(discarded, QStringList {}) << "the result is not discarded";
}

TEST_F(SoundtrackCascade, APrewarmReportsNothingAndACancellationIsTheOnlyThrow)
{
    Fakes fakes;
    // A failing native mix would normally report "trying fallback", so the empty report list
    // proves more than a run that succeeds at once. The fallback itself still has to happen.
    fakes.native = Outcome::fails;
    SceneRenderSnapshot s = snapshot();
    s.originalAudioVolume = 0.5f;
    const Outcomes r = run(s, fakes, true);
    EXPECT_TRUE(r.reports.isEmpty());
    EXPECT_EQ(r.result, QStringLiteral(".composition-mixed.mp4"));

    // A stop request during a strategy ends the step as cancelled.
    std::stop_source stop;
    Fakes cancelling;
    SoundtrackStrategies strategies = cancelling.strategies();
    // Replaces one fake after the set is built; the remaining ones still refer to cancelling,
    // which has to stay alive through the call.
    strategies.nativeMix = [&](const QString &, const QString &) -> bool {
        // The stop comes before the throw, so it is already visible when the cascade handles the
        // error. The error kind is an ordinary failure, which without the stop would lead on to
        // the next strategy.
        stop.request_stop();
        throw ExportError(ExportError::Kind::audioMixFailed);
    };
    const QString videoOnly = stem() + QStringLiteral(".video-only.mp4");
    // Built by hand because run() passes no stop token and expects a stored result, which a
    // cancelled step does not give.
    const SoundtrackRequest request { s, exporting::ExportKind::web1080, videoOnly, stem(), {},
        [](const QString &f) { return f; }, stop.get_token(), 30 };
    // A try block rather than a throw assertion, because the error must also say that it is a
    // cancellation.
    try {
        runSoundtrackCascade(request, strategies);
        ADD_FAILURE() << "not cancelled";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
}
