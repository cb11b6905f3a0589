/*
 * Converts captions and their word timings between model values and JSON, and on to the bytes of a
 * captions file. The segment codec hands its word list to the word codec through the generic list
 * handling, and the two file functions run the segment codec over a whole list. Each key is
 * spelled once in decode and once in encode, so the two must change together.
 */
#include "model/CaptionSegment.h"

namespace ombrix::json {

model::CaptionWord JsonCodec<model::CaptionWord>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    model::CaptionWord word;
    word.start = reader.required<double>(QStringLiteral("start"));
    word.end = reader.required<double>(QStringLiteral("end"));
    word.text = reader.required<QString>(QStringLiteral("text"));
    return word;
}

QJsonValue JsonCodec<model::CaptionWord>::encode(const model::CaptionWord &word)
{
    return ObjectWriter()
        .set(QStringLiteral("start"), word.start)
        .set(QStringLiteral("end"), word.end)
        .set(QStringLiteral("text"), word.text)
        .object();
}

model::CaptionSegment JsonCodec<model::CaptionSegment>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Times are taken as read: neither start <= end nor the order of the words is checked here.
    model::CaptionSegment segment;
    segment.id = reader.required<QUuid>(QStringLiteral("id"));
    segment.start = reader.required<double>(QStringLiteral("start"));
    segment.end = reader.required<double>(QStringLiteral("end"));
    segment.text = reader.required<QString>(QStringLiteral("text"));
    segment.words = reader.required<QList<model::CaptionWord>>(QStringLiteral("words"));
    return segment;
}

QJsonValue JsonCodec<model::CaptionSegment>::encode(const model::CaptionSegment &segment)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), segment.id)
        .set(QStringLiteral("start"), segment.start)
        .set(QStringLiteral("end"), segment.end)
        .set(QStringLiteral("text"), segment.text)
        .set(QStringLiteral("words"), segment.words)
        .object();
}

} // namespace ombrix::json

namespace ombrix::model {

QByteArray encodeCaptionsFile(const QList<CaptionSegment> &captions)
{
    // Two steps: the list becomes a JSON value first, then bytes.
    return json::encode(json::encodeValue(captions));
}

QList<CaptionSegment> decodeCaptionsFile(const QByteArray &data)
{
    // Parsing to a JSON value comes first, then the typed decode, so malformed JSON is met before
    // any caption is built.
    return json::decode<QList<CaptionSegment>>(json::parse(data));
}

} // namespace ombrix::model
