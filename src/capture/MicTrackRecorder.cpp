#include "capture/MicTrackRecorder.h"

#include "capture/DeviceCatalog.h"
#include "foundation/Logging.h"
#include "media/MediaError.h"

#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <ctime>
#include <utility>
#include <vector>

namespace ombrix::capture {

OMBRIX_LOG_AREA(lcMicrophone, "Ombrix.Microphone")

namespace {

qint64 monotonicNowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

} // namespace

// What one recording owns. The stream's callbacks use it until the stream is stopped,
// so the stream always stops before the writer finishes or goes away.
struct MicTrackRecorder::Track {
    std::unique_ptr<media::RecordingWriter> writer;
    std::unique_ptr<platform::AudioCaptureStream> stream;
    std::atomic<qint64> droppedFrames { 0 };
    std::atomic<qint64> foreignRateBlocks { 0 };
    std::vector<float> mono; // the sound thread's downmix buffer

    // The writer's time 0, and the later one followed (asked on each block until it
    // answers); sound is placed by its distance from the followed one.
    qint64 originNs = 0;
    std::function<std::optional<qint64>()> followedStart;
    std::optional<qint64> shiftNs;
    // Sound that came before the followed start was known.
    struct Held {
        std::vector<float> samples;
        qint64 timestampNs;
    };
    std::vector<Held> held;
    qint64 heldFrames = 0;
    static constexpr qint64 kMaxHeldFrames = 2 * kSampleRate;

