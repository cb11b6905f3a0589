#pragma once

#include "model/RawEnum.h"

#include <array>

namespace ombrix::editor {

// The one panel or sheet the editor screen shows at a time. The screen shows the
// voiceover panel and the hosted sign-in sheet; the other two cases are kept for
// the stored raw values and show nothing. Raw values are the case names.
enum class EditorModal { voiceover, hostedSignIn, bgPicker, cameraSmoothing };

} // namespace ombrix::editor

template <> struct ombrix::model::RawNames<ombrix::editor::EditorModal> {
    static constexpr std::array kValues { "voiceover", "hostedSignIn", "bgPicker", "cameraSmoothing" };
};
