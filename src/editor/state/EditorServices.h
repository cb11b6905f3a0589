#pragma once

#include "editor/state/CinematicTracker.h"
#include "model/CaptionSegment.h"
#include "model/SourceDurationProbe.h"
#include "render/AutoCaptioner.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

namespace ombrix {
class Clock;
class UserDefaults;
} // namespace ombrix

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::editor {

class EditorState;

// Renders a take into the export caches in the background. prepare() runs on the
// GUI thread and freezes what the render reads; the job it gives runs later on a
// worker and ends soon after `stop` is requested. An empty job renders nothing.
class PreRenderService {
public:
    using Job = std::function<void(std::stop_token stop)>;
    virtual ~PreRenderService() = default;
    virtual Job prepare(const EditorState &state) = 0;
};

// Recognises a take's speech for caption generation. prepareTimeline() runs on the
// GUI thread and freezes what its job reads; the job and the other calls run on a
// worker. Errors are render::CaptionError (a job whose mix has no sound throws
// noAudioTrack); saveCaptions() throws ombrix::Error.
class CaptionService {
public:
    using PreparedAudio = render::AutoCaptioner::PreparedAudio;
    using TimelineJob = std::function<QList<model::CaptionSegment>(const QLocale &locale)>;
    virtual ~CaptionService() = default;
    virtual TimelineJob prepareTimeline(const EditorState &state) = 0;
    virtual PreparedAudio prepareAudio(const QString &recordingPath) = 0;
    virtual QList<model::CaptionSegment> transcribePreparedAudio(const PreparedAudio &audio, const QLocale &locale) = 0;
    virtual void removeTemporaryAudio(const PreparedAudio &audio) = 0;
    virtual void saveCaptions(const QList<model::CaptionSegment> &captions, const QString &recordingPath) = 0;
};

// The captions of the take's timeline speech mix, through the render snapshot and
// AutoCaptioner (in src/export).
std::shared_ptr<CaptionService> defaultCaptionService();

// How dropped media are brought into a take (blocking; called on workers): the
// in-process conversions to H.264/AAC MP4 and AAC M4A (throwing media::MediaError)
// and the folders where ffmpeg is looked for. Tests replace them.
class MediaImportTools {
public:
    virtual ~MediaImportTools() = default;
    virtual void convertVideo(const QString &source, const QString &destination, std::stop_token stop) const;
    virtual void convertAudio(const QString &source, const QString &destination, std::stop_token stop) const;
    virtual QStringList ffmpegFolders() const;
};

// The collaborators of an open take, injectable for tests. Each one left empty is the
// application's own: the system clock, the standard user defaults, the shared toast
// centre, the media layer's duration probe, this platform's cinematic loader, the
// export caches' pre-render, the captioner of the timeline mix and the media layer's
// import conversions.
struct EditorServices {
    Clock *clock = nullptr;
    UserDefaults *defaults = nullptr;
    app::ToastCenter *toasts = nullptr;
    // Runs on a worker; nothing when the file has no readable duration.
    model::SourceDurationProbe mediaDuration;
    std::shared_ptr<const CinematicTrackerLoader> cinematicLoader;
    std::shared_ptr<PreRenderService> preRender;
    std::shared_ptr<CaptionService> captions;
    std::shared_ptr<const MediaImportTools> mediaImport;
};

// The pre-render into the export caches that an editor uses when none is injected:
// the take as a 1080p web export with every setting automatic (in src/export).
std::shared_ptr<PreRenderService> defaultPreRenderService();

} // namespace ombrix::editor
