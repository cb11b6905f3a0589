/*
 * Turns 16 kHz mono sound into timed words with PocketSphinx, and prepares that sound from a file
 * or from a timeline plan. Samples pass between the functions as plain float vectors, so what
 * readSpeech or mixSpeech returns can go straight to recognizeSpeech or writeSpeech. Recognition
 * loads the model anew on each call, cuts the sound into utterances, and shifts each word's time
 * by the start of its utterance. A process-wide mutex lets one recognition run at a time. Stop
 * requests are polled between blocks and leave as a Cancelled MediaError.
 */
#include "media/SpeechRecognizer.h"

#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "media/RecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ombrix::media {

namespace {

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
}

struct ConfigDeleter {
    void operator()(cmd_ln_t *config) const { cmd_ln_free_r(config); }
};
struct DecoderDeleter {
    void operator()(ps_decoder_t *decoder) const { ps_free(decoder); }
};

// The analysis runs at 100 frames a second (the model's default).
constexpr double kFramesPerSecond = 100;
constexpr qsizetype kMaxUtterance = 30 * kSpeechSampleRate;
// An utterance that has to be cut is at least this long, so every pass of the recognition loop
// moves forward.
constexpr qsizetype kMinUtterance = 15 * kSpeechSampleRate;
constexpr qsizetype kQuietWindow = kSpeechSampleRate / 20; // 50 ms

// Where to end the utterance that starts at `from`: the end, or the middle of the
// quietest 50 ms between 15 s and 30 s on.
qsizetype utteranceEnd(const std::vector<float> &samples, qsizetype from)
{
    // Sound with 30 s or less left is taken whole. Past this test at least kMaxUtterance samples
    // follow `from`, which keeps the window reads below inside the vector.
    const qsizetype size = qsizetype(samples.size());
    if (size - from <= kMaxUtterance)
        return size;
    double best = -1;
    qsizetype bestAt = from + kMaxUtterance;
    // Windows lie side by side without overlap. For 40 s of sound whose quietest window starts at
    // sample 320000, the cut falls at 320400 (20.025 s), and the remaining 319600 samples then
    // form the last utterance.
    for (qsizetype at = from + kMinUtterance; at + kQuietWindow <= from + kMaxUtterance; at += kQuietWindow) {
        double energy = 0;
        for (qsizetype i = at; i < at + kQuietWindow; ++i)
            energy += double(samples[size_t(i)]) * samples[size_t(i)];
        // The negative start value makes the first window win at once. The strict comparison keeps
        // the earliest of equally quiet windows, so digital silence is cut near 15 s.
        if (best < 0 || energy < best) {
            best = energy;
            bestAt = at + kQuietWindow / 2;
        }
    }
    return bestAt;
}

// A word of the dictionary as shown: "forward(2)" (an alternative pronunciation) is
// "forward"; sentence marks, silence and noise ("<s>", "<sil>", "[NOISE]",
// "++BREATH++") are no word.
std::optional<QString> shownWord(const char *word)
{
    // Testing the first character is enough to drop the marks, and a null or empty word is dropped
    // with them.
    if (!word || !*word || word[0] == '<' || word[0] == '[' || word[0] == '+')
        return std::nullopt;
    QString text = QString::fromUtf8(word);
    const qsizetype paren = text.indexOf(QLatin1Char('('));
    // The bracket must come after at least one character, so that cutting it off never leaves an
    // empty word.
    if (paren > 0 && text.endsWith(QLatin1Char(')')))
        text.truncate(paren);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The mutex is a function-local static, so it is created on first use, even when two threads
// arrive together, and all callers share it.
std::mutex &recognizerMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

QString SpeechModel::defaultFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

std::optional<SpeechModel> SpeechModel::find(const QString &folder)
{
    const QDir dir(folder);
    SpeechModel model { dir.filePath(QStringLiteral("en-us")), dir.filePath(QStringLiteral("en-us.lm.bin")),
        dir.filePath(QStringLiteral("cmudict-en-us.dict")) };
    // Only the presence and kind of the three paths are tested. A damaged model still passes here
    // and shows up as Unsupported in recognizeSpeech.
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo(model.languageModel).isFile()
        || !QFileInfo(model.dictionary).isFile())
        return std::nullopt;
    return model;
}

