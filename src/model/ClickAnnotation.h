#pragma once

#include "model/AnnotationColor.h"
#include "model/CursorClickAnimationStyle.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <optional>

namespace ombrix::model {

// One click mark of a take, in source time (seconds of the recording) at a position
// in fractions of the captured frame (x from the left, y from the top). The two
// optional overrides fall back to the take-wide settings when absent. A mark made
// from a recorded click has an empty label, colour accent, enabled and no overrides.
struct ClickAnnotation {
    QUuid id;
    double time = 0;
    double cx = 0;
    double cy = 0;
    QString label;
    AnnotationColor color = AnnotationColor::accent;
    bool enabled = true; // false: neither drawn nor heard
    std::optional<CursorClickAnimationStyle> animationStyle;
    std::optional<bool> clickSoundEnabled;

    friend bool operator==(const ClickAnnotation &, const ClickAnnotation &) = default;
};

// The annotation's own style when it has one, else the take's. `none` draws nothing.
inline CursorClickAnimationStyle effectiveAnimationStyle(
    const ClickAnnotation &annotation, CursorClickAnimationStyle takeStyle)
{
    return annotation.animationStyle.value_or(takeStyle);
}

// Whether the click is heard in an export: only when enabled; then the annotation's
// own switch when present, else the take's.
inline bool clickSoundPlays(const ClickAnnotation &annotation, bool takeClickSounds)
{
    return annotation.enabled && annotation.clickSoundEnabled.value_or(takeClickSounds);
}

inline size_t qHash(const ClickAnnotation &a, size_t seed = 0) noexcept
{
    return qHashMulti(seed, a.id, a.time, a.cx, a.cy, a.label, rawValue(a.color), a.enabled,
        a.animationStyle ? rawValue(*a.animationStyle) : QString(), a.animationStyle.has_value(),
        a.clickSoundEnabled.value_or(false), a.clickSoundEnabled.has_value());
}

} // namespace ombrix::model
