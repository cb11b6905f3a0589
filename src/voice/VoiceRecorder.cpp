/*
 * Turns microphone sound into an AAC file and a timeline clip. start() has a worker open the
 * device and the writer through openTake(), then keeps the result in m_take. From there each sound
 * block goes through Take::take() to the writer and the level meter, until stop() or stopNow()
 * takes m_take away and has it finished on a worker. m_generation ties these steps together: a new
 * start, a cancelled start and the end of a take each raise it, so a slow opening or a queued
 * level that carries an older number is dropped.
 */
#include "voice/VoiceRecorder.h"

#include "capture/DeviceCatalog.h"
#include "foundation/Async.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/WorkerPool.h"
#include "media/RecordingWriter.h"
#include "platform/AudioCapture.h"
#include "voice/VoiceLog.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <vector>

namespace ombrix::voice {

namespace {

// Samples behind one level value: 44100 / 30 = 1470.
constexpr int kLevelWindow = VoiceRecorder::kSampleRate / 30;

// The input format has to match what Take::take() pushes, which is mono float at 44.1 kHz. The
// encoder is given the same rate and channel count.
media::RecordingWriterSettings voiceWriterSettings(const QString &path)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.container = media::ContainerFormat::M4a;
    // A fragmented MP4 stores its index piece by piece instead of once at the end, so sound
    // already on disk can stay readable if the file is never finished.
    settings.fragmented = true;
    media::RecordingWriterSettings::Audio audio;
    audio.input = media::AudioFormat { VoiceRecorder::kSampleRate, 1, media::SampleFormat::Float };
    audio.encoder.encoder = QStringLiteral("aac");
    audio.encoder.sampleRate = VoiceRecorder::kSampleRate;
    audio.encoder.channels = 1;
    audio.encoder.bitRate = VoiceRecorder::kBitRate;
    settings.audio = audio;
    return settings;
}

// The voice lane's clip of a take recorded into `path` from timeline time `startTime`.
model::AudioClip voiceClip(const QString &path, double startTime, double seconds)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = startTime;
    clip.sourceStart = 0;
    clip.duration = seconds;
    clip.url = QUrl::fromLocalFile(path);
    clip.volume = 1.0f;
    clip.label = QStringLiteral("My Voice");
    return clip;
}

} // namespace

// What one take owns. The stream's callbacks use it until the stream is stopped, so
// the stream always stops before the writer finishes.
struct VoiceRecorder::Take {
    std::unique_ptr<media::RecordingWriter> writer;
    std::unique_ptr<platform::AudioCaptureStream> stream;
    // Scratch space for the downmix, kept between blocks so that memory is allocated again only
    // when a larger block arrives.
    std::vector<float> mono;
    // The level window, on the sound thread.
    double sumOfSquares = 0;
    int windowSamples = 0;
    std::function<void(float)> onLevel;
    // Samples the writer accepted, read on the GUI thread.
    std::atomic<qint64> samplesTaken = 0;

    void take(const platform::AudioBlock &block)
    {
        // Blocks at another sample rate are dropped, not converted: the writer's input format and
        // kLevelWindow both count in 44.1 kHz samples.
        if (!block.samples || block.frames <= 0 || block.channels <= 0 || block.sampleRate != kSampleRate)
            return;
        const float *data = block.samples;
        // Interleaved channels are averaged, so the mix stays within the range of its inputs: left
        // 0.5 and right -0.1 become 0.2. A mono block is used in place without a copy.
        if (block.channels != 1) {
            mono.resize(size_t(block.frames));
            for (int frame = 0; frame < block.frames; ++frame) {
                float sum = 0;
                for (int c = 0; c < block.channels; ++c)
                    sum += block.samples[size_t(frame) * size_t(block.channels) + size_t(c)];
                mono[size_t(frame)] = sum / float(block.channels);
            }
            data = mono.data();
        }
        // The writer may turn a block down. Only accepted frames count in samplesTaken, because
        // stopNow() derives the clip's length from it; the level below is measured for refused
        // blocks as well.
        if (writer->tryPushAudio(data, block.frames, media::MediaTime::fromMicroseconds(block.timestampNs / 1000))
            == media::RecordingWriter::PushResult::Accepted)
            samplesTaken += block.frames;
        // The window runs on across blocks. With 20 ms blocks of 882 frames, the first value comes
        // 588 samples into the second block, and the remaining 294 begin the next window.
        for (int i = 0; i < block.frames; ++i) {
            sumOfSquares += double(data[i]) * double(data[i]);
            if (++windowSamples == kLevelWindow) {
                const double meanSquare = sumOfSquares / windowSamples;
                // Mean square is already a power, hence the factor 10 and not 20: a mean square of
                // 0.01 gives -20 dB. Silence gets a fixed -160 because the logarithm of zero is
                // not finite.
                const double decibels = meanSquare > 0 ? 10.0 * std::log10(meanSquare) : -160.0;
                sumOfSquares = 0;
                windowSamples = 0;
                onLevel(levelOfPower(decibels));
            }
        }
    }

