#pragma once

#include "media/EncoderFactory.h"
#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QString>

#include <memory>

namespace ombrix::render {

// Where the frame writer's pictures go: an H.264 encoder and the MP4 muxer, used from
// one thread. The writer opens it, writes frames in index order (pts = position in
// the range, in 1/fps units) and finishes it, which leaves the file complete and
// closed (the writer may rename it before the sink goes away); a sink destroyed
// unfinished leaves an incomplete file, which the writer removes.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    // The pixel format write() wants.
    virtual media::PixelFormat inputPixelFormat() const = 0;
    // Throws the encoder's or muxer's MediaError.
    virtual void write(media::Frame &frame) = 0;
    virtual void finish() = 0;
};

// The export's own sink: the first candidate of `encoders` that opens, into a
// (non-fragmented) MP4 at `path`. Throws ExportError(writerSetup) when no encoder
// opens or the file cannot be created.
std::unique_ptr<VideoSink> openMp4Sink(
    const QString &path, const media::VideoEncoderSettings &settings, const media::EncoderFactory &encoders);

} // namespace ombrix::render
