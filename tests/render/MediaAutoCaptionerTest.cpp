// Captions from the take's speech: the timeline mix, the recording's own audio, the
// outcomes without a recogniser or sound, and how words become captions.
#include "render/AutoCaptioner.h"

#include "media/SpeechRecognizer.h"
#include "model/CaptionSegment.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"
#include "TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Looks the model up on disk through SpeechModel::find. Tests that need real recognition skip or
// return early when this is false, so the suite also passes on a machine without the model.
bool recognizerInstalled()
{
    return media::SpeechModel::find().has_value();
}

// Catches CaptionError and nothing else, so an exception of another type escapes and fails the
// test by itself. A run that returns normally reaches ADD_FAILURE, so a call that silently
// succeeds is reported too.
void expectKind(CaptionErrorKind kind, const std::function<void()> &run)
{
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const CaptionError &error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
    }
}

// Checks the one caption expected from the packaged speech. The recogniser's word times are not
// exact, so the start is held to a lower bound, while the caption's own start and end must equal
// those of its first and last words. A failed ASSERT here leaves this helper, not the calling
// test.
void expectGoForward(const QList<model::CaptionSegment> &captions, double earliest)
{
    ASSERT_EQ(captions.size(), 1);
    const model::CaptionSegment &caption = captions.front();
    EXPECT_EQ(caption.text, QStringLiteral("Go forward ten meters"));
    ASSERT_EQ(caption.words.size(), 4);
    EXPECT_GE(caption.start, earliest);
    EXPECT_DOUBLE_EQ(caption.start, caption.words.front().start);
    EXPECT_DOUBLE_EQ(caption.end, caption.words.back().end);
    for (qsizetype i = 1; i < caption.words.size(); ++i)
        EXPECT_GT(caption.words[i].start, caption.words[i - 1].start);
}

} // namespace

TEST(MediaAutoCaptioner, TheTimelineMixIsCaptionedInTimelineTime)
{
    ombrix::test::TempHome home;
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("voice.m4a"));
    if (!recognizerInstalled() || !ombrix::test::writePackagedSpeech(speech, 1, 0, media::ContainerFormat::M4a))
        GTEST_SKIP() << "the recogniser's model or test data is not installed";
    // A silent recording of 8 s, trimmed from 1 s; the speech is a voice clip at 3 s.
    ombrix::test::MovieSpec silent;
    // 240 frames at 30 fps make the 8 s. The movie still has a sound track, but every sample is
    // zero, so the voice clip is the mix's one source of speech.
    silent.frames = 240;
    silent.toneHz = 0;
    silent.sound = [](double) { return 0.0; };
    const QString movie = dir.filePath(QStringLiteral("screen.mp4"));
    ombrix::test::writeCounterMovie(movie, silent);
    SceneRenderSnapshot snapshot = render::test::movieTake(movie, dir.path(), QSizeF(320, 240), 8);
    // The trim tells timeline time from recording time: a caption from which this one second had
    // been subtracted would land about a second early and could fall below the 3.0 bound checked
    // further down.
    snapshot.trimStart = 1;
    model::AudioClip voice;
    voice.id = QUuid::createUuid();
    voice.startTime = 3;
    voice.duration = 3.6;
    voice.url = QUrl::fromLocalFile(speech);
    snapshot.voiceClips = { voice };
    expectGoForward(AutoCaptioner::transcribeTimeline(snapshot, kEnglish), 3.0);

    // Muted away, the clip leaves only silence: no caption.
    snapshot.voiceClips.front().volume = 0;
    EXPECT_TRUE(AutoCaptioner::transcribeTimeline(snapshot, kEnglish).isEmpty());
}

TEST(MediaAutoCaptioner, OutcomesWithoutSoundLanguageOrModel)
{
    ombrix::test::TempHome home;
    QTemporaryDir dir;
    ombrix::test::MovieSpec videoOnly;
    videoOnly.toneHz = 0;
    const QString movie = dir.filePath(QStringLiteral("screen.mp4"));
    ombrix::test::writeCounterMovie(movie, videoOnly);
    const SceneRenderSnapshot snapshot = render::test::movieTake(movie, dir.path(), QSizeF(320, 240), 1);
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    const bool haveSpeech = ombrix::test::writePackagedSpeech(speech);

    // Guarded because the recogniser is looked for before the sound: the German call below uses
    // the same soundless take and still ends as noRecognizer. Without a model this call could not
    // be expected to report noAudioTrack.
    if (recognizerInstalled())
        expectKind(CaptionErrorKind::noAudioTrack, [&] { AutoCaptioner::transcribeTimeline(snapshot, kEnglish); });
    expectKind(CaptionErrorKind::noAudioTrack, [&] { AutoCaptioner::prepareAudio(movie); });
    expectKind(CaptionErrorKind::noRecognizer,
        [&] { AutoCaptioner::transcribeTimeline(snapshot, QLocale(QLocale::German, QLocale::Germany)); });
    // The last argument names a folder that was not created, so no model is found there even where
    // one is installed. The speech file may not have been written either, so this outcome must not
    // depend on reading it.
    expectKind(CaptionErrorKind::noRecognizer, [&] {
        AutoCaptioner::transcribePreparedAudio({ speech, false }, kEnglish, {}, dir.filePath(QStringLiteral("none")));
    });
    // A plain return keeps the checks above as the test's result; GTEST_SKIP would mark the whole
    // test as skipped.
    if (!haveSpeech || !recognizerInstalled())
        return;
    expectKind(CaptionErrorKind::audioRead, [&] {
        AutoCaptioner::transcribePreparedAudio({ dir.filePath(QStringLiteral("gone.wav")), false }, kEnglish);
    });
    EXPECT_EQ(CaptionError(CaptionErrorKind::noRecognizer).userMessage(),
        QStringLiteral("Speech recognition is not available for the current language."));
}

