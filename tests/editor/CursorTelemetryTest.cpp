/*
 * Checks the stored forms of the cursor track and of caption segments. A track is kept either as
 * one JSON object, encoded and decoded whole, or as a journal with a header line and then one line
 * per point. Decoding a malformed object throws json::DecodeError, while readCursorTelemetry turns
 * the same problem into an empty optional. The journal decoder throws for a bad header but
 * otherwise keeps the points before the first bad line. Caption segments go through the general
 * json encode and decode functions.
 */
#include "library/CursorTelemetry.h"
#include "library/CursorTrackJournal.h"
#include "library/LibraryJson.h"
#include "model/CaptionSegment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using library::CursorTelemetry;
using library::CursorTelemetryPoint;

// Unknown keys, both in a point and at the top, are skipped when reading and so are gone after
// writing. The encoder's key order does not follow the input: "t" comes first there and last in
// the output.
TEST(CursorTelemetryFile, PointsRoundTripWithSortedKeys)
{
    const CursorTelemetry decoded = library::decodeCursorTelemetry(
        R"({"points":[{"t":40,"cx":0.5,"cy":0.25,"pressed":false,"extra":1}],"sampleHz":60,"other":"x"})");
    ASSERT_EQ(decoded.points.size(), 1);
    EXPECT_EQ(decoded.points[0], (CursorTelemetryPoint { 40, 0.5, 0.25, false }));
    EXPECT_EQ(decoded.sampleHz, 60);
    EXPECT_EQ(library::encodeCursorTelemetry(decoded),
        QByteArray(R"({"points":[{"cx":0.5,"cy":0.25,"pressed":false,"t":40}],"sampleHz":60})"));

    const CursorTelemetry empty = library::decodeCursorTelemetry(R"({"points":[],"sampleHz":30})");
    EXPECT_TRUE(empty.points.isEmpty());
    EXPECT_EQ(empty.sampleHz, 30);
}

// The track has its own encoder, which must give the same bytes as the general LibraryJson coding.
// The test runs both over the same awkward values and compares the results, and then does the same
// for their errors.
TEST(CursorTelemetryFile, TheTrackIsWrittenAsTheLibraryCodingWritesIt)
{
    // Values of every kind a track can hold: whole numbers (also past 1e15), fractions
    // in their shortest form, tiny and huge magnitudes, negative zero, negative times.
    const QList<double> values { 0, -0.0, 1, 0.5, 0.1, 1.0 / 3, 2.0 / 3, 1e-7, 123456.789, 1e15, 1e15 + 0.5, 4.5e15,
        1e21, -0.25, 0.99999999999999989, 5e-324, 1.7976931348623157e308 };
    CursorTelemetry track;
    track.sampleHz = 120;
    // The value list is read forwards for cx and backwards for cy, so each value is tried in both
    // fields. Every third point has a negative time: index 2 gives -2000006, index 3 gives 51.
    for (qsizetype i = 0; i < values.size(); ++i)
        track.points.append({ i % 3 == 2 ? -qint64(i) * 1000003 : qint64(i) * 17, values.at(i),
            values.at(values.size() - 1 - i), i % 2 == 1 });
    EXPECT_EQ(library::encodeCursorTelemetry(track).toStdString(), library::LibraryJson::encode(track).toStdString());
    EXPECT_EQ(library::encodeCursorTelemetry(CursorTelemetry { {}, 60 }), QByteArray(R"({"points":[],"sampleHz":60})"));

    // A number that is not finite fails as the library coding fails, naming its place.
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        CursorTelemetry broken = track;
        // A single field of a copied track is spoiled, so the expected path points[3].cy is known
        // exactly.
        broken.points[3].cy = bad;
        // Both texts start empty. If the encoder does not throw, ours stays empty and the check
        // after the two attempts fails.
        QString ours;
        QString general;
        try {
            library::encodeCursorTelemetry(broken);
        } catch (const json::EncodeError &error) {
            ours = error.codingPath() + QStringLiteral(" ") + QString::fromUtf8(error.what());
        }
        try {
            library::LibraryJson::encode(broken);
        } catch (const json::EncodeError &error) {
            general = error.codingPath() + QStringLiteral(" ") + QString::fromUtf8(error.what());
        }
        EXPECT_FALSE(ours.isEmpty());
        EXPECT_EQ(ours, general);
        EXPECT_TRUE(ours.startsWith(QStringLiteral("points[3].cy "))) << ours.toStdString();
    }
}

