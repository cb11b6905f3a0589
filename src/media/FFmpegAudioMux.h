#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>
#include <QStringList>

#include <stop_token>

namespace ombrix::media {

// The arguments that give ffmpeg the plan's sound on a copy of the rendered video:
// "-y", the video as input 0, each source as "-ss <start> -i <file>", the click
// sound, "-filter_complex" with timelineAudioGraph(), "-map" "0:v:0", "-map"
// "[mixout]", "-c:v" "copy", "-c:a" "aac", "-b:a" "192k", "-movflags" "+faststart"
// and the output. Every file is passed as an absolute path, so no name can read as
// an option.
QStringList ffmpegAudioMuxArguments(
    const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath);

// Runs ffmpeg (the program at `ffmpegPath`) with those arguments. False without
// running it when the plan has nothing to add; otherwise removes any file at the
// output first and answers whether a file exists there afterwards. A failed run
// throws FFmpegTool::run's error.
bool muxAudioWithFFmpeg(const QString &ffmpegPath, const QString &renderedVideoPath, const TimelineAudioPlan &plan,
    const QString &outputPath, std::stop_token stop = {});

} // namespace ombrix::media
