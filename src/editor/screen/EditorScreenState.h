#pragma once

#include "editor/screen/EditorModal.h"
#include "editor/screen/PreviewHandle.h"
#include "editor/state/AutoZoomStatus.h"
#include "editor/state/EditorServices.h"
#include "editor/state/PublishedProperty.h"
#include "export/ExportController.h"
#include "foundation/Clock.h"
#include "library/RecordingMeta.h"
#include "render/ExportPresets.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::account {
class BackendStore;
}
namespace ombrix::agent {
class RemoteEditPoller;
}
namespace ombrix::api {
class RemoteAPIClient;
class VideoEditsSource;
} // namespace ombrix::api
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::capture {
class WebcamRecorder;
}
namespace ombrix::exporting {
class ExportController;
}
namespace ombrix::library {
class RecordingLibrary;
}
namespace ombrix::recording {
class TeleprompterController;
}

namespace ombrix::editor {

class EditorState;
class PreviewPlayer;

// The corner a resize drag of the recording frame holds, and the frame it started from.
struct RecordingResizeAnchor {
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    Corner corner = Corner::topLeft;
    QRectF originalRect;
    friend bool operator==(const RecordingResizeAnchor &, const RecordingResizeAnchor &) = default;
};

// The recording's corner radius, inset and crop when the layout adjuster opened.
struct RecordingLayoutBaseline {
    double cornerRadius = 0;
    double inset = 0;
    // The whole crop, so that undoing the adjustment gives back a side crop too.
    std::optional<QRectF> cropRect;
    friend bool operator==(const RecordingLayoutBaseline &, const RecordingLayoutBaseline &) = default;
};

// What the host gives the screen when it makes it, fixed for the screen's life
// except for the take's record, which showTake() replaces.
struct EditorScreenInputs {
    library::RecordingMeta meta;
    QUrl videoURL;
    std::optional<QUrl> cursorURL;
    // The editor's export controller; the screen never makes one.
    exporting::ExportController *exporter = nullptr;
    // Leaves the editor (back, Escape).
    std::function<void()> onClose;
    // Asks the host to record more for this take.
    std::function<void(EditorState &)> onAddRecording;
    // Hands the screen's editor state up to the host: on appearance and on each new take.
    std::function<void(EditorState &)> onMounted;
};

// The application's stores and the collaborators the screen reaches, injectable for
// tests. Empty members are the application's own (system clock, standard defaults,
// shared toasts, the clipboard); without a remote-edit source the screen follows no
// hosted edits.
struct EditorScreenServices {
    account::BackendStore *backend = nullptr;
    library::RecordingLibrary *library = nullptr;
    recording::TeleprompterController *teleprompter = nullptr;
    // Where the one-off fetch and the poller read hosted edits; empty: the backend's
    // API client (none without a backend).
    api::VideoEditsSource *remoteEdits = nullptr;
    // The hosted API client the voice polish tells of its changes; empty: the backend's.
    api::RemoteAPIClient *api = nullptr;
    Clock *clock = nullptr;
    UserDefaults *defaults = nullptr;
    app::ToastCenter *toasts = nullptr;
    // Puts text on the clipboard; empty: the system clipboard.
    std::function<void(const QString &)> copyText;
    // For the editor state made on first use; its clock, defaults and toasts default
    // to the screen's.
    EditorServices editor;
    // Makes the preview's player; empty: the FFmpeg player with the system's sound.
    std::function<std::unique_ptr<PreviewPlayer>()> previewPlayers;
    // Makes the editor state instead (tests that drive a bare state).
    std::function<std::unique_ptr<EditorState>(const EditorScreenInputs &)> makeState;
    // Makes the face takes' camera recorder; empty: the machine's cameras and sound.
    std::function<std::unique_ptr<capture::WebcamRecorder>()> faceRecorders;
};

// The state of the editor screen for one take, without widgets: the inputs, the
// models it owns (made on first use, once per screen), the export preferences of the
// user defaults, every item of screen-local state, and the handlers that react to
// the take's lifecycle, remote edits, scrubs, notices, undo and sign-in. The screen's
// widgets read and write it; tests drive it offscreen. GUI thread only.
//
// Change handlers act on real changes only: each remembers the value it last saw and
// does nothing when a write repeats it, and none runs for the initial value.
class EditorScreenState : public QObject {
    Q_OBJECT

