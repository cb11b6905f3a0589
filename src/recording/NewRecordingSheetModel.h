#pragma once

#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "capture/RecordingSourceKind.h"
#include "library/RecordingCursorMode.h"
#include "recording/SourceCatalog.h"

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace ombrix {
class UserDefaults;
}
namespace ombrix::capture {
class ScreenCapturePermission;
class AccessibilityPermission;
} // namespace ombrix::capture

namespace ombrix::recording {

// The sizes of the new-recording sheet for the primary screen's available geometry
// (nothing: no screen, taken as 1200 wide with fallbacks).
struct SheetSizes {
    QSize minimum;
    QSize ideal;
    QSize maximum;
    bool operator==(const SheetSizes &) const = default;
};
SheetSizes newRecordingSheetSizes(std::optional<QSize> availableScreen);

// The search field's text as a query: trimmed, lower-cased; empty filters nothing.
QString sourceSearchQuery(const QString &searchText);
// Windows whose lower-cased title, or else application name, contains the query.
QList<WindowSource> filterWindows(const QList<WindowSource> &windows, const QString &searchText);
// Applications whose lower-cased name contains the query.
QList<ApplicationSource> filterApplications(const QList<ApplicationSource> &applications, const QString &searchText);

// The rules of the new-recording sheet, without widgets: what it loads, shows, selects
// and stores, and the start that hands one source and one set of options to its
// handler. Persisted settings live in the user defaults and are written the moment
// they change; the rest lives for one presentation. GUI thread only.
//
// Loads may overlap: only the result of the newest started load is applied. Nothing
// that resumes after close() changes the model or calls the start handler.
class NewRecordingSheetModel : public QObject {
    Q_OBJECT
public:
    using StartHandler = std::function<void(const RecordingSource &, const RecordingOptions &)>;
    using CatalogLoader = std::function<QCoro::Task<SourceCatalog::Snapshot>()>;

    struct Environment {
        // Required.
        capture::ScreenCapturePermission *permission = nullptr;
        capture::AccessibilityPermission *accessibility = nullptr;
        // The standard domain when none.
        UserDefaults *defaults = nullptr;
        // SourceCatalog::load(false) when none.
        CatalogLoader loadCatalog;
        // The bundle's display name ("Ombrix") when empty.
        QString appName;
    };

    static inline const QString kWebcamOnKey = QStringLiteral("kovaDefaultWebcamOn");
    static inline const QString kAudioOnKey = QStringLiteral("kovaDefaultAudioOn");
    static inline const QString kMicOnKey = QStringLiteral("kovaDefaultMicOn");
    static inline const QString kIncludeWindowChromeKey = QStringLiteral("kovaDefaultIncludeWindowChrome");
    static inline const QString kCameraIDKey = QStringLiteral("kovaDefaultCameraID");
    static inline const QString kMicrophoneIDKey = QStringLiteral("kovaDefaultMicrophoneID");
    static inline const QString kLastUsedSourceIDKey = QStringLiteral("kovaLastUsedSourceID");

    NewRecordingSheetModel(
        Environment environment, RecordingSourceKind initialKind, StartHandler onStart, QObject *parent = nullptr);
    ~NewRecordingSheetModel() override;

