/*
 * Saves and loads a cursor track as JSON. Writing goes from the points straight to bytes and then
 * to an atomic file write; reading goes from bytes through LibraryJson::parse to the track's
 * JsonCodec, which tries a quick read of each point and hands what that refuses to the point's own
 * codec. The layout is thus written in two places, the byte writer and the codecs' encode, and a
 * change to a field has to be made in both. Encode and decode errors travel as exceptions, which
 * the two file functions turn into a return value.
 */
#include "library/CursorTelemetry.h"

#include "foundation/FileUtil.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace ombrix::library {

namespace {

// The usual point, read without building a coding path for each value (a long take
// holds hundreds of thousands): true with `point` filled when the four keys hold
// their types and `t` is a whole number that the general decoder takes as it is.
// Anything else is left to the general decoder, which gives the same point or the
// exact error.
bool readPlainPoint(const QJsonValue &value, CursorTelemetryPoint &point)
{
    if (!value.isObject())
        return false;
    static const QString kT = QStringLiteral("t");
    static const QString kCx = QStringLiteral("cx");
    static const QString kCy = QStringLiteral("cy");
    static const QString kPressed = QStringLiteral("pressed");
    const QJsonObject object = value.toObject();
    const QJsonValue t = object.value(kT);
    const QJsonValue cx = object.value(kCx);
    const QJsonValue cy = object.value(kCy);
    const QJsonValue pressed = object.value(kPressed);
    // A missing key reads as undefined and fails here. A whole number such as 1 also counts as a
    // double, so cx and cy may come without a fraction.
    if (!t.isDouble() || !cx.isDouble() || !cy.isDouble() || !pressed.isBool())
        return false;
    // The marker toInteger returns for a number that is not whole, such as 12.5. A t that really
    // has this value, or lies beyond the limit below, just takes the slower path.
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    constexpr qint64 kPlainLimit = 9'000'000'000'000'000'000LL;
    const qint64 whole = t.toInteger(kNotWhole);
    if (whole == kNotWhole || whole > kPlainLimit || whole < -kPlainLimit)
        return false;
    // Filled only after every check has passed, so a false return leaves `point` as it was.
    point.t = whole;
    point.cx = cx.toDouble();
    point.cy = cy.toDouble();
    point.pressed = pressed.toBool();
    return true;
}

} // namespace

void appendCursorPoint(QByteArray &out, const CursorTelemetryPoint &point, qsizetype index)
{
    // The path is built only for a value that is not finite, so the usual number costs no string.
    // A negative index means a point on its own, whose path is the key alone.
    const auto number = [&](double value, const char *key) {
        QString path;
        if (!std::isfinite(value))
            path = index < 0 ? QString::fromLatin1(key)
                             : json::joinPath(json::indexPath(QStringLiteral("points"), index), QLatin1String(key));
        json::appendNumber(out, value, path);
    };
    // The keys go in alphabetical order because QJsonObject keeps them sorted; another order would
    // no longer match the codec's bytes.
    out.append(R"({"cx":)");
    number(point.cx, "cx");
    out.append(R"(,"cy":)");
    number(point.cy, "cy");
    out.append(point.pressed ? R"(,"pressed":true,"t":)" : R"(,"pressed":false,"t":)");
    out.append(QByteArray::number(point.t));
    out.append('}');
}

QByteArray encodeCursorTelemetry(const CursorTelemetry &track)
{
    // The same bytes as LibraryJson::encode(track), written straight from the points: a
    // long take's track has hundreds of thousands, and a JSON object for each cost most
    // of the time of saving it.
    QByteArray out;
    // An estimate to spare regrowth: 1000 points reserve 64,032 bytes, and longer output still
    // makes the array grow.
    out.reserve(32 + track.points.size() * 64);
    out.append(R"({"points":[)");
    for (qsizetype i = 0; i < track.points.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendCursorPoint(out, track.points.at(i), i);
    }
    out.append(R"(],"sampleHz":)");
    out.append(QByteArray::number(track.sampleHz));
    out.append('}');
    return out;
}

CursorTelemetry decodeCursorTelemetry(const QByteArray &data)
{
    return json::decode<CursorTelemetry>(LibraryJson::parse(data));
}

// nullopt stands both for a file that could not be read and for one that does not decode.
std::optional<CursorTelemetry> readCursorTelemetry(const QString &path)
{
    const auto data = files::readOwnFile(path, fs::kMaxCursorTrackBytes);
    if (!data)
        return std::nullopt;
    try {
        return decodeCursorTelemetry(*data);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

bool writeCursorTelemetry(const CursorTelemetry &track, const QString &path, QString *error)
{
    QByteArray data;
    // Encoding finishes before writeAtomically is called, so an encoding error leaves a file
    // already at `path` as it was.
    try {
        data = encodeCursorTelemetry(track);
    } catch (const json::EncodeError &encodeError) {
        if (error)
            *error = QString::fromUtf8(encodeError.what());
        return false;
    }
    return files::writeAtomically(path, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}

} // namespace ombrix::library

namespace ombrix::json {

// The fields are read in a fixed order, so with several bad ones the first of t, cx, cy and
// pressed is the one reported.
library::CursorTelemetryPoint JsonCodec<library::CursorTelemetryPoint>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    library::CursorTelemetryPoint point;
    point.t = reader.required<qint64>(QStringLiteral("t"));
    point.cx = reader.required<double>(QStringLiteral("cx"));
    point.cy = reader.required<double>(QStringLiteral("cy"));
    point.pressed = reader.required<bool>(QStringLiteral("pressed"));
    return point;
}

QJsonValue JsonCodec<library::CursorTelemetryPoint>::encode(const library::CursorTelemetryPoint &point)
{
    return ObjectWriter()
        .set(QStringLiteral("cx"), point.cx)
        .set(QStringLiteral("cy"), point.cy)
        .set(QStringLiteral("pressed"), point.pressed)
        .set(QStringLiteral("t"), point.t)
        .object();
}

library::CursorTelemetry JsonCodec<library::CursorTelemetry>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    library::CursorTelemetry track;
    static const QString kPoints = QStringLiteral("points");
    const QJsonValue points = reader.object().value(kPoints);
    if (!points.isArray()) {
        // Missing, null or of another type: the general decoder says which.
        track.points = reader.required<QList<library::CursorTelemetryPoint>>(kPoints);
    } else {
        const QJsonArray array = points.toArray();
        track.points.reserve(array.size());
        qsizetype index = 0;
        for (const QJsonValue &element : array) {
            library::CursorTelemetryPoint point;
            // The indexed path is built only for a point the quick read refused, which keeps the
            // usual point free of string work.
            if (!library::readPlainPoint(element, point))
                point = JsonCodec<library::CursorTelemetryPoint>::decode(
                    element, indexPath(reader.pathOf(kPoints), index));
            track.points.append(point);
            ++index;
        }
    }
    // Read after the points, so when both are faulty the error in the points is the one reported.
    track.sampleHz = reader.required<int>(QStringLiteral("sampleHz"));
    return track;
}

QJsonValue JsonCodec<library::CursorTelemetry>::encode(const library::CursorTelemetry &track)
{
    return ObjectWriter()
        .set(QStringLiteral("points"), track.points)
        .set(QStringLiteral("sampleHz"), track.sampleHz)
        .object();
}

} // namespace ombrix::json
