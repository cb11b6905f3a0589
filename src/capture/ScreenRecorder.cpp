// The capture engine's state and the start of a take.
#include "capture/ScreenRecorder.h"

#include "capture/WebcamRecorder.h"

#include "capture/WebcamDevices.h"

#include "capture/MicTrackRecorder.h"

#include "capture/DeviceCatalog.h"

#include "capture/CaptureArea.h"
#include "capture/CaptureFrameSource.h"
#include "capture/CaptureLog.h"
#include "capture/CaptureSettings.h"
#include "capture/ScreenRecorderTake.h"
#include "capture/SerialQueue.h"
#include "capture/WebcamLog.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "media/EncoderFactory.h"
#include "platform/AudioCapture.h"
#include "platform/PointerSampler.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowActivation.h"
#include "services/ToastCenter.h"

#include <QMetaObject>

namespace ombrix::capture {

using app::AppAnalytics;
using app::ToastCenter;
using recording::RecordingOptions;
using recording::RecordingSource;

namespace {

// What the sound server answered for a take: the monitor of the system sound and the
// microphone device.
struct SoundDevices {
    // Empty when the server named no monitor or was not asked. A take that wants system sound then
    // fails to start.
    std::optional<QString> monitor;
    // Empty when no microphone was found. That alone does not fail the start; the empty value is
    // handed on to the side recorders.
    std::optional<CaptureDevice> microphone;
};

// The default microphone access request: it answers true without a prompt, and exists as a
// coroutine so that start() can await it like an injected one.
QCoro::Task<bool> accessGranted()
{
    co_return true;
}

// The captured area in root-window pixels, where the pointer sampler reads the
// pointer: the source's native origin plus the kept part of it. The same rectangle
// as the kept area in points, measured in the pixels of its display.
QRectF pointerFrame(const RecordingSource &source, const CaptureGeometry &geometry)
{
    // The last branch relies on the source being an application when it is neither a display nor a
    // window. For a display at (1920, 0) with a kept part at (100, 50) of 800x600, the result is
    // (2020, 50) with the size 800x600.
    QPoint origin;
    if (const auto *d = source.display())
        origin = d->platformDisplay.nativeGeometry.topLeft();
    else if (const auto *w = source.window())
        origin = w->platformWindow.nativeGeometry.topLeft();
    else
        origin = source.application()->platformDisplay.nativeGeometry.topLeft();
    return QRectF(origin + geometry.pixelSourceRect.topLeft(), QSizeF(geometry.pixelSourceRect.size()));
}

// Builds one complete set of writer settings for each candidate encoder, in the order
// videoEncoderCandidates() gives them. All attempts share the same path, size and sound settings,
// so they differ only in what the encoder choice brings with it.
std::vector<CaptureOutput::WriterAttempt> writerAttempts(
    const QStringList &encoders, QSize outputSize, int frameRate, bool systemAudio, const QString &path)
{
    std::vector<CaptureOutput::WriterAttempt> attempts;
    for (const VideoEncoderChoice &choice :
        videoEncoderCandidates(encoders, outputSize, frameRate, availableCpuCores())) {
        const VideoWriterSettings video = videoWriterSettings(choice, outputSize, frameRate);
        media::RecordingWriterSettings settings;
        settings.path = path;
        settings.container = media::ContainerFormat::Mp4;
        // Fragments keep the file readable up to the last one written when a take ends without a
        // proper close, which the destructor counts on.
        settings.fragmented = true;
        media::RecordingWriterSettings::Video track;
        track.encoder.codec = video.codec == VideoCodec::hevc ? media::VideoCodec::Hevc : media::VideoCodec::H264;
        track.encoder.size = video.size;
        // The rate is a fraction, so 60 fps becomes 60/1.
        track.encoder.frameRate = { frameRate, 1 };
        track.encoder.bitRate = video.averageBitRate;
        track.encoder.keyframeInterval = video.maxKeyFrameInterval;
        track.encoder.preset = video.preset;
        track.encoder.profile = video.profile.value_or(QString());
        // A live capture wants no reordered frames: B-frames hold pictures back, and
        // with the irregular timing of changed-only frames their decode delay shows up
        // as extra length at the end of a fragmented file.
        track.encoder.tune = QStringLiteral("zerolatency");
        settings.video = track;
        // Without system sound the audio settings stay unset, so the screen file is set up with
        // video alone.
        if (systemAudio) {
            const AudioWriterSettings sound = systemAudioWriterSettings();
            media::RecordingWriterSettings::Audio audio;
            audio.input = { sound.sampleRate, sound.channelCount, media::SampleFormat::Float };
            audio.encoder.encoder = sound.codec;
            audio.encoder.sampleRate = sound.sampleRate;
            audio.encoder.channels = sound.channelCount;
            audio.encoder.bitRate = sound.bitRate;
            settings.audio = audio;
        }
        attempts.push_back({ std::move(settings), choice.encoderName, choice.hardware });
    }
    return attempts;
}

} // namespace

// Replaces each missing part of the environment by the real one, so that later code can use most
// of them without a test. The defaults look up the system services when they are called and not
// here, so creating an engine does not touch the devices.
ScreenRecorder::ScreenRecorder(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.clock)
        m_env.clock = &Clock::system();
    if (!m_env.toasts)
        m_env.toasts = &ToastCenter::shared();
    if (!m_env.defaults)
        m_env.defaults = &UserDefaults::standard();
    if (!m_env.diskSpace)
        m_env.diskSpace = &availableDiskBytes;
    if (!m_env.pointerSampler)
        m_env.pointerSampler = [] { return platform::PointerSampler::createForSession(); };
    if (!m_env.videoEncoders)
        m_env.videoEncoders = &media::availableVideoEncoders;
    // Copied to a local so that the lambdas below hold the pointer itself and not this.
    platform::VideoDevices *videoDevices = m_env.videoDevices;
    if (!m_env.camera)
        m_env.camera = [videoDevices](const QString &savedID) {
            return resolveTakeCamera(savedID, videoDevices ? *videoDevices : platform::VideoDevices::system());
        };
    if (!m_env.microphone) {
        platform::AudioCapture *audio = m_env.audioCapture;
        // start() runs this function on a worker, so it captures only the audio pointer and no
        // engine state. A saved device that is no longer found falls through to the default one,
        // and so does an empty id.
        m_env.microphone = [audio](const QString &savedID) {
            platform::AudioCapture &server = audio ? *audio : platform::AudioCapture::system();
            if (!savedID.isEmpty()) {
                if (auto chosen = DeviceCatalog::microphone(savedID, server))
                    return chosen;
            }
            return DeviceCatalog::defaultMicrophone(server);
        };
    }
    if (!m_env.makeWebcam)
        m_env.makeWebcam = []() -> std::unique_ptr<WebcamRecording> { return std::make_unique<WebcamRecorder>(); };
    if (!m_env.makeMicrophone)
        m_env.makeMicrophone = MicTrackRecorderFactory { m_env.audioCapture };
    if (!m_env.requestCameraAccess)
        m_env.requestCameraAccess = [videoDevices] { return WebcamRecorder::requestCameraAccess(videoDevices); };
    if (!m_env.requestMicrophoneAccess)
        m_env.requestMicrophoneAccess = &accessGranted;
    // Taken only now, after the defaults are filled in, so neither pointer is null.
    m_clock = m_env.clock;
    m_toasts = m_env.toasts;
    m_outputQueue = std::make_unique<SerialQueue>(queueLabel(QStringLiteral(".recorder")));
}