std::vector<RecognizedWord> recognizeSpeech(
    const std::vector<float> &samples, const SpeechModel &model, std::stop_token stop)
{
    // Held until the function returns. A caller that waits here notices a stop request only once
    // it has the lock, which is why the check comes after it.
    const std::lock_guard lock(recognizerMutex());
    static std::once_flag quiet;
    // The log target is global to the library, so it is switched off once for the process.
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    throwIfStopped(stop);

    // The encoded paths need names of their own: cmd_ln_init takes raw pointers, which must stay
    // valid during the call.
    const QByteArray hmm = QFile::encodeName(model.acousticModel);
    const QByteArray lm = QFile::encodeName(model.languageModel);
    const QByteArray dict = QFile::encodeName(model.dictionary);
    // The arguments are name and value pairs of C strings, and the final nullptr ends the list. A
    // new option has to go before it.
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(),
        "-lm", lm.constData(), "-dict", dict.constData(), "-remove_silence", "no", "-logfn", "/dev/null", nullptr));
    if (!config)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("The speech model could not be configured."));
    // Declared after `config`, so the decoder is freed first on every way out, exceptions
    // included.
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder(ps_init(config.get()));
    if (!decoder)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("The speech model could not be loaded."));
    // Hesitations the filler pass looks for, when the dictionary lacks them.
    for (const auto &[word, phones] : { std::pair { "uhm", "AH M" }, std::pair { "erm", "ER M" } }) {
        // ps_lookup_word returns an allocated string that the caller must free, or null for an
        // unknown word. A pronunciation already in the dictionary is kept.
        if (char *known = ps_lookup_word(decoder.get(), word))
            ckd_free(known);
        else
            ps_add_word(decoder.get(), word, phones, TRUE);
    }

    std::vector<RecognizedWord> words;
    std::vector<int16> pcm;
    constexpr qsizetype kBlock = 4096;
    const qsizetype size = qsizetype(samples.size());
    // Each utterance starts exactly where the last one ended, so no sample is skipped or heard
    // twice. Empty input skips the loop and gives an empty list.
    for (qsizetype from = 0; from < size;) {
        const qsizetype to = utteranceEnd(samples, from);
        if (ps_start_utt(decoder.get()) < 0)
            throw MediaError(MediaError::Kind::Other, QStringLiteral("Speech recognition could not start."));
        // A block is 4096 samples, or 0.256 s, which sets how often a stop request is looked at
        // while decoding.
        for (qsizetype at = from; at < to; at += kBlock) {
            throwIfStopped(stop);
            const qsizetype count = std::min(kBlock, to - at);
            pcm.resize(size_t(count));
            // The clamp keeps overdriven samples, such as a loud mix, from overflowing 16 bits.
            // 0.5 becomes 16384 and -1.0 becomes -32767.
            for (qsizetype i = 0; i < count; ++i)
                pcm[size_t(i)] = int16(std::lrint(std::clamp(samples[size_t(at + i)], -1.0f, 1.0f) * 32767.0f));
            ps_process_raw(decoder.get(), pcm.data(), size_t(count), FALSE, FALSE);
        }
        // The utterance must be ended before its segments are read, so that the final result is in
        // place.
        ps_end_utt(decoder.get());
        // Frame numbers restart at 0 with each utterance. With `from` at 320400 the offset is
        // 20.025 s, so a word on frames 100 to 149 runs from 21.025 s to 21.525 s; the end frame
        // is inclusive, hence the + 1.
        const double offset = double(from) / kSpeechSampleRate;
        // ps_seg_next frees the iterator when it runs out. A loop left early would have to call
        // ps_seg_free itself.
        for (ps_seg_t *seg = ps_seg_iter(decoder.get()); seg; seg = ps_seg_next(seg)) {
            const std::optional<QString> text = shownWord(ps_seg_word(seg));
            if (!text)
                continue;
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            words.push_back(
                { offset + startFrame / kFramesPerSecond, offset + (endFrame + 1) / kFramesPerSecond, *text });
        }
        from = to;
    }
    return words;
}

