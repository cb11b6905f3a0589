#include "library/CursorTelemetry.h"
#include "model/CaptionSegment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using library::CursorTelemetry;
using library::CursorTelemetryPoint;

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
    EXPECT_FALSE(library::writeCursorTelemetry(broken, path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(library::readCursorTelemetry(path)->points, track.points);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"points":[{"t":1}],"sampleHz":60})");
    file.close();
    EXPECT_FALSE(library::readCursorTelemetry(path).has_value());
}

TEST(CaptionSegmentCoding, SegmentsRoundTripWithTheirWords)
{
    const model::CaptionSegment segment { QUuid::createUuid(), 1.5, 3.25, QStringLiteral("Hello, world"),
        { { 1.5, 2.0, QStringLiteral("Hello,") }, { 2.1, 3.25, QStringLiteral(" world") } } };
    const QJsonValue encoded = json::encodeValue(QList<model::CaptionSegment> { segment });
    const QByteArray text = json::encode(encoded);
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
