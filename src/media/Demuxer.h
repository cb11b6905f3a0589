#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

struct AVFormatContext;

namespace ombrix::media {

// What a container says about one of its streams (no decoding involved).
struct StreamInfo {
    int index = -1;
    MediaKind kind = MediaKind::Other;
    // Cover art of an audio file: a still picture, not a video track.
    bool attachedPicture = false;
    QString codecName;
    // The codec profile as libavcodec names it ("High", "Main"); empty when unknown.
    QString codecProfile;
    Rational timeBase;
    std::optional<double> startSeconds;
    std::optional<double> durationSeconds;
    // Video: the stored picture size, its pixel aspect ratio and how it is shown.
    QSize codedSize;
    Rational sampleAspectRatio;
    DisplayTransform displayTransform;
    // Video: the rate that represents every timestamp (nominal) and frames / duration.
    Rational nominalFrameRate;
    Rational averageFrameRate;
    qint64 frameCount = 0;
    // Audio.
    int sampleRate = 0;
    int channels = 0;
    qint64 bitRate = 0;

    // The picture size once the pixel aspect ratio and the display transform apply.
    QSize displaySize() const;
};

// Reads the packets of a media file. Opening reads only the container's headers (for
// MP4 the movie box and fragment headers); no frame is decoded unless the container
// lacks codec parameters, in which case a few packets are analysed.
// Not thread safe: one thread at a time.
class Demuxer {
public:
    struct Options {
        // Analyse packets to complete stream parameters. Automatic: only for
        // containers other than MP4/MOV, which carry everything in their headers.
        enum class Analysis { Automatic, Always, Never };
        Analysis analysis = Analysis::Automatic;
        // The short name of the demuxer to try first ("mp3"); when it does not take
        // the input, probing decides as without a hint.
        QString formatHint;

        // Reading a video a server holds (the preview of a shared recording) instead of
        // a local file: `path` is then an address, read only when it is https (or http
        // to a loopback host), through those protocols alone, by the MP4 and
        // Matroska/WebM demuxers alone (no playlist, concatenation or data input), with
        // short probes. Anything else is refused before a byte is read.
        struct Network {
            bool enabled = false;
            // A read that makes no progress for this long fails.
            std::chrono::milliseconds timeout { std::chrono::seconds(15) };
            // The most bytes read in all, seeks included; past it reads fail.
            qint64 maxBytes = qint64(64) * 1024 * 1024;
            // Ends a wait for the server at once.
            std::stop_token stop;
        };
        Network network;
    };

    // Throws MediaError(Open) when the file cannot be opened or is not media.
    explicit Demuxer(const QString &path);
    Demuxer(const QString &path, Options options);
    // Reads media held in memory (kept while the demuxer lives), as bytes a server
    // sent: only audio containers are taken and nothing else is opened from them.
    // path() reads "memory". Throws MediaError(Open).
    static Demuxer fromBytes(QByteArray data, Options options);
    ~Demuxer();
    Demuxer(Demuxer &&) noexcept;
    Demuxer &operator=(Demuxer &&) noexcept;

    const QString &path() const;
    // libavformat's short name: "mov,mp4,m4a,3gp,3g2,mj2", "gif", "wav", ...
    QString formatName() const;
    bool isMp4Family() const;
    // An MP4 whose samples live in movie fragments (our recordings).
    bool isFragmentedMp4() const;

    int streamCount() const;
    const StreamInfo &stream(int index) const;
    const std::vector<StreamInfo> &streams() const { return m_streams; }
    // The main stream of a kind (attached pictures excluded), or -1.
    int bestStream(MediaKind kind) const;
    // The container's duration, else the longest stream's.
    std::optional<double> durationSeconds() const;

    // Packets of streams not selected are skipped by read(). All are selected at first.
    void selectOnly(const std::vector<int> &streamIndices);

    // Reads the next packet of a selected stream; false at the end of the file. Throws
    // MediaError(Io) on a read error other than the end of a cut-off file.
    bool read(Packet &packet);

    // Seeks so that the next packet read is a keyframe at or before `seconds` on the
    // given stream (any when -1). Throws MediaError on failure.
    void seek(double seconds, int streamIndex = -1);
    // The keyframes of `streamIndex` nearest `seconds` from the container's index: the
    // last at or before it and the first at or after it; nothing where the index has
    // none (or keeps no index, as streamed formats).
    struct KeyframeNeighbours {
        std::optional<double> atOrBefore;
        std::optional<double> atOrAfter;
    };
    KeyframeNeighbours keyframesAround(double seconds, int streamIndex) const;

    AVFormatContext *av() const;

private:
    struct Private;
    Demuxer();
    void describe(Options options);
    std::unique_ptr<Private> d;
    std::vector<StreamInfo> m_streams;
};

} // namespace ombrix::media
