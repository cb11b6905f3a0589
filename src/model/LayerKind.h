#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// What a layer of a composition document shows or does. The first seven are content
// kinds: they place stretches of an asset on the timeline through their segments.
// zoom, mute and annotation are modifier kinds: they place no media and act on a
// time range taken from their properties.
enum class LayerKind {
    screen,
    camera,
    audio,
    videoOverlay,
    imageOverlay,
    captionTrack,
    cursorOverlay,
    zoom,
    mute,
    annotation,
};

template <> struct RawNames<LayerKind> {
    static constexpr std::array kValues { "screen", "camera", "audio", "videoOverlay", "imageOverlay", "captionTrack",
        "cursorOverlay", "zoom", "mute", "annotation" };
};

inline bool isModifierKind(LayerKind kind)
{
    return kind == LayerKind::zoom || kind == LayerKind::mute || kind == LayerKind::annotation;
}

inline bool isContentKind(LayerKind kind)
{
    return !isModifierKind(kind);
}

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::LayerKind, "LayerKind")
