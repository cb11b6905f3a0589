#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The voice polish chosen for a take's voice clips: a preset and how strongly it is
// applied (1 = fully). Plain value; the enhancer of the media tools applies it.
struct AudioEnhancerSettings {
    enum class Preset { natural, broadcast, punchy };

    Preset preset = Preset::broadcast;
    float strength = 1.0f;

    friend bool operator==(const AudioEnhancerSettings &, const AudioEnhancerSettings &) = default;
};

template <> struct RawNames<AudioEnhancerSettings::Preset> {
    static constexpr std::array kValues { "natural", "broadcast", "punchy" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::AudioEnhancerSettings::Preset, "Preset")
