/*
 * Gives a rendered video its sound by running ffmpeg once, copying the video stream and encoding
 * the mixed audio. The argument list is built by a function of its own, and the runner adds the
 * early exit for a plan without audio and the checks around the output file.
 */
#include "media/FFmpegAudioMux.h"

#include "media/FFmpegTool.h"

#include <QFile>
#include <QFileInfo>

namespace ombrix::media {

namespace {

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

QStringList ffmpegAudioMuxArguments(
    const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath)
{
    const TimelineAudioGraph graph = timelineAudioGraph(plan);
    QStringList arguments { QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
        QStringLiteral("-i"), absolute(renderedVideoPath) };
    // ffmpeg numbers inputs in the order given: the video is 0, the sources follow from 1 and the
    // clicks come last, so with two sources the clicks are input 3. A filter graph refers to
    // inputs by these numbers, so this order must match it.
    for (const TimelineAudioPlan::Source &source : plan.sources) {
        // Placed before its "-i", "-ss" seeks in that input alone. Fixed notation with six
        // decimals avoids exponents.
        if (source.sourceStart > 0)
            arguments << QStringLiteral("-ss") << QString::number(source.sourceStart, 'f', 6);
        arguments << QStringLiteral("-i") << absolute(source.path);
    }
    if (plan.hasClicks())
        arguments << QStringLiteral("-i") << absolute(plan.clickSoundPath);
    arguments << QStringLiteral("-filter_complex") << graph.description << QStringLiteral("-map")
              << QStringLiteral("0:v:0") << QStringLiteral("-map") << QStringLiteral("[mixout]")
              << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a") << QStringLiteral("aac")
              << QStringLiteral("-b:a") << QStringLiteral("192k") << QStringLiteral("-movflags")
              << QStringLiteral("+faststart") << absolute(outputPath);
    return arguments;
}

bool muxAudioWithFFmpeg(const QString &ffmpegPath, const QString &renderedVideoPath, const TimelineAudioPlan &plan,
    const QString &outputPath, std::stop_token stop)
{
    if (!plan.hasAudio())
        return false;
    // A leftover file would make the final check succeed even if this run wrote nothing.
    QFile::remove(outputPath);
    FFmpegTool::run(ffmpegPath, ffmpegAudioMuxArguments(renderedVideoPath, plan, outputPath), stop);
    return QFileInfo(outputPath).isFile();
}

} // namespace ombrix::media
