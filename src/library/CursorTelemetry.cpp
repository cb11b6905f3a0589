#include "library/CursorTelemetry.h"

#include "foundation/FileUtil.h"
#include "library/LibraryJson.h"

#include <QFile>

namespace ombrix::library {

QByteArray encodeCursorTelemetry(const CursorTelemetry &track)
{
    return LibraryJson::encode(track);
}

CursorTelemetry decodeCursorTelemetry(const QByteArray &data)
{
    return json::decode<CursorTelemetry>(LibraryJson::parse(data));
}

std::optional<CursorTelemetry> readCursorTelemetry(const QString &path)
{
    const auto data = files::readRegularFile(path);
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
    track.points = reader.required<QList<library::CursorTelemetryPoint>>(QStringLiteral("points"));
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