    // Stops the sound, then finishes the file; the samples written. Any thread.
    qint64 finish()
    {
        if (stream)
            stream->stop();
        try {
            writer->finish();
        } catch (const std::exception &error) {
            qCWarning(lcVoice).noquote() << "the voice take could not be finished:" << error.what();
            // Zero samples make stop() treat a failed file like a take that is too short: it gives
            // no clip and deletes the file.
            return 0;
        }
        return writer->stats().audioSamplesWritten;
    }
};

VoiceRecorder::VoiceRecorder(platform::AudioCapture *audio, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_audio(audio ? *audio : platform::AudioCapture::system())
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
}

VoiceRecorder::~VoiceRecorder()
{
    if (!m_take)
        return;
    // The file is finished on a worker; the take it holds goes with it.
    auto take = std::move(m_take);
    workerPool()->start([take] { take->finish(); });
}

float VoiceRecorder::levelOfPower(double decibels)
{
    // For example, -30 dB gives 0.5, and the -160 dB used for silence is held at 0.
    return float(std::clamp((decibels + 60.0) / 60.0, 0.0, 1.0));
}

void VoiceRecorder::publishLevel(std::uint64_t generation, float level)
{
    // Levels reach this point through the event queue, so one may arrive after its take has ended
    // or been replaced. Without this test it would move the meter again after endTake() set it to
    // 0.
    if (generation == m_generation && m_isRecording)
        setLevel(level);
}

// What opening a take on a worker gave: the take recording, or why there is none.
struct VoiceRecorder::Opened {
    std::shared_ptr<Take> take;
    QString source;
    QString failure;
};

// Static, so that the worker touches no member of a recorder that may be destroyed meanwhile.
// Caught errors come back as text in `failure` with `take` left null, which is how start() tells
// the outcomes apart.
VoiceRecorder::Opened VoiceRecorder::openTake(
    platform::AudioCapture &audio, const QString &preferred, const QString &path, std::function<void(float)> onLevel)
{
    Opened opened;
    // The preferred microphone by name when it is here, else the system's default one.
    std::optional<capture::CaptureDevice> device;
    try {
        if (!preferred.isEmpty()) {
            // A preferred microphone that is not in the list leaves `device` empty, and the
            // default one is looked up below.
            for (const capture::DeviceCatalog::AudioInput &input : capture::DeviceCatalog::audioInputs(audio)) {
                if (input.uniqueID == preferred) {
                    device = capture::CaptureDevice { capture::CaptureDevice::Kind::microphone, input.uniqueID,
                        input.displayName };
                    break;
                }
            }
        }
        if (!device)
            device = capture::DeviceCatalog::defaultMicrophone(audio);
    } catch (const std::exception &error) {
        opened.failure = QString::fromUtf8(error.what());
        return opened;
    }
    if (!device) {
        opened.failure = QStringLiteral("No microphone is connected.");
        return opened;
    }

    auto take = std::make_shared<Take>();
    try {
        take->writer = std::make_unique<media::RecordingWriter>(voiceWriterSettings(path));
    } catch (const std::exception &error) {
        opened.failure = QString::fromUtf8(error.what());
        return opened;
    }
    // Set before the stream starts, since blocks can arrive on the sound thread from then on and
    // take() calls it.
    take->onLevel = std::move(onLevel);
    platform::AudioCaptureRequest request;
    request.sourceName = device->uniqueID;
    request.channels = 1;
    request.sampleRate = kSampleRate;
    request.blockMilliseconds = 20;
    // A plain pointer, because the take owns the stream: a shared pointer inside the stream's
    // callback could keep both alive forever. The take's address stays the same when the shared
    // pointer is moved.
    Take *raw = take.get();
    try {
        take->stream = audio.start(request, [raw](const platform::AudioBlock &block) { raw->take(block); });
    } catch (const std::exception &error) {
        // The writer is closed before its file is removed. An error from closing is dropped, since
        // the reason worth reporting is why the sound did not start.
        try {
            take->writer->finish();
        } catch (const std::exception &) {
        }
        QFile::remove(path);
        opened.failure = QString::fromUtf8(error.what());
        return opened;
    }
    opened.take = std::move(take);
    opened.source = device->uniqueID;
    return opened;
}

