#pragma once

#include "foundation/Json.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The pointer track of a take ("cursor.json" in the take's folder): where the
// pointer was over the captured area and whether the left button was held, sampled
// at a steady rate from the start of the capture.
namespace ombrix::library {

// One sample. `t` is whole milliseconds since the sampler started (fractions
// dropped); `cx`/`cy` are fractions 0...1 of the captured area, x from the left edge
// and y from the top edge; `pressed` is the left button state. Equality compares all
// four fields (the doubles numerically).
struct CursorTelemetryPoint {
    qint64 t = 0;
    double cx = 0;
    double cy = 0;
    bool pressed = false;

    friend bool operator==(const CursorTelemetryPoint &, const CursorTelemetryPoint &) = default;
};

inline size_t qHash(const CursorTelemetryPoint &point, size_t seed = 0) noexcept
{
    return qHashMulti(seed, point.t, point.cx, point.cy, point.pressed);
}

// The samples in the order they were taken (`t` never decreases along the list) and
// the rate they were taken at (the screen recorder samples at 60 per second). The
// track as a whole has no equality; compare its points.
struct CursorTelemetry {
    static constexpr int kRecorderSampleHz = 60;

    QList<CursorTelemetryPoint> points;
    int sampleHz = kRecorderSampleHz;
};

// The file name of the track inside a take's folder.
inline constexpr const char *kCursorTelemetryFileName = "cursor.json";

// The bytes of "cursor.json": one compact object {"points": [...], "sampleHz": n}
// with every object's keys sorted (a point writes "cx", "cy", "pressed", "t").
// Throws json::EncodeError when a position is not a finite number.
QByteArray encodeCursorTelemetry(const CursorTelemetry &track);
// Appends one point as the library's JSON coding writes it, {"cx":…,"cy":…,
// "pressed":…,"t":…}; a position that is not finite throws json::EncodeError naming
// "points[index].cx" (or "cx" alone when `index` is negative).
void appendCursorPoint(QByteArray &out, const CursorTelemetryPoint &point, qsizetype index = -1);
// Decodes "cursor.json"; all six keys are required, other keys are ignored, `t` and
// "sampleHz" must be whole numbers. Throws json::DecodeError on anything else.
CursorTelemetry decodeCursorTelemetry(const QByteArray &data);

// Reads a track file. A file that is missing, unreadable, a symbolic link, larger than
// 256 MiB or does not decode gives nothing, without a message: the take then has no
// pointer track.
std::optional<CursorTelemetry> readCursorTelemetry(const QString &path);
// Writes the track whole and atomically, replacing any earlier file. False (with
// `error` filled when given) when it cannot be encoded or written.
bool writeCursorTelemetry(const CursorTelemetry &track, const QString &path, QString *error = nullptr);

} // namespace ombrix::library

namespace ombrix::json {
template <> struct JsonCodec<library::CursorTelemetryPoint> {
    static library::CursorTelemetryPoint decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const library::CursorTelemetryPoint &point);
};
template <> struct JsonCodec<library::CursorTelemetry> {
    static library::CursorTelemetry decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const library::CursorTelemetry &track);
};
} // namespace ombrix::json
