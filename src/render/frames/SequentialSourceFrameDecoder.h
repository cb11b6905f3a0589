#pragma once

#include "media/HardwareDecoding.h"
#include "render/DecodedFrameImage.h"

#include <QSize>
#include <QString>

#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::media {
class PicturePool;
}

namespace ombrix::render {

// Decodes one window of a source video forward, once, and answers, for ascending
// times, the latest frame whose presentation time is at most half a frame (plus 0.1
// ms) after the asked time; before the first frame the first one (nothing when the
// window began at a keyframe after its start, see Options::firstWanted), after the
// last frame the last one. A time earlier than the previous answer gets the current frame
// again (the reader never goes back). A time more than about a keyframe interval
// ahead (a cut, a fast ramp) seeks instead of decoding through. A frame starting
// after `Options::lastPictureStart` is never answered (but the first one, when
// nothing earlier is there): the frames after a clip's end were cut away.
//
// Pictures are converted once, only when answered (frames passed over are never
// converted, and of those the frames nothing refers to not even decoded), into the decoder's picture pool; while the
// pool is full the call waits for holders to let pictures go. Each decoder numbers the pictures it converts.
//
// Belongs to one thread (the decode stage), one call at a time.
class SequentialSourceFrameDecoder {
public:
    struct Options {
        // Fit of the pictures (empty: the natural size).
        QSize maxSize;
        // Pictures alive at once, the decoder's own included.
        int livePictures = 6;
        // Decoder threads; 0 picks from the cores.
        int threads = 0;
        // Threads of the pictures' conversion to RGB; 0 picks from the cores.
        int conversionThreads = 0;
        // Ends a wait for the pool with the export's cancelled error.
        std::stop_token stop;
        // GPU decoding when asked and possible, software otherwise.
        media::HardwareDecoding hardware;
        // The latest presentation time of a frame it answers.
        double lastPictureStart = std::numeric_limits<double>::infinity();
        // When set, each picture answered says in tiles of this size (a multiple of 8)
        // where it may differ from the one answered before it, found from the decoded
        // planes where they are converted at their own size (DecodedFrameImage::changes).
        int changeTiles = 0;
        // The earliest time asked for, when the window starts earlier only as a margin:
        // decoding then begins at a keyframe between the two where there is one, and a
        // time before that keyframe's frame gets nothing (the caller's random-access
        // reader answers it).
        std::optional<double> firstWanted;
    };

    // Nothing when end <= start or the file cannot be read as video.
    static std::unique_ptr<SequentialSourceFrameDecoder> make(
        const QString &path, double start, double end, double frameDurationSeconds, Options options);
    ~SequentialSourceFrameDecoder();
    SequentialSourceFrameDecoder(const SequentialSourceFrameDecoder &) = delete;
    SequentialSourceFrameDecoder &operator=(const SequentialSourceFrameDecoder &) = delete;

    // The picture for source time `t`; nothing when the window holds no frame at all.
    // Throws the media layer's error when reading fails, ExportError(cancelled) when
    // the stop token ends a wait.
    DecodedFramePtr frame(double t);

    int seekCount() const;
    // Frames the source's decoder gave so far (SequentialVideoReader::decodedFrames()).
    int decodedFrames() const;
    const std::shared_ptr<media::PicturePool> &pool() const;

private:
    struct Private;
    explicit SequentialSourceFrameDecoder(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace ombrix::render
