/*
 * Muxes a video's existing packets with audio encoded on the fly into one MP4. Samples given to
 * writeAudio() pass through the resampler to the encoder in frames, and the count of encoded
 * samples then sets how far the video copy may advance. finish() must come last, after the final
 * writeAudio(), since it drains both sides and completes the file.
 */
#include "media/SoundtrackMuxer_p.h"

#include "media/Libav_p.h"
#include "media/TimelineAudioPlan.h"

namespace ombrix::media {

namespace {

Muxer::Options mp4Options()
{
    Muxer::Options options;
    options.format = ContainerFormat::Mp4;
    options.faststart = true;
    return options;
}

constexpr AudioFormat kMixFormat { TimelineAudioPlan::kSampleRate, TimelineAudioPlan::kChannels, SampleFormat::Float };

} // namespace

VideoPacketCopy::VideoPacketCopy(Demuxer &demuxer, int streamIn, Muxer &muxer, int streamOut)
    : m_demuxer(demuxer)
    , m_in(streamIn)
    , m_muxer(muxer)
    , m_out(streamOut)
{
}

void VideoPacketCopy::upTo(double seconds)
{
    const Rational timeBase = m_demuxer.stream(m_in).timeBase;
    while (!m_done) {
        if (!m_pending) {
            if (!m_demuxer.read(m_packet)) {
                m_done = true;
                return;
            }
            m_pending = true;
        }
        const qint64 stamp = m_packet.dts() != Packet::kNoTimestamp ? m_packet.dts() : m_packet.pts();
        // A packet past the limit stays in m_packet for the next call, so it is neither lost nor
        // read twice. With a time base of 1/90000, stamp 180000 is 2.0 s and waits until `seconds`
        // reaches 2.0; a packet with neither dts nor pts is written at once.
        if (stamp != Packet::kNoTimestamp && double(stamp) * timeBase.toDouble() > seconds)
            return;
        m_muxer.write(m_packet, m_out, timeBase);
        m_pending = false;
    }
}

std::unique_ptr<SoundtrackMuxer> SoundtrackMuxer::open(const QString &videoPath, const QString &outputPath)
{
    Demuxer demuxer(videoPath);
    const int video = demuxer.bestStream(MediaKind::Video);
    if (video < 0)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SoundtrackMuxer>(new SoundtrackMuxer(std::move(demuxer), video, outputPath));
}

SoundtrackMuxer::SoundtrackMuxer(Demuxer demuxer, int videoStream, const QString &outputPath)
    : m_demuxer(std::move(demuxer))
    , m_videoIn(videoStream)
    , m_muxer(outputPath, mp4Options())
{
    m_demuxer.selectOnly({ m_videoIn });
    AudioEncoderSettings settings;
    settings.encoder = QStringLiteral("aac");
    settings.sampleRate = TimelineAudioPlan::kSampleRate;
    settings.channels = TimelineAudioPlan::kChannels;
    settings.bitRate = kSoundtrackBitRate;
    m_encoder = Encoder::openAudio(settings);
    m_resampler = std::make_unique<Resampler>(kMixFormat, m_encoder->inputAudioFormat());
    // Both streams have to be added before the header, which describes them.
    m_videoOut = m_muxer.addStream(m_demuxer, m_videoIn);
    m_audioOut = m_muxer.addStream(*m_encoder);
    m_muxer.writeHeader();
    m_video = std::make_unique<VideoPacketCopy>(m_demuxer, m_videoIn, m_muxer, m_videoOut);
}

SoundtrackMuxer::~SoundtrackMuxer() = default;

void SoundtrackMuxer::writeAudio(const float *interleaved, int samples)
{
    if (samples <= 0)
        return;
    const uchar *plane = reinterpret_cast<const uchar *>(interleaved);
    m_resampler->push(&plane, samples);
    m_samples += samples;
    encode(false);
    // Follows the samples sent to the encoder, not those pushed, as some may still wait in the
    // resampler: 48128 encoded samples let video through up to about 1.003 s.
    m_video->upTo(double(m_encoded) / TimelineAudioPlan::kSampleRate);
}

void SoundtrackMuxer::encode(bool final)
{
    const int frameSize = m_encoder->frameSize() > 0 ? m_encoder->frameSize() : 1024;
    Frame frame;
    Packet packet;
    while (m_resampler->pull(frame, frameSize, final)) {
        // The pts is the number of samples before this frame: 0, 1024, 2048 for 1024-sample
        // frames.
        frame.setPts(m_encoded);
        frame.setTimeBase(m_encoder->timeBase());
        m_encoded += frame.sampleCount();
        m_encoder->send(frame);
        while (m_encoder->receive(packet))
            m_muxer.write(packet, m_audioOut, m_encoder->timeBase());
    }
    if (final) {
        m_encoder->sendEndOfStream();
        while (m_encoder->receive(packet))
            m_muxer.write(packet, m_audioOut, m_encoder->timeBase());
    }
}

void SoundtrackMuxer::finish()
{
    m_resampler->flush();
    encode(true);
    // Lifts the time limit, so it follows the last audio packets to keep the interleaving until
    // then.
    m_video->rest();
    m_muxer.finish();
}

} // namespace ombrix::media
