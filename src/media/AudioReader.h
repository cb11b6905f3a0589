#pragma once

#include "media/MediaTypes.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace ombrix::media {

// Decodes the first audio track of a file into interleaved PCM of a chosen rate,
// channel count and sample format, reading forward from a start time.
// Blocking; not thread safe.
class AudioReader {
public:
    // `output` must be interleaved. Throws MediaError(Open) for an unreadable file and
    // MediaError(Unsupported) when it has no audio track. With `alignToStart` the first
    // sample read is the file's instant `startSeconds` even when the track begins
    // later (the gap reads as silence), so that sound stays in step with the picture.
    AudioReader(const QString &path, AudioFormat output, double startSeconds = 0, bool alignToStart = false);
    // The same over encoded audio held in memory (a server's reply), read from its
    // start; `formatHint` names the demuxer tried first ("mp3"), then probing decides.
    AudioReader(QByteArray encoded, AudioFormat output, const QString &formatHint);
    ~AudioReader();
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;

    AudioFormat outputFormat() const;
    // The track's own rate and channels.
    AudioFormat sourceFormat() const;

    // Reads up to `maxSamples` samples per channel into `data`; 0 at the end.
    int read(void *data, int maxSamples);
    // Everything from the current position to the end (or `maxSeconds` of it).
    QByteArray readAll(double maxSeconds = -1);
    // readAll for Float output.
    std::vector<float> readAllFloat(double maxSeconds = -1);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
