/*
 * Turns a pointer track into newline-ended JSON lines and back. The header and the points are
 * encoded separately, so points can be appended in batches behind one header. Decoding walks the
 * bytes from newline to newline, takes the rate from the first line and then collects points until
 * one is unusable. A bad header fails the whole journal, while a bad point only ends it.
 */
#include "library/CursorTrackJournal.h"

#include "foundation/FileUtil.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"

#include <QJsonObject>

namespace ombrix::library {

QByteArray cursorJournalHeader(int sampleHz)
{
    return LibraryJson::encodeJson(QJsonObject { { QStringLiteral("sampleHz"), sampleHz } }) + '\n';
}

QByteArray cursorJournalLines(const QList<CursorTelemetryPoint> &points)
{
    QByteArray out;
    // An estimate of the line length; the array still grows when lines are longer.
    out.reserve(points.size() * 64);
    for (const CursorTelemetryPoint &point : points) {
        appendCursorPoint(out, point);
        out += '\n';
    }
    return out;
}

CursorTelemetry decodeCursorJournal(const QByteArray &data)
{
    CursorTelemetry track;
    qsizetype start = 0;
    qsizetype end = data.indexOf('\n');
    // The header, whole.
    if (end < 0)
        throw json::DecodeError(json::DecodeError::Kind::DataCorrupted, QString(), QStringLiteral("no header line"));
    const json::ObjectReader header(LibraryJson::parse(data.left(end)), QString());
    track.sampleHz = header.required<int>(QStringLiteral("sampleHz"));
    // The points, up to the first line that is cut off or does not decode.
    for (start = end + 1; start < data.size(); start = end + 1) {
        end = data.indexOf('\n', start);
        // Bytes after the last newline are dropped even if they would parse, since only the
        // newline proves a line whole.
        if (end < 0)
            break;
        CursorTelemetryPoint point;
        try {
            point = json::decode<CursorTelemetryPoint>(LibraryJson::parse(data.mid(start, end - start)));
        } catch (const json::DecodeError &) {
            break;
        }
        // Equal times are kept: 16, 16, 33 gives three points, while 16, 33, 20 stops after 33.
        if (!track.points.isEmpty() && point.t < track.points.back().t)
            break;
        track.points.append(point);
    }
    return track;
}

std::optional<CursorTelemetry> readCursorJournal(const QString &path)
{
    const auto data = files::readOwnFile(path, fs::kMaxCursorTrackBytes);
    if (!data)
        return std::nullopt;
    try {
        return decodeCursorJournal(*data);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

} // namespace ombrix::library