    void take(const platform::AudioBlock &block)
    {
        if (!block.samples || block.frames <= 0 || block.channels <= 0)
            return;
        if (block.sampleRate != kSampleRate) {
            // The server converts to the rate asked for; anything else cannot be laid
            // out on the file's time line.
            foreignRateBlocks.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const float *data = block.samples;
        if (block.channels != kChannels) {
            mono.resize(size_t(block.frames));
            for (int frame = 0; frame < block.frames; ++frame) {
                const float *in = block.samples + size_t(frame) * size_t(block.channels);
                float sum = 0;
                for (int c = 0; c < block.channels; ++c)
                    sum += in[c];
                mono[size_t(frame)] = sum / float(block.channels);
            }
            data = mono.data();
        }
        if (followedStart && !shiftNs) {
            if (const std::optional<qint64> zero = followedStart()) {
                shiftNs = *zero - originNs;
            } else if (heldFrames + block.frames <= kMaxHeldFrames) {
                held.push_back({ std::vector<float>(data, data + block.frames), block.timestampNs });
                heldFrames += block.frames;
                return;
            } else {
                qCWarning(lcMicrophone) << "the screen's first picture did not come; the track keeps its own start";
                shiftNs = 0;
            }
        }
        releaseHeld(false);
        push(data, block.frames, block.timestampNs, false);
    }

    // Hands on what waited, placed by the followed start or, when it never came, by the
    // writer's own.
    void releaseHeld(bool wait)
    {
        if (held.empty())
            return;
        if (!shiftNs)
            shiftNs = 0;
        for (const Held &block : held)
            push(block.samples.data(), int(block.samples.size()), block.timestampNs, wait);
        held.clear();
        heldFrames = 0;
    }

    void push(const float *data, int frames, qint64 timestampNs, bool wait)
    {
        const auto pts = media::MediaTime::fromMicroseconds((timestampNs - shiftNs.value_or(0)) / 1000);
        const auto result = wait ? writer->pushAudio(data, frames, pts) : writer->tryPushAudio(data, frames, pts);
        if (result == media::RecordingWriter::PushResult::Behind)
            droppedFrames.fetch_add(frames, std::memory_order_relaxed);
    }
};

media::RecordingWriterSettings MicTrackRecorder::writerSettings(const QString &path)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.container = media::ContainerFormat::M4a;
    settings.fragmented = true;
    media::RecordingWriterSettings::Audio audio;
    audio.input = media::AudioFormat { kSampleRate, kChannels, media::SampleFormat::Float };
    audio.encoder.encoder = QStringLiteral("aac");
    audio.encoder.sampleRate = kSampleRate;
    audio.encoder.channels = kChannels;
    audio.encoder.bitRate = kBitRate;
    settings.audio = audio;
    return settings;
}

MicTrackRecorder::MicTrackRecorder(QObject *parent)
    : MicTrackRecorder(platform::AudioCapture::system(), parent)
{
}

MicTrackRecorder::MicTrackRecorder(platform::AudioCapture &audio, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
{
}

MicTrackRecorder::~MicTrackRecorder()
{
    finishTrack();
}

void MicTrackRecorder::start(QString outputPath, std::optional<CaptureDevice> microphone)
{
    if (m_track) {
        qCInfo(lcMicrophone) << "start while recording: finishing the current track first";
        stop();
    }
    setLastError(std::nullopt);
    m_outputPath = outputPath;
    m_sourceName.reset();

    // The chosen microphone by name; when it is gone, the system's default one.
    std::optional<CaptureDevice> device;
    if (microphone && !microphone->uniqueID.isEmpty()) {
        device = DeviceCatalog::microphone(microphone->uniqueID, m_audio);
        if (!device)
            qCInfo(lcMicrophone).noquote()
                << "the chosen microphone" << microphone->uniqueID << "is not available; recording the default input";
    }
    if (!device)
        device = DeviceCatalog::defaultMicrophone(m_audio);

    QFile::remove(outputPath);
    const qint64 sessionStart = m_requestedSessionStart.value_or(monotonicNowNs());
    media::RecordingWriterSettings settings = writerSettings(outputPath);
    settings.sessionStart = media::MediaTime::fromMicroseconds(sessionStart / 1000);

    auto track = std::make_unique<Track>();
    // Throws media::MediaError: the caller learns that the track could not be created.
    track->writer = std::make_unique<media::RecordingWriter>(settings);
    track->originNs = sessionStart;
    track->followedStart = std::exchange(m_followedStart, nullptr);
    m_sessionStartNs = sessionStart;

    QString refusal;
    if (!device) {
        refusal = QStringLiteral("no microphone is available");
    } else {
        platform::AudioCaptureRequest request;
        request.sourceName = device->uniqueID;
        request.channels = kChannels;
        request.sampleRate = kSampleRate;
        request.blockMilliseconds = 20;
        Track *raw = track.get();
        const quint64 generation = ++m_generation;
        try {
            track->stream = m_audio.start(
                request, [raw](const platform::AudioBlock &block) { raw->take(block); },
                [this, generation](const QString &reason) {
                    // On the sound server's thread; the stream is stopped before this
                    // object goes away, so `this` is still alive here.
                    QMetaObject::invokeMethod(
                        this, [this, generation, reason] { streamFailed(generation, reason); }, Qt::QueuedConnection);
                });
        } catch (const std::exception &error) {
            refusal = QString::fromUtf8(error.what());
        }
    }
    if (!track->stream) {
        qCWarning(lcMicrophone).noquote() << "microphone recording did not start:" << refusal;
        // No sound will come: drop the writer and the empty file it began.
        track.reset();
        QFile::remove(outputPath);
        setLastError(kStartRefusedMessage);
        setRecording(false);
        return;
    }
    m_sourceName = device->uniqueID;
    m_track = std::move(track);
    qCInfo(lcMicrophone).noquote() << "recording" << device->uniqueID << "into" << outputPath;
    setRecording(true);
}

void MicTrackRecorder::stop()
{
    finishTrack();
    setRecording(false);
}

void MicTrackRecorder::finishTrack()
{
    if (!m_track)
        return;
    std::unique_ptr<Track> track = std::move(m_track);
    ++m_generation;
    track->stream->stop();
    // The stream is stopped: nothing else touches the track now.
    if (!track->shiftNs && track->followedStart) {
        if (const std::optional<qint64> zero = track->followedStart())
            track->shiftNs = *zero - track->originNs;
    }
    track->releaseHeld(true);
    try {
        track->writer->finish();
    } catch (const std::exception &error) {
        qCWarning(lcMicrophone).noquote() << "the microphone track could not be finished:" << error.what();
        setLastError(QStringLiteral("The microphone track could not be saved."));
    }
    m_lastStats = track->writer->stats();
    if (const qint64 dropped = track->droppedFrames.load())
        qCWarning(lcMicrophone) << "the writer fell behind;" << dropped << "samples of sound were dropped";
    if (const qint64 foreign = track->foreignRateBlocks.load())
        qCWarning(lcMicrophone) << foreign << "blocks came at another sample rate and were left out";
}

void MicTrackRecorder::streamFailed(quint64 generation, const QString &reason)
{
    if (generation != m_generation || !m_track)
        return;
    // The file keeps what was recorded; stop() finishes it.
    qCWarning(lcMicrophone).noquote() << "the microphone stopped delivering sound:" << reason;
    setLastError(QStringLiteral("The microphone stopped recording."));
    setRecording(false);
}

media::RecordingWriter::Stats MicTrackRecorder::stats() const
{
    return m_track ? m_track->writer->stats() : m_lastStats;
}

void MicTrackRecorder::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void MicTrackRecorder::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

std::unique_ptr<MicrophoneRecording> MicTrackRecorderFactory::operator()() const
{
    if (audio)
        return std::make_unique<MicTrackRecorder>(*audio);
    return std::make_unique<MicTrackRecorder>();
}

} // namespace ombrix::capture
