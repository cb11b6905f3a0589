#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

namespace ombrix::model {

// One recognised word of a caption, in the caption's time base (seconds). The text
// is as recognised and may carry punctuation and spaces.
struct CaptionWord {
    double start = 0;
    double end = 0;
    QString text;

    friend bool operator==(const CaptionWord &, const CaptionWord &) = default;
};

// One caption of a take: `text` shown from `start` to `end` (timeline seconds), with
// its word timings when the recogniser gave them (may be empty). Identity is `id`;
// equality compares every field.
struct CaptionSegment {
    QUuid id;
    double start = 0;
    double end = 0;
    QString text;
    QList<CaptionWord> words;

    friend bool operator==(const CaptionSegment &, const CaptionSegment &) = default;
};

inline size_t qHash(const CaptionWord &word, size_t seed = 0) noexcept
{
    return qHashMulti(seed, word.start, word.end, word.text);
}

inline size_t qHash(const CaptionSegment &segment, size_t seed = 0) noexcept
{
    return qHashMulti(seed, segment.id, segment.start, segment.end, segment.text, segment.words);
}

// The bytes of a take's "captions.json": a compact JSON list of its captions.
// Encoding throws json::EncodeError for a time that is not finite.
QByteArray encodeCaptionsFile(const QList<CaptionSegment> &captions);
// Decodes "captions.json"; throws json::DecodeError on anything but a list of
// captions.
QList<CaptionSegment> decodeCaptionsFile(const QByteArray &data);

} // namespace ombrix::model

namespace ombrix::json {
// {"start", "end", "text"}, all required.
template <> struct JsonCodec<model::CaptionWord> {
    static model::CaptionWord decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::CaptionWord &word);
};
// {"id", "start", "end", "text", "words"}, all required ("words" may be []). The
// captions file of a take is a JSON list of these.
template <> struct JsonCodec<model::CaptionSegment> {
    static model::CaptionSegment decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::CaptionSegment &segment);
};
} // namespace ombrix::json
