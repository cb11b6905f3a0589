#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ombrix::model {

// A clip of the voice and audio lane: a microphone or generated voiceover, or other
// audio, played from sourceStart seconds into `url` for `duration` seconds starting
// at startTime on the timeline. While voice polish is applied, originalURL holds the
// file the clip played before; removing the polish puts it back into `url`.
// Equality compares every field, the id included.
struct AudioClip {
    QUuid id;
    double startTime = 0;
    double sourceStart = 0;
    double duration = 0;
    QUrl url;
    float volume = 1; // linear gain; 0 = muted
    QString label;
    std::optional<QString> script; // the text a voiceover was made from
    std::optional<QUrl> originalURL;

    friend bool operator==(const AudioClip &, const AudioClip &) = default;
};

inline size_t qHash(const AudioClip &clip, size_t seed = 0) noexcept
{
    seed = qHashMulti(seed, clip.id, clip.startTime, clip.sourceStart, clip.duration, clip.url, clip.volume, clip.label,
        clip.script.has_value(), clip.script.value_or(QString()), clip.originalURL.has_value());
    return clip.originalURL ? qHashMulti(seed, *clip.originalURL) : seed;
}

} // namespace ombrix::model
