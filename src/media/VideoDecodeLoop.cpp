#include "media/VideoDecodeLoop_p.h"

#include "media/MediaError.h"

namespace ombrix::media {

VideoDecodeLoop::VideoDecodeLoop(const QString &path, QSize maxSize, bool applyDisplayTransform, int threads)
    : m_demuxer(path)
{
    m_stream = m_demuxer.bestStream(MediaKind::Video);
    if (m_stream < 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no video track").arg(path));
    m_demuxer.selectOnly({ m_stream });
    Decoder::Options options;
    options.threads = threads;
    m_decoder = std::make_unique<Decoder>(m_demuxer, m_stream, options);
    const StreamInfo &info = m_demuxer.stream(m_stream);
    m_geometry.maxSize = maxSize;
    m_geometry.sampleAspectRatio = info.sampleAspectRatio;
    if (applyDisplayTransform)
        m_geometry.displayTransform = info.displayTransform;
}

bool VideoDecodeLoop::next(Frame &frame)
{
    for (;;) {
        if (m_decoder->receive(frame))
            return true;
        if (m_decoder->isDrained() || m_sentEnd)
            return false;
        if (!m_demuxer.read(m_packet)) {
            m_decoder->sendEndOfStream();
            m_sentEnd = true;
            continue;
        }
        if (m_packet.streamIndex() == m_stream)
            m_decoder->send(m_packet);
    }
}

void VideoDecodeLoop::seek(double seconds)
{
    m_demuxer.seek(seconds, m_stream);
    m_decoder->flush();
    m_sentEnd = false;
}

} // namespace ombrix::media
