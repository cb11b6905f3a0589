#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// What the media of a composition asset is.
enum class AssetKind {
    screen,
    camera,
    microphone,
    systemAudio,
    cursorTrack,
    importedVideo,
    importedImage,
    generatedVoiceover,
    music,
};

template <> struct RawNames<AssetKind> {
    static constexpr std::array kValues { "screen", "camera", "microphone", "systemAudio", "cursorTrack",
        "importedVideo", "importedImage", "generatedVoiceover", "music" };
};

// Where the media of a composition asset came from.
enum class AssetOrigin { captured, imported, agentGenerated, aiGenerated };

template <> struct RawNames<AssetOrigin> {
    static constexpr std::array kValues { "captured", "imported", "agentGenerated", "aiGenerated" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::AssetKind, "AssetKind")
OMBRIX_JSON_RAW_ENUM(ombrix::model::AssetOrigin, "AssetOrigin")