    // --- Screen-local state, in declaration order ----------------------------------------
    OMBRIX_PUBLISHED_PROPERTY(std::optional<ombrix::editor::EditorModal>, presented, setPresented);
    OMBRIX_PUBLISHED_PROPERTY(double, recordingStartedAt, setRecordingStartedAt) = 0;
    OMBRIX_PUBLISHED_PROPERTY(double, faceRecordingStartedAt, setFaceRecordingStartedAt) = 0;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUrl>, faceRecordingURL, setFaceRecordingURL);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, faceRecordingError, setFaceRecordingError);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<double>, liveEditorDisplayTime, setLiveEditorDisplayTime);
    OMBRIX_PUBLISHED_PROPERTY(bool, isMediaDropTarget, setMediaDropTarget) = false;
    OMBRIX_PUBLISHED_PROPERTY(double, timelineViewportHeight, setTimelineViewportHeight) = 150;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<double>, timelineResizeStartHeight, setTimelineResizeStartHeight);
    OMBRIX_PUBLISHED_PROPERTY(bool, isTimelineResizeHovering, setTimelineResizeHovering) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, showingTaskTray, setShowingTaskTray) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, showingRecordingLayoutAdjuster, setShowingRecordingLayoutAdjuster) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<ombrix::editor::RecordingLayoutBaseline>, recordingLayoutUndoBaseline,
        setRecordingLayoutUndoBaseline);
    OMBRIX_PUBLISHED_PROPERTY(
        std::optional<double>, recordingLayoutUndoTopCropBaseline, setRecordingLayoutUndoTopCropBaseline);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QRectF>, recordingMoveAnchor, setRecordingMoveAnchor);
    OMBRIX_PUBLISHED_PROPERTY(
        std::optional<ombrix::editor::RecordingResizeAnchor>, recordingResizeAnchor, setRecordingResizeAnchor);
    OMBRIX_PUBLISHED_PROPERTY(double, previewZoom, setPreviewZoom) = 1.0;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, rememberedHostedShareToken, setRememberedHostedShareToken);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUrl>, rememberedHostedShareURL, setRememberedHostedShareURL);
    OMBRIX_PUBLISHED_PROPERTY(QSet<QString>, clearedHostedShareTokens, setClearedHostedShareTokens);
    OMBRIX_PUBLISHED_PROPERTY(bool, pendingClaudeIDCopy, setPendingClaudeIDCopy) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, captionsEditorOpen, setCaptionsEditorOpen) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, enhancePopoverOpen, setEnhancePopoverOpen) = false;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::editor::AutoZoomStatus, lastShownAutoZoomStatus, setLastShownAutoZoomStatus);
    OMBRIX_PUBLISHED_PROPERTY(bool, autoZoomToastDismissed, setAutoZoomToastDismissed) = false;

