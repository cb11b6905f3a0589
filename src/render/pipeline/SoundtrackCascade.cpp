/*
 * Makes the finished MP4 from a silent video-only file by trying one way of adding sound after
 * another until a result is accepted. A first inventory of the timeline decides whether any sound
 * is expected and whether the recording's packets may be copied as they are. Each step returns the
 * finished path, or nothing to hand over to the next one. Probes and mixes run through one wrapper
 * that turns a throw into an empty result, except for a cancellation, which ends the export. The
 * real strategies share a single audio plan, built when the first of them needs it.
 */
#include "render/pipeline/SoundtrackCascade.h"

#include "media/AudioProbes.h"
#include "media/FFmpegAudioMux.h"
#include "media/FFmpegTool.h"
#include "media/MediaError.h"
#include "media/TimelineAudioComposer.h"
#include "render/ExportError.h"
#include "render/ExportLog.h"
#include "render/ExportSidecarWriter.h"
#include "render/SoundtrackCache.h"
#include "render/TimelineAudio.h"

#include <QFile>

#include <memory>
#include <mutex>

namespace ombrix::render {

using exporting::ExportError;
using exporting::lcExport;

namespace {

// Volumes are single precision: 0.001f is silent, whatever its double value.
constexpr float kAudible = 0.001f;

// Null is answered before the rethrow because std::rethrow_exception on a null pointer is
// undefined. It arrives here when no step recorded a failure, for example when the mixes returned
// false instead of throwing.
QString describe(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("nil");
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.userMessage();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A media-layer cancellation or a stop request ends the export as cancelled.
void rethrowIfCancelled(const std::stop_token &stop, const std::exception_ptr &error)
{
    // Once a stop is requested, whatever was thrown counts as the cancellation, so an error caused
    // by stopping does not start the next strategy.
    if (stop.stop_requested() || exporting::isCancellation(error))
        throw ExportError(ExportError::Kind::cancelled);
    try {
        std::rethrow_exception(error);
    } catch (const media::MediaError &e) {
        // A throw from inside a handler is not caught by the catch-all beside it, so the
        // cancellation leaves this function while other errors are swallowed and left to the
        // caller.
        if (e.kind() == media::MediaError::Kind::Cancelled)
            throw ExportError(ExportError::Kind::cancelled);
    } catch (...) {
    }
}

// Holds references to the request and the strategies, so both must outlive it. The failure and
// candidate members are not reset, so one object serves one run.
class Cascade {
public:
    Cascade(const SoundtrackRequest &request, const SoundtrackStrategies &strategies)
        : r(request)
        , s(strategies)
    {
    }

    QString run()
    {
        exporting::throwIfCancelled(r.stop);
        const SceneRenderSnapshot &snapshot = r.snapshot;

        // Inventory.
        bool overlayAudio = false;
        for (const model::VideoOverlayClip &overlay : snapshot.videoOverlays) {
            if (overlay.mediaKind != model::VideoOverlayClip::MediaKind::video || !(overlay.volume > kAudible))
                continue;
            // A probe that fails counts as no track, so an unreadable overlay does not by itself
            // call for a mix. One overlay with sound settles the question, and the rest are not
            // opened.
            if (attempt([&] { return s.hasAudioTrack(overlay.url.toLocalFile()); }).value_or(false)) {
                overlayAudio = true;
                break;
            }
        }
        bool voiceAudible = false;
        for (const model::AudioClip &clip : snapshot.voiceClips)
            voiceAudible = voiceAudible || clip.volume > kAudible;
        // An AI voiceover counts by its presence alone, whereas voice clips and music must also be
        // louder than kAudible.
        m_extraAudio = snapshot.aiVoiceoverURL.has_value() || voiceAudible || overlayAudio
            || (snapshot.backgroundMusicURL.has_value() && snapshot.backgroundMusicVolume > kAudible)
            || !soundingClickTimes(snapshot).isEmpty();
        const bool recordingAudio = snapshot.originalAudioVolume > kAudible;

        // The first strategy.
        if (!m_extraAudio && !recordingAudio)
            return silentExport();
        if (recordingAudio && !m_extraAudio) {
            // Here a failed probe counts as a track, the opposite of the overlays: a mistaken "no"
            // would end in a silent export without a single attempt, a mistaken "yes" only costs
            // some steps.
            const bool sourceHasAudio
                = attempt([&] { return s.hasAudioTrack(snapshot.videoURL.toLocalFile()); }).value_or(true);
            if (!sourceHasAudio)
                return silentExport();
            // Copied packets cannot carry a change of level, so the volume must be exactly 1: a
            // recording at 0.8 goes to the native mix. The lists must be empty too, so a voice
            // clip at volume 0, which is no extra sound, still rules the copy out.
            const bool passthrough = snapshot.originalAudioVolume == 1.0f && snapshot.muteRegions.isEmpty()
                && snapshot.voiceClips.isEmpty() && snapshot.videoOverlays.isEmpty() && !snapshot.aiVoiceoverURL
                && !snapshot.backgroundMusicURL;
            if (passthrough) {
                if (auto done = passthroughStep())
                    return *done;
            }
        }
        // Sound beyond the recording goes to the native mix first; ffmpeg is only
        // the last fallback.
        if (auto done = nativeMixStep())
            return *done;
        // Reached when the native mix threw, made nothing, or left a file in which no audio track
        // was found.
        if (auto done = compositionStep())
            return *done;
        if (auto done = ffmpegFallbackStep())
            return *done;
        if (m_silentCandidate) {
            const QString candidate = *m_silentCandidate;
            // A file that the level probe found silent is still preferred to one without sound,
            // provided it really has a track.
            if (attempt([&] { return s.hasAudioTrack(candidate); }).value_or(false))
                return finish(
                    candidate, QStringLiteral("MP4 exported with mixed audio (loudness probe was inconclusive)"), 1.0);
        }
        return unavailableExport();
    }

private:
    // Runs one call; a thrown error (not a cancellation) becomes nothing and is
    // kept in `m_error`.
    template <typename F> std::optional<bool> attempt(F &&call)
    {
        // Checked outside the try block, so a stop seen here leaves the cascade directly.
        exporting::throwIfCancelled(r.stop);
        try {
            // Callers tell three results apart: true for done, false for a strategy that had
            // nothing to make, and an empty optional for one that threw.
            return call();
        } catch (...) {
            rethrowIfCancelled(r.stop, std::current_exception());
            m_error = std::current_exception();
            return std::nullopt;
        }
    }

    void report(const QString &text, double fraction)
    {
        if (r.progress)
            r.progress(text, fraction);
    }

    // The stem and the suffix are joined by a dot: "clip" with "mixed.mp4" gives "clip.mixed.mp4".
    // Each step has its own suffix, so a later one does not write over a kept silent candidate.
    QString file(const char *extension) const { return r.outputStem + QLatin1Char('.') + QLatin1String(extension); }

    void sidecarBeside(const QString &path)
    {
        try {
            if (s.writeSidecar)
                s.writeSidecar(path);
        } catch (...) {
            // The file is returned without its companion.
        }
    }

    // Drops the video-only file, so `path` must be another file; the exits that return the
    // video-only file itself do not come through here. The companion is written beside `path`
    // before storeFinished receives it.
    QString finish(const QString &path, const QString &text, double fraction)
    {
        if (r.discard)
            r.discard(r.videoOnlyPath);
        else
            QFile::remove(r.videoOnlyPath);
        sidecarBeside(path);
        report(text, fraction);
        return r.storeFinished ? r.storeFinished(path) : path;
    }

    QString silentExport()
    {
        sidecarBeside(r.videoOnlyPath);
        report(QStringLiteral("MP4 exported"), 1.0);
        return r.storeFinished ? r.storeFinished(r.videoOnlyPath) : r.videoOnlyPath;
    }

    QString unavailableExport()
    {
        if (m_extraAudio)
            qCWarning(lcExport).noquote()
                << QStringLiteral("audio mux unavailable (%1); exporting silent video").arg(describe(m_lastFailure));
        report(QStringLiteral("MP4 exported without audio (audio mux unavailable)"), 1.0);
        sidecarBeside(r.videoOnlyPath);
        return r.storeFinished ? r.storeFinished(r.videoOnlyPath) : r.videoOnlyPath;
    }

    // Call this right after the attempt that threw: a later failing probe overwrites m_error,
    // while m_lastFailure keeps what the final warning prints.
    void failed() { m_lastFailure = m_error; }
    void silent() { m_lastFailure = std::make_exception_ptr(ExportError(ExportError::Kind::audioMixFailed)); }

    std::optional<QString> passthroughStep()
    {
        m_lastFailure = nullptr;
        const QString out = file("original-audio.mp4");
        const std::optional<bool> made = attempt([&] { return s.composeTimelineAudio(r.videoOnlyPath, out); });
        if (!made) {
            // Failure reports rise from 0.92 through 0.93 to 0.94 along the cascade, and each
            // success lies above them, so the progress does not run backwards when a step hands
            // over.
            report(QStringLiteral("Original audio passthrough failed; retrying"), 0.92);
            failed();
            return std::nullopt;
        }
        if (!*made)
            return std::nullopt;
        return finish(out, QStringLiteral("MP4 exported with original audio"), 0.97);
    }

    std::optional<QString> nativeMixStep()
    {
        const QString out = file("mixed.mp4");
        const std::optional<bool> made = attempt([&] { return s.nativeMix(r.videoOnlyPath, out); });
        if (!made) {
            report(QStringLiteral("Native audio mix failed; trying fallback"), 0.92);
            failed();
            return std::nullopt;
        }
        if (!*made)
            return std::nullopt;
        // A missing track or a failed probe moves on without recording a failure.
        const std::optional<bool> track = attempt([&] { return s.hasAudioTrack(out); });
        if (!track || !*track)
            return std::nullopt;
        // Never retried for silence: a quiet take is still its sound.
        const std::optional<bool> reaches = attempt([&] { return s.peakReaches(out); });
        // Only a definite "no" gives the low-level text. A probe that threw leaves `reaches`
        // empty, and the mix is accepted with the plain text.
        if (reaches && !*reaches)
            return finish(out, QStringLiteral("MP4 exported with mixed audio (low level)"), 0.96);
        return finish(out, QStringLiteral("MP4 exported with mixed audio"), 0.96);
    }

    // The shared tail of the composition mix and the ffmpeg fallback.
    std::optional<QString> probed(const QString &out, const QString &done, double doneAt, const QString &silentText,
        const QString &failedText, double fraction)
    {
        // With only the recording to be heard, the result is accepted unprobed, since a quiet
        // recording is no sign of a failed mix.
        if (!m_extraAudio)
            return finish(out, done, doneAt);
        const std::optional<bool> reaches = attempt([&] { return s.peakReaches(out); });
        if (!reaches) {
            report(failedText, fraction);
            failed();
            return std::nullopt;
        }
        if (*reaches)
            return finish(out, done, doneAt);
        silent();
        // The first silent result wins, so ffmpeg's file is kept only when the composition left
        // none.
        if (!m_silentCandidate)
            m_silentCandidate = out;
        report(silentText, fraction);
        return std::nullopt;
    }

    std::optional<QString> compositionStep()
    {
        const QString out = file("composition-mixed.mp4");
        // The same call as the passthrough step, so after a failed copy this is a second try into
        // a different file.
        const std::optional<bool> made = attempt([&] { return s.composeTimelineAudio(r.videoOnlyPath, out); });
        if (!made) {
            report(QStringLiteral("Composition audio mix failed"), 0.93);
            failed();
            return std::nullopt;
        }
        if (!*made)
            return std::nullopt;
        return probed(out, QStringLiteral("MP4 exported with composed audio"), 0.97,
            QStringLiteral("Composition audio mix was silent"), QStringLiteral("Composition audio mix failed"), 0.93);
    }

    std::optional<QString> ffmpegFallbackStep()
    {
        exporting::throwIfCancelled(r.stop);
        std::optional<QString> ffmpeg;
        // The lookup returns a path and not a bool, so it does not go through attempt(). A throw
        // counts as no ffmpeg and leaves the recorded failure as it was.
        try {
            ffmpeg = s.locateTool ? s.locateTool(QStringLiteral("ffmpeg")) : std::nullopt;
        } catch (...) {
            ffmpeg = std::nullopt;
        }
        if (!ffmpeg)
            return std::nullopt;
        const QString out = file("ffmpeg-mixed.mp4");
        const std::optional<bool> made = attempt([&] { return s.muxWithFFmpeg(*ffmpeg, r.videoOnlyPath, out); });
        if (!made) {
            report(QStringLiteral("Timeline audio fallback failed"), 0.94);
            failed();
            return std::nullopt;
        }
        if (!*made)
            return std::nullopt;
        return probed(out, QStringLiteral("MP4 exported with timeline audio"), 0.98,
            QStringLiteral("Timeline audio fallback was silent"), QStringLiteral("Timeline audio fallback failed"),
            0.94);
    }

    const SoundtrackRequest &r;
    const SoundtrackStrategies &s;
    bool m_extraAudio = false;
    std::exception_ptr m_error;
    std::exception_ptr m_lastFailure;
    std::optional<QString> m_silentCandidate;
};

// The plan of one request, built once when a strategy first needs it.
class LazyPlan {
public:
    // Keeps its own copy of the snapshot, so building the plan late does not depend on the request
    // still being there.
    LazyPlan(const SceneRenderSnapshot &snapshot, int fps)
        : m_snapshot(snapshot)
        , m_fps(fps)
    {
    }
    const media::TimelineAudioPlan &get()
    {
        // If the build throws, std::call_once leaves the flag unset, and the next strategy that
        // asks builds the plan again.
        std::call_once(m_once, [this] { m_plan = timelineAudioPlan(m_snapshot, m_fps); });
        return m_plan;
    }

private:
    SceneRenderSnapshot m_snapshot;
    int m_fps;
    std::once_flag m_once;
    media::TimelineAudioPlan m_plan;
};

} // namespace

SoundtrackStrategies SoundtrackStrategies::real(const SoundtrackRequest &request)
{
    return real(request, &exporting::SoundtrackCache::shared());
}

SoundtrackStrategies SoundtrackStrategies::real(const SoundtrackRequest &request, exporting::SoundtrackCache *cache)
{
    auto plan = std::make_shared<LazyPlan>(request.snapshot, request.fps);
    const std::stop_token stop = request.stop;
    // Unlike the plan, the companion writer only points at the request's snapshot, which must
    // therefore outlive the returned strategies.
    const SceneRenderSnapshot *snapshot = &request.snapshot;
    const exporting::ExportKind kind = request.kind;
    SoundtrackStrategies s;
    s.hasAudioTrack = [](const QString &path) { return media::hasAudioTrack(path); };
    s.peakReaches = [stop](const QString &path) { return media::audioPeakReaches(path, 0.0005f, 30.0, stop); };
    s.locateTool = [](const QString &name) { return media::FFmpegTool::locate(name); };
    s.muxWithFFmpeg = [plan, stop](const QString &ffmpeg, const QString &video, const QString &output) {
        return media::muxAudioWithFFmpeg(ffmpeg, video, plan->get(), output, stop);
    };
    s.composeTimelineAudio = [plan, stop](const QString &video, const QString &output) {
        return media::composeTimelineAudio(video, plan->get(), output, stop);
    };
    s.nativeMix = [plan, stop, cache](const QString &video, const QString &output) {
        // Any outcome but `nothing` counts as made, whether or not the soundtrack came from the
        // cache.
        return exporting::mixThroughSoundtrackCache(cache, video, plan->get(), output, stop)
            != exporting::CachedMix::nothing;
    };
    s.writeSidecar = [snapshot, kind](const QString &file) { writeSidecarBesideExport(*snapshot, file, kind); };
    return s;
}

QString runSoundtrackCascade(const SoundtrackRequest &request, const SoundtrackStrategies &strategies)
{
    Cascade cascade(request, strategies);
    return cascade.run();
}

QString addSoundtrack(const SoundtrackRequest &request)
{
    return runSoundtrackCascade(request, SoundtrackStrategies::real(request));
}

bool muxAudioWithFFmpeg(const QString &renderedVideoPath, const SceneRenderSnapshot &snapshot,
    const QString &outputPath, int fps, std::stop_token stop)
{
    const std::optional<QString> ffmpeg = media::FFmpegTool::locate(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw ExportError(ExportError::Kind::ffmpegMissing);
    try {
        return media::muxAudioWithFFmpeg(
            *ffmpeg, renderedVideoPath, timelineAudioPlan(snapshot, fps), outputPath, stop);
    } catch (const media::MediaError &error) {
        // Tested before the error's kind, so a run that fails after a stop request is reported as
        // cancelled and not as a failed share.
        if (error.kind() == media::MediaError::Kind::Cancelled || stop.stop_requested())
            throw ExportError(ExportError::Kind::cancelled);
        if (error.kind() == media::MediaError::Kind::Other)
            throw ExportError::shareFailed(error.userMessage());
        throw;
    }
}

} // namespace ombrix::render
