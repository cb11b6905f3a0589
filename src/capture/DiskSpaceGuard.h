#pragma once

#include <QString>

#include <functional>
#include <optional>

// The free-space rules of a take, as pure decisions over a measured byte count, and
// the measurement itself. Megabytes are decimal (1,000,000 bytes), the fraction dropped.
namespace ombrix::capture {

// Free bytes on the volume that holds `folder` (the nearest existing ancestor when
// the folder is not there yet), as available to this user; nothing when it cannot
// be told.
using DiskSpaceProbe = std::function<std::optional<qint64>(const QString &folder)>;
std::optional<qint64> availableDiskBytes(const QString &folder);

constexpr qint64 kStartRefusedBelowBytes = 500'000'000;
constexpr qint64 kStartWarnBelowBytes = 5'000'000'000;
constexpr qint64 kRecordingStopBelowBytes = 250'000'000;
constexpr qint64 kRecordingWarnBelowBytes = 1'000'000'000;

qint64 megabytes(qint64 bytes);

// At the start of a take.
struct StartDiskCheck {
    enum class Outcome { proceed, warn, refuse };
    Outcome outcome = Outcome::proceed;
    qint64 megabytes = 0;

    // "Not enough free disk for recording (N MB free, need at least 500 MB)."
    QString failureMessage() const;
    // "Only N MB free. Long recordings may run out of room."
    QString warningDetail() const;
    static QString refusedTitle() { return QStringLiteral("Disk full"); }
    static QString refusedDetail() { return QStringLiteral("Free up at least 500 MB before starting a recording."); }
    static QString warningTitle() { return QStringLiteral("Low disk space"); }
};
// Unknown space proceeds without a word.
StartDiskCheck startDiskCheck(std::optional<qint64> freeBytes);

// Every 10 s while a take records.
struct RecordingDiskCheck {
    enum class Action { none, warn, stop };
    Action action = Action::none;
    qint64 megabytes = 0;

    static QString stopTitle() { return QStringLiteral("Stopping recording — disk almost full"); }
    // "N MB free. Ombrix saved what it had so far."
    QString stopDetail() const;
    // "Low disk space (N MB free)"
    QString warningTitle() const;
    static QString warningDetail() { return QStringLiteral("Ombrix will stop automatically below 250 MB."); }
};
// Only a recording take is stopped or warned, and the warning only once per take.
RecordingDiskCheck recordingDiskCheck(std::optional<qint64> freeBytes, bool recording, bool warningPosted);

} // namespace ombrix::capture
