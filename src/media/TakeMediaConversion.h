#pragma once

#include <QString>

#include <stop_token>

namespace ombrix::media {

// Brings a dropped file into the formats of a take, in process.
//
// Video: an MP4 (movie box first) of the first video stream as H.264 4:2:0 and the
// first audio stream, when there is one, as AAC. Streams that already are so are
// copied packet by packet; otherwise the picture is encoded again with libx264
// ("veryfast", upright) and the sound as AAC at 192 kbit/s.
// Audio: an M4A of the first audio stream, copied when it is AAC, else encoded as
// AAC at 192 kbit/s.
//
// Throws MediaError: Unsupported when there is no such stream, Open/Decode/Encode/Io
// on failure, Cancelled on a stop request; `output` is removed then. Blocking.
void convertVideoForTake(const QString &input, const QString &output, std::stop_token stop = {});
void convertAudioForTake(const QString &input, const QString &output, std::stop_token stop = {});

} // namespace ombrix::media
