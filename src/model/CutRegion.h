#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace ombrix::model {

// A removed span of timeline time.
struct CutRegion {
    QUuid id;
    double start = 0;
    double end = 0;

    friend bool operator==(const CutRegion &, const CutRegion &) = default;
};

inline size_t qHash(const CutRegion &region, size_t seed = 0) noexcept
{
    return qHashMulti(seed, region.id, region.start, region.end);
}

} // namespace ombrix::model
