#pragma once

// Private to src/media: writes a copy of a rendered silent video with a new AAC
// soundtrack, for the mixers of TimelineAudioPlan.

#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/Muxer.h"
#include "media/Resampler.h"

#include <QString>

#include <limits>
#include <memory>

namespace ombrix::media {

// The soundtrack's AAC bit rate.
inline constexpr int kSoundtrackBitRate = 192000;

// Copies the packets of one video stream unchanged into a muxer, as far as the
// other streams have come, so that the file stays interleaved by time.
class VideoPacketCopy {
public:
    VideoPacketCopy(Demuxer &demuxer, int streamIn, Muxer &muxer, int streamOut);
    // Writes every packet whose decoding time is at or before `seconds`.
    void upTo(double seconds);
    void rest() { upTo(std::numeric_limits<double>::infinity()); }

private:
    Demuxer &m_demuxer;
    int m_in = -1;
    Muxer &m_muxer;
    int m_out = -1;
    Packet m_packet;
    bool m_pending = false;
    bool m_done = false;
};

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

    Demuxer m_demuxer;
    int m_videoIn = -1;
    Muxer m_muxer;
    std::unique_ptr<Encoder> m_encoder;
    std::unique_ptr<Resampler> m_resampler;
    int m_videoOut = -1;
    int m_audioOut = -1;
    qint64 m_samples = 0;
    qint64 m_encoded = 0;
    std::unique_ptr<VideoPacketCopy> m_video;
};

} // namespace ombrix::media
