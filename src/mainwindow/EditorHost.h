#pragma once

#include "capture/ScreenRecorder.h"
#include "editor/screen/EditorScreenState.h"
#include "library/RecordingMeta.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace ombrix::editor {
class EditorScreen;
class EditorState;
} // namespace ombrix::editor

namespace ombrix::exporting {
class ExportController;
}

namespace ombrix::library {
class RecordingLibrary;
}

namespace ombrix::mainwindow {

// What the detail column shows.
enum class DetailPage { editor, recordingPane, home };

// The detail column's choice: the editor for a selected take whose screen file is on
// disk (even while a capture runs), else the recording pane while the recorder is
// starting, recording, stopping or finished, else (idle, failed) the home screen.
DetailPage detailPage(bool takeSelected, bool videoExists, capture::ScreenRecorder::State::Kind recorder);

// The files of a take the editor opens: its screen video ("screen.mov" when it was
// recorded with alpha, else "screen.mp4") and its pointer track ("cursor.json", only
// when the take has one).
struct TakeFiles {
    QString video;
    std::optional<QString> cursor;
};
TakeFiles takeFiles(const library::RecordingLibrary &library, const library::RecordingMeta &meta);
// Whether anything exists at the take's screen video path.
bool hasRecordingVideo(const library::RecordingLibrary &library, const library::RecordingMeta &meta);

// The detail column's editor: one editor screen for the selected take. Showing another
// take hands the same screen the new take; a new reload key builds a fresh screen
// from what is on disk (the old one's unsaved edits are dropped: the files on disk
// were just rewritten). Closing the editor writes its pending edit first. GUI thread.
class EditorHost final : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        library::RecordingLibrary *library = nullptr;
        // The window's editor exporter (the application's: it outlives the window).
        exporting::ExportController *exporter = nullptr;
        editor::EditorScreenServices services;
        // The editor's close action (the window clears the selection).
        std::function<void()> onClose;
        std::function<void(editor::EditorState &)> onAddRecording;
        // The editor reports its state for the take it shows.
        std::function<void(editor::EditorState &, const library::RecordingMeta &)> onMounted;
    };

    explicit EditorHost(Environment environment, QWidget *parent = nullptr);
    ~EditorHost() override;

    // Shows `meta` in the screen of identity `reloadKey`: the same key keeps the
    // screen and hands it the take, another builds a new screen.
    void show(const library::RecordingMeta &meta, const QUuid &reloadKey);
    // Takes the screen down after ending a voice or face take still recording into the
    // take and writing the pending save (nothing shown any more).
    void release();
    // Takes the screen down without writing its pending save: the take's folder is
    // about to go.
    void discard();

    editor::EditorScreen *screen() const;
    std::optional<QUuid> reloadKey() const { return m_key; }

private:
    void discardScreen();

    Environment m_env;
    QPointer<editor::EditorScreen> m_screen;
    std::optional<QUuid> m_key;
    std::optional<library::RecordingMeta> m_meta;
};

} // namespace ombrix::mainwindow
