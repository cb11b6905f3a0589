#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

#include <QHashFunctions>
#include <QUuid>

namespace ombrix::model {

// One gesture of the pointer, in source time, with the positions (fractions of the
// captured frame) where it started and ended (for a swipe, the end of the stroke).
struct CursorInteraction {
    enum class Kind { tap, navigationTap, longPress, swipe, typing };

    QUuid id;
    Kind kind = Kind::tap;
    double startTime = 0;
    double endTime = 0;
    double startX = 0;
    double startY = 0;
    double endX = 0;
    double endY = 0;

    friend bool operator==(const CursorInteraction &, const CursorInteraction &) = default;
};

template <> struct RawNames<CursorInteraction::Kind> {
    static constexpr std::array kValues { "tap", "navigationTap", "longPress", "swipe", "typing" };
};

inline size_t qHash(const CursorInteraction &i, size_t seed = 0) noexcept
{
    return qHashMulti(seed, i.id, rawValue(i.kind), i.startTime, i.endTime, i.startX, i.startY, i.endX, i.endY);
}

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::CursorInteraction::Kind, "Kind")
