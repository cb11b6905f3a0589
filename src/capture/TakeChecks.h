#pragma once

#include <QString>

#include <optional>

// What the stop of a take measures of its files. Pure but for reading file sizes.
namespace ombrix::capture {

// A side track counts as saved above this many bytes (exactly 1024 is not saved).
constexpr qint64 kSavedTrackMinimumBytes = 1024;

// The size of a file, or -1 when it cannot be read.
qint64 trackFileSize(const QString &path);
// The face camera's file: false when it does not exist; else whether it is larger than
// 1024 bytes (false when its size cannot be read).
bool webcamTrackSaved(bool fileExists, const QString &path);
// The microphone's file: false unless a microphone recorder existed and its file is
// known; then whether the file is larger than 1024 bytes.
bool micTrackSaved(bool hadMicrophone, const std::optional<QString> &path);

// The take's length: the file's duration in milliseconds, rounded half away from
// zero, when it is known and positive and finite; else the elapsed wall time in
// milliseconds with the fraction dropped.
qint64 takeDurationMs(std::optional<double> fileSeconds, double elapsedSeconds);

} // namespace ombrix::capture