TEST(MediaAutoCaptioner, TheRecordingsOwnAudioIsPreparedTranscribedAndRemoved)
{
    ombrix::test::TempHome home;
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.m4a"));
    if (!recognizerInstalled() || !ombrix::test::writePackagedSpeech(speech, 1, 0.5, media::ContainerFormat::M4a))
        GTEST_SKIP() << "the recogniser's model or test data is not installed";
    // Preparing writes a separate file and marks it temporary. The caller owns that file and hands
    // it to removeTemporaryAudio when the transcription is done.
    const AutoCaptioner::PreparedAudio prepared = AutoCaptioner::prepareAudio(speech);
    EXPECT_TRUE(prepared.isTemporary);
    EXPECT_NE(prepared.path, speech);
    expectGoForward(AutoCaptioner::transcribePreparedAudio(prepared, kEnglish), 0.4);
    AutoCaptioner::removeTemporaryAudio(prepared);
    EXPECT_FALSE(QFileInfo::exists(prepared.path));
    // The same call with isTemporary false must leave the file alone. The flag is all that keeps
    // the user's own recording from being deleted here.
    AutoCaptioner::removeTemporaryAudio({ speech, false });
    EXPECT_TRUE(QFileInfo::exists(speech));
}

TEST(MediaAutoCaptioner, WordsBecomeCaptionsAtPausesLengthAndWidth)
{
    using W = media::RecognizedWord;
    struct Case {
        const char *what;
        std::vector<W> words;
        QStringList texts;
    };
    const QString wide = QString(30, QLatin1Char('a'));
    // In the pause cases the gaps are 1.0 - 0.4 = 0.6 s, which cuts, and 0.95 - 0.4 = 0.55 s,
    // which does not. In the length case "c" ends 5.9 s after the start and still fits, but "d"
    // would end at 6.3. In the width case 30 + 1 + 30 + 1 + 2 gives exactly 64 characters, and "
    // c" would make 66.
    const std::vector<Case> cases {
        { "none", {}, {} },
        { "one phrase", { { 0, 0.4, "so" }, { 0.5, 0.9, "then" } }, { "So then" } },
        { "a pause of 0.6 s cuts", { { 0, 0.4, "one" }, { 1.0, 1.4, "two" } }, { "One", "Two" } },
        { "a shorter pause does not", { { 0, 0.4, "one" }, { 0.95, 1.4, "two" } }, { "One two" } },
        { "past 6 s cuts", { { 0, 1, "a" }, { 1.2, 3, "b" }, { 3.2, 5.9, "c" }, { 6.0, 6.3, "d" } }, { "A b c", "D" } },
        { "past 64 characters cuts", { { 0, 0.2, wide }, { 0.3, 0.5, wide }, { 0.6, 0.8, "ab" }, { 0.9, 1.0, "c" } },
            { wide.toUpper().left(1) + wide.mid(1) + " " + wide + " ab", "C" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument shifts word times into the timeline, so a word at 0 must give a
        // caption starting at 10 or later.
        const QList<model::CaptionSegment> captions = AutoCaptioner::segments(c.words, 10);
        QStringList texts;
        for (const model::CaptionSegment &caption : captions) {
            texts.append(caption.text);
            EXPECT_FALSE(caption.id.isNull());
            EXPECT_GE(caption.start, 10);
            EXPECT_LE(caption.end - caption.start, AutoCaptioner::kLongestSeconds);
            EXPECT_LE(caption.text.size(), AutoCaptioner::kLongestText);
        }
        EXPECT_EQ(texts, c.texts);
    }

    // Out of order on purpose, with stray white space and a blank caption: the transcript sorts by
    // start time, trims each text and leaves out the one that is empty once trimmed.
    QList<model::CaptionSegment> captions { { QUuid::createUuid(), 5, 6, QStringLiteral("  later \n"), {} },
        { QUuid::createUuid(), 1, 2, QStringLiteral("first"), {} },
        { QUuid::createUuid(), 3, 4, QStringLiteral(" "), {} } };
    EXPECT_EQ(AutoCaptioner::transcript(captions), QStringLiteral("first later"));
}
