/*
 * Stores the edited captions in the take as one undoable change, then starts a save and listens
 * for that one result, so that a failed write raises a warning.
 */
#include "editor/screen/CaptionsCommit.h"

#include "editor/state/EditorState.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace ombrix::editor {

void commitCaptionEdits(EditorState &state, app::ToastCenter &toasts, const QList<model::CaptionSegment> &edited)
{
    QList<model::CaptionSegment> kept;
    for (const model::CaptionSegment &segment : edited) {
        if (!segment.text.trimmed().isEmpty())
            kept.append(segment);
    }
    // The undo step is taken before the captions change, so it holds the old list.
    state.pushUndo();
    state.setCaptions(kept);
    if (!(state.duration() > 0))
        return; // a take without a length saves nothing
    // The outcome of this save alone.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Held weakly: the toast center may be gone by the time the save answers, and the warning is
    // then dropped.
    QPointer<app::ToastCenter> center = &toasts;
    *connection = QObject::connect(&state, &EditorState::saveFinished, &state, [connection, center](bool saved) {
        // Disconnecting at the first result keeps later saves from reaching this handler. The
        // handle is shared because connect() returns it only after the lambda has been built.
        QObject::disconnect(*connection);
        if (!saved && center)
            center->post(app::ToastCenter::Level::warning,
                QCoreApplication::translate("CaptionsCommit", "Caption edits didn't save to disk"),
                QCoreApplication::translate(
                    "CaptionsCommit", "They'll stick for this session — check disk space and try again."));
    });
    // Called after connecting, so a result emitted during the call itself is still heard.
    state.save();
}

} // namespace ombrix::editor
