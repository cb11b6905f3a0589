#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/KovaDeepLink.h"
#include "editor/state/EditorServices.h"
#include "export/ExportController.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class Clock;
}
namespace ombrix::editor {
class EditorState;
}
namespace ombrix::library {
class RecordingLibrary;
}

// The answer to an agent recording: the finished take dressed for a demo (the request's
// title and crop, the generated voiceover, the plan's click marks, gestures and zooms,
// the plan's pointer under virtual control), exported once as Web 1080p at 30 fps by a
// controller of its own, and the caller told the file or one clear error through the URL
// router's replies. Every wait (the click zooms, the plan's runner, "cursor.json", the
// export's 600 s) is on the injected clock; file reads, copies and probes run on workers,
// so the GUI thread never waits. One export per take at a time. GUI thread.
namespace ombrix::agent {

class AgentExport final : public QObject {
    Q_OBJECT
public:
    using AgentRequest = KovaDeepLink::AgentRecordingRequest;

    struct Environment {
        // The router whose replies answer the request's caller (the shared one when null).
        KovaDeepLink *deepLink = nullptr;
        // When set, they take the replies in place of the router (tests).
        std::function<void(const QString &message)> replyError;
        std::function<void(const QUrl &file, const QString &kind, const std::optional<QString> &sourceTitle)>
            replyExportURL;
        // Take folders and metadata; required.
        library::RecordingLibrary *library = nullptr;
        // Times every wait (Clock::system() when null).
        Clock *clock = nullptr;
        // The open editor's state, when one is open; a take open there is exported with it.
        std::function<editor::EditorState *()> visibleEditorState;
        // What a take opened for export is given.
        editor::EditorServices editorServices;
        // Starts the export on the private controller (by default exportTake with the
        // fixed agent settings). Tests replace it.
        std::function<void(exporting::ExportController &, const editor::EditorState &)> startExport;
        // The application's own identity, for the request predicates.
        std::optional<QString> ownBundleIdentifier;
        // The folder request files may also come from (agentFolder() when empty).
        QString agentFolder;
    };

    // The editor state an export of a take works on: the open editor's own, or one opened
    // from the take's folder and owned here.
    struct PreparedState {
        editor::EditorState *state = nullptr;
        std::unique_ptr<editor::EditorState> owned;
        // Why there is no state, when the take itself refuses it ("The take is damaged: …").
        std::optional<QString> refusal;
        explicit operator bool() const { return state != nullptr; }
    };

    static constexpr double kExportTimeoutSeconds = 600;

    explicit AgentExport(Environment environment, QObject *parent = nullptr);
    ~AgentExport() override;

    // The open editor's state when it shows this take; otherwise the take opened from its
    // folder ("screen.mov" for takes with alpha, else "screen.mp4"; "cursor.json" when the
    // metadata says it has one) without waiting on the GUI thread. A missing video posts
    // the error toast "Recording missing" and gives nothing. A damaged take (one of its own
    // files a link or no regular file, looked at now) gives nothing, and its refusal says why,
    // even when the editor shows it.
    QCoro::Task<PreparedState> editorStateForExport(library::RecordingMeta meta);

    // The whole export and its one reply. `state` must outlive the run (the prepared
    // state's owner keeps it). A second run for a take whose export is running returns
    // at once and changes nothing: the running one gives the answer.
    QCoro::Task<void> runAgentExport(
        AgentRequest request, QPointer<editor::EditorState> state, library::RecordingMeta meta);

    // Prepares the take's state and runs the export, replying the take's refusal or else
    // `noStateMessage` when no state can be prepared.
    QCoro::Task<void> prepareAndRun(AgentRequest request, library::RecordingMeta meta, QString noStateMessage);

    const std::optional<QUuid> &activeAgentExportRecordingID() const { return m_activeRecordingID; }

    // The fixed settings of every agent export.
    static exporting::ExportSettings agentExportSettings();

    // Copies the take's media files (`assets`, the share's list) beside an export whose
    // project description ("<name>.kova.json") lies beside it, so that the folder can be
    // shared as an editable project; without the description nothing is copied. A file
    // already in place is skipped, and so is one named like the export or its
    // description (they are never overwritten); an older file of an asset's name is
    // replaced. The first copy that fails throws LibraryError (copyFailed) and the rest
    // are not copied. Blocks on the disk: run on a worker.
    static void stageEditableShareAssets(const QString &exportedFile, const QList<QUrl> &assets);

Q_SIGNALS:
    // A run ended (after its reply), for observers and tests.
    void finished(const QUuid &recordingID);

private:
    QCoro::Task<void> sleep(double seconds);
    QCoro::Task<std::optional<QString>> dress(const AgentRequest &request, QPointer<editor::EditorState> state,
        library::RecordingMeta meta, std::optional<AgentActionPlan> plan);
    QCoro::Task<exporting::ExportController::State> awaitExport(exporting::ExportController &controller);
    void reply(const AgentRequest &request, const QString &message);
    void finish(const QUuid &recordingID, editor::EditorState *state);

    Environment m_env;
    std::optional<QUuid> m_activeRecordingID;
};

} // namespace ombrix::agent
