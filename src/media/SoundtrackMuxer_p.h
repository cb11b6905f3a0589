#pragma once

// Private to src/media: writes a copy of a rendered silent video with a new AAC
// soundtrack, for the mixers of TimelineAudioPlan.

#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/Muxer.h"
#include "media/Resampler.h"

#include <QString>

#include <memory>

namespace ombrix::media {

// The video packets are copied unchanged and interleaved with the audio as it comes.
// Audio arrives as interleaved stereo float at 48 kHz and is encoded as AAC at
// 192 kbit/s. Not thread safe.
class SoundtrackMuxer {
public:
    // Nothing when `videoPath` has no video track; throws MediaError when it cannot be
    // read or the output cannot be written.
    static std::unique_ptr<SoundtrackMuxer> open(const QString &videoPath, const QString &outputPath);
    ~SoundtrackMuxer();

    void writeAudio(const float *interleaved, int samples);
    qint64 samplesWritten() const { return m_samples; }
    // Encodes what is left, copies the rest of the video and completes the file.
    void finish();

private:
    SoundtrackMuxer(Demuxer demuxer, int videoStream, const QString &outputPath);
    void encode(bool final);
    void copyVideoUpTo(double seconds);

    Demuxer m_demuxer;
    int m_videoIn = -1;
    Muxer m_muxer;
    std::unique_ptr<Encoder> m_encoder;
    std::unique_ptr<Resampler> m_resampler;
    int m_videoOut = -1;
    int m_audioOut = -1;
    qint64 m_samples = 0;
    qint64 m_encoded = 0;
    Packet m_packet;
    bool m_packetPending = false;
    bool m_videoDone = false;
};

} // namespace ombrix::media