ScreenRecorder::~ScreenRecorder()
{
    // The timers go first, so that no tick runs against an engine that is being taken apart.
    cancelTimers();
    // Emptying m_take before the stops means that a stream error reported during them finds no
    // take and is ignored by handleStreamError().
    if (TakePtr take = std::exchange(m_take, nullptr)) {
        // Nothing can be awaited here: stop what runs, leave the files as they are (a
        // fragmented screen file stays playable up to its last fragment).
        if (take->cursor)
            take->cursor->stop();
        if (take->microphone)
            take->microphone->stop();
        if (take->output)
            take->output->shutdown();
    }
}

void ScreenRecorder::setState(State state)
{
    // The member changes before the signal, so slots that read the state see the new one.
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void ScreenRecorder::setElapsed(double seconds)
{
    m_elapsed = seconds;
    Q_EMIT elapsedChanged();
}

void ScreenRecorder::setWebcamSession(WebcamRecording *session)
{
    // The pointer does not own the recorder: the take's shared pointer keeps it alive, so it has
    // to be withdrawn before the take lets go of it.
    m_webcamSession = session;
    Q_EMIT webcamSessionChanged();
}

// Runs the whole start in order: disk check, take and folder, geometry, sound lookup, writer, side
// recorders, capture, pointer track, timers. After a wait it first tests whether the engine still
// exists, then whether the take is still the current one, and tears down a take that is not. The
// source and options are copies held by the coroutine, but the library is a reference and must
// outlive the take.
QCoro::Task<void> ScreenRecorder::start(
    library::RecordingLibrary &library, RecordingSource source, RecordingOptions options, int frameRate)
{
    // A start is taken only from idle or failed.
    if (m_state.kind != State::Kind::idle && m_state.kind != State::Kind::failed)
        co_return;
    // Zero and negative rates become 1, so the rate fraction and the encoder settings below get a
    // positive number.
    frameRate = std::max(frameRate, 1);
    // Every resumption below checks it: an engine destroyed while the start waits is
    // not touched again.
    QPointer<ScreenRecorder> self(this);

    // The request is announced before anything can refuse it.
    const AppAnalytics::Properties properties
        = recordingAnalyticsProperties(source.kind(), std::nullopt, options, frameRate);
    AppAnalytics::capture(AppAnalytics::Event::recordingStartRequested, properties);

    // Disk check, on the volume of the library's folder.
    const StartDiskCheck disk = startDiskCheck(m_env.diskSpace(library.rootPath()));
    // A refusal comes before a take or a folder exists, so there is nothing to tear down. The
    // failed state lets the user start again.
    if (disk.outcome == StartDiskCheck::Outcome::refuse) {
        setState(State::failed(disk.failureMessage()));
        AppAnalytics::Properties failed = properties;
        failed.insert(QStringLiteral("error_kind"), QStringLiteral("disk_space"));
        AppAnalytics::capture(AppAnalytics::Event::recordingFailed, failed);
        m_toasts->post(ToastCenter::Level::error, StartDiskCheck::refusedTitle(), StartDiskCheck::refusedDetail());
        co_return;
    }
    if (disk.outcome == StartDiskCheck::Outcome::warn)
        m_toasts->post(ToastCenter::Level::warning, StartDiskCheck::warningTitle(), disk.warningDetail());

    // The take exists from here on: `starting`.
    auto take = std::make_shared<Take>();
    // The number ties callbacks to their take: a timer or stream error made for take 3 does
    // nothing once take 4 is in m_take.
    take->generation = ++m_generation;
    take->frameRate = frameRate;
    take->properties = properties;
    m_take = take;
    // Reset before the state changes, so slots on stateChanged do not read the duration of the
    // previous take.
    setElapsed(0);
    setState(State::starting());
    AppEvents::shared().post(kRecordingDidStartNotification);

    // What the stop and the published properties read back.
    m_library = &library;
    // Kept as a member because startWebcam() reads it to decide who records the microphone.
    m_optionsUsed = options;

    // Bring the source forward (not waited for).
    if (options.activateSource) {
        // A display source belongs to no program, so the id stays empty for it and nothing is
        // activated.
        std::optional<qint32> processID;
        if (const auto *w = source.window())
            processID = w->processID;
        else if (const auto *a = source.application())
            processID = a->id;
        if (processID) {
            platform::WindowActivation &activation
                = m_env.windowActivation ? *m_env.windowActivation : platform::WindowActivation::system();
            activation.activateApplication(*processID);
        }
    }

    // The take's folder in the library.
    std::exception_ptr failure;
    // Here and below, the exception is stored and handled after the block, because C++ does not
    // allow co_await inside a catch handler and failStart() has to be awaited.
    try {
        take->session = library::RecordingSession::create(library);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto awaited = failStart(take, failure);
        co_await std::move(awaited);
        co_return;
    }

    // Captured area, transparency, crop and stream configuration.
    const CropDecision crop = captureCropInsets(options.includeWindowChrome, source, true);
    if (crop.warnTopBarNotCropped)
        m_toasts->post(ToastCenter::Level::warning, topBarNotCroppedTitle(), topBarNotCroppedDetail());
    const CaptureGeometry geometry = captureGeometry(source, crop.insets);
    const bool transparent = isTransparentTake(source.kind(), probeAlphaSupport(alphaProbeSettings()), false);
    // The path has to change before the writer attempts are built, as they copy it from the
    // session.
    if (transparent)
        take->session->setVideoPath(take->session->directory() + QLatin1Char('/') + screenFileName(true));
    const CaptureStreamConfiguration stream
        = streamConfiguration(geometry, frameRate, options.showSystemCursor, options.includeSystemAudio);

    // The sound server's answers (the system sound's monitor, the microphone device)
    // come from a worker: the server may take seconds to answer, and the window must
    // not freeze meanwhile.
    platform::AudioCapture *sound = nullptr;
    // Stays null when the take wants no system sound. The lookup, the sound request and
    // startCapture() all take their cue from this pointer.
    if (options.includeSystemAudio)
        sound = m_env.audioCapture ? m_env.audioCapture : &platform::AudioCapture::system();
    SoundDevices devices;
    try {
        // The saved id is read on this thread when the lambda is created. The job holds copies and
        // no this, so it can finish on the worker even when the engine has been destroyed.
        auto lookupJob = [sound, findMicrophone = m_env.microphone,
                             savedMicrophone = m_env.defaults->string(kDefaultMicrophoneIDKey).value_or(QString())] {
            SoundDevices found;
            if (sound)
                found.monitor = sound->defaultOutputMonitorName();
            if (findMicrophone)
                found.microphone = findMicrophone(savedMicrophone);
            return found;
        };
        auto lookup = runOnWorker(std::move(lookupJob));
        devices = co_await std::move(lookup);
    } catch (...) {
        failure = std::current_exception();
    }
    // This test has to come before isCurrent(), which would otherwise be called on a destroyed
    // engine.
    if (!self)
        co_return;
    // Tested before the failure: a take given up during the lookup is torn down quietly, without a
    // failed state or an error event.
    if (!isCurrent(take)) {
        auto awaited = tearDown(take, true);
        co_await std::move(awaited);
        co_return;
    }
    if (failure) {
        auto awaited = failStart(take, failure);
        co_await std::move(awaited);
        co_return;
    }

    // Stream: the grabber of the source and the system sound's monitor.
    std::unique_ptr<platform::FrameGrabber> grabber;
    std::optional<platform::AudioCaptureRequest> soundRequest;
    try {
        platform::ScreenCapture &screens
            = m_env.screenCapture ? *m_env.screenCapture : platform::ScreenCapture::system();
        grabber = createFrameGrabber(screens, source, geometry, options.showSystemCursor);
        if (!grabber)
            throw platform::CaptureError(
                platform::CaptureError::Kind::Unsupported, QStringLiteral("The source cannot be captured."));
        if (sound) {
            const std::optional<QString> &monitor = devices.monitor;
            // System sound that was asked for but has no monitor fails the start, whereas a
            // microphone or camera that cannot start only costs its own track.
            if (!monitor)
                throw platform::AudioCaptureError(platform::AudioCaptureError::Kind::SourceNotFound,
                    QStringLiteral("No system audio output was found to record."));
            soundRequest = platform::AudioCaptureRequest { *monitor, stream.channelCount, stream.sampleRate, 20 };
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto awaited = failStart(take, failure);
        co_await std::move(awaited);
        co_return;
    }
    // The callback holds the number and not the take. The take owns the output, so a shared
    // pointer to the take stored in there would keep both alive for good.
    const quint64 generation = take->generation;
    take->output = CaptureOutput::create(*m_outputQueue, this,
        [this, generation](const AppAnalytics::ErrorInfo &error) { handleStreamError(generation, error); });

    // The writer, opened on the output queue.
    QString encoderName;
    try {
        // The attempts are built inside the try as well, so a failure to list the encoders ends in
        // failStart() like a writer that does not open.
        auto attempts = writerAttempts(m_env.videoEncoders(), stream.outputSize, frameRate, options.includeSystemAudio,
            take->session->videoPath());
        QFuture<QString> opening = take->output->openWriter(std::move(attempts), options.includeSystemAudio);
        encoderName = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Set only on success, so after a failed opening the name is still that of the earlier take.
    if (!failure)
        m_videoEncoderName = encoderName;
    // The two conditions split three cases: a failure of the current take is reported, a take that
    // is no longer current is torn down whether or not its writer opened, and otherwise the start
    // goes on.
    if (failure && isCurrent(take)) {
        auto awaited = failStart(take, failure);
        co_await std::move(awaited);
        co_return;
    }
    if (!isCurrent(take)) {
        auto awaited = tearDown(take, true);
        co_await std::move(awaited);
        co_return;
    }

    // Metadata, in memory until the stop writes "meta.json".
    if (take->session->meta()) {
        // A copy is filled in and handed back whole, so the fields set when the session was
        // created are kept.
        library::RecordingMeta meta = *take->session->meta();
        // These are the encoded dimensions of the stream, which may differ from the pixels of the
        // source.
        meta.displayWidth = stream.outputSize.width();
        meta.displayHeight = stream.outputSize.height();
        meta.fps = frameRate;
        meta.sourceKind = recording::rawValue(source.kind());
        meta.sourceTitle = source.title();
        meta.sourceIsSimulator = source.isSimulator();
        meta.capturedSystemCursor = options.showSystemCursor;
        meta.recordedWithAlpha = transparent;
        meta.captureSourceCrop = geometry.captureSourceCrop;
        meta.preferredCursorVisualStyle = options.preferredCursorVisualStyle;
        meta.preferredCursorClickAnimationStyle = options.preferredCursorClickAnimationStyle;
        meta.preferredCursorIconSymbol = options.preferredCursorIconSymbol;
        take->session->setMeta(std::move(meta));
    }

    // The source's frame, for the face camera's place at the stop.
    m_lastSourceFrameInPoints = geometry.sourceFrameInPoints;

    // Pointer track (started with the capture).
    if (options.captureCursorTelemetry) {
        // Only created here. It is started after the capture runs, further down, so a start that
        // fails before then has no sampling to undo.
        take->cursor = std::make_unique<CursorTelemetryRecorder>(pointerFrame(source, geometry), kPointerSampleHz,
            m_env.pointerSampler(), queueLabel(QStringLiteral(".cursor")));
        // On disk as it grows, its zero at the screen file's first sample.
        std::weak_ptr<CaptureOutput> weakOutput = take->output;
        take->cursor->keepJournal(
            take->session->cursorJournalPath(), kCursorJournalInterval, [weakOutput]() -> std::optional<qint64> {
                const auto output = weakOutput.lock();
                return output ? output->firstSampleTimeNs() : std::nullopt;
            });
    } else {
        // Cleared here because no cursor recorder will set it, and the value of an earlier take
        // must not remain.
        m_clickMonitorWasActive = false;
    }

    // The microphone device, for the face camera's sound and the microphone track.
    const std::optional<CaptureDevice> microphone = devices.microphone;

    // Face camera.
    if (options.includeWebcam) {
        // startWebcam() reports a missing camera, a refused access or a failed start as a toast
        // and returns normally, so take->webcam stays null and the take goes on without it.
        auto webcamStarting = startWebcam(take, microphone);
        co_await std::move(webcamStarting);
        if (!self)
            co_return;
        if (!isCurrent(take)) {
            auto awaited = tearDown(take, true);
            co_await std::move(awaited);
            co_return;
        }
    }

    // Microphone track.
    if (options.includeMicrophone) {
        auto asking = m_env.requestMicrophoneAccess();
        const bool granted = co_await std::move(asking);
        if (!self)
            co_return;
        // Without the grant the take goes on with no microphone track, and its record then says
        // hasMicrophone false.
        if (granted && isCurrent(take)) {
            auto micStarting = startMicrophone(take, microphone);
            co_await std::move(micStarting);
            if (!self)
                co_return;
        }
        if (!isCurrent(take)) {
            auto awaited = tearDown(take, true);
            co_await std::move(awaited);
            co_return;
        }
    }

    // Capture.
    try {
        // The capture comes after the camera and the microphone, so that both already run when the
        // screen's first sample sets time 0. The grabber now belongs to the output and is gone
        // from here.
        QFuture<void> capturing = take->output->startCapture(std::move(grabber), frameRate, sound, soundRequest);
        co_await capturing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isCurrent(take)) {
        auto awaited = failStart(take, failure);
        co_await std::move(awaited);
        co_return;
    }
    if (!isCurrent(take)) {
        auto awaited = tearDown(take, true);
        co_await std::move(awaited);
        co_return;
    }

    // The pointer track starts with the capture; its click monitor is a round trip to
    // the display, awaited off this thread.
    if (take->cursor) {
        QFuture<void> cursorStarting = take->cursor->start();
        co_await cursorStarting;
        if (!self)
            co_return;
        if (!isCurrent(take)) {
            auto awaited = tearDown(take, true);
            co_await std::move(awaited);
            co_return;
        }
        // Read only after the start has been awaited, since the display's answer is not known
        // before.
        m_clickMonitorWasActive = take->cursor->clickMonitorActive();
    }

    // The take's files reach the disk every two seconds from here on, and first its
    // record as far as it is known: a capture cut off from here on (a crash, a kill, a
    // power cut) comes back at the library's next start with its sound and pointer track.
    take->diskSync = std::make_shared<TakeDiskSync>(
        take->session->directory(), kDiskSyncInterval, queueLabel(QStringLiteral(".recorder.disk")));
    if (const auto &known = take->session->meta()) {
        library::RecordingMeta record = *known;
        // The sound flag can come from the options, because a take whose system sound was missing
        // has already failed. The camera, microphone and cursor flags come from the recorders that
        // exist, as an option may be on while its recorder did not start.
        record.hasSystemAudio = options.includeSystemAudio;
        record.hasWebcam = take->webcam != nullptr;
        record.hasMicrophone = take->microphone != nullptr;
        record.hasCursor = take->cursor != nullptr;
        if (take->cursor)
            record.clickCaptureActive = m_clickMonitorWasActive;
        // The job owns its copy of the record and a share of the session, so changes made to the
        // take meanwhile do not reach it. A write that throws a standard exception is logged and
        // the recording goes on.
        take->diskSync->post([session = take->session, record] {
            try {
                session->writeCaptureRecord(record);
            } catch (const std::exception &error) {
                qCWarning(lcCaptureEngine).noquote()
                    << "the take's record could not be written for recovery:" << QString::fromUtf8(error.what());
            }
        });
    }

    // Running.
    take->startedAtMs = m_clock->nowMs();
    setState(State::recording());
    startTimers(take);
    AppAnalytics::capture(AppAnalytics::Event::recordingStarted, properties);
    qCInfo(lcCaptureEngine).noquote() << QStringLiteral("recording %1x%2 at %3 fps with %4")
                                             .arg(stream.outputSize.width())
                                             .arg(stream.outputSize.height())
                                             .arg(frameRate)
                                             .arg(m_videoEncoderName);

    // An error that arrived during the start was only stored by handleStreamError(). It is dealt
    // with now that the state is recording, so the take is saved with what it has so far.
    if (take->pendingStreamFailure) {
        const AppAnalytics::ErrorInfo streamFailure = *take->pendingStreamFailure;
        auto awaited = finalize(take, streamFailure);
        co_await std::move(awaited);
    }
}

// Ends a start that went wrong: publishes the failed state, reports the error on top of the take's
// own properties and stops what was started. The take is a shared pointer held by this coroutine,
// so it stays valid during the tear-down even when the engine has dropped it.
QCoro::Task<void> ScreenRecorder::failStart(TakePtr take, std::exception_ptr error)
{
    const AppAnalytics::ErrorInfo info = AppAnalytics::errorInfo(error);
    setState(State::failed(errorText(info)));
    AppAnalytics::Properties failed = take->properties;
    const AppAnalytics::Properties errorEntries = AppAnalytics::errorProperties(info);
    for (auto it = errorEntries.cbegin(); it != errorEntries.cend(); ++it)
        failed.insert(it.key(), it.value());
    AppAnalytics::capture(AppAnalytics::Event::recordingFailed, failed);
    qCWarning(lcCaptureEngine).noquote() << "start failed:" << errorText(info);
    // The take's folder and what was written into it stay; every side recorder that
    // started is stopped.
    clearTakeObjects(take);
    auto awaited = tearDown(take, false);
    co_await std::move(awaited);
}

QCoro::Task<void> ScreenRecorder::startWebcam(TakePtr take, std::optional<CaptureDevice> microphone)
{
    const std::optional<QString> savedID = m_env.defaults->string(kDefaultCameraIDKey);
    // An id that was never saved is passed as an empty string. The device is looked up before
    // access is requested, so a machine without a camera gets no permission question.
    const std::optional<CaptureDevice> camera = m_env.camera(savedID.value_or(QString()));
    if (!camera) {
        qCInfo(lcWebcam).noquote() << QStringLiteral("SKIPPED — no camera device resolved (savedID=%1)")
                                          .arg(savedID && !savedID->isEmpty() ? *savedID : QStringLiteral("nil"));
        const WebcamToast toast = noCameraToast();
        m_toasts->post(ToastCenter::Level::warning, toast.title, toast.detail);
        co_return;
    }
    QPointer<ScreenRecorder> self(this);
    auto asking = m_env.requestCameraAccess();
    const bool granted = co_await std::move(asking);
    // The wait may outlast the take, so a late answer must not bring up a toast or a camera for a
    // take that has gone.
    if (!self || !isCurrent(take))
        co_return;
    if (!granted) {
        qCInfo(lcWebcam).noquote() << QStringLiteral("SKIPPED — camera permission not granted");
        const WebcamToast toast = cameraAccessOffToast();
        m_toasts->post(ToastCenter::Level::warning, toast.title, toast.detail);
        co_return;
    }

    const bool includeMicrophone = m_optionsUsed.includeMicrophone;
    std::shared_ptr<WebcamRecording> recorder;
    if (m_env.makeWebcam)
        recorder = m_env.makeWebcam();
    try {
        if (!recorder)
            throw Error(QStringLiteral("Face camera recording isn't available."));
        // Only one recorder takes the microphone. With a separate microphone track the camera gets
        // false and no device; without one it gets true and the device found earlier.
        auto starting = recorder->start(
            *camera, take->session->webcamPath(), !includeMicrophone, includeMicrophone ? std::nullopt : microphone);
        co_await std::move(starting);
    } catch (...) {
        const AppAnalytics::ErrorInfo info = AppAnalytics::errorInfo(std::current_exception());
        if (!self)
            co_return;
        qCWarning(lcWebcam).noquote() << QStringLiteral(
            "start FAILED device=%1 domain=%2 code=%3 desc=%4 sessionErr=%5")
                                             .arg(camera->localizedName, info.domain, QString::number(info.code),
                                                 info.description,
                                                 recorder && recorder->lastError() ? *recorder->lastError()
                                                                                   : QStringLiteral("nil"));
        // The log line above is written either way, but the toast appears only while the take is
        // still the one on screen.
        if (isCurrent(take)) {
            const WebcamToast toast = faceCameraCouldNotStartToast(info.description);
            m_toasts->post(ToastCenter::Level::warning, toast.title, toast.detail);
        }
        co_return;
    }
    // Stored even when the take was cancelled meanwhile: the tear-down stops it.
    take->webcam = recorder;
    // Storing the recorder was possible without the engine because this coroutine holds the take.
    // From here on engine members are used, so both tests are needed.
    if (!self || !isCurrent(take))
        co_return;
    setWebcamSession(recorder.get());
    if (m_env.faceCameraPanel.show)
        m_env.faceCameraPanel.show(recorder.get());
    qCInfo(lcWebcam).noquote() << QStringLiteral("started OK device=%1 probeTimedOut=%2")
                                      .arg(camera->localizedName)
                                      .arg(recorder->firstFrameProbeTimedOut() ? 1 : 0);
    // A late first picture is not a failure: the recorder is kept and the user is only warned.
    if (recorder->firstFrameProbeTimedOut()) {
        const WebcamToast toast = cameraSlowToStartToast();
        m_toasts->post(ToastCenter::Level::warning, toast.title, toast.detail);
    }
}

QCoro::Task<void> ScreenRecorder::startMicrophone(TakePtr take, std::optional<CaptureDevice> microphone)
{
    QPointer<ScreenRecorder> self(this);
    std::shared_ptr<MicrophoneRecording> recorder;
    if (m_env.makeMicrophone)
        recorder = m_env.makeMicrophone();
    std::exception_ptr failure;
    try {
        if (!recorder)
            throw Error(QStringLiteral("Microphone recording isn't available."));
        // The track and the screen file share one time 0: the screen's first sample,
        // which comes after the microphone has started.
        std::weak_ptr<CaptureOutput> output = take->output;
        // Set before the recorder starts, so it can ask for the common time 0 from the beginning.
        // Until the screen delivers a sample, or once the output is gone, the answer is empty.
        recorder->followSessionStart([output]() -> std::optional<qint64> {
            const auto held = output.lock();
            return held ? held->firstSampleTimeNs() : std::nullopt;
        });
        // The sound server's answers come on a worker; nothing else touches the
        // recorder until this returns.
        auto startJob
            = [recorder, path = take->session->microphonePath(), microphone] { recorder->start(path, microphone); };
        auto starting = runOnWorker(std::move(startJob));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Kept even when the take went away meanwhile: its tear-down stops it.
    if (!failure)
        take->microphone = recorder;
    // Past this point only a failure with a living engine remains, and it costs the take just its
    // microphone track: the recorder is dropped and start() carries on.
    if (!self || !failure)
        co_return;
    const AppAnalytics::ErrorInfo info = AppAnalytics::errorInfo(failure);
    m_toasts->post(ToastCenter::Level::warning, QStringLiteral("Mic capture didn't start"), info.description);
}

void ScreenRecorder::startTimers(const TakePtr &take)
{
    setElapsed(0);
    // Cleared for each take, so a low disk can be announced again in the next one.
    m_diskWarningPosted = false;
    scheduleElapsedTick(take->generation);
    scheduleDiskCheck(take->generation);
}

void ScreenRecorder::scheduleElapsedTick(quint64 generation)
{
    // Each tick arms the next one. A tick that finds another take or another state returns without
    // doing so, which ends its chain and keeps an old chain from running beside a new one.
    m_elapsedTimer = m_clock->schedule(
        kElapsedInterval,
        [this, generation] {
            if (!m_take || m_take->generation != generation || m_state.kind != State::Kind::recording)
                return;
            // Measured from the start time and not added up from ticks, so late ticks cause no
            // drift: started at 10000 ms and now at 12500 ms gives 2.5 seconds.
            if (m_take->startedAtMs)
                setElapsed(double(m_clock->nowMs() - *m_take->startedAtMs) / 1000.0);
            scheduleElapsedTick(generation);
        },
        this);
}

void ScreenRecorder::scheduleDiskCheck(quint64 generation)
{
    m_diskTimer = m_clock->schedule(
        kDiskCheckInterval,
        [this, generation] {
            if (!m_take || m_take->generation != generation || m_state.kind != State::Kind::recording)
                return;
            // A stop decided in here is only queued, so the state is still recording and the timer
            // is armed once more. The next run ends the chain when the state has changed.
            checkDiskSpace();
            scheduleDiskCheck(generation);
        },
        this);
}

void ScreenRecorder::checkDiskSpace()
{
    // The free space is measured where the take is being written; the application's own folder
    // stands in while no library is set.
    const QString folder = m_library ? m_library->rootPath() : Paths::applicationSupport();
    const RecordingDiskCheck check
        = recordingDiskCheck(m_env.diskSpace(folder), m_state.kind == State::Kind::recording, m_diskWarningPosted);
    switch (check.action) {
    case RecordingDiskCheck::Action::none:
        return;
    case RecordingDiskCheck::Action::stop:
        m_toasts->post(ToastCenter::Level::error, RecordingDiskCheck::stopTitle(), check.stopDetail());
        // Not waited for: the stop runs as its own task.
        QMetaObject::invokeMethod(
            this, [this] { startDetached(stop(), lcCaptureEngine(), QStringLiteral("the stop on low disk space")); },
            Qt::QueuedConnection);
        return;
    case RecordingDiskCheck::Action::warn:
        // Handed to recordingDiskCheck() at the next check, so that it knows the user has already
        // been told.
        m_diskWarningPosted = true;
        m_toasts->post(ToastCenter::Level::warning, check.warningTitle(), RecordingDiskCheck::warningDetail());
        return;
    }
}

void ScreenRecorder::handleStreamError(quint64 generation, const AppAnalytics::ErrorInfo &error)
{
    // An error can arrive late, from the output of a take that has already been replaced. The
    // generation tells the two apart.
    if (!m_take || m_take->generation != generation)
        return;
    qCWarning(lcCaptureEngine).noquote() << "capture stream stopped with an error:" << error.description;
    // Finalizing here would run alongside start(), which is still adding recorders to the take. Of
    // several errors during the start, the last one is kept.
    if (m_state.kind == State::Kind::starting) {
        // The start finishes first, then the take is saved and ends in `failed`.
        m_take->pendingStreamFailure = error;
        return;
    }
    // In the remaining states the take is already ending or over, so a second finalize is not
    // begun.
    if (m_state.kind != State::Kind::recording)
        return;
    startDetached(finalize(m_take, error), lcCaptureEngine(), QStringLiteral("saving the take after a stream failure"));
}

} // namespace ombrix::capture