std::vector<float> readSpeech(const QString &path, std::stop_token stop)
{
    AudioReader reader(path, AudioFormat { kSpeechSampleRate, 1, SampleFormat::Float });
    std::vector<float> samples;
    std::vector<float> block(8192);
    while (true) {
        throwIfStopped(stop);
        // The format is mono, so the block's length in floats is also its length in sample frames.
        // A result of 0 or less ends the track.
        const int read = reader.read(block.data(), int(block.size()));
        if (read <= 0)
            break;
        samples.insert(samples.end(), block.begin(), block.begin() + read);
    }
    return samples;
}

void writeSpeech(const QString &path, const std::vector<float> &samples)
{
    const AudioFormat format { kSpeechSampleRate, 1, SampleFormat::Float };
    // Settings and writer live inside the try block, so the writer is already destroyed when the
    // handler removes the file. finish() is inside as well, so its failure also removes the file.
    try {
        RecordingWriterSettings settings;
        settings.path = path;
        settings.container = ContainerFormat::Wav;
        settings.fragmented = false;
        RecordingWriterSettings::Audio audio;
        audio.input = format;
        audio.encoder.encoder = QStringLiteral("pcm_s16le");
        audio.encoder.sampleRate = kSpeechSampleRate;
        audio.encoder.channels = 1;
        settings.audio = audio;
        settings.sessionStart = MediaTime { 0, 1 };
        RecordingWriter writer(settings);
        constexpr qsizetype kBlock = 4096;
        const qsizetype size = qsizetype(samples.size());
        // Each block is stamped with its sample index over the sample rate: the second block, at
        // sample 4096, starts at 0.256 s.
        for (qsizetype at = 0; at < size; at += kBlock)
            writer.pushAudio(
                samples.data() + at, int(std::min(kBlock, size - at)), MediaTime { at, kSpeechSampleRate });
        writer.finish();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

bool hasSpeechSources(const TimelineAudioPlan &plan)
{
    // These three roles must match the filter in mixSpeech, or a plan reported to have speech
    // could mix to silence.
    return std::any_of(plan.sources.begin(), plan.sources.end(), [](const TimelineAudioPlan::Source &source) {
        return source.role == TimelineAudioPlan::Role::recording || source.role == TimelineAudioPlan::Role::voice
            || source.role == TimelineAudioPlan::Role::overlay;
    });
}

std::vector<float> mixSpeech(const TimelineAudioPlan &plan, std::stop_token stop)
{
    // A negative span gives an empty mix. The buffer starts silent, so gaps between sources and
    // sources that end early stay at zero.
    const qsizetype length = std::max<qsizetype>(0, std::llround(plan.span * kSpeechSampleRate));
    std::vector<float> mix(size_t(length), 0.0f);
    std::vector<float> block(8192);
    for (const TimelineAudioPlan::Source &source : plan.sources) {
        if (source.role != TimelineAudioPlan::Role::recording && source.role != TimelineAudioPlan::Role::voice
            && source.role != TimelineAudioPlan::Role::overlay)
            continue;
        throwIfStopped(stop);
        AudioReader reader(source.path, AudioFormat { kSpeechSampleRate, 1, SampleFormat::Float },
            std::max(0.0, source.sourceStart), true);
        // A source that starts at 2.5 s is added from sample 40000. `end` never passes the mix
        // length, so a source starting beyond the span adds nothing.
        qsizetype at = std::max<qsizetype>(0, std::llround(source.start * kSpeechSampleRate));
        const qsizetype end
            = std::min(length, at + std::max<qsizetype>(0, std::llround(source.duration * kSpeechSampleRate)));
        const float gain = float(source.gain);
        while (at < end) {
            throwIfStopped(stop);
            const int read = reader.read(block.data(), int(std::min<qsizetype>(qsizetype(block.size()), end - at)));
            if (read <= 0)
                break;
            // Overlapping sources add up without a limiter, so the sum may go beyond ±1.
            // recognizeSpeech clamps it when it converts to 16 bits.
            for (int i = 0; i < read; ++i)
                mix[size_t(at + i)] += gain * block[size_t(i)];
            at += read;
        }
    }
    return mix;
}

} // namespace ombrix::media
