#pragma once

#include "media/Demuxer.h"
#include "media/MediaTypes.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace ombrix::media {

class PicturePool;

// Pictures of a video at chosen times, like a poster-frame generator: upright (the
// display transform applied), fitted into a maximum size, and exact — the answer for
// time t is the frame on screen at t (the last one whose presentation time is at or
// before t), found by seeking to the keyframe before t and decoding forward. Requests
// that move forward by less than a second decode on without seeking.
// Blocking; use it off the GUI thread. Not thread safe: one extractor per thread.
class FrameExtractor {
public:
    struct Options {
        // No limit when empty.
        QSize maxSize;
        bool applyDisplayTransform = true;
        // Decoder threads; 0 picks from the cores. Callers that run many readers at
        // once (thumbnail strips) pass a small number.
        int threads = 0;
        // Reading the video from a server, under the demuxer's network rules (`path`
        // is then the address).
        Demuxer::Options::Network network;
        // Pictures are converted into buffers of this pool (one that never waits: a
        // ring that is full would hold the lookup until a picture comes back); plain
        // allocations without one.
        std::shared_ptr<PicturePool> pool;
        // The decoder's frames are decoded into buffers of this pool (one that never
        // waits; Decoder::Options::framePool); libavcodec's own without one.
        std::shared_ptr<PicturePool> framePool;
    };

    struct Picture {
        QImage image;
        // Presentation time of the frame returned.
        double seconds = 0;
    };

    // Throws MediaError(Open) when the file cannot be opened, MediaError(Unsupported)
    // when it has no video track, MediaError(Cancelled) when the network stop came.
    explicit FrameExtractor(const QString &path);
    FrameExtractor(const QString &path, Options options);
    ~FrameExtractor();
    FrameExtractor(const FrameExtractor &) = delete;
    FrameExtractor &operator=(const FrameExtractor &) = delete;

    // The upright picture size before fitting.
    QSize naturalSize() const;

    // The frame shown at `seconds`: before the first frame, the first one; past the
    // end, the last one. Throws MediaError(Decode) when no frame can be decoded.
    Picture pictureAt(double seconds);
    QImage imageAt(double seconds) { return pictureAt(seconds).image; }
    // A frame within `tolerance` seconds of `seconds`, as cheaply as the file allows: a
    // keyframe that lies that close answers without decoding the frames before it.
    Picture pictureNear(double seconds, double tolerance);

    // One picture of one file, for callers that need a single poster.
    static QImage extract(const QString &path, double seconds, QSize maxSize = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
