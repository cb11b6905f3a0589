#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// What a take captured: a whole display, one window, the windows of one application,
// or a file imported into the library (stored as "import"). Chooses the canvas
// layout a take opens with.
enum class RecordingSourceKind { display, window, application, imported };

template <> struct RawNames<RecordingSourceKind> {
    static constexpr std::array kValues { "display", "window", "application", "import" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::RecordingSourceKind, "RecordingSourceKind")
