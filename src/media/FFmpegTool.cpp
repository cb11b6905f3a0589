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
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QString &folder : folders) {
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
            continue;
        const QString found = QStandardPaths::findExecutable(name, { folder });
        if (found.isEmpty())
            continue;
        const QFileInfo file(found); // permissions follow a symbolic link to its target
        const QFileInfo target(file.canonicalFilePath());
        if (!target.isFile() || !target.isExecutable() || othersMayWrite(target))
            continue;
        if (othersMayWrite(QFileInfo(QDir(folder).absolutePath())) || othersMayWrite(QFileInfo(target.absolutePath())))
            continue;
        return QDir(folder).absoluteFilePath(name);
    }
    return std::nullopt;
}

QString FFmpegTool::run(const QString &program, const QStringList &arguments, std::stop_token stop)
{
    if (!QDir::isAbsolutePath(program))
        throw MediaError(MediaError::Kind::Other, QStringLiteral("FFmpeg failed."));
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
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
    while (process.state() != QProcess::NotRunning) {
        if (stop.stop_requested()) {
            process.kill();
            process.waitForFinished(-1);
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
        }
        process.waitForFinished(kPollMs);
        output += process.readAll();
    }
    output += process.readAll();
    const QString text = QString::fromLocal8Bit(output);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw MediaError(MediaError::Kind::Other, failureText(text));
    return text;
}

} // namespace ombrix::media