public:
    // The timeline's height limits of the resize handle.
    static constexpr double kMinimumTimelineHeight = 88;
    static constexpr double kMaximumTimelineHeight = 360;
    // How long a scrub's displayed time lingers after the drag ends.
    static constexpr Milliseconds kLiveTimeLinger { 250 };
    // The notice of an automatic-zoom status hides itself after this long.
    static constexpr Milliseconds kAutoZoomNoticeLifetime { 4000 };
    // The one-off fetch of hosted edits gives up after this long.
    static constexpr Milliseconds kRemoteFetchTimeout { 2000 };
    static constexpr double kRemotePollInterval = 5.0;

    // The user-defaults keys of the export preferences.
    static inline const QString kExportFPSKey = QStringLiteral("kovaExportFPS");
    static inline const QString kExportQualityKey = QStringLiteral("kovaExportQuality");
    static inline const QString kLastExportDirectoryKey = QStringLiteral("kovaLastExportDirectory");

    // Stores the inputs; makes nothing yet.
    EditorScreenState(EditorScreenInputs inputs, EditorScreenServices services = {}, QObject *parent = nullptr);
    ~EditorScreenState() override;

    // --- Inputs and stores --------------------------------------------------------------
    const library::RecordingMeta &meta() const { return m_inputs.meta; }
    const QUrl &videoURL() const { return m_inputs.videoURL; }
    const std::optional<QUrl> &cursorURL() const { return m_inputs.cursorURL; }
    exporting::ExportController *exporter() const { return m_inputs.exporter; }
    // The host's way to record more for this take (none: the editor offers no "Add Recording").
    const std::function<void(EditorState &)> &onAddRecording() const { return m_inputs.onAddRecording; }
    account::BackendStore *backend() const { return m_services.backend; }
    // The hosted API client (none without a backend or a client of the caller's).
    api::RemoteAPIClient *apiClient() const;
    library::RecordingLibrary *library() const { return m_services.library; }
    recording::TeleprompterController *teleprompter() const { return m_services.teleprompter; }
    const std::function<std::unique_ptr<PreviewPlayer>()> &previewPlayers() const { return m_services.previewPlayers; }
    // What the editor state was (or will be) made with, before the screen's defaults.
    const EditorServices &editorServices() const { return m_services.editor; }
    api::VideoEditsSource *remoteEdits() const { return m_services.remoteEdits; }
    Clock &clock() const;
    UserDefaults &defaults() const;
    app::ToastCenter &toasts() const;

    // --- Owned models, made on first use --------------------------------------------------
    // The take's editing model, made from the inputs the screen was created with; a
    // later take is reloaded into it (handleRecordingChange), never a second one made.
    EditorState &state();
    bool hasState() const { return m_state != nullptr; }
    capture::WebcamRecorder &faceRecorder();
    bool hasFaceRecorder() const { return m_faceRecorder != nullptr; }

    // --- Export preferences (user defaults, followed live) ------------------------------------
    // The stored raw values, unchanged (0, "automatic" and "" when absent).
    int exportFPSRaw() const;
    QString exportQualityRaw() const;
    QString lastExportDirectoryPath() const;
    void setExportFPSRaw(int raw);
    void setExportQualityRaw(const QString &raw);
    void setLastExportDirectoryPath(const QString &path);
    // The options they name; a value that names no option reads automatic.
    exporting::ExportFPSOption exportFPSOption() const;
    exporting::ExportQuality exportQuality() const;
    Q_SIGNAL void exportPreferencesChanged();

    // --- Preview ---------------------------------------------------------------------------
    const std::shared_ptr<PreviewHandle> &previewCoord() const { return m_previewCoord; }
    // The preview reported ready (or went: null).
    void storePreviewCoordinator(std::shared_ptr<PreviewHandle> coordinator);
    // The live scrub time while the timeline is scrubbed, else the playhead.
    double displayTime();
    // A live time is set or not, and whether the preview should redraw on its schedule:
    // playing and not scrubbed.
    bool previewRedrawsOnSchedule();
    Q_SIGNAL void previewRedrawScheduleChanged();

    // --- Modal ---------------------------------------------------------------------------------
    void toggleModal(EditorModal modal);
    bool isModalPresented(EditorModal modal) const;
    // false closes `modal` only when it is the one on show.
    void setModalPresented(EditorModal modal, bool presented);

    // --- Scrub bridge (the timeline's four scrub callbacks) --------------------------------------
    void beginScrub();
    void showScrubTime(double t);
    void scrubPreview(double t);
    void endScrub();
    void setLiveDisplayTime(double t);
    void clearLiveDisplayTimeIfUnchanged(const std::optional<double> &remembered);

    // --- Lifecycle -------------------------------------------------------------------------------
    // The host shows a take: a new id reloads the state (handleRecordingChange); the same
    // id only takes the newer record.
    void showTake(const library::RecordingMeta &meta, const QUrl &videoURL, const std::optional<QUrl> &cursorURL);
    void handleAppear();
    void handleRecordingChange();
    // Disappearance: the poller stops.
    void stopRemoteEditPolling();
    // Closing the screen (back, Escape): the pending save is written, then onClose.
    void close();
    // A voice or face take still recording ends into the take shown (takeEnding). Closing
    // and another take do it themselves; a host that lets go of the screen otherwise
    // calls it before it writes the pending save.
    void endRunningTakes();
    void fetchRemoteEditsOnce();
    void startRemoteEditPolling();
    agent::RemoteEditPoller *remoteEditPoller() const { return m_remoteEditPoller.get(); }
    // The take's hosted video id, trimmed: the one of a hosted share made of this take in
    // this session, else its record's; none when absent or blank.
    std::optional<QString> hostedVideoID() const;
    // The export controller's last hosted share when it was made of the take shown; the
    // controller serves the whole window, so any other is another take's.
    const exporting::ExportController::LastHostedShare *lastHostedShareOfTake() const;
    // The take's record as its share controls read it: the record with a hosted share
    // made of this take in this session laid over it (token, API base, link, permission,
    // video id) until the library's newer record arrives; a share removed meanwhile (its
    // token cleared) is not laid over.
    library::RecordingMeta shareRecord() const;
    // Fetches in flight (the one-off fetch).
    int remoteFetchesInFlight() const { return m_remoteFetchesInFlight; }
    void copyPendingVideoIDForAgent(const std::optional<QString> &newValue);
    void copyVideoIDForAgent(const QString &id);
    // Puts text on the clipboard (the screen's, or the system's).
    void copyText(const QString &text);
    // The detail of the "Video ID copied" toast for `id`.
    static QString agentCopyDetail(const QString &commandName, const QString &id);
    // The toolbar's record-more action.
    void recordMoreAction();
    // The voiceover panel's generated audio not saved as a clip yet (its file), which
    // every export, share, update and post of the take includes; none without one.
    std::optional<QUrl> voiceoverAudio() const { return m_voiceoverAudio ? m_voiceoverAudio() : std::nullopt; }
    // Where it is read (the screen's voiceover binding); empty: nowhere.
    void setVoiceoverAudioSource(std::function<std::optional<QUrl>()> source) { m_voiceoverAudio = std::move(source); }

    // --- Notices, undo and sign-in ----------------------------------------------------------------
    // The notice of the current automatic-zoom status is on show (not dismissed); its
    // content comes from the notice's own view.
    bool autoZoomNoticeArmed() const { return !m_autoZoomToastDismissed; }
    void autoZoomStatusChanged(const AutoZoomStatus &newStatus);
    // Hides the notice of this status; its timer has nothing left to do.
    void dismissAutoZoomNotice()
    {
        m_autoZoomNoticeTimer.cancel();
        setAutoZoomToastDismissed(true);
    }
    enum class HistoryCommand { undo, redo };
    // Undo or Redo of the editor state when its stack holds a step. One key press acts
    // once: the Edit menu's command and the keyboard catcher reach this in the same turn
    // of the event loop for one press, and the second is ignored. Gives whether it acted.
    bool performUndoRedo(HistoryCommand command);
    void loadErrorChanged(const std::optional<QString> &newValue);
    void micErrorChanged(const std::optional<QString> &newValue);
    // Fed with "signed in" whenever the account status changes.
    void dismissSignInOnAuth(bool signedIn);

