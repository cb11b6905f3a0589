#pragma once

// Private to src/media: the demux-and-decode loop of one video stream shared by the
// frame extractor and the sequential reader.

#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/FrameImageConverter.h"

#include <QString>

#include <memory>

namespace ombrix::media {

class VideoDecodeLoop {
public:
    // Throws MediaError(Open) for an unreadable file, MediaError(Unsupported) without video.
    VideoDecodeLoop(const QString &path, QSize maxSize, bool applyDisplayTransform, int threads);

    // The next decoded frame in presentation order; false at the end of the stream.
    bool next(Frame &frame);
    // Positions the loop at the keyframe at or before `seconds`.
    void seek(double seconds);

    const Demuxer &demuxer() const { return m_demuxer; }
    const StreamInfo &stream() const { return m_demuxer.stream(m_stream); }
    const FrameImageConverter::Geometry &geometry() const { return m_geometry; }
    QImage toImage(const Frame &frame) { return m_converter.toImage(frame, m_geometry); }

private:
    Demuxer m_demuxer;
    int m_stream = -1;
    std::unique_ptr<Decoder> m_decoder;
    FrameImageConverter m_converter;
    FrameImageConverter::Geometry m_geometry;
    Packet m_packet;
    bool m_sentEnd = false;
};

} // namespace ombrix::media
