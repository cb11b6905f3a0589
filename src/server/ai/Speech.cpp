/*
 * Speaks text through the espeak-ng library and returns trimmed mono samples. speak() holds one
 * lock while it starts the engine if needed, sets the voice and pitch, and runs one or more
 * passes; each pass sets a rate, lets the library push samples into a vector through a callback,
 * and trims the ends. With a target length, the measured time of one pass chooses the rate of the
 * next. A stop request is noticed in the callback and ends as SpeechStopped.
 */
#include "server/ai/Speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace ombrix::server::ai {

namespace {

// The app offers these two; the first is the default for any other id.
const HostedVoice kVoices[] = {
    { "EXAVITQu4vr4xnSDxMaL", "Sarah", "en-us+f3", 50 },
    { "21m00Tcm4TlvDq8ikWAM", "Rachel", "en+f4", 30 },
};

// espeak-ng keeps its voice, rate and output in process-wide state.
std::mutex g_engine;
// Zero means the engine has not started. It is read and written only under g_engine, and a failed
// start leaves it zero, so the next call tries again.
int g_sampleRate = 0;

// Travels through espeak-ng as the user data of its events. It points to speakOnce's locals, which
// works because synchronous output calls back before espeak_Synth returns.
struct Collecting {
    std::vector<std::int16_t> *samples;
    const std::stop_token *stop;
};

int onSamples(short *wav, int count, espeak_EVENT *events)
{
    auto *collecting = static_cast<Collecting *>(events ? events->user_data : nullptr);
    if (!collecting)
        return 0;
    // Returning 1 makes espeak-ng abandon the text; 0 lets it go on.
    if (collecting->stop->stop_requested())
        return 1;
    if (wav && count > 0)
        collecting->samples->insert(collecting->samples->end(), wav, wav + count);
    return 0;
}

void startEngine()
{
    if (g_sampleRate > 0)
        return;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0)
        throw std::runtime_error("espeak-ng cannot start: its voice data is missing");
    espeak_SetSynthCallback(&onSamples);
    g_sampleRate = rate;
}

// What counts as silence at the ends: below -42 dBFS.
constexpr int kSilence = 256;

void trimSilence(std::vector<std::int16_t> &samples, int sampleRate)
{
    const auto loud = [](std::int16_t s) { return std::abs(int(s)) >= kSilence; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) {
        samples.clear();
        return;
    }
    // base() of the reverse iterator points one past the last loud sample, ready to serve as an
    // end.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    // A breath of margin on either side, so that no sound is cut.
    const std::ptrdiff_t margin = sampleRate / 25;
    // The margin is a 25th of a second, 882 samples at 22,050 Hz. It shrinks to what is there, so
    // neither end leaves the vector.
    const auto begin = first - std::min(margin, first - samples.begin());
    const auto end = last + std::min(margin, samples.end() - last);
    samples = std::vector<std::int16_t>(begin, end);
}

Speech speakOnce(const QByteArray &utf8, int wordsPerMinute, const std::stop_token &stop)
{
    Speech speech;
    speech.sampleRate = g_sampleRate;
    speech.wordsPerMinute = wordsPerMinute;
    espeak_SetParameter(espeakRATE, wordsPerMinute, 0);
    Collecting collecting { &speech.samples, &stop };
    const espeak_ERROR result = espeak_Synth(
        utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &collecting);
    espeak_Synchronize();
    // Tested before the result, since a stopped pass may leave partial samples that must not pass
    // for the whole speech.
    if (stop.stop_requested())
        throw SpeechStopped();
    if (result != EE_OK)
        throw std::runtime_error("espeak-ng could not speak the text");
    trimSilence(speech.samples, speech.sampleRate);
    return speech;
}

} // namespace

const HostedVoice &hostedVoiceFor(const QString &voiceId)
{
    for (const HostedVoice &voice : kVoices) {
        if (voiceId == QLatin1String(voice.voiceId))
            return voice;
    }
    return kVoices[0];
}

Speech speak(const QString &text, const HostedVoice &voice, std::optional<double> targetSeconds, std::stop_token stop)
{
    const std::lock_guard lock(g_engine);
    startEngine();
    if (espeak_SetVoiceByName(voice.espeakVoice) != EE_OK)
        throw std::runtime_error(std::string("espeak-ng has no voice ") + voice.espeakVoice);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);
    const QByteArray utf8 = text.toUtf8();
    Speech best = speakOnce(utf8, kNormalRate, stop);
    if (!targetSeconds || !(*targetSeconds > 0) || best.samples.empty())
        return best;

    // Speech lasts about inversely as long as its rate; pauses do not quite follow, so
    // the rate is corrected from what each pass measured, keeping the closest.
    const double target = *targetSeconds;
    const auto error = [target](const Speech &s) { return std::abs(s.seconds() - target) / target; };
    Speech last = best;
    // If 175 words a minute lasts 12 s for a 10 s target, the error is 0.2 and the next rate is
    // 210; if that lasts 10.4 s, the error of 0.04 calls for a pass at 218. At most three passes
    // follow the first.
    for (int pass = 0; pass < 3 && error(best) > 0.03; ++pass) {
        const int rate
            = std::clamp(int(std::lround(last.wordsPerMinute * last.seconds() / target)), kSlowestRate, kFastestRate);
        // The rate is held at a bound or has settled, so another pass would only repeat the last
        // one.
        if (rate == last.wordsPerMinute)
            break;
        last = speakOnce(utf8, rate, stop);
        if (error(last) < error(best))
            best = last;
    }
    return best;
}

QString speechEngineName()
{
    const char *version = espeak_Info(nullptr);
    return QStringLiteral("espeak-ng %1").arg(QString::fromLatin1(version ? version : "?"));
}

} // namespace ombrix::server::ai
