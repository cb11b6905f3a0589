#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <stop_token>

namespace ombrix::media {

// Voice polish: an offline chain over one audio file. Equalisation (a high-pass and
// presence bands), level (a compressor at the preset's ratio, then a gain to the
// preset's loudness measured in a first pass), limiting at -1 dBFS, all at the
// file's own rate, channels and length. Strength blends the untouched sound (1 - s)
// with the processed one (s), aligned, without normalising.
//
// One process-wide instance serves every take; its calls run one at a time.
// Blocking: call it on a worker.
class AudioEnhancer {
public:
    enum class Preset { natural, broadcast, punchy };
    struct Settings {
        Preset preset = Preset::broadcast;
        float strength = 1.0f; // 0...1; other values are clamped
    };

    static AudioEnhancer &shared();

    // A new file in the private temporary folder, with the input's extension, holding
    // the polished sound: WAVE (16-bit PCM) for ".wav", AAC in MPEG-4 otherwise. The
    // caller owns it. Throws MediaError when the input cannot be read or the output
    // written (nothing is left behind), MediaError(Cancelled) on a stop request.
    QString enhance(const QString &inputPath, const Settings &settings, std::stop_token stop = {});

    // The loudness each preset aims at, in LUFS: -18, -16, -14.
    static double targetLoudness(Preset preset);
    // The processing chain of a preset before its loudness gain (libavfilter text).
    static QString chain(Preset preset);

private:
    std::mutex m_mutex;
};

// The integrated loudness of a whole file in LUFS (EBU R128), or nothing for silence.
// Throws MediaError when it cannot be read.
std::optional<double> integratedLoudness(const QString &path);

} // namespace ombrix::media