QCoro::Task<void> VoiceRecorder::start(double startTime, QString folder)
{
    if (m_take) {
        auto previous = std::move(m_take);
        workerPool()->start([previous] { previous->finish(); });
        setIsRecording(false);
    }
    setErrorMessage(std::nullopt);
    // This number identifies the start: the level callback and the check after the wait both
    // compare against it.
    const std::uint64_t generation = ++m_generation;
    if (folder.isEmpty())
        folder = Paths::privateTemporaryFolder();
    const QString path = QDir(folder).filePath(QStringLiteral("kova_voice_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a"));
    m_recordingPath = path;
    m_recordingStartTime = startTime;
    m_sourceName.reset();
    m_isStarting = true;

    // The recorder may be destroyed while the worker is still opening the device, so the coroutine
    // must test this before it touches a member again.
    QPointer<VoiceRecorder> self(this);
    auto onLevel = [self, generation](float level) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, level] {
                if (self)
                    self->publishLevel(generation, level);
            },
            Qt::QueuedConnection);
    };
    // The sound server is asked on a worker: its answers may take a while.
    platform::AudioCapture *audio = &m_audio;
    const QString preferred = m_defaults.string(kPreferredMicrophoneKey).value_or(QString());
    auto opening = runOnWorker([audio, preferred, path, onLevel = std::move(onLevel)]() mutable {
        return openTake(*audio, preferred, path, std::move(onLevel));
    });
    Opened opened = co_await std::move(opening);
    // `self` is tested first because m_generation is a member. m_isStarting is left alone here, as
    // it may already belong to a newer start.
    if (!self || generation != m_generation) {
        // Stopped, restarted or gone meanwhile: nothing was meant to be recorded.
        if (opened.take) {
            workerPool()->start([take = std::move(opened.take), path] {
                take->finish();
                QFile::remove(path);
            });
        }
        co_return;
    }
    m_isStarting = false;
    if (!opened.take) {
        qCWarning(lcVoice).noquote() << "voice recording did not start:" << opened.failure;
        setErrorMessage(QStringLiteral("Mic error: %1").arg(opened.failure));
        setIsRecording(false);
        co_return;
    }
    // The take is in place before isRecording turns true, so whoever reacts to that change can
    // already stop it.
    m_sourceName = opened.source;
    m_take = std::move(opened.take);
    qCInfo(lcVoice).noquote() << "recording a voice take from" << opened.source;
    setIsRecording(true);
}

void VoiceRecorder::cancelStart()
{
    // Without a start under way the generation must stay as it is, or the levels of a running take
    // would be dropped.
    if (!m_isStarting)
        return;
    // The start under way sees the new generation and lets its take go.
    m_isStarting = false;
    ++m_generation;
}

std::shared_ptr<VoiceRecorder::Take> VoiceRecorder::endTake()
{
    std::shared_ptr<Take> take = std::move(m_take);
    // Raised before the level goes to 0, so that levels still queued from this take are ignored.
    ++m_generation;
    setIsRecording(false);
    setLevel(0);
    return take;
}

QCoro::Task<std::optional<model::AudioClip>> VoiceRecorder::stop()
{
    cancelStart();
    if (!m_take || !m_recordingPath)
        co_return std::nullopt;
    const std::shared_ptr<Take> take = endTake();
    // Copied before the wait: a new start() may replace these members meanwhile, and the recorder
    // itself may go. Nothing after the wait reads a member.
    const QString path = *m_recordingPath;
    const double startTime = m_recordingStartTime;
    auto finishing = runOnWorker([take] { return take->finish(); });
    const qint64 samples = co_await std::move(finishing);
    const double seconds = double(samples) / kSampleRate;
    // At 44.1 kHz, 4410 samples are exactly 0.1 s and give no clip, while 88200 give one of 2 s.
    if (seconds <= kMinimumSeconds) {
        workerPool()->start([path] { QFile::remove(path); });
        co_return std::nullopt;
    }
    co_return voiceClip(path, startTime, seconds);
}

std::optional<model::AudioClip> VoiceRecorder::stopNow()
{
    cancelStart();
    if (!m_take || !m_recordingPath)
        return std::nullopt;
    const std::shared_ptr<Take> take = endTake();
    const QString path = *m_recordingPath;
    // The stream is still running when this is read. Sound accepted between here and its stop on
    // the worker ends up in the file but not in the clip's duration.
    const double seconds = double(take->samplesTaken.load()) / kSampleRate;
    // Decided once and handed to the worker, so that the returned clip and the fate of the file
    // agree.
    const bool keep = seconds > kMinimumSeconds;
    workerPool()->start([take, path, keep] {
        take->finish();
        if (!keep)
            QFile::remove(path);
    });
    if (!keep)
        return std::nullopt;
    return voiceClip(path, m_recordingStartTime, seconds);
}

} // namespace ombrix::voice
