#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace ombrix::platform {
class AudioOutput;
}

namespace ombrix::voice {

// Plays encoded audio held in memory once, from its start, through the audio output:
// decoding (the MP3 demuxer first, then probing) and feeding run on a thread of their
// own, so the GUI thread never waits for the decoder or the sound server. A new
// play() or stop() ends the earlier sound at once; that thread is joined on a worker.
// Signals come on the owner's thread, only for the latest play().
class VoicePreviewPlayer : public QObject {
    Q_OBJECT
public:
    explicit VoicePreviewPlayer(platform::AudioOutput &output, QObject *parent = nullptr);
    ~VoicePreviewPlayer() override;

    void play(QByteArray encoded);
    void stop();
    // A play() whose sound has not ended or failed.
    bool isActive() const { return m_active; }

Q_SIGNALS:
    // The audio decodes and the stream is open: sound is on its way.
    void started();
    // Nothing plays: the decoder's or the sound server's reason.
    void failed(QString message);
    // The end of the sound has been heard.
    void finished();

private:
    struct Job;
    void report(std::uint64_t generation, int what, QString message);

    platform::AudioOutput &m_output;
    std::shared_ptr<Job> m_job;
    std::uint64_t m_generation = 0;
    bool m_active = false;
};

} // namespace ombrix::voice
