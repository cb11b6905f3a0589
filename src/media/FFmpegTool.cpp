/*
 * Finds ffmpeg in a list of folders and runs it as a child process, collecting what it prints.
 * Each conversion locates the program, builds its argument list and hands both to the runner, with
 * failures travelling as MediaError. The runner blocks its thread but looks at the stop token
 * between short waits, so a cancel takes effect during a long run.
 */
#include "media/FFmpegTool.h"

#include "media/MediaError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ombrix::media {

namespace {

bool othersMayWrite(const QFileInfo &info)
{
    return info.permission(QFileDevice::WriteOther);
}

QString failureText(const QString &output)
{
    if (output.isEmpty())
        return QStringLiteral("FFmpeg failed.");
    // The end is kept because ffmpeg prints the reason for a failure last; of 5,000 characters the
    // first 1,000 are dropped, and a shorter text stays whole.
    return output.right(FFmpegTool::kErrorTextLimit);
}

} // namespace

QStringList FFmpegTool::defaultFolders()
{
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    folders << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
    return folders;
}

std::optional<QString> FFmpegTool::locate(const QString &name, const QStringList &folders)
{
    // The name must be a single path component, since a slash or a dot name would lead out of the
    // listed folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QString &folder : folders) {
        // A relative folder would make the result depend on the current directory.
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
            continue;
        // With a non-empty folder list Qt searches there and leaves PATH alone.
        const QString found = QStandardPaths::findExecutable(name, { folder });
        if (found.isEmpty())
            continue;
        const QFileInfo file(found); // permissions follow a symbolic link to its target
        // A dangling link has an empty canonical path, so it fails the isFile() test below.
        const QFileInfo target(file.canonicalFilePath());
        if (!target.isFile() || !target.isExecutable() || othersMayWrite(target))
            continue;
        // Whoever can write to a folder can replace the files in it, so both the listed folder and
        // the one holding the link's target are checked.
        if (othersMayWrite(QFileInfo(QDir(folder).absolutePath())) || othersMayWrite(QFileInfo(target.absolutePath())))
            continue;
        // This is the path inside the listed folder, not the link's target, so the program starts
        // under the name that was asked for.
        return QDir(folder).absoluteFilePath(name);
    }
    return std::nullopt;
}

QString FFmpegTool::run(const QString &program, const QStringList &arguments, std::stop_token stop)
{
    // QProcess would look up a bare program name in PATH, so only absolute paths get through.
    if (!QDir::isAbsolutePath(program))
        throw MediaError(MediaError::Kind::Other, QStringLiteral("FFmpeg failed."));
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // ffmpeg reads key commands from standard input; the null device gives it end of file instead
    // of the parent's input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw MediaError(MediaError::Kind::Other, QStringLiteral("FFmpeg failed."));

    // The output is kept whole for the caller; a chatty run of a long export prints
    // a few hundred kilobytes at most.
    QByteArray output;
    constexpr int kPollMs = 25;
    // Each pass waits up to 25 ms, returning sooner if the child ends, then empties the pipe. That
    // bounds the delay before a stop request is noticed.
    while (process.state() != QProcess::NotRunning) {
        if (stop.stop_requested()) {
            process.kill();
            // kill() does not wait, so this makes sure the child is gone before the exception
            // leaves and the QProcess is destroyed.
            process.waitForFinished(-1);
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
        }
        process.waitForFinished(kPollMs);
        output += process.readAll();
    }
    // Output can still be buffered when the loop finds the child ended.
    output += process.readAll();
    // Decoding waits until all bytes are in, because a read may split a multibyte character.
    const QString text = QString::fromLocal8Bit(output);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw MediaError(MediaError::Kind::Other, failureText(text));
    return text;
}

namespace {

// Turns a missing program into an exception, so the conversions do not reach run() without a path.
QString located(const QStringList &folders)
{
    const std::optional<QString> ffmpeg = FFmpegTool::locate(QStringLiteral("ffmpeg"), folders);
    if (!ffmpeg)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("FFmpeg is not installed."));
    return *ffmpeg;
}

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

QStringList FFmpegTool::transcodeArguments(const QString &input, const QString &output)
{
    // The "?" in "0:a:0?" lets an input without sound convert; "0:v:0" has none, so an input
    // without video fails.
    return { QStringLiteral("-y"), QStringLiteral("-i"), absolute(input), QStringLiteral("-map"),
        QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"), QStringLiteral("-c:v"),
        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
        QStringLiteral("192k"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), absolute(output) };
}

QStringList FFmpegTool::extractAudioArguments(const QString &input, const QString &output)
{
    // The case is ignored: "take.MP3" selects libmp3lame, while "take.m4a" or a name without a
    // suffix selects aac.
    const bool mp3 = QFileInfo(output).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0;
    return { QStringLiteral("-y"), QStringLiteral("-i"), absolute(input), QStringLiteral("-vn"), QStringLiteral("-c:a"),
        mp3 ? QStringLiteral("libmp3lame") : QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"),
        absolute(output) };
}

void FFmpegTool::transcodeToH264(
    const QString &input, const QString &output, std::stop_token stop, const QStringList &folders)
{
    // The printed text is dropped here; a failed run reaches the caller as run()'s exception.
    run(located(folders), transcodeArguments(input, output), std::move(stop));
}

void FFmpegTool::extractAudio(
    const QString &input, const QString &output, std::stop_token stop, const QStringList &folders)
{
    run(located(folders), extractAudioArguments(input, output), std::move(stop));
}

} // namespace ombrix::media
