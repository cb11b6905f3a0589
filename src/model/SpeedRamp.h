#pragma once

#include "foundation/Json.h"

#include <QHashFunctions>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace ombrix::model {

// The slowest a ramp may play: a speed below this (zero, negative, NaN) acts as it,
// so no ramp slows the take by more than a factor of 10.
inline constexpr double kMinimumSpeedRampSpeed = 0.1;

// One stretch of timeline time played faster or slower than recorded. Stored values
// are not clamped; length() and effectiveSpeed() are what every use applies.
struct SpeedRamp {
    QUuid id;
    double start = 0; // timeline seconds
    double end = 0;
    double speed = 1; // 2 plays twice as fast, 0.5 half as fast

    // end - start when that is 0 or more; 0 when negative or NaN.
    double length() const
    {
        const double difference = end - start;
        return difference >= 0 ? difference : 0;
    }
    // The larger of speed and 0.1; a NaN speed counts as 0.1.
    double effectiveSpeed() const
    {
        return std::isnan(speed) ? kMinimumSpeedRampSpeed : std::max(speed, kMinimumSpeedRampSpeed);
    }

    friend bool operator==(const SpeedRamp &, const SpeedRamp &) = default;
};

inline size_t qHash(const SpeedRamp &ramp, size_t seed = 0) noexcept
{
    return qHashMulti(seed, ramp.id, ramp.start, ramp.end, ramp.speed);
}

} // namespace ombrix::model

namespace ombrix::json {
// {"id", "start", "end", "speed"}, all four required.
template <> struct JsonCodec<model::SpeedRamp> {
    static model::SpeedRamp decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::SpeedRamp &ramp);
};
} // namespace ombrix::json
