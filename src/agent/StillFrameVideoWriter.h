#pragma once

#include "foundation/Error.h"
#include "media/Encoder.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

class QPainter;

// Pictures into a video file: an H.264 MP4 at a fixed frame rate whose frames come from
// a caller's frame provider, one call per frame time, with a first frame that fixes the
// size and stands in whenever the provider has nothing. The virtual agent takes use it
// for their drawn demo and for a still of the window. The same namespace holds the text
// drawing the drawn screens use.
namespace ombrix::agent {

enum class StillFrameVideoWriterErrorKind {
    cancelled = 1, // the stop token was asked to stop
    cannotAddInput = 2, // "Could not prepare the virtual video writer."
    cannotStart = 3, // the file or its header could not be written (the muxer's message)
    cannotMakeFrame = 4, // "Could not prepare the virtual video frame."
    cannotAppend = 5, // a frame could not be encoded or written (the encoder's or muxer's message)
    cannotFinish = 6, // the video could not be completed (the encoder's or muxer's message)
};

// Domain "KovaStillFrameVideoWriter"; the codes are the kinds' values.
class StillFrameVideoWriterError final : public KindedError<StillFrameVideoWriterErrorKind> {
public:
    using Kind = StillFrameVideoWriterErrorKind;
    StillFrameVideoWriterError(Kind kind, QString message);
    // The fixed sentence of a kind that has one (cancelled, 2 and 4).
    static StillFrameVideoWriterError of(Kind kind);
    QString errorDomain() const override { return QStringLiteral("KovaStillFrameVideoWriter"); }
};

// The picture for a time in seconds; a null image when there is none (the first frame
// is used then). Called on the writer's thread, in frame order.
using FrameProvider = std::function<QImage(double seconds)>;

struct StillFrameWriteOptions {
    // Opens the video encoder (libx264 by default). Tests inject one that refuses; a
    // MediaError it throws is the writer's code 2.
    std::function<std::unique_ptr<media::Encoder>(const media::VideoEncoderSettings &)> openEncoder;
    // Checked before every frame: a stop ends the write with the cancelled kind.
    std::stop_token stop;
};

namespace StillFrameVideoWriter {

inline constexpr qint64 kBitRate = 6'000'000;

// max(2, ceil(duration × fps) + 1); a duration that is not finite counts as 0.
qint64 frameCount(double duration, int fps);
// The first frame's pixel size, each side rounded down to even (at least 2).
QSize outputSize(QSize firstFrame);
// libx264's settings: High profile, 6,000,000 bit/s, time base 1/fps, the superfast preset.
media::VideoEncoderSettings encoderSettings(QSize size, int fps);

// Writes frameCount(duration, fps) frames to `outputPath` (replacing what is there):
// frame i is provider(i / fps), or `firstFrame` when that is null, scaled to fill the
// even size over black; its pts is i in 1/fps. No audio. The video is written under
// "<outputPath>.partial" and renamed when complete; on any failure or a stop nothing is
// left at either name. Blocks for the whole write and holds one frame: run it on a
// worker. Throws StillFrameVideoWriterError.
void writeFrames(const QImage &firstFrame, double duration, int fps, const QString &outputPath,
    const FrameProvider &frameProvider, const StillFrameWriteOptions &options = {});

// One line of text in `rect` (top-left origin), at its top, aligned left, centred or
// right, cut at the tail with an ellipsis when it is too wide; a rectangle two lines
// high or more wraps at words and cuts the last line. The application font at `size`
// pixels of the painter's space and `weight`.
void drawText(QPainter &painter, const QString &text, const QRectF &rect, qreal size, QFont::Weight weight,
    const QColor &colour, Qt::Alignment alignment = Qt::AlignLeft);
// The font drawText uses.
QFont textFont(qreal size, QFont::Weight weight);

} // namespace StillFrameVideoWriter

} // namespace ombrix::agent
