#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The export preset kind; an export's sidecar stores its raw string as "exportKind"
// (the editor's own sidecar says "draft", which is no preset and not a case here).
enum class ExportKind { web1080, fourK, vertical, square, gif };

template <> struct RawNames<ExportKind> {
    static constexpr std::array kValues { "web1080", "fourK", "vertical", "square", "gif" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::ExportKind, "ExportKind")
