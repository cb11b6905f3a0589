/*
 * Encodes pictures and muxes the resulting packets into an MP4 file as they come. Construction
 * opens everything up to the file's header, each write sends one frame and empties the encoder of
 * ready packets, and finishing flushes the rest before the muxer ends the file.
 */
#include "render/frames/VideoSink.h"

#include "media/Encoder.h"
#include "media/MediaError.h"
#include "media/Muxer.h"
#include "render/ExportError.h"

namespace ombrix::render {

namespace {

class Mp4Sink : public VideoSink {
public:
    Mp4Sink(const QString &path, const media::VideoEncoderSettings &settings, const media::EncoderFactory &encoders)
    {
        try {
            // The encoder opens first because the muxer's stream is made from it, and the header
            // follows once that stream exists.
            m_encoder = encoders.openVideo(settings);
            m_muxer = std::make_unique<media::Muxer>(path, media::Muxer::Options {});
            m_stream = m_muxer->addStream(*m_encoder);
            m_muxer->writeHeader();
        } catch (const media::MediaError &) {
            // The MediaError stays nested inside, so a caller can still reach the cause.
            std::throw_with_nested(exporting::ExportError(exporting::ExportError::Kind::writerSetup));
        }
    }

    media::PixelFormat inputPixelFormat() const override { return m_encoder->inputPixelFormat(); }

    void write(media::Frame &frame) override
    {
        m_encoder->send(frame);
        drain();
    }

    void finish() override
    {
        // Frames the encoder still holds come out only after this, so the second drain must
        // precede the muxer's finish.
        m_encoder->sendEndOfStream();
        drain();
        m_muxer->finish();
    }

private:
    void drain()
    {
        // One frame may yield no packet or several.
        while (m_encoder->receive(m_packet))
            m_muxer->write(m_packet, m_stream, m_encoder->timeBase());
    }

    std::unique_ptr<media::Encoder> m_encoder;
    std::unique_ptr<media::Muxer> m_muxer;
    media::Packet m_packet;
    int m_stream = 0;
};

} // namespace

std::unique_ptr<VideoSink> openMp4Sink(
    const QString &path, const media::VideoEncoderSettings &settings, const media::EncoderFactory &encoders)
{
    return std::make_unique<Mp4Sink>(path, settings, encoders);
}

} // namespace ombrix::render