// Each text breaks one thing: a missing key, a time that is fractional or a string, a missing
// top-level field, a root that is not an object, or text that is not JSON. A wrong type is refused
// and not converted, so "40" does not pass for 40.
TEST(CursorTelemetryFile, MalformedTracksDoNotDecode)
{
    for (const char *text : {
             R"({"points":[{"t":40,"cx":0.5,"cy":0.25}],"sampleHz":60})", // no "pressed"
             R"({"points":[{"t":40.5,"cx":0.5,"cy":0.25,"pressed":true}],"sampleHz":60})", // fractional time
             R"({"points":[{"t":"40","cx":0.5,"cy":0.25,"pressed":true}],"sampleHz":60})",
             R"({"points":[]})",
             R"({"sampleHz":60})",
             R"([])",
             "not json",
         })
        EXPECT_THROW(library::decodeCursorTelemetry(QByteArray(text)), json::DecodeError) << text;
}

// Reading does not tell a missing file from a damaged one, as both give an empty optional. Writing
// either replaces the file with a complete track or fails and reports an error text.
TEST(CursorTelemetryFile, ReadingIsForgivingAndWritingIsWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(library::kCursorTelemetryFileName));
    EXPECT_FALSE(library::readCursorTelemetry(path).has_value()); // missing

    const CursorTelemetry track { { { 0, 0.1, 0.2, false }, { 17, 0.3, 0.4, true } }, 60 };
    ASSERT_TRUE(library::writeCursorTelemetry(track, path));
    const std::optional<CursorTelemetry> read = library::readCursorTelemetry(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->points, track.points);
    EXPECT_EQ(read->sampleHz, 60);

    // A track that cannot be encoded leaves the earlier file in place.
    const CursorTelemetry broken { { { 0, std::numeric_limits<double>::quiet_NaN(), 0, false } }, 60 };
    QString error;
    // NaN has no JSON form, so encoding fails. The earlier track must still be readable
    // afterwards, which would not hold if the file were emptied before encoding.
    EXPECT_FALSE(library::writeCursorTelemetry(broken, path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(library::readCursorTelemetry(path)->points, track.points);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This is valid JSON, but the point lacks its position and pressed keys, so the track as a
    // whole is refused instead of being read in part.
    file.write(R"({"points":[{"t":1}],"sampleHz":60})");
    // Closing flushes the buffered bytes, so the read that follows sees the new content.
    file.close();
    EXPECT_FALSE(library::readCursorTelemetry(path).has_value());
}

// A journal can be extended by appending bytes, and a damaged end costs the points from the first
// bad line on. Decoding is strict just for the header, without which there is no sample rate.
TEST(CursorTrackJournal, AppendedLinesReadBackUpToTheFirstCutOffOne)
{
    const QList<CursorTelemetryPoint> first { { 0, 0.5, 0.25, false }, { 16, 0.5, 0.25, true } };
    const QList<CursorTelemetryPoint> second { { 33, 1, 0, true }, { 50, 0.125, 1, false } };
    QByteArray journal = library::cursorJournalHeader(60) + library::cursorJournalLines(first);
    EXPECT_EQ(journal,
        QByteArray("{\"sampleHz\":60}\n{\"cx\":0.5,\"cy\":0.25,\"pressed\":false,\"t\":0}\n"
                   "{\"cx\":0.5,\"cy\":0.25,\"pressed\":true,\"t\":16}\n"));
    // Later points are appended without a second header, as a journal grows in use.
    journal += library::cursorJournalLines(second);
    const QList<CursorTelemetryPoint> all = first + second;

    // What a reader keeps of a journal whose tail was cut off or damaged.
    struct Case {
        const char *name;
        QByteArray data;
        qsizetype points;
    };
    // The third column is the number of leading points kept. Dropping the last newline alone loses
    // a point, because a line without its end does not count even if its JSON is complete. The
    // header is 16 bytes long, so mid(16) repeats the valid points after the bad line, and they
    // must not be read. A time of 20 after 50 also ends the track. The garbage bytes need their
    // explicit length, or the array would end at the first zero byte.
    const Case cases[] = {
        { "whole", journal, 4 },
        { "last line without its end", journal.chopped(1), 3 },
        { "cut inside the last line", journal.chopped(9), 3 },
        { "header only", library::cursorJournalHeader(60), 0 },
        { "a point missing a key", journal + "{\"cx\":0,\"cy\":0,\"t\":60}\n" + journal.mid(16), 4 },
        { "time going back", journal + library::cursorJournalLines({ { 20, 0, 0, false } }), 4 },
        { "garbage after the points", journal + QByteArray("\0\0\0\0\n", 5), 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CursorTelemetry track = library::decodeCursorJournal(c.data);
        EXPECT_EQ(track.sampleHz, 60);
        // The result is compared with the first points of the full list, so a wrong point fails as
        // well as a wrong count.
        EXPECT_EQ(track.points, all.mid(0, c.points));
    }

    // Without a whole header there is no track.
    for (const QByteArray &broken : { QByteArray(), QByteArray("{\"sampleHz\":60}"), QByteArray("{\"rate\":60}\n"),
             QByteArray("{\"sampleHz\":6.5}\n") })
        EXPECT_THROW(library::decodeCursorJournal(broken), json::DecodeError) << broken.toStdString();
    // The directory is new and holds no journal, so reading reports no track and does not throw.
    QTemporaryDir dir;
    EXPECT_FALSE(library::readCursorJournal(dir.filePath(QStringLiteral("cursor.jsonl"))));
}

// The words' text keeps its leading space and the times their fractions through a round trip. An
// empty word list is accepted, but a segment without the "words" key is refused.
TEST(CaptionSegmentCoding, SegmentsRoundTripWithTheirWords)
{
    const model::CaptionSegment segment { QUuid::createUuid(), 1.5, 3.25, QStringLiteral("Hello, world"),
        { { 1.5, 2.0, QStringLiteral("Hello,") }, { 2.1, 3.25, QStringLiteral(" world") } } };
    const QJsonValue encoded = json::encodeValue(QList<model::CaptionSegment> { segment });
    const QByteArray text = json::encode(encoded);
    // The id has to appear in the text in the form that json::uuidString gives, which other
    // readers of the file can then match.
    EXPECT_TRUE(text.contains(json::uuidString(segment.id).toUtf8()));
    const auto decoded = json::decode<QList<model::CaptionSegment>>(json::parse(text));
    ASSERT_EQ(decoded.size(), 1);
    EXPECT_EQ(decoded[0], segment);

    const QString id = json::uuidString(QUuid::createUuid());
    const auto noWords = json::decode<model::CaptionSegment>(
        json::parse(QStringLiteral(R"({"id":"%1","start":0,"end":1,"text":"Hi","words":[]})").arg(id).toUtf8()));
    EXPECT_TRUE(noWords.words.isEmpty());
    EXPECT_THROW(json::decode<model::CaptionSegment>(
                     json::parse(QStringLiteral(R"({"id":"%1","start":0,"end":1,"text":"Hi"})").arg(id).toUtf8())),
        json::DecodeError);
}
