#pragma once

#include "media/MediaTypes.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace ombrix::media {

class Demuxer;

// One file of a recording that was written in several parts (a camera that stopped by
// itself and was started again). `offsetSeconds` is where the part's time 0 lies on
// the first part's timeline.
struct RecordingPart {
    QString path;
    double offsetSeconds = 0;
};

// Joins the parts into one fragmented MP4 at `outputPath` by copying their packets
// (nothing is decoded or encoded again): each part keeps its place on the common
// timeline, so a pause between parts holds the last picture, and the sound of the gap
// is filled with silent AAC packets when an encoder of the same configuration exists.
// A part that starts before the previous one ended is moved later just enough to keep
// the timestamps increasing. Parts that cannot be opened (never written) are skipped.
// The result is written under a temporary name beside `outputPath` and renamed over
// it, so `outputPath` may be the first part itself.
//
// Throws MediaError: Unsupported when a part's video differs from the first part's
// (codec, size, parameter sets), so its packets cannot continue the same track;
// Open/Io/Mux on file errors. On failure `outputPath` and the parts are untouched.
void joinRecordingParts(const std::vector<RecordingPart> &parts, const QString &outputPath);

class Encoder;

// What decides whether the packets of two H.264 streams can continue one track: the
// codec, the coded size and the parameter sets (SPS, then PPS, each as its NAL unit
// without start code or length), which carry the profile, level, chroma format and
// bit depth. Read alike from an MP4's avcC record and from an encoder's Annex B
// header, so a file can be compared with the encoder that is about to write.
struct VideoCoding {
    QString codec; // libavcodec's name: "h264"
    QSize size;
    QList<QByteArray> parameterSets;

    // From the first SPS: profile_idc and level_idc; -1 without one.
    int profile() const;
    int level() const;

    friend bool operator==(const VideoCoding &, const VideoCoding &) = default;
};

// The coding of an opened video encoder (its global header).
VideoCoding videoCoding(const Encoder &encoder);

// An MP4 with exactly one stream, an H.264 video track, read from its headers only
// (nothing is decoded): its coding, its sample count and whether every sample the
// index names lies inside the file (a cut-off file does not). Nothing for anything
// else, a file that cannot be opened included.
struct SingleVideoTrack {
    VideoCoding coding;
    qint64 frameCount = 0;
    bool samplesInFile = false;
};
std::optional<SingleVideoTrack> probeSingleVideoTrack(const QString &path);

// One rendered stretch of a video: its file and how many frames of the whole it holds.
struct VideoSegmentFile {
    QString path;
    qint64 frames = 0;
};

// Joins video-only segments into one MP4 at `outputPath` by copying their packets,
// the movie header first. Segment k starts at (frames of the segments before it) /
// `frameRate`, counted in frames, never from a container's duration, so the joined
// file keeps every frame at its exact place; each segment's own first presentation
// time becomes its start. Each segment's first video track is used. Written under a
// temporary name beside `outputPath` and renamed over it; one segment is copied as
// it is. Throws MediaError: Unsupported when a segment's coding differs from the
// first's or its timestamps would not follow the previous segment's; Open/Io/Mux on
// file errors; Cancelled at the packet after a stop request. On failure nothing is
// left at the temporary name and `outputPath` is untouched.
void joinVideoSegments(
    const std::vector<VideoSegmentFile> &segments, Rational frameRate, const QString &outputPath, std::stop_token stop);

// Segment files opened ahead of their join (while another segment still renders), so
// that the join only copies their packets: opening and reading the headers of a few
// dozen files costs about as much as copying all their packets. Each path is opened
// once; one that cannot be opened is left for the join to open and report.
class VideoSegmentsOpenedAhead {
public:
    VideoSegmentsOpenedAhead();
    ~VideoSegmentsOpenedAhead();
    VideoSegmentsOpenedAhead(const VideoSegmentsOpenedAhead &) = delete;
    VideoSegmentsOpenedAhead &operator=(const VideoSegmentsOpenedAhead &) = delete;

    void open(const QString &path);
    // The file opened ahead, handed over once; null when it was not.
    std::unique_ptr<Demuxer> take(const QString &path);

private:
    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<Demuxer>> m_opened;
};

// How a join writes its output: under a temporary name beside it, renamed over it at
// the end; or at `outputPath` itself, for a name nobody else reads (a work file of its
// own), which saves the rename and is removed when the join fails.
enum class JoinedFileWrite { renamedIntoPlace, inPlace };

// The join above, taking each segment's file from `ahead` when it was opened there.
void joinVideoSegments(const std::vector<VideoSegmentFile> &segments, Rational frameRate, const QString &outputPath,
    std::stop_token stop, VideoSegmentsOpenedAhead *ahead, JoinedFileWrite write = JoinedFileWrite::renamedIntoPlace);

// The reverse: cuts the first video track of `path` (frames at `frameRate` from
// presentation time 0) into the files of `segments`, in order, each holding its
// frame count and starting its own presentation times at 0, by copying packets.
// Every cut must fall on a keyframe after which no packet refers back (a forced IDR
// picture); otherwise, or when the frames do not add up, throws
// MediaError(Unsupported). Files already written are left to the caller.
void splitVideoAtKeyframes(const QString &path, Rational frameRate, const std::vector<VideoSegmentFile> &segments);

} // namespace ombrix::media
