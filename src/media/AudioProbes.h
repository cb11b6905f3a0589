#pragma once

#include <QString>

#include <stop_token>

// Quick questions about the sound of a media file, asked by the export's soundtrack
// step before and after each mixing attempt. Blocking: call them on a worker.
namespace ombrix::media {

// Whether the file has at least one audio track, from its headers. Throws
// MediaError(Open) when the file cannot be read as media.
bool hasAudioTrack(const QString &path);

// Whether the absolute value of a sample of the file's first audio track reaches
// `threshold` within its first `maxSeconds`: the track is decoded to 32-bit float in
// blocks, the running peak is kept from the start, the answer is true at the first
// block after which the peak is at least the threshold (reading stops there), and
// reading ends at the first block that begins after `maxSeconds`. False for a file
// without an audio track. Throws MediaError when the file cannot be opened or
// decoded, MediaError(Cancelled) when `stop` is requested.
bool audioPeakReaches(const QString &path, float threshold, double maxSeconds, std::stop_token stop = {});

} // namespace ombrix::media
