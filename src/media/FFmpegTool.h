#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace ombrix::media {

// The installed ffmpeg program (and its siblings), found in fixed folders and run
// with an argument list. The search path of the environment is never consulted and
// no shell is involved, so neither a planted program nor an odd file name can
// change what runs.
class FFmpegTool {
public:
    // The application's own folder (when an application object exists), then
    // "/usr/local/bin" and "/usr/bin", in this order.
    static QStringList defaultFolders();

    // The first executable file named `name` in `folders`, or nothing. A name with a
    // "/" is refused; a folder or a file that others may write is passed over (a
    // symbolic link counts by its target). Never fails.
    static std::optional<QString> locate(const QString &name, const QStringList &folders = defaultFolders());

    // Runs `program` (an absolute path) with `arguments`, standard input closed and
    // standard error merged into standard output, and returns what it printed. A
    // non-zero exit status throws MediaError(Other) whose text is the last 4,000
    // characters of that output, or "FFmpeg failed." when it printed nothing; a
    // program that cannot start throws the same kind with "FFmpeg failed.". A stop
    // request kills the child, waits for it to end and throws MediaError(Cancelled).
    // Blocking: call it on a worker thread.
    static QString run(const QString &program, const QStringList &arguments, std::stop_token stop = {});

    // The most of a failed run's output that its error carries.
    static constexpr int kErrorTextLimit = 4000;
};

} // namespace ombrix::media
