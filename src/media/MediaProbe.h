#pragma once

#include "media/MediaTypes.h"

#include <QSize>
#include <QString>

#include <optional>

namespace ombrix::media {

// What a media file holds, read from its headers without decoding (an MP4 is opened
// in well under a millisecond; other containers analyse a few packets).
struct MediaInfo {
    // Finite and greater than 0, else absent. A non-fragmented MP4 whose samples run
    // past the end of the file (an interrupted write) has none; a fragmented one
    // counts the fragments that are complete.
    std::optional<double> durationSeconds;
    bool hasVideo = false;
    bool hasAudio = false;
    // The first video track's picture as shown: pixel aspect ratio and display
    // transform applied (a portrait phone video is taller than wide).
    QSize naturalSize;
    DisplayTransform displayTransform;
    // Frames per second: the rate every timestamp fits (nominal) and frames / duration.
    double nominalFrameRate = 0;
    double averageFrameRate = 0;
    // libavcodec codec names: "h264", "hevc", "aac", "gif", "pcm_s16le"; empty when absent.
    QString videoCodec;
    QString audioCodec;
    int audioChannels = 0;
    int audioSampleRate = 0;
    // MP4 details: samples in movie fragments, and a file cut short (samples missing, or
    // the file ending inside a box).
    bool fragmented = false;
    bool truncated = false;
};

class MediaProbe {
public:
    // Nothing when the file cannot be opened at all (missing, unreadable, not media,
    // an MP4 whose movie box was never written). Never throws; safe on any thread.
    static std::optional<MediaInfo> probe(const QString &path);
};

} // namespace ombrix::media
