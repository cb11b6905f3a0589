/*
 * Answers from the headers alone whether a file has sound, and by decoding whether that sound gets
 * loud enough, stopping at the first block that settles it.
 */
#include "media/AudioProbes.h"

#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/MediaError.h"

#include <cmath>
#include <vector>

namespace ombrix::media {

bool hasAudioTrack(const QString &path)
{
    const Demuxer demuxer(path);
    return demuxer.bestStream(MediaKind::Audio) >= 0;
}

bool audioPeakReaches(const QString &path, float threshold, double maxSeconds, std::stop_token stop)
{
    int channels = 0;
    int rate = 0;
    {
        // Scoped so that this demuxer is closed before the reader opens the file again.
        const Demuxer demuxer(path);
        const int stream = demuxer.bestStream(MediaKind::Audio);
        if (stream < 0)
            return false;
        channels = std::max(1, demuxer.stream(stream).channels);
        rate = demuxer.stream(stream).sampleRate > 0 ? demuxer.stream(stream).sampleRate : 48000;
    }
    // The track's own rate and channels: no resampling filter softens a peak.
    AudioReader reader(path, AudioFormat { rate, channels, SampleFormat::Float });
    constexpr int kBlock = 4096;
    std::vector<float> block(size_t(kBlock) * size_t(channels));
    float peak = 0;
    qint64 position = 0; // samples read so far
    for (;;) {
        if (stop.stop_requested())
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
        // Compares the start of the next block, so the last one may run past the limit: at 48000
        // Hz and 1 s, full blocks are read up to sample 49152.
        if (double(position) / rate > maxSeconds)
            break;
        const int got = reader.read(block.data(), kBlock);
        if (got <= 0)
            break;
        for (size_t i = 0; i < size_t(got) * size_t(channels); ++i)
            peak = std::max(peak, std::fabs(block[i]));
        if (peak >= threshold)
            return true;
        position += got;
    }
    // With no sample read the peak is 0, which meets only a threshold of zero or less.
    return peak >= threshold;
}

} // namespace ombrix::media
