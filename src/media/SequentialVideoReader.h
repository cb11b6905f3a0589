#pragma once

#include "media/Frame.h"
#include "media/HardwareDecoding.h"
#include "media/MediaTypes.h"

#include <QImage>
#include <QRegion>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::media {

class PicturePool;

// Decodes a window [start, end) of a video's first track forward, once, handing out
// its frames in presentation order: first the frame on screen at `start` (the last
// one at or before it, or the first frame when the video starts later), then every
// frame whose presentation time is before `end`. One seek at the start, none after.
// Pictures come upright and fitted into a maximum size, as from FrameExtractor.
// Blocking; not thread safe.
class SequentialVideoReader {
public:
    struct Options {
        QSize maxSize;
        bool applyDisplayTransform = true;
        // Decoder threads; 0 picks from the cores. Callers that run many readers at
        // once (thumbnail strips) pass a small number.
        int threads = 0;
        // Slice threads of the pictures' conversion; 0 picks from the cores.
        int conversionThreads = 0;
        // Pictures are converted into buffers of this pool (waiting while it is full);
        // plain allocations without one.
        std::shared_ptr<PicturePool> pool;
        // The decoder's frames are decoded into buffers of this pool (one that never
        // waits; Decoder::Options::framePool); libavcodec's own without one.
        std::shared_ptr<PicturePool> framePool;
        HardwareDecoding hardware;
        // The earliest time the caller asks for, when later than the window's start
        // (whose earlier part is only a margin): when a keyframe lies after the start
        // and at or before this time, decoding begins at that keyframe and the frames
        // before it are never decoded or handed out (framesFrom() then says where the
        // frames begin).
        std::optional<double> firstWanted;
    };

    struct TimedImage {
        // Presentation time in seconds on the file's clock.
        double seconds = 0;
        QImage image;
    };

    // Throws MediaError(Open) for an unreadable file, MediaError(Unsupported) when it
    // has no video track. An empty window (end <= start) yields no frames.
    SequentialVideoReader(const QString &path, double startSeconds, double endSeconds);
    SequentialVideoReader(const QString &path, double startSeconds, double endSeconds, Options options);
    ~SequentialVideoReader();
    SequentialVideoReader(const SequentialVideoReader &) = delete;
    SequentialVideoReader &operator=(const SequentialVideoReader &) = delete;

    // The next picture, or nothing once the window is exhausted. Throws MediaError(Decode).
    std::optional<TimedImage> next();
    // The same order as decoded frames (the decoder's own pixel format), for callers that
    // convert pictures themselves. Use either next() or nextFrame() on one reader.
    bool nextFrame(Frame &frame, double &seconds);
    // The picture of a frame from nextFrame(): upright, fitted, in the pool when there
    // is one. Throws MediaError(Cancelled) when `stop` ends a wait for the pool.
    QImage image(const Frame &frame, std::stop_token stop = {});
    // Whether image() gives the frame's own pixels converted to RGB: upright, at the
    // size it was decoded at.
    bool imageKeepsFramePixels(const Frame &frame) const;
    // Makes `picture`, an unshared image() of an earlier frame of this reader, the
    // image() of `frame` by converting only `changed`, where the two may differ; false,
    // leaving it as it was, where that cannot be done exactly
    // (FrameImageConverter::updateImage).
    bool updateImage(const Frame &frame, QImage &picture, const QRegion &changed);

    // Skips ahead on a jump: when `seconds` lies more than about a keyframe interval
    // after the latest decoded frame, seeks there, so that the next frame handed out
    // is the one on screen at `seconds`, and returns true. Otherwise (a nearby or an
    // earlier time) it does nothing: decoding on is cheaper than seeking.
    bool jumpTo(double seconds);
    // Says that of the frames at or before `seconds` only the last is wanted (the one on
    // screen there), and every frame after: from now on a frame nothing refers to is
    // neither decoded nor handed out once a later frame at or before `seconds` was read.
    // Forward only (an earlier time than before changes nothing); ends at a jump.
    void wantOnlyLatestUpTo(double seconds);
    // Where the handed-out frames begin when decoding began at a keyframe after the
    // window's start (Options::firstWanted): no frame on screen before it is handed
    // out. Minus infinity otherwise. Known once the first frame was asked for.
    double framesFrom() const;
    // Seeks made so far: one for the window's start, one per jump.
    int seekCount() const;
    // Frames decoded so far, those passed over on the way to the window's start (or a
    // jump's) included: of those before the first picture handed out, a frame nothing
    // refers to is not decoded once a later one before the window's start was read.
    int decodedFrames() const;
    bool isHardwareDecoding() const;

    // The display transform and pixel aspect ratio the stream carries.
    DisplayTransform displayTransform() const;
    Rational nominalFrameRate() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