    // --- presentation state -------------------------------------------------------
    RecordingSourceKind initialKind() const { return m_initialKind; }
    RecordingSourceKind kind() const { return m_kind; }
    const std::optional<SourceCatalog::Snapshot> &snapshot() const { return m_snapshot; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    // The load failed because no X display answered.
    bool loadErrorIsNoDisplay() const { return m_loadErrorIsNoDisplay; }
    const std::optional<QString> &selectedID() const { return m_selectedID; }
    const QString &searchText() const { return m_searchText; }
    bool awaitingPermission() const { return m_awaitingPermission; }
    bool isWaitingForPermission() const;
    bool isClosed() const { return m_closed; }
    const QString &appName() const { return m_appName; }
    capture::ScreenCapturePermission &permission() const { return *m_environment.permission; }
    capture::AccessibilityPermission &accessibility() const { return *m_environment.accessibility; }
    UserDefaults &defaults() const { return *m_defaults; }

    // --- persisted settings -------------------------------------------------------
    bool includeWebcam() const;
    bool includeSystemAudio() const;
    bool includeMicrophone() const;
    bool storedIncludeWindowChrome() const;
    QString chosenCameraID() const;
    QString chosenMicrophoneID() const;
    QString lastUsedSourceID() const;
    QString recordingCursorModeRaw() const;
    bool legacyMobileTouchMode() const;
    void setIncludeWebcam(bool on);
    void setIncludeSystemAudio(bool on);
    void setIncludeMicrophone(bool on);
    void setChosenCameraID(const QString &id);
    void setChosenMicrophoneID(const QString &id);
    // Whether the level meter shows live values: microphone or face camera on.
    bool isMeterActive() const { return includeMicrophone() || includeWebcam(); }

    // --- derived values -----------------------------------------------------------
    std::optional<RecordingSource> selectedSource() const;
    library::RecordingCursorMode effectiveCursorMode() const;
    // Stores the mode and the legacy touch flag (the picker then marks it touched).
    void setCursorMode(library::RecordingCursorMode mode);
    // What the cursor picker does: stores the mode and marks the choice as the user's.
    void pickCursorMode(library::RecordingCursorMode mode);
    bool cursorModeUserTouched() const { return m_cursorModeUserTouched; }
    bool effectiveIncludeWindowChrome() const;
    // The top-bar switch: marks it touched, then stores the value.
    void setIncludeWindowChrome(bool include);
    bool chromeToggleUserTouched() const { return m_chromeToggleUserTouched; }
    // The top-bar control is active for the display and window kinds.
    bool chromeEnabled() const
    {
        return m_kind == RecordingSourceKind::window || m_kind == RecordingSourceKind::display;
    }
    RecordingOptions buildOptions() const;

    // --- actions ------------------------------------------------------------------
    // On appear: the one-time migration of the stored cursor mode.
    void migrateCursorMode();
    // The first task: the initial kind (imported shows as display), then the first load.
    QCoro::Task<void> begin();
    QCoro::Task<void> loadSources();
    QCoro::Task<void> requestScreenAccess();
    void relaunchApplication();
    void selectKind(RecordingSourceKind kind);
    void selectSource(const QString &id);
    void setSearchText(const QString &text);
    // Either calls the start handler once and closes, or parks the start behind the
    // Accessibility alert (accessibilityAlertRequested).
    void start();
    // Ends the presentation without starting (close button, Cancel, Escape).
    void close();

    // --- the Accessibility alert ----------------------------------------------------
    bool hasPendingAccessibilityStart() const { return m_pending.has_value(); }
    static QString accessibilityAlertTitle();
    QString accessibilityAlertMessage() const;
    void openAccessibilitySettingsFromAlert();
    void recordWithTopBar();
    void cancelAccessibilityAlert();

Q_SIGNALS:
    // Any state or setting the sheet shows changed.
    void changed();
    void snapshotChanged();
    void selectionChanged();
    void kindChanged();
    void accessibilityAlertRequested();
    // The sheet should go away (after a start, or a close).
    void closed();

private:
    void finishStart(const RecordingSource &source, const RecordingOptions &options);
    void writeBool(const QString &key, bool value);

    Environment m_environment;
    UserDefaults *m_defaults = nullptr;
    QString m_appName;
    RecordingSourceKind m_initialKind;
    StartHandler m_onStart;

    std::optional<SourceCatalog::Snapshot> m_snapshot;
    std::optional<QString> m_loadError;
    bool m_loadErrorIsNoDisplay = false;
    RecordingSourceKind m_kind = RecordingSourceKind::display;
    std::optional<QString> m_selectedID;
    QString m_searchText;
    bool m_chromeToggleUserTouched = false;
    bool m_cursorModeUserTouched = false;
    bool m_awaitingPermission = false;
    bool m_closed = false;
    quint64 m_loadGeneration = 0;

    struct PendingRecording {
        RecordingSource source;
        RecordingOptions baseOptions;
    };
    std::optional<PendingRecording> m_pending;
};

} // namespace ombrix::recording
