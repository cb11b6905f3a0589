/*
 * Wraps the media layer's container probe in a callable without captured state; a failed probe
 * yields an absent duration, never zero.
 */
#include "model/SourceDurationProbe.h"

#include "media/MediaProbe.h"

namespace ombrix::model {

SourceDurationProbe defaultSourceDurationProbe()
{
    return [](const QString &path) -> std::optional<double> {
        const auto info = media::MediaProbe::probe(path);
        if (!info)
            return std::nullopt;
        return info->durationSeconds;
    };
}

} // namespace ombrix::model
