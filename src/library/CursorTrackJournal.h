#pragma once

#include "library/CursorTelemetry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The pointer track of a take while it is being captured, "cursor.jsonl" beside the
// screen file: the recorder appends to it every second or so, so that a take cut off
// by a forced quit, a crash or a power cut keeps its clicks; the stop writes
// "cursor.json" whole and removes it, and the library's start-up turns a journal left
// behind into "cursor.json".
//
// Text, one JSON object per line (each ending in "\n"): first the header
// {"sampleHz":n}, then one point per line in the form of a point of "cursor.json"
// ({"cx":..,"cy":..,"pressed":..,"t":..}, the library coding). Only whole lines are
// appended. A reader keeps the lines up to the first that does not decode, or whose
// `t` is less than the one before: the tail of a write that was cut off.
namespace ombrix::library {

// The header line.
QByteArray cursorJournalHeader(int sampleHz);
// The lines of `points`. Throws json::EncodeError when a position is not a finite number.
QByteArray cursorJournalLines(const QList<CursorTelemetryPoint> &points);

// The track a journal holds. Throws json::DecodeError when its first line is not a
// header with a whole "sampleHz".
CursorTelemetry decodeCursorJournal(const QByteArray &data);
// Reads a journal file: nothing when it is missing, unreadable, a symbolic link, larger
// than 256 MiB or has no header.
std::optional<CursorTelemetry> readCursorJournal(const QString &path);

} // namespace ombrix::library
