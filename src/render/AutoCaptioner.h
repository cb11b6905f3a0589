#pragma once

#include "foundation/Error.h"
#include "media/SpeechRecognizer.h"
#include "model/CaptionSegment.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <stop_token>

namespace ombrix::render {

struct SceneRenderSnapshot;

enum class CaptionErrorKind { audioExtraction, audioRead, permissionDenied, noRecognizer, noAudioTrack, cancelled };

// A failed caption run; userMessage() is the sentence the editor shows.
class CaptionError : public KindedError<CaptionErrorKind> {
public:
    using Kind = CaptionErrorKind;
    explicit CaptionError(Kind kind, const QString &detail = {});
    QString errorDomain() const override { return QStringLiteral("AutoCaptioner.CaptionError"); }
};

// Captions from speech recognition (US English), segments with word times. Stateless;
// every function but transcript() blocks and runs on a worker.
class AutoCaptioner {
public:
    // Sound prepared for recognition; a temporary file is the caller's to remove.
    struct PreparedAudio {
        QString path;
        bool isTemporary = false;
    };

    // The recogniser's model folder (tests point it elsewhere).
    static QString defaultModelFolder() { return media::SpeechModel::defaultFolder(); }

    // The captions of the take's speech: the recording through its clips with the
    // mute regions cut out, the voice clips and the overlays' sound, each at its
    // level, in timeline time. Throws noRecognizer for a locale that is not English or
    // without the model, noAudioTrack when the mix has no sound source,
    // audioExtraction when a source cannot be read, cancelled on a stop request.
    static QList<model::CaptionSegment> transcribeTimeline(const SceneRenderSnapshot &snapshot, const QLocale &locale,
        std::stop_token stop = {}, const QString &modelFolder = defaultModelFolder());
    // The recording's first audio track as a temporary 16 kHz mono WAVE file.
    // Throws noAudioTrack without one, audioExtraction when it cannot be read.
    static PreparedAudio prepareAudio(const QString &recordingPath, std::stop_token stop = {});
    // The captions of prepared sound, in its own time. Throws noRecognizer as above,
    // audioRead when the file cannot be read, cancelled on a stop request.
    static QList<model::CaptionSegment> transcribePreparedAudio(const PreparedAudio &audio, const QLocale &locale,
        std::stop_token stop = {}, const QString &modelFolder = defaultModelFolder());
    // Deletes a temporary file; failures are ignored.
    static void removeTemporaryAudio(const PreparedAudio &audio);
    // Writes "captions.json" in the recording's folder, atomically. Throws
    // ombrix::Error when it cannot.
    static void saveCaptions(const QList<model::CaptionSegment> &captions, const QString &recordingPath);
    // The segments by start, each text trimmed, the empty ones dropped, joined by
    // single spaces.
    static QString transcript(const QList<model::CaptionSegment> &captions);

    // Words into captions: a new caption after a pause of 0.6 s or more, or where the
    // next word would take it past 6 s or 64 characters; its text is its words joined
    // by spaces with the first letter capitalised. `offset` is added to every time.
    static QList<model::CaptionSegment> segments(const std::vector<media::RecognizedWord> &words, double offset = 0);

    static constexpr double kPauseSeconds = 0.6;
    static constexpr double kLongestSeconds = 6;
    static constexpr int kLongestText = 64;
};

} // namespace ombrix::render
