/*
 * Defines the aspect choices of an export and the strings that stand for them in JSON.
 */
#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The output aspect of an export.
enum class ExportAspectRatio { automatic, widescreen, vertical, square };

template <> struct RawNames<ExportAspectRatio> {
    // Keep these in enumerator order: "square" is fourth in both lists.
    static constexpr std::array kValues { "automatic", "widescreen", "vertical", "square" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::ExportAspectRatio, "ExportAspectRatio")
