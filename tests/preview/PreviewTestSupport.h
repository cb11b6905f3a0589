/*
 * Builds editor states, clips and probe answers for the preview tests without any media on disk.
 * The audio and overlay clips and the fake probe's table form their paths through the same helper,
 * so a default voice clip's local path is also a key of the standard table. The probe is a plain
 * callable that answers from that table alone.
 */
#pragma once

#include "editor/state/EditorState.h"
#include "media/MediaProbe.h"
#include "model/AudioClip.h"
#include "model/Clip.h"
#include "model/VideoOverlayClip.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace ombrix::editor::test {

inline const QString kTake = QStringLiteral("/tmp/take");

inline QString takeFile(const QString &name)
{
    return kTake + QLatin1Char('/') + name;
}

// A bare state of a take in kTake whose recording is "screen.mp4".
inline std::unique_ptr<EditorState> bareState()
{
    return std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(takeFile(QStringLiteral("screen.mp4"))), std::nullopt);
}

// The clip keeps the bare file name, unlike the audio and overlay clips, which hold a full file
// URL.
inline model::Clip screenClip(
    double sourceStart, double sourceEnd, double headOffset = 0, const QString &file = QStringLiteral("screen.mp4"))
{
    return { QUuid::createUuid(), file, sourceStart, sourceEnd, headOffset };
}

// Times are in seconds, and sourceStart is where reading begins in the file: voice(0, 0.5, 2)
// covers seconds 2 to 2.5 of it.
inline model::AudioClip voice(double start, double duration, double sourceStart = 0,
    const QString &file = QStringLiteral("mic.m4a"), float volume = 1)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(takeFile(file));
    clip.volume = volume;
    return clip;
}

inline model::VideoOverlayClip overlay(double start, double duration, double sourceStart = 0)
{
    model::VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(takeFile(QStringLiteral("webcam.mp4")));
    clip.mediaKind = model::VideoOverlayClip::MediaKind::video;
    return clip;
}

// Files as the probe sees them: name -> (has video, has audio, duration).
struct FakeMedia {
    struct File {
        bool video = true;
        bool audio = true;
        double duration = 10;
    };
    QHash<QString, File> files;

    std::optional<media::MediaInfo> operator()(const QString &path) const
    {
        // The match is on the exact full path, so a bare "mic.m4a" is not found and gives nullopt.
        const auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        media::MediaInfo info;
        info.hasVideo = it->video;
        info.hasAudio = it->audio;
        info.durationSeconds = it->duration;
        info.audioChannels = it->audio ? 2 : 0;
        // Size and frame rate are filled in for sound-only files too; hasVideo is what tells them
        // apart.
        info.naturalSize = QSize(1920, 1080);
        info.nominalFrameRate = 30;
        return info;
    }
};

inline FakeMedia standardMedia()
{
    FakeMedia media;
    media.files.insert(takeFile(QStringLiteral("screen.mp4")), { true, true, 60 });
    // The only entry with picture but no sound, for cases where a clip brings no audio.
    media.files.insert(takeFile(QStringLiteral("second.mp4")), { true, false, 20 });
    media.files.insert(takeFile(QStringLiteral("mic.m4a")), { false, true, 10 });
    media.files.insert(takeFile(QStringLiteral("webcam.mp4")), { true, true, 30 });
    media.files.insert(takeFile(QStringLiteral("music.m4a")), { false, true, 120 });
    return media;
}

} // namespace ombrix::editor::test
