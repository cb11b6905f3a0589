#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

// MP3 in memory: speech made as PCM becomes an MP3 file's bytes (FFmpeg's libmp3lame
// in its mp3 container, with the header frame that tells players the exact length),
// and MP3 bytes from elsewhere are checked for being that. Blocking: call them on a
// worker.
namespace ombrix::media {

struct Mp3Settings {
    int sampleRate = 22050; // of the samples given; MP3 takes 8 to 48 kHz
    int channels = 1; // interleaved when 2
    std::int64_t bitRate = 64000; // constant, in bit/s
};

// The MP3 file of `samples` (signed 16-bit, interleaved by `settings.channels`).
// Throws MediaError (Unsupported without libmp3lame, Encode, Mux) and
// MediaError(Cancelled) on a stop request.
QByteArray encodeMp3(std::span<const std::int16_t> samples, const Mp3Settings &settings, std::stop_token stop = {});

// The length in seconds of `bytes` read as an MP3 file (the mp3 demuxer alone, every
// frame decoded); nothing when they are not one: no audio frame decodes, or a frame
// of another codec comes first. Reads at most `maxSeconds` of sound.
std::optional<double> mp3Duration(const QByteArray &bytes, double maxSeconds = 3600);

} // namespace ombrix::media
