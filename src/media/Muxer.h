#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QString>

#include <memory>

struct AVFormatContext;

namespace ombrix::media {

class Demuxer;
class Encoder;

enum class ContainerFormat {
    Mp4,
    M4a, // audio-only MPEG-4 ("mic.m4a")
    Mov,
    Gif,
    Wav,
};

// Writes packets into a container file. Add the streams, write the header, write
// packets (interleaved by time across streams), then finish(). A Muxer destroyed
// without finish() closes the file as it is: a fragmented MP4 stays playable up to
// its last complete fragment, other files are incomplete.
// Not thread safe.
class Muxer {
public:
    struct Options {
        ContainerFormat format = ContainerFormat::Mp4;
        // Mp4/M4a/Mov: the movie box first, then self-contained fragments, so that a
        // killed writer leaves a file that plays up to its last complete fragment.
        // Recordings are written so. Otherwise the movie box is written at the end.
        bool fragmented = false;
        // Mp4/M4a/Mov, not fragmented: move the movie box to the front when finishing (for streaming
        // playback); costs a second pass over the file.
        bool faststart = false;
        // Fragmented: a new fragment at each video keyframe; audio-only files
        // start one every `fragmentMilliseconds`.
        int fragmentMilliseconds = 1000;
        // Gif: 0 loops forever, -1 plays once, n repeats n times.
        int gifLoop = 0;
    };

    // Creates (truncates) the file. Throws MediaError(Io) when it cannot be created.
    Muxer(const QString &path, Options options);
    ~Muxer();
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;

    const QString &path() const;

    // A stream carrying what `encoder` makes; returns the stream's index.
    int addStream(const Encoder &encoder);
    // A stream carrying the packets of stream `streamIndex` of `demuxer` unchanged.
    int addStream(const Demuxer &demuxer, int streamIndex);
    // Records how the stream's pictures are shown (display matrix). Before writeHeader().
    void setDisplayTransform(int stream, DisplayTransform transform);

    void writeHeader();
    // The stream's time base as the container chose it; valid after writeHeader().
    Rational streamTimeBase(int stream) const;
    // Writes one packet of `stream` whose timestamps are in `timeBase`; the packet is
    // consumed (left empty).
    void write(Packet &packet, int stream, Rational timeBase);
    // Fragmented: ends the fragment under way now, whatever the keyframes, and hands it
    // to the file with every packet still waiting for interleaving (the first one
    // carries the movie box). Durations are the packets' own, so the last packet of each
    // stream must already say how long it lasts. Does nothing when nothing waits, when
    // not fragmented, or outside header and trailer. Throws MediaError.
    void flushFragment();
    // Flushes interleaving queues and writes the trailer; the file is complete.
    void finish();
    bool isFinished() const;

    AVFormatContext *av() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
