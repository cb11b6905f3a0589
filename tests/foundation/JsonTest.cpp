/*
 * Pins the JSON layer's exact text and its failures. Values go through encodeValue and encode to
 * bytes, and bytes go through parse and then decode or an ObjectReader to typed values. The
 * passing cases compare whole byte strings or values, while the DecodeError cases that are caught
 * also check the kind and the coding path leading to the bad element. A small sample enum,
 * registered before the first test, takes the raw-text route inside a list.
 */
#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix::json;

namespace sample {
enum class Shape { circle, roundedRect };
// The mapping has to mirror fromRawValue below. Whatever is not circle is written as roundedRect,
// so a new enumerator needs its own case here as well as there.
inline QString rawValue(Shape s)
{
    return s == Shape::circle ? QStringLiteral("circle") : QStringLiteral("roundedRect");
}
// The type_identity argument carries no data: it picks the overload by target type, which a return
// type alone cannot do.
inline std::optional<Shape> fromRawValue(const QString &raw, std::type_identity<Shape>)
{
    if (raw == QLatin1String("circle"))
        return Shape::circle;
    if (raw == QLatin1String("roundedRect"))
        return Shape::roundedRect;
    // An unknown text gives no value, and the list test below expects decode to turn that into
    // DataCorrupted.
    return std::nullopt;
}
} // namespace sample
OMBRIX_JSON_RAW_ENUM(sample::Shape, "Shape")

TEST(Json, CompactEncodingSortsKeysAndEscapesSlashesOnRequest)
{
    // The expected order is by character code, so "Beta" comes before "alpha" (B is 0x42, a is
    // 0x61), and the inner object is sorted in the same way. The double 30.0 is written as 30,
    // with no fraction.
    QJsonObject object { { QStringLiteral("zeta"), 1 }, { QStringLiteral("alpha"), QStringLiteral("a/b \"q\"\n") },
        { QStringLiteral("Beta"), QJsonArray { 1.5, true, QJsonValue::Null, 30.0 } },
        { QStringLiteral("nested"),
            QJsonObject { { QStringLiteral("b"), 2 }, { QStringLiteral("a"), QJsonObject {} } } } };
    EXPECT_EQ(encode(object, { .escapeSlashes = true }),
        QByteArray(R"({"Beta":[1.5,true,null,30],"alpha":"a\/b \"q\"\n","nested":{"a":{},"b":2},"zeta":1})"));
    // Without the option a slash stays as it is, and a bare string encodes as a whole document.
    EXPECT_EQ(encode(QStringLiteral("a/b")), QByteArray(R"("a/b")"));
}

TEST(Json, PrettyEncodingIsStableAndRefusesNonFiniteNumbers)
{
    QJsonObject object { { QStringLiteral("b"), QJsonArray { 1, 2 } }, { QStringLiteral("a"), QJsonArray {} } };
    const QByteArray pretty = encode(object, { .pretty = true });
    // Two spaces of indent, a space on both sides of the colon, an empty array kept on one line
    // and no newline at the end.
    EXPECT_EQ(pretty, QByteArray("{\n  \"a\" : [],\n  \"b\" : [\n    1,\n    2\n  ]\n}"));
    // Parsing the text and encoding it again must give the same bytes, so rewriting an unchanged
    // document makes no difference to it.
    EXPECT_EQ(encode(parse(pretty), { .pretty = true }), pretty);
    // JSON has no spelling for NaN or infinity, so the encoder has to throw instead of writing
    // something else.
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        try {
            // The bad number sits in an object in an array in an object, so the path has to join
            // keys and an index: clips[0].start.
            encode(QJsonObject {
                { QStringLiteral("clips"), QJsonArray { QJsonObject { { QStringLiteral("start"), bad } } } } });
            FAIL() << "expected EncodeError";
        } catch (const EncodeError &error) {
            EXPECT_EQ(error.codingPath(), QStringLiteral("clips[0].start"));
        }
    }
}