Q_SIGNALS:
    // The editor is about to let go of the take it shows: it closes, or another take
    // is loaded in its place. Emitted while the state still holds that take, so that
    // a voice or face take still recording lands in it (and is saved) first.
    void takeEnding();
    // Another take is shown (a new id): the take's views rebind.
    void takeChanged();
    // The record of the take shown was replaced (same id, newer record).
    void metaChanged();
    // The voiceover panel's unsaved audio is another file, or none now.
    void voiceoverAudioChanged();

private:
    void watchState(EditorState &state);
    void watchExporter();
    void watchBackend();
    void recheckHostedVideoID();
    // The video id of the controller's last hosted share when it is this take's.
    std::optional<QString> takeShareVideoID() const;
    void resetForNewTake();
    void armAutoZoomNoticeTimer();

    EditorScreenInputs m_inputs;
    EditorScreenServices m_services;
    std::unique_ptr<EditorState> m_state;
    std::unique_ptr<capture::WebcamRecorder> m_faceRecorder;
    std::shared_ptr<PreviewHandle> m_previewCoord;
    std::unique_ptr<agent::RemoteEditPoller> m_remoteEditPoller;
    // Stopped when another take is shown: a one-off fetch for the old take lands nowhere.
    std::stop_source m_takeStop;
    int m_remoteFetchesInFlight = 0;

    // Last values of the watched fields.
    std::optional<QString> m_lastLoadError;
    AutoZoomStatus m_lastAutoZoomStatus;
    std::optional<QString> m_lastMicError;
    bool m_lastSignedIn = false;
    std::optional<QString> m_lastHostedVideoID;
    bool m_lastRedrawsOnSchedule = false;
    TimerHandle m_autoZoomNoticeTimer;
    bool m_historyActedThisTurn = false;
    QList<QMetaObject::Connection> m_stateConnections;
    std::function<std::optional<QUrl>()> m_voiceoverAudio;
};

} // namespace ombrix::editor
