#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

// The service's own speech for hosted voiceovers: espeak-ng, in process.
namespace ombrix::server::ai {

// One of the voices the service speaks with, and the voice id the app knows it by.
struct HostedVoice {
    const char *voiceId;
    const char *name;
    const char *espeakVoice; // espeak-ng's voice and variant ("en-us+f3")
    int pitch; // espeak-ng's base pitch, 0 to 100 (50 its own)
};

// The voice for a voice id: the two the app offers sound apart ("Sarah" American at
// espeak-ng's own pitch, "Rachel" British and lower); any other id gets the first, the
// service's default.
const HostedVoice &hostedVoiceFor(const QString &voiceId);

struct Speech {
    std::vector<std::int16_t> samples; // mono
    int sampleRate = 0;
    int wordsPerMinute = 0; // the rate it was spoken at
    double seconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0; }
};

// The rates a voiceover is fitted within, in words a minute: where espeak-ng stays
// easy to follow (it speaks from 80 to 450, but a dragged or raced voiceover helps no
// one; a script too short or too long for its take is said at these bounds).
inline constexpr int kSlowestRate = 110;
inline constexpr int kFastestRate = 300;
inline constexpr int kNormalRate = 175;

// Speaks `text` (plain text: no markup or phoneme codes are read from it) with
// `voice`, without the silence espeak-ng leaves before and after. With
// `targetSeconds` the rate is fitted, within the bounds above, so that the speech
// lasts about that long (within a few percent where they allow); otherwise it is the
// normal rate. espeak-ng keeps one voice for the whole process, so calls take
// turns. Blocking: call it on the blocking pool. Throws std::runtime_error when
// espeak-ng cannot start or speak, and SpeechStopped on a stop request.
Speech speak(
    const QString &text, const HostedVoice &voice, std::optional<double> targetSeconds, std::stop_token stop = {});

class SpeechStopped : public std::exception {
public:
    const char *what() const noexcept override { return "speaking was stopped"; }
};

// "espeak-ng 1.51": what the service's speech is made with.
QString speechEngineName();

} // namespace ombrix::server::ai
