#pragma once

#include "platform/AudioCapture.h"

#include <QMutex>

#include <functional>

#include <vector>

namespace ombrix::platform {

// A scripted sound server for unit tests: fixed sources, and streams that deliver
// only what the test pushes with deliver(), on the calling thread.
class FakeAudioCapture final : public AudioCapture {
public:
    QList<AudioSourceInfo> sourceList;
    std::optional<QString> defaultSource;
    std::optional<QString> defaultMonitor;
    bool available = true;
    bool refuseStreams = false;
    // Runs on the closing thread as a stream stops, before it lets go of the stream
    // (outside the lock): a test holds it there to play a sound server that does not
    // answer.
    std::function<void()> beforeStreamStop;

    QList<AudioSourceInfo> sources() override;
    std::optional<QString> defaultSourceName() override;
    std::optional<QString> defaultOutputMonitorName() override;
    std::unique_ptr<AudioCaptureStream> start(
        const AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure) override;

    // Requests of every start(), in order.
    QList<AudioCaptureRequest> requests() const;
    int runningStreams() const;
    // Hands `frames` frames of a constant `value` to every running stream, stamped
    // `timestampNs`.
    void deliver(int frames, float value, qint64 timestampNs);
    // Hands one frame per value of `mono` to every running stream, each value in
    // every channel, stamped `timestampNs`.
    void deliverSamples(const std::vector<float> &mono, qint64 timestampNs);
    // Breaks every running stream.
    void failStreams(const QString &reason);

private:
    friend class FakeAudioStream;
    struct Entry {
        class FakeAudioStream *stream;
        AudioCaptureRequest request;
        BlockHandler onBlock;
        FailureHandler onFailure;
    };
    void detach(class FakeAudioStream *stream);
    void check() const;
    mutable QMutex m_mutex;
    std::vector<Entry> m_entries;
    QList<AudioCaptureRequest> m_requests;
};

} // namespace ombrix::platform
