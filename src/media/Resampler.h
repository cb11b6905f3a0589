#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <memory>

namespace ombrix::media {

// Converts PCM audio between rates, channel counts and sample formats with
// libswresample, and buffers the result so that the output can be taken in blocks of
// any size (an AAC encoder wants exactly 1024 samples per frame). Mono is copied to
// both sides of stereo at its own level and stereo is averaged into mono; other
// layouts use libswresample's standard matrix.
// Not thread safe.
class Resampler {
public:
    // Throws MediaError when the conversion cannot be set up.
    Resampler(AudioFormat input, AudioFormat output);
    ~Resampler();
    Resampler(Resampler &&) noexcept;
    Resampler &operator=(Resampler &&) noexcept;

    AudioFormat input() const;
    AudioFormat output() const;

    // Converts `samples` input samples. `planes` holds one pointer for interleaved
    // input, one per channel for planar input.
    void push(const uchar *const *planes, int samples);
    // Converts a decoded frame, which must be in the input format.
    void push(const Frame &frame);
    // Appends `samples` output samples of silence.
    void pushSilence(int samples);
    // Pushes out what the converter still holds (its filter delay); at the end only.
    void flush();

    // Output samples ready to be taken.
    int available() const;
    // Takes exactly `samples` output samples into a new frame; false when fewer are
    // ready, unless `allowShort`, which takes what there is (false only when nothing is).
    bool pull(Frame &frame, int samples, bool allowShort = false);
    // Takes up to `samples` output samples into caller memory; returns how many.
    int read(uchar *const *planes, int samples);
    // Drops every buffered output sample.
    void clear();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
