/*
 * Sound goes through two stages here: libswresample converts it into scratch memory, and a FIFO
 * holds the result in the output format until the caller takes it. Both push() forms and flush()
 * go through Private::convert(), while pushSilence() writes to the FIFO directly. available(),
 * pull(), read() and clear() deal with the FIFO alone, so they count samples at the output rate
 * and don't see what the converter still holds.
 */
#include "media/Resampler.h"

#include "media/Libav_p.h"

#include <vector>

namespace ombrix::media {

struct Resampler::Private {
    AudioFormat input;
    AudioFormat output;
    av::SwrPtr swr;
    av::AudioFifoPtr fifo;
    // Scratch output of one conversion, reused.
    std::vector<std::vector<uint8_t>> scratch;
    std::vector<uint8_t *> scratchPlanes;

    int planeCount() const { return isPlanar(output.sampleFormat) ? output.channels : 1; }

    // Gives one buffer per output plane with room for `samples`. With 4-byte samples in stereo,
    // 1024 of them need one buffer of 8192 bytes interleaved, or two of 4096 planar. Buffers only
    // grow, and growing can move them, so the pointers are taken afresh each time and hold until
    // the next call.
    uint8_t **scratchFor(int samples)
    {
        const int planes = planeCount();
        const size_t bytes = size_t(samples) * size_t(bytesPerSample(output.sampleFormat))
            * size_t(isPlanar(output.sampleFormat) ? 1 : output.channels);
        scratch.resize(size_t(planes));
        scratchPlanes.resize(size_t(planes));
        for (int i = 0; i < planes; ++i) {
            if (scratch[size_t(i)].size() < bytes)
                scratch[size_t(i)].resize(bytes);
            scratchPlanes[size_t(i)] = scratch[size_t(i)].data();
        }
        return scratchPlanes.data();
    }

    // A null `in` with 0 samples makes swr_convert drain its delayed samples, which is how flush()
    // uses it.
    void convert(const uint8_t **in, int samples)
    {
        // An upper bound that counts samples held from earlier calls, so the scratch buffer can
        // take everything this call produces.
        const int capacity = swr_get_out_samples(swr.get(), samples);
        if (capacity < 0)
            av::check(capacity, MediaError::Kind::Other, "swr_get_out_samples");
        if (capacity == 0)
            return;
        uint8_t **out = scratchFor(capacity);
        const int produced
            = av::check(swr_convert(swr.get(), out, capacity, in, samples), MediaError::Kind::Other, "swr_convert");
        // The FIFO copies the samples and grows when full, so the scratch memory is free for reuse
        // afterwards.
        if (produced > 0)
            av::check(av_audio_fifo_write(fifo.get(), reinterpret_cast<void **>(out), produced),
                MediaError::Kind::Other, "av_audio_fifo_write");
    }
};

Resampler::Resampler(AudioFormat input, AudioFormat output)
    : d(std::make_unique<Private>())
{
    av::installLogging();
    if (input.channels <= 0 || output.channels <= 0 || input.sampleRate <= 0 || output.sampleRate <= 0
        || av::toAv(input.sampleFormat) == AV_SAMPLE_FMT_NONE || av::toAv(output.sampleFormat) == AV_SAMPLE_FMT_NONE)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("Resampler: invalid audio format"));
    d->input = input;
    d->output = output;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, input.channels);
    av_channel_layout_default(&outLayout, output.channels);
    SwrContext *swr = nullptr;
    const int ret = swr_alloc_set_opts2(&swr, &outLayout, av::toAv(output.sampleFormat), output.sampleRate, &inLayout,
        av::toAv(input.sampleFormat), input.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Checked only after both layouts are released, so that a throw doesn't leak them.
    av::check(ret, MediaError::Kind::Other, "swr_alloc_set_opts2");
    d->swr.reset(swr);
    // Mono is heard at its own level on both sides of stereo, and stereo averages into
    // mono; libswresample's default matrices take 3 dB off (or add it).
    if (input.channels == 1 && output.channels == 2) {
        // One weight per output channel. A custom matrix must be set before swr_init().
        const double matrix[] = { 1.0, 1.0 };
        av::check(swr_set_matrix(swr, matrix, 1), MediaError::Kind::Other, "swr_set_matrix");
    } else if (input.channels == 2 && output.channels == 1) {
        // Left 0.8 and right 0.4 give 0.8 * 0.5 + 0.4 * 0.5 = 0.6.
        const double matrix[] = { 0.5, 0.5 };
        av::check(swr_set_matrix(swr, matrix, 2), MediaError::Kind::Other, "swr_set_matrix");
    }
    av::check(swr_init(swr), MediaError::Kind::Other, "swr_init");
    d->fifo.reset(av::checkAlloc(
        av_audio_fifo_alloc(av::toAv(output.sampleFormat), output.channels, 4096), "av_audio_fifo_alloc"));
}

// Defaulted here, where Private is a complete type, as unique_ptr needs to delete it.
Resampler::~Resampler() = default;
Resampler::Resampler(Resampler &&) noexcept = default;
Resampler &Resampler::operator=(Resampler &&) noexcept = default;

AudioFormat Resampler::input() const
{
    return d->input;
}

AudioFormat Resampler::output() const
{
    return d->output;
}

void Resampler::push(const uchar *const *planes, int samples)
{
    if (samples <= 0)
        return;
    d->convert(const_cast<const uint8_t **>(planes), samples);
}

void Resampler::push(const Frame &frame)
{
    const AVFrame *f = frame.av();
    const AudioFormat format = frame.audioFormat();
    if (format.sampleRate != d->input.sampleRate || format.channels != d->input.channels
        || format.sampleFormat != d->input.sampleFormat)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("Resampler: frame does not match the input format"));
    // extended_data reaches every plane, even with more channels than the frame's fixed data array
    // has room for.
    d->convert(const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
}

// Bypasses the converter, so sound it still holds back comes out after this silence.
void Resampler::pushSilence(int samples)
{
    if (samples <= 0)
        return;
    uint8_t **out = d->scratchFor(samples);
    av_samples_set_silence(out, 0, samples, d->output.channels, av::toAv(d->output.sampleFormat));
    av::check(av_audio_fifo_write(d->fifo.get(), reinterpret_cast<void **>(out), samples), MediaError::Kind::Other,
        "av_audio_fifo_write");
}

void Resampler::flush()
{
    d->convert(nullptr, 0);
}

int Resampler::available() const
{
    return av_audio_fifo_size(d->fifo.get());
}

// With 700 samples ready and 1024 asked for, this returns false and leaves `frame` alone, or
// yields a frame of 700 when `allowShort` is set.
bool Resampler::pull(Frame &frame, int samples, bool allowShort)
{
    const int ready = available();
    if (ready < samples && (!allowShort || ready == 0))
        return false;
    const int take = std::min(ready, samples);
    frame = Frame::audio(take, d->output);
    av::check(av_audio_fifo_read(d->fifo.get(), reinterpret_cast<void **>(frame.av()->extended_data), take),
        MediaError::Kind::Other, "av_audio_fifo_read");
    return true;
}

int Resampler::read(uchar *const *planes, int samples)
{
    const int take = std::min(available(), samples);
    if (take <= 0)
        return 0;
    return av::check(av_audio_fifo_read(d->fifo.get(), reinterpret_cast<void **>(const_cast<uchar **>(planes)), take),
        MediaError::Kind::Other, "av_audio_fifo_read");
}

// Empties the FIFO only; the converter keeps its delayed samples, and they come out with the next
// push or flush().
void Resampler::clear()
{
    av_audio_fifo_reset(d->fifo.get());
}

} // namespace ombrix::media
