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

    // Converts `input` for a take: its first video stream to H.264 4:2:0 (libx264,
    // "veryfast") and its first audio stream, when there is one, to AAC at
    // 192 kbit/s, in an MP4 with the movie box first, at `output`. Throws
    // MediaError(Unsupported) when no ffmpeg is found in `folders`, and run()'s
    // errors otherwise.
    static void transcodeToH264(const QString &input, const QString &output, std::stop_token stop = {},
        const QStringList &folders = defaultFolders());
    // The audio of `input` alone at `output`: MP3 (libmp3lame) for a ".mp3" output,
    // AAC otherwise, at 192 kbit/s. Fails like transcodeToH264().
    static void extractAudio(const QString &input, const QString &output, std::stop_token stop = {},
        const QStringList &folders = defaultFolders());

    // The argument lists of the two conversions (files made absolute).
    static QStringList transcodeArguments(const QString &input, const QString &output);
    static QStringList extractAudioArguments(const QString &input, const QString &output);

    // The most of a failed run's output that its error carries.
    static constexpr int kErrorTextLimit = 4000;
};

} // namespace ombrix::media
