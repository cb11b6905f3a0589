#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>

#include <stop_token>

namespace ombrix::media {

// The native audio mix of an export: a copy of the rendered silent video with the
// plan's sound, made in process and streamed in blocks.
//
// Every source is decoded to 48 kHz stereo float and summed with its gain (never
// divided by the number of sources); each piece of the timeline is retimed with
// pitch-keeping atempo and cut or padded to its exact sample count; the clicks are
// laid on the retimed sound at their output times; the result, exactly
// `outputSamples` long, is encoded as AAC at 192 kbit/s beside the video packets,
// which are copied unchanged. Blocking: run it on a worker.
class AudioMixWriter {
public:
    // False when the plan has nothing to mix or the video has no video track (no
    // file is written then); true once the output file is complete. Throws
    // MediaError when reading or writing fails, MediaError(Cancelled) on a stop
    // request (a partial output is removed).
    bool mix(const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath,
        std::stop_token stop = {});
};

// Bump with every change that makes the native mix sound different for the same
// plan (summing, retiming, clicks, the encoder's settings): kept soundtracks of an
// older mix are then never reused.
inline constexpr int kNativeMixVersion = 1;

// What decides the packets of a native mix beside its plan: the mix's version, its
// encoder and settings and the versions of the libraries that decode, resample,
// retime and encode.
QString nativeMixEncoding();

// Copies the first audio track of `mixedPath` into an audio-only MPEG-4 file at
// `trackPath`, packets unchanged: codec parameters, time base and the encoder's
// priming (the leading samples the container's edit list skips) come along, so the
// track decodes to the same samples. False when the file has no audio track (nothing
// is written). Throws MediaError; a partial output is removed.
bool keepAudioTrack(const QString &mixedPath, const QString &trackPath);

// A copy of the video stream of `videoPath` with the audio track of `trackPath` (as
// keepAudioTrack wrote it), both by packet copy, interleaved by time, the movie box
// first. False when either has no stream of its kind (nothing is written). Throws
// MediaError, MediaError(Cancelled) on a stop request; a partial output is removed.
bool muxWithAudioTrack(
    const QString &videoPath, const QString &trackPath, const QString &outputPath, std::stop_token stop = {});

} // namespace ombrix::media
