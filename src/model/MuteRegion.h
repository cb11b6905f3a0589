#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace ombrix::model {

// A span of timeline time in which the take's own recorded audio is silent.
struct MuteRegion {
    QUuid id;
    double start = 0;
    double end = 0;

    friend bool operator==(const MuteRegion &, const MuteRegion &) = default;
};

inline size_t qHash(const MuteRegion &region, size_t seed = 0) noexcept
{
    return qHashMulti(seed, region.id, region.start, region.end);
}

} // namespace ombrix::model
