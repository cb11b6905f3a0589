// The recogniser over the packaged speech recording, and the speech mix of a plan.
#include "media/MediaError.h"
#include "media/SpeechRecognizer.h"

#include "MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::media;

TEST(MediaSpeechRecognizer, HearsThePackagedRecordingWithAscendingWordTimes)
{
    const std::optional<SpeechModel> model = SpeechModel::find();
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    if (!model || !test::writePackagedSpeech(speech, 1, 1.0))
        GTEST_SKIP() << "the recogniser's model or test data is not installed";
    const std::vector<RecognizedWord> words = recognizeSpeech(readSpeech(speech), *model);
    ASSERT_EQ(words.size(), 4u);
    const QStringList expected { "go", "forward", "ten", "meters" };
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].text, expected[qsizetype(i)]);
        EXPECT_LT(words[i].start, words[i].end);
        if (i > 0) {
            EXPECT_GE(words[i].start, words[i - 1].end - 1e-9);
        }
    }
    // The second of silence in front is kept in the times.
    EXPECT_GT(words.front().start, 0.9);

    // Silence is no word; a stop request ends the run.
    EXPECT_TRUE(recognizeSpeech(std::vector<float>(3 * kSpeechSampleRate, 0.0f), *model).empty());
    std::stop_source stop;
    stop.request_stop();
    try {
        recognizeSpeech(readSpeech(speech), *model, stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Cancelled);
    }
}

TEST(MediaSpeechRecognizer, AModelFolderWithoutEveryPartIsNoModel)
{
    QTemporaryDir dir;
    EXPECT_FALSE(SpeechModel::find(dir.path()));
    EXPECT_FALSE(SpeechModel::find(dir.filePath(QStringLiteral("missing"))));
}

TEST(MediaSpeechRecognizer, TheSpeechMixSumsTheSpeechSourcesInPlace)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    test::writeSound(
        tone, 3, [](double) { return 0.25; }, 48000, 2, ContainerFormat::Wav);
    const QString music = dir.filePath(QStringLiteral("music.wav"));
    test::writeSound(
        music, 3, [](double) { return 0.5; }, 48000, 1, ContainerFormat::Wav);

    TimelineAudioPlan plan;
    plan.span = 3;
    using Role = TimelineAudioPlan::Role;
    plan.sources = {
        { Role::recording, tone, 2, 0.0, 0.0, 1.0, 1.0 },
        { Role::voice, tone, 2, 1.5, 0.5, 1.0, 2.0 },
        { Role::music, music, 1, 0.0, 0.0, 3.0, 1.0 },
        { Role::voiceover, music, 1, 0.0, 0.0, 3.0, 1.0 },
    };
    EXPECT_TRUE(hasSpeechSources(plan));
    const std::vector<float> mix = mixSpeech(plan);
    ASSERT_EQ(mix.size(), size_t(3 * kSpeechSampleRate));
    struct Case {
        double at;
        float level;
    };
    // The recording for its first second, the voice clip at twice its level from
    // 1.5 s to 2.5 s, nothing else (the music and the voiceover are no speech).
    for (const Case &c : { Case { 0.5, 0.25f }, Case { 1.25, 0.0f }, Case { 2.0, 0.5f }, Case { 2.75, 0.0f } }) {
        SCOPED_TRACE(c.at);
        EXPECT_NEAR(mix[size_t(c.at * kSpeechSampleRate)], c.level, 0.02);
    }

    plan.sources.remove(0, 2);
    EXPECT_FALSE(hasSpeechSources(plan));
}