TEST(Json, StrictPrimitiveDecodingTable)
{
    // The values are chosen to fail in certain types: 3.5 is no integer, and 1e300 fits a double
    // but neither an int nor a float.
    const QJsonObject doc
        = parse(R"({"i":3,"f":3.5,"b":true,"s":"x","n":null,"big":1e300,"u":"0f8fad5b-d9cb-469f-a165-70867728950e"})")
              .toObject();
    // The second argument is where the object sits in its document; it becomes the prefix of the
    // reported paths, as in meta.f.
    ObjectReader r(doc, QStringLiteral("meta"));
    EXPECT_EQ(r.required<int>(QStringLiteral("i")), 3);
    EXPECT_EQ(r.required<double>(QStringLiteral("i")), 3.0) << "an integer reads as a double";
    // The document has the lowercase form without braces. QUuid compares by value, so the spelling
    // makes no difference.
    EXPECT_EQ(r.required<QUuid>(QStringLiteral("u")), QUuid(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}")));
    // For an optional read, null and absent are the same. The table below shows that a required
    // read tells them apart: ValueNotFound for null, KeyNotFound for absent.
    EXPECT_EQ(r.optional<QString>(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(r.optional<QString>(QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(r.value<bool>(QStringLiteral("absent"), true), true);

    // TypeMismatch means the wrong JSON type, DataCorrupted the right type with a value that does
    // not fit, such as "x" for a UUID. Reading "s" as an optional int still throws: optional
    // excuses a missing value, not a wrong one.
    const struct {
        std::function<void()> read;
        DecodeError::Kind kind;
        QString path;
    } failures[] = {
        { [&] { r.required<int>(QStringLiteral("f")); }, DecodeError::Kind::DataCorrupted, QStringLiteral("meta.f") },
        { [&] { r.required<int>(QStringLiteral("big")); }, DecodeError::Kind::DataCorrupted,
            QStringLiteral("meta.big") },
        { [&] { r.required<float>(QStringLiteral("big")); }, DecodeError::Kind::DataCorrupted,
            QStringLiteral("meta.big") },
        { [&] { r.required<bool>(QStringLiteral("i")); }, DecodeError::Kind::TypeMismatch, QStringLiteral("meta.i") },
        { [&] { r.required<QString>(QStringLiteral("i")); }, DecodeError::Kind::TypeMismatch,
            QStringLiteral("meta.i") },
        { [&] { r.required<QString>(QStringLiteral("n")); }, DecodeError::Kind::ValueNotFound,
            QStringLiteral("meta.n") },
        { [&] { r.required<QString>(QStringLiteral("absent")); }, DecodeError::Kind::KeyNotFound,
            QStringLiteral("meta.absent") },
        { [&] { r.optional<int>(QStringLiteral("s")); }, DecodeError::Kind::TypeMismatch, QStringLiteral("meta.s") },
        { [&] { r.required<QUuid>(QStringLiteral("s")); }, DecodeError::Kind::DataCorrupted, QStringLiteral("meta.s") },
    };
    for (const auto &f : failures) {
        try {
            f.read();
            // Reached only when the read did not throw. ADD_FAILURE records it and goes on, where
            // FAIL would leave the test and skip the remaining rows.
            ADD_FAILURE() << "expected a failure at " << f.path.toStdString();
        } catch (const DecodeError &error) {
            EXPECT_EQ(error.kind(), f.kind) << f.path.toStdString();
            EXPECT_EQ(error.codingPath(), f.path);
        }
    }
}

TEST(Json, EnumsListsAndNotJson)
{
    const auto shapes = decode<QList<sample::Shape>>(parse(R"(["circle","roundedRect"])"));
    EXPECT_EQ(shapes, (QList<sample::Shape> { sample::Shape::circle, sample::Shape::roundedRect }));
    EXPECT_EQ(encode(encodeValue(shapes)), QByteArray(R"(["circle","roundedRect"])"));
    try {
        // The second element matches no raw value. Indexes count from zero, so the path is
        // shapes[1], and the description must quote the text that was refused.
        decode<QList<sample::Shape>>(parse(R"(["circle","hexagon"])"), QStringLiteral("shapes"));
        FAIL();
    } catch (const DecodeError &error) {
        EXPECT_EQ(error.kind(), DecodeError::Kind::DataCorrupted);
        EXPECT_EQ(error.codingPath(), QStringLiteral("shapes[1]"));
        EXPECT_TRUE(error.debugDescription().contains(QStringLiteral("hexagon")));
    }
    // Cut-off and empty input both throw, while a bare number is accepted as a whole document.
    EXPECT_THROW(parse("{\"a\":"), DecodeError);
    EXPECT_THROW(parse(""), DecodeError);
    EXPECT_EQ(parse("12").toInteger(), 12);
}

TEST(Json, StringListsRoundTripAndNameTheBadElement)
{
    // The null QString is written as "" and not as null. It reads back as an empty string, which
    // Qt treats as equal to a null one, so the round trip still compares equal.
    const QStringList scopes { QStringLiteral("tweet.write"), QString(), QStringLiteral("a/b") };
    const QByteArray text = encode(encodeValue(scopes));
    EXPECT_EQ(text, QByteArray(R"(["tweet.write","","a/b"])"));
    EXPECT_EQ(decode<QStringList>(parse(text)), scopes);
    EXPECT_TRUE(decode<QStringList>(parse("[]")).isEmpty());
    try {
        // A number among strings is the wrong JSON type, so this is a TypeMismatch, unlike the
        // unknown enum text above.
        decode<QStringList>(parse(R"(["a",2])"), QStringLiteral("scopes"));
        FAIL();
    } catch (const DecodeError &error) {
        EXPECT_EQ(error.kind(), DecodeError::Kind::TypeMismatch);
        EXPECT_EQ(error.codingPath(), QStringLiteral("scopes[1]"));
    }
}

TEST(Json, IsoDatesHaveWholeSecondsOnly)
{
    const QDateTime date(QDate(2024, 5, 1), QTime(12, 30, 7), Qt::UTC);
    EXPECT_EQ(isoDateString(date), QStringLiteral("2024-05-01T12:30:07Z"));
    // The 999 milliseconds are cut off, not rounded up to second 8.
    EXPECT_EQ(isoDateString(date.addMSecs(999)), QStringLiteral("2024-05-01T12:30:07Z"));
    EXPECT_EQ(parseISODate(QStringLiteral("2024-05-01T12:30:07Z")), date);
    // 14:30:07 at two hours ahead of UTC is 12:30:07 UTC, and QDateTime equality compares the
    // instants.
    EXPECT_EQ(parseISODate(QStringLiteral("2024-05-01T14:30:07+02:00")), date);
    // In turn: a fraction of a second, a space for the T, month 13, bare digits and an empty text.
    // Each gives nullopt, not a nearby date.
    for (const char *bad :
        { "2024-05-01T12:30:07.5Z", "2024-05-01 12:30:07Z", "2024-13-01T12:30:07Z", "1714566607", "" })
        EXPECT_EQ(parseISODate(QString::fromUtf8(bad)), std::nullopt) << bad;
    // The result is uppercase and has no braces, whatever the input looked like.
    EXPECT_EQ(uuidString(QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"))),
        QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

#include "foundation/Geometry.h"

TEST(Json, RectanglesAreNestedPairsAndCompareExactly)
{
    const QRectF rect(0.1, 0.2, 0.5, 0.5);
    // The first pair is the origin and the second the size, not the opposite corner.
    EXPECT_EQ(encode(encodeValue(rect)), QByteArray("[[0.1,0.2],[0.5,0.5]]"));
    EXPECT_TRUE(ombrix::exactlyEqual(decode<QRectF>(parse("[[0.1,0.2],[0.5,0.5]]")), rect));
    // A width of -1 from x = 1 covers 0 to 1, the same area as origin 0 with width 1.
    EXPECT_TRUE(ombrix::exactlyEqual(QRectF(1, 1, -1, 2), QRectF(0, 1, 1, 2))) << "standardized";
    // QRectF's own equality is approximate. Doubles near 1 are about 2.2e-16 apart, so 1 + 1e-12
    // is a different number and must count as one.
    EXPECT_FALSE(ombrix::exactlyEqual(QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1 + 1e-12))) << "no fuzzy compare";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not equal to itself, so two rectangles built from the same NaN differ.
    EXPECT_FALSE(ombrix::exactlyEqual(QRectF(nan, 0, 1, 1), QRectF(nan, 0, 1, 1)));
    // A pair that is too short, four flat numbers, a string for a number, and an object.
    for (const char *bad : { "[[0,0],[1]]", "[0,0,1,1]", "[[0,\"0\"],[1,1]]", "{}" })
        EXPECT_THROW(decode<QRectF>(parse(bad)), DecodeError) << bad;
}

TEST(Json, SinglePrecisionValuesUseTheirShortestDigits)
{
    // Widened to double, 0.8f is about 0.800000011920929, so the digits have to be chosen for the
    // float, not for the double.
    EXPECT_EQ(encode(encodeValue(0.8f)), QByteArray("0.8"));
    EXPECT_EQ(encode(encodeValue(1.0f / 3.0f)), QByteArray("0.33333334"));
    EXPECT_EQ(decode<float>(parse(encode(encodeValue(0.1f)))), 0.1f);
    // This is the largest float written with a double's digits: the range check must let the limit
    // itself through.
    EXPECT_EQ(decode<float>(parse("3.4028234663852886e38")), std::numeric_limits<float>::max());
    EXPECT_THROW(decode<float>(parse("-1e39")), DecodeError) << "outside the float range";
    EXPECT_THROW(encode(encodeValue(std::numeric_limits<float>::infinity())), EncodeError);
}
