#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>

#include <optional>
#include <stop_token>
#include <vector>

namespace ombrix::media {

// The rate and layout of the sound the recogniser reads: 16 kHz mono.
constexpr int kSpeechSampleRate = 16000;

// One recognised word, in seconds from the start of the sound it was heard in.
struct RecognizedWord {
    double start = 0;
    double end = 0;
    QString text;
    friend bool operator==(const RecognizedWord &, const RecognizedWord &) = default;
};

// The files of an installed US English recognition model.
struct SpeechModel {
    QString acousticModel; // folder
    QString languageModel;
    QString dictionary;

    // Where the distribution installs the model.
    static QString defaultFolder();
    // The model in `folder` ("en-us", "en-us.lm.bin", "cmudict-en-us.dict"), or
    // nothing when any part of it is missing.
    static std::optional<SpeechModel> find(const QString &folder = defaultFolder());
};

// Recognises the words of 16 kHz mono sound with the given model. Silence is kept in
// the analysis (dropping it would shift every later word's time). The hesitations
// "uhm" and "erm" are known words, so that a filler pass can find them. Long sound is
// recognised in utterances of at most 30 s, cut at its quietest moments. Silence,
// noise and sentence marks give no word. Throws MediaError(Unsupported) when the
// model does not load and MediaError(Cancelled) on a stop request. Blocking; calls
// run one at a time.
std::vector<RecognizedWord> recognizeSpeech(
    const std::vector<float> &samples, const SpeechModel &model, std::stop_token stop = {});

// The first audio track of a file as 16 kHz mono. Throws MediaError when it has none
// or cannot be read.
std::vector<float> readSpeech(const QString &path, std::stop_token stop = {});

// Writes 16 kHz mono sound as a 16-bit WAVE file. Throws MediaError when it cannot
// (a partial file is removed).
void writeSpeech(const QString &path, const std::vector<float> &samples);

// Whether the plan has a source of the speech roles (recording, voice clip, overlay).
bool hasSpeechSources(const TimelineAudioPlan &plan);

// The speech of a take: the plan's recording, voice-clip and overlay sources (the
// voiceover, music and clicks left out) summed at their levels and places, in plan
// time and at plan speed (no retiming), as 16 kHz mono, `span` long. Throws
// MediaError when a source cannot be read, MediaError(Cancelled) on a stop request.
std::vector<float> mixSpeech(const TimelineAudioPlan &plan, std::stop_token stop = {});

} // namespace ombrix::media
