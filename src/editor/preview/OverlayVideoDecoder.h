#pragma once

#include "render/DecodedFrameImage.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::editor {

// A muted player of one overlay video for the preview canvas, running on its own
// clock in the overlay's media seconds. Every call returns at once; decoding happens
// elsewhere and `pictureReady` (given at creation, called on any thread) tells when
// a new picture can be shown.
class OverlayVideoDecoder {
public:
    virtual ~OverlayVideoDecoder() = default;

    // Shows the picture at `seconds`: exact when `tolerance` is 0, else any picture
    // within `tolerance` either side. The clock moves there.
    virtual void seek(double seconds, double tolerance) = 0;
    // Runs the clock at rate 1 from where it stands, pictures following it; pause stops it.
    virtual void play() = 0;
    virtual void pause() = 0;
    // The clock, in media seconds.
    virtual double currentTime() const = 0;
    // The latest picture; none before the first one, or when the file cannot be read.
    virtual render::DecodedFramePtr picture() const = 0;
};

// Makes the decoder of a file whose pictures are fitted by `fit` (given the video's
// natural size).
using OverlayDecoderFactory = std::function<std::unique_ptr<OverlayVideoDecoder>(
    const QString &path, std::function<QSize(QSize natural)> fit, std::function<void()> pictureReady)>;

// The FFmpeg decoder: a thread of its own, exact seeks through a frame extractor,
// playback through a sequential reader that skips ahead when it falls behind.
std::unique_ptr<OverlayVideoDecoder> makeFFmpegOverlayDecoder(
    const QString &path, std::function<QSize(QSize natural)> fit, std::function<void()> pictureReady);

} // namespace ombrix::editor
