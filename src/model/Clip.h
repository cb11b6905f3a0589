#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

namespace ombrix::model {

// One screen clip of the main lane: the stretch sourceStart..sourceEnd of a media
// file (a file name inside the take's folder), preceded on the timeline by
// headOffset seconds of empty time. Fields hold what they were given; length() is
// what the timeline occupies. Equality is field by field, so a NaN field never
// compares equal.
struct Clip {
    QUuid id;
    QString sourceFile;
    double sourceStart = 0;
    double sourceEnd = 0;
    double headOffset = 0;

    // sourceEnd - sourceStart when that is 0 or more; 0 when negative or NaN.
    double length() const
    {
        const double difference = sourceEnd - sourceStart;
        return difference >= 0 ? difference : 0;
    }

    friend bool operator==(const Clip &, const Clip &) = default;
};

inline size_t qHash(const Clip &clip, size_t seed = 0) noexcept
{
    return qHashMulti(seed, clip.id, clip.sourceFile, clip.sourceStart, clip.sourceEnd, clip.headOffset);
}

} // namespace ombrix::model

namespace ombrix::json {
// {"id", "sourceFile", "sourceStart", "sourceEnd", "headOffset"}. The first four are
// required; "headOffset" absent or null reads 0, and a negative value reads 0.
template <> struct JsonCodec<model::Clip> {
    static model::Clip decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::Clip &clip);
};
} // namespace ombrix::json
