/*
 * Turns recorded speech into caption segments by one of two routes. One mixes the edited
 * timeline's sound in memory; the other goes through a WAVE file, which the caller carries from
 * preparation to transcription and then to removal. Both look up the model first, pass their
 * samples to the recogniser and group the words it returns into captions. Media errors met on the
 * way come out as CaptionError, so a caller can tell a cancelled run from a failed one. Saving and
 * the plain transcript work on finished segments.
 */
#include "render/AutoCaptioner.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "library/RecordingLibrary.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "render/SceneRenderSnapshot.h"
#include "render/TimelineAudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ombrix::render {

namespace {

// Only the two audio kinds show `detail`; the others are complete sentences and drop it.
QString captionMessage(CaptionErrorKind kind, const QString &detail)
{
    switch (kind) {
    case CaptionErrorKind::audioExtraction:
        return QStringLiteral("Ombrix could not prepare the recording audio for captioning: ") + detail;
    case CaptionErrorKind::audioRead:
        return QStringLiteral("Speech recognition could not transcribe the recording: ") + detail;
    case CaptionErrorKind::permissionDenied:
        return QStringLiteral("Speech recognition permission was denied. Enable it in System Settings > Privacy & "
                              "Security > Speech Recognition.");
    case CaptionErrorKind::noRecognizer:
        return QStringLiteral("Speech recognition is not available for the current language.");
    case CaptionErrorKind::noAudioTrack:
        return QStringLiteral("This recording does not have an audio track to caption.");
    case CaptionErrorKind::cancelled:
        return QStringLiteral("Captioning was cancelled.");
    }
    return {};
}

// The model for `locale`: only US English is installed, and any English locale uses it.
media::SpeechModel recognizerFor(const QLocale &locale, const QString &modelFolder)
{
    if (locale.language() != QLocale::English)
        throw CaptionError(CaptionErrorKind::noRecognizer);
    // A missing model gives the same error as a locale that is not English, so the message names
    // the language in both cases.
    const std::optional<media::SpeechModel> model = media::SpeechModel::find(modelFolder);
    if (!model)
        throw CaptionError(CaptionErrorKind::noRecognizer);
    return *model;
}

// Runs `work`, turning the media layer's errors into `kind` (a stop request into
// cancelled).
template <typename Work> auto mediaStep(CaptionErrorKind kind, Work work)
{
    // Returning the call directly also suits work that returns nothing, such as writing the file.
    // Exceptions other than MediaError pass through unchanged.
    try {
        return work();
    } catch (const media::MediaError &error) {
        // Tested before the general case, or a stop request would be reported as a failure of kind
        // `kind`.
        if (error.kind() == media::MediaError::Kind::Cancelled)
            throw CaptionError(CaptionErrorKind::cancelled);
        throw CaptionError(kind, error.userMessage());
    }
}

// Does not use mediaStep because one more kind matters here: Unsupported means there is no usable
// recogniser, not that the audio was bad.
QList<model::CaptionSegment> recognize(
    const std::vector<float> &samples, const media::SpeechModel &model, double offset, const std::stop_token &stop)
{
    try {
        return AutoCaptioner::segments(media::recognizeSpeech(samples, model, stop), offset);
    } catch (const media::MediaError &error) {
        if (error.kind() == media::MediaError::Kind::Cancelled)
            throw CaptionError(CaptionErrorKind::cancelled);
        if (error.kind() == media::MediaError::Kind::Unsupported)
            throw CaptionError(CaptionErrorKind::noRecognizer);
        throw CaptionError(CaptionErrorKind::audioRead, error.userMessage());
    }
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

CaptionError::CaptionError(Kind kind, const QString &detail)
    : KindedError(kind, captionMessage(kind, detail))
{
}

// The mix starts at zero where the trim starts, so the trim start is added back to each word: with
// a trim start of 12.5, a word 3 s into the mix is captioned at 15.5. A trim start that is not
// finite counts as 0.
QList<model::CaptionSegment> AutoCaptioner::transcribeTimeline(
    const SceneRenderSnapshot &snapshot, const QLocale &locale, std::stop_token stop, const QString &modelFolder)
{
    const media::SpeechModel model = recognizerFor(locale, modelFolder);
    TimelineAudioOptions options;
    options.clickSound = [] { return std::optional<QString>(); };
    const media::TimelineAudioPlan plan = timelineAudioPlan(snapshot, 30, options);
    // Checked before mixing, so a silent project gets its own message instead of an empty caption
    // list.
    if (!media::hasSpeechSources(plan))
        throw CaptionError(CaptionErrorKind::noAudioTrack);
    const std::vector<float> mix
        = mediaStep(CaptionErrorKind::audioExtraction, [&] { return media::mixSpeech(plan, stop); });
    // Plan time starts at the trim start.
    return recognize(mix, model, std::isfinite(snapshot.trimStart) ? snapshot.trimStart : 0.0, stop);
}

// Probing first separates a recording that cannot be opened from one that merely has no audio.
AutoCaptioner::PreparedAudio AutoCaptioner::prepareAudio(const QString &recordingPath, std::stop_token stop)
{
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(recordingPath);
    if (!info)
        throw CaptionError(CaptionErrorKind::audioExtraction, QStringLiteral("the recording could not be opened."));
    if (!info->hasAudio)
        throw CaptionError(CaptionErrorKind::noAudioTrack);
    const std::vector<float> samples
        = mediaStep(CaptionErrorKind::audioExtraction, [&] { return media::readSpeech(recordingPath, stop); });
    const QString path = Paths::temporaryFilePath(QStringLiteral("ombrix-captions-"), QStringLiteral(".wav"));
    mediaStep(CaptionErrorKind::audioExtraction, [&] { media::writeSpeech(path, samples); });
    // The flag is what later allows removeTemporaryAudio to delete the file.
    return { path, true };
}

QList<model::CaptionSegment> AutoCaptioner::transcribePreparedAudio(
    const PreparedAudio &audio, const QLocale &locale, std::stop_token stop, const QString &modelFolder)
{
    const media::SpeechModel model = recognizerFor(locale, modelFolder);
    // A failure here is audioRead, since the sound was already extracted.
    const std::vector<float> samples
        = mediaStep(CaptionErrorKind::audioRead, [&] { return media::readSpeech(audio.path, stop); });
    return recognize(samples, model, 0, stop);
}

void AutoCaptioner::removeTemporaryAudio(const PreparedAudio &audio)
{
    // `isTemporary` is false by default, so a PreparedAudio built around a user's own file is left
    // on disk.
    if (audio.isTemporary && !audio.path.isEmpty())
        QFile::remove(audio.path);
}

// The file is readable and writable by its owner only, and existing captions are replaced rather
// than merged.
void AutoCaptioner::saveCaptions(const QList<model::CaptionSegment> &captions, const QString &recordingPath)
{
    const QString path = QFileInfo(recordingPath).absoluteDir().filePath(QString(library::kCaptionsFileName));
    QString error;
    if (!files::writeAtomically(
            path, model::encodeCaptionsFile(captions), QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw Error(QStringLiteral("captions.json could not be written: ") + error);
}

QString AutoCaptioner::transcript(const QList<model::CaptionSegment> &captions)
{
    // Sorts a copy, leaving the caller's list as it was; segments with equal starts keep their
    // given order.
    QList<model::CaptionSegment> sorted = captions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    QStringList texts;
    for (const model::CaptionSegment &segment : sorted) {
        const QString text = segment.text.trimmed();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts.join(QLatin1Char(' '));
}

// Closes a caption when the next word does not fit, then starts another with that word. "hello" at
// 0–0.4, "world" at 0.5–0.9 and "next" at 1.5–1.8 give "Hello world" and "Next", as the last gap
// is 0.6 s.
QList<model::CaptionSegment> AutoCaptioner::segments(const std::vector<media::RecognizedWord> &words, double offset)
{
    QList<model::CaptionSegment> result;
    model::CaptionSegment current;
    // Does nothing without words, so empty input yields no captions. The reset empties `current`,
    // which sends the next word down the first-word branch below.
    auto finish = [&] {
        if (current.words.isEmpty())
            return;
        current.id = QUuid::createUuid();
        // Only the joined text is capitalised; the timed words keep the recogniser's spelling.
        current.text = capitalised(current.text);
        result.append(current);
        current = {};
    };
    for (const media::RecognizedWord &word : words) {
        const model::CaptionWord timed { word.start + offset, word.end + offset, word.text };
        // A first word is never tested, so one that is over a limit by itself still gets a caption
        // of its own.
        if (!current.words.isEmpty()) {
            // The small tolerance keeps a 0.6 s gap counting as a pause when floating-point
            // rounding leaves it slightly short.
            const bool pause = timed.start - current.end >= kPauseSeconds - 1e-9;
            const bool tooLong = timed.end - current.start > kLongestSeconds;
            // The 1 is the joining space: 58 characters and a 5-letter word make 64 and fit, a
            // 6-letter word does not.
            const bool tooWide = current.text.size() + 1 + timed.text.size() > kLongestText;
            if (pause || tooLong || tooWide)
                finish();
        }
        if (current.words.isEmpty()) {
            current.start = timed.start;
            current.text = timed.text;
        } else {
            current.text += QLatin1Char(' ') + timed.text;
        }
        current.end = timed.end;
        current.words.append(timed);
    }
    // No later word closes the last caption, so it would be lost without this call.
    finish();
    return result;
}

} // namespace ombrix::render
