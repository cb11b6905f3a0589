#pragma once

#include "model/CaptionSegment.h"

#include <QList>

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::editor {

class EditorState;

// The captions editor's result reaching the take: the captions whose text is blank
// (white space and line breaks only) are dropped, the rest kept in order as edited;
// one undo step for the whole edit; then the take saves, "captions.json" included,
// through the state's own writer. When the write fails the edits stay in the take
// and "Caption edits didn't save to disk" says so.
void commitCaptionEdits(EditorState &state, app::ToastCenter &toasts, const QList<model::CaptionSegment> &edited);

} // namespace ombrix::editor
