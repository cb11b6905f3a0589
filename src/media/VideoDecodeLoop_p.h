#pragma once

// Private to src/media: the demux-and-decode loop of one video stream shared by the
// frame extractor and the sequential reader.

#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/FrameImageConverter.h"
#include "media/HardwareDecoding.h"

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <stop_token>

namespace ombrix::media {

class VideoDecodeLoop {
public:
    // Throws MediaError(Open) for an unreadable file, MediaError(Unsupported) without video.
    // `threads` are the decoder's, `conversionThreads` those of the picture conversion
    // (0 picks from the cores, for either); `framePool`, the decoder's (Decoder::Options).
    VideoDecodeLoop(const QString &path, QSize maxSize, bool applyDisplayTransform, int threads,
        const HardwareDecoding &hardware = {}, const Demuxer::Options &demuxing = {}, int conversionThreads = 0,
        std::shared_ptr<PicturePool> framePool = {});
    bool isHardware() const { return m_decoder->isHardware(); }

    // The next decoded frame in presentation order; false at the end of the stream.
    bool next(Frame &frame);
    // Positions the loop at the keyframe at or before `seconds`.
    void seek(double seconds);
    // Only the frame on screen at `seconds` is wanted (and frames after it): a frame
    // no other frame refers to is not decoded once a frame already sent lies between
    // it and `seconds`, so it cannot be the one shown there. Holds until the next
    // seek; a later call may move the time forward. The frame found for `seconds` is
    // the same with or without it.
    void wantFrameAt(double seconds);
    // Ends wantFrameAt(): every frame sent from now on is decoded.
    void wantEveryFrame();

    // The longest stretch between two keyframes seen so far, in seconds; 0 before two.
    double longestKeyframeGap() const { return m_longestKeyframeGap; }
    int seekCount() const { return m_seeks; }
    // Frames the decoder gave so far.
    int decodedFrames() const { return m_delivered; }

    const Demuxer &demuxer() const { return m_demuxer; }
    const StreamInfo &stream() const { return m_demuxer.stream(m_stream); }
    const FrameImageConverter::Geometry &geometry() const { return m_geometry; }
    QImage toImage(const Frame &frame) { return m_converter.toImage(frame, m_geometry); }
    bool updateImage(const Frame &frame, QImage &image, const QRegion &changed)
    {
        return m_converter.updateImage(frame, m_geometry, image, changed);
    }
    QImage toImage(const Frame &frame, PicturePool &pool, std::stop_token stop)
    {
        return m_converter.toImage(frame, m_geometry, pool, std::move(stop));
    }

private:
    void noteKeyframe();
    void chooseDiscard();
    bool decodeNext(Frame &frame);
    void fallBackToSoftware(const QString &reason);

    Demuxer m_demuxer;
    int m_stream = -1;
    std::unique_ptr<Decoder> m_decoder;
    FrameImageConverter m_converter;
    FrameImageConverter::Geometry m_geometry;
    Packet m_packet;
    bool m_sentEnd = false;
    std::optional<double> m_lastKeyframe;
    double m_longestKeyframeGap = 0;
    int m_seeks = 0;
    int m_threads = 0;
    std::shared_ptr<PicturePool> m_framePool;
    // A hardware decoder is on probation for its first frames: a failure there
    // reopens the stream in software and resumes after the last frame handed out.
    int m_delivered = 0;
    double m_lastSeek = 0;
    qint64 m_lastDeliveredPts = Packet::kNoTimestamp;
    qint64 m_skipThroughPts = Packet::kNoTimestamp;
    // wantFrameAt(): the wanted time in stream units, and the latest presentation time
    // at or before it among the packets sent since the seek.
    qint64 m_wantedPts = Packet::kNoTimestamp;
    qint64 m_latestSentBeforeWanted = Packet::kNoTimestamp;
    std::set<qint64> m_sentAfterWanted;
    bool m_discarding = false;
};

} // namespace ombrix::media
