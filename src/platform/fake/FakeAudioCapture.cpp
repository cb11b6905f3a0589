/*
 * Keeps a list of running streams and pushes sound into them on demand, with no thread or timer of
 * its own. start() adds an entry holding the stream's raw pointer and the caller's handlers; the
 * deliver functions and failStreams() walk these entries; stop() takes the entry out through
 * detach(). The caller owns the stream, and the stream refers back to the capture, so the capture
 * must outlive it. One mutex guards the entries and the recorded requests, and it is released
 * before a block or failure handler runs.
 */
#include "platform/fake/FakeAudioCapture.h"

#include <algorithm>

namespace ombrix::platform {

// Its destructor calls stop(), so a stream that is simply dropped also leaves the capture's list
// and no entry keeps a pointer to it.
class FakeAudioStream final : public AudioCaptureStream {
public:
    FakeAudioStream(FakeAudioCapture &owner, int channels, int rate)
        : m_owner(owner)
        , m_channels(channels)
        , m_rate(rate)
    {
    }
    ~FakeAudioStream() override { stop(); }
    void stop() override
    {
        if (!m_stopped) {
            // Set before the hook runs, so a second stop(), from the hook or from the destructor,
            // does nothing.
            m_stopped = true;
            if (m_owner.beforeStreamStop)
                m_owner.beforeStreamStop();
            m_owner.detach(this);
        }
    }
    std::optional<QString> failure() const override { return m_failure; }
    int channels() const override { return m_channels; }
    int sampleRate() const override { return m_rate; }
    std::optional<QString> m_failure;

private:
    FakeAudioCapture &m_owner;
    int m_channels;
    int m_rate;
    bool m_stopped = false;
};

void FakeAudioCapture::check() const
{
    if (!available)
        throw AudioCaptureError(
            AudioCaptureError::Kind::ServerUnavailable, QStringLiteral("The sound server could not be reached."));
}

QList<AudioSourceInfo> FakeAudioCapture::sources()
{
    check();
    return sourceList;
}

std::optional<QString> FakeAudioCapture::defaultSourceName()
{
    check();
    return defaultSource;
}

std::optional<QString> FakeAudioCapture::defaultOutputMonitorName()
{
    check();
    return defaultMonitor;
}

std::unique_ptr<AudioCaptureStream> FakeAudioCapture::start(
    const AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure)
{
    check();
    QMutexLocker lock(&m_mutex);
    // Recorded before the checks below, so requests() also holds requests that were refused or
    // named an unknown source; those made while `available` is false are not recorded.
    m_requests.append(request);
    if (refuseStreams)
        throw AudioCaptureError(AudioCaptureError::Kind::StreamFailed, QStringLiteral("stream refused"));
    int channels = request.channels;
    if (!request.sourceName.isEmpty()) {
        const auto it = std::find_if(sourceList.cbegin(), sourceList.cend(),
            [&](const AudioSourceInfo &info) { return info.name == request.sourceName; });
        if (it == sourceList.cend())
            throw AudioCaptureError(AudioCaptureError::Kind::SourceNotFound,
                QStringLiteral("The sound source \"%1\" is not available.").arg(request.sourceName));
        // The request's own channel count wins, then the source's, then 2. Asking for 0 channels
        // of a mono source gives 1; asking for 0 with no source name gives 2.
        if (channels <= 0)
            channels = it->channels;
    }
    if (channels <= 0)
        channels = 2;
    auto stream
        = std::make_unique<FakeAudioStream>(*this, channels, request.sampleRate > 0 ? request.sampleRate : 48000);
    m_entries.push_back(Entry { stream.get(), request, std::move(onBlock), std::move(onFailure) });
    return stream;
}

QList<AudioCaptureRequest> FakeAudioCapture::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeAudioCapture::runningStreams() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

void FakeAudioCapture::deliver(int frames, float value, qint64 timestampNs)
{
    // Handlers run from a copy, without the lock: a handler may call stop(), whose detach() takes
    // the same non-recursive mutex and would otherwise deadlock.
    std::vector<Entry> entries;
    {
        QMutexLocker lock(&m_mutex);
        entries = m_entries;
    }
    for (const Entry &entry : entries) {
        std::vector<float> samples(size_t(frames) * entry.stream->channels(), value);
        AudioBlock block { samples.data(), frames, entry.stream->channels(), entry.stream->sampleRate(), timestampNs };
        if (entry.onBlock)
            entry.onBlock(block);
    }
}

void FakeAudioCapture::deliverSamples(const std::vector<float> &mono, qint64 timestampNs)
{
    std::vector<Entry> entries;
    {
        QMutexLocker lock(&m_mutex);
        entries = m_entries;
    }
    for (const Entry &entry : entries) {
        const int channels = entry.stream->channels();
        std::vector<float> samples(mono.size() * size_t(channels));
        // Repeats each mono value across its frame: 0.1, 0.2 on two channels becomes 0.1, 0.1,
        // 0.2, 0.2.
        for (size_t frame = 0; frame < mono.size(); ++frame)
            std::fill_n(samples.begin() + qsizetype(frame * size_t(channels)), channels, mono[frame]);
        AudioBlock block { samples.data(), int(mono.size()), channels, entry.stream->sampleRate(), timestampNs };
        if (entry.onBlock)
            entry.onBlock(block);
    }
}

void FakeAudioCapture::failStreams(const QString &reason)
{
    std::vector<Entry> entries;
    {
        QMutexLocker lock(&m_mutex);
        // Empties the list before any handler runs, so runningStreams() no longer counts the
        // broken streams when onFailure is called. A later stop() on one of them finds no entry
        // and removes nothing.
        entries.swap(m_entries);
    }
    for (const Entry &entry : entries) {
        // Set before the handler is called, so that failure() already gives the reason inside it.
        static_cast<FakeAudioStream *>(entry.stream)->m_failure = reason;
        if (entry.onFailure)
            entry.onFailure(reason);
    }
}

void FakeAudioCapture::detach(FakeAudioStream *stream)
{
    QMutexLocker lock(&m_mutex);
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.stream == stream; }),
        m_entries.end());
}

} // namespace ombrix::platform
