/*
 * Chooses the page of the detail column, finds a take's files and keeps one current editor screen
 * inside a host widget. show() hands the take to that screen or replaces it, depending on the
 * reload key. release() and discard() take the screen down with or without saving. Replacement and
 * removal both go through discardScreen(), which also forgets the key.
 */
#include "mainwindow/EditorHost.h"

#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"
#include "library/RecordingLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

using Kind = capture::ScreenRecorder::State::Kind;

DetailPage detailPage(bool takeSelected, bool videoExists, Kind recorder)
{
    // A selected take without a video falls through to the recorder's state: it shows the
    // recording pane while recording and the home screen when idle.
    if (takeSelected && videoExists)
        return DetailPage::editor;
    switch (recorder) {
    case Kind::starting:
    case Kind::recording:
    case Kind::stopping:
    case Kind::finished:
        return DetailPage::recordingPane;
    case Kind::idle:
    case Kind::failed:
        break;
    }
    return DetailPage::home;
}

TakeFiles takeFiles(const library::RecordingLibrary &library, const library::RecordingMeta &meta)
{
    TakeFiles files;
    files.video = library.screenMoviePath(meta);
    if (meta.hasCursor)
        files.cursor = QDir(library.takeFolder(meta.id)).filePath(QStringLiteral("cursor.json"));
    return files;
}

bool hasRecordingVideo(const library::RecordingLibrary &library, const library::RecordingMeta &meta)
{
    // Any file system object counts, a dangling link too.
    const QFileInfo info(library.screenMoviePath(meta));
    // exists() follows links and is false for a dangling one, so isSymLink() has to be asked as
    // well.
    return info.exists() || info.isSymLink();
}

EditorHost::EditorHost(Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("editorHost"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

EditorHost::~EditorHost()
{
    if (!m_screen)
        return;
    // A voice or face take still recording lands its clip in the save.
    m_screen->screenState().endRunningTakes();
    m_screen->state().flushPendingSave();
}

void EditorHost::show(const library::RecordingMeta &meta, const QUuid &reloadKey)
{
    const TakeFiles files = takeFiles(*m_env.library, meta);
    const QUrl video = QUrl::fromLocalFile(files.video);
    const std::optional<QUrl> cursor
        = files.cursor ? std::optional<QUrl>(QUrl::fromLocalFile(*files.cursor)) : std::nullopt;
    // Stored before either branch, because the onMounted callback passes on m_meta: after a change
    // of take under the same key it reports the new take.
    m_meta = meta;
    if (m_screen && m_key == reloadKey) {
        m_screen->showTake(meta, video, cursor);
        return;
    }
    // A new identity: the files on disk win over the old screen's unsaved edits.
    discardScreen();
    editor::EditorScreenInputs inputs;
    inputs.meta = meta;
    inputs.videoURL = video;
    inputs.cursorURL = cursor;
    inputs.exporter = m_env.exporter;
    // The flush comes before m_env.onClose, whose handler may take this screen down and clear
    // m_screen.
    inputs.onClose = [this] {
        if (m_screen)
            m_screen->state().flushPendingSave();
        if (m_env.onClose)
            m_env.onClose();
    };
    inputs.onAddRecording = [this](editor::EditorState &state) {
        if (m_env.onAddRecording)
            m_env.onAddRecording(state);
    };
    inputs.onMounted = [this](editor::EditorState &state) {
        if (m_env.onMounted && m_meta)
            m_env.onMounted(state, *m_meta);
    };
    m_key = reloadKey;
    m_screen = new editor::EditorScreen(std::move(inputs), m_env.services, this);
    layout()->addWidget(m_screen);
}

editor::EditorScreen *EditorHost::screen() const
{
    return m_screen.data();
}

void EditorHost::release()
{
    if (m_screen) {
        // A voice or face take still recording lands its clip in the save.
        m_screen->screenState().endRunningTakes();
        m_screen->state().flushPendingSave();
    }
    discardScreen();
    m_meta.reset();
}

void EditorHost::discard()
{
    discardScreen();
    m_meta.reset();
}

void EditorHost::discardScreen()
{
    // Forgotten even when no screen is left, so reloadKey() reports nothing after a teardown.
    m_key.reset();
    if (!m_screen)
        return;
    // The screen may be the one asking (its close action): it goes on the next turn.
    editor::EditorScreen *screen = m_screen;
    // Cleared before the deferred deletion: screen() is null at once, and show() can add a new
    // screen while the old one waits hidden.
    m_screen.clear();
    screen->hide();
    layout()->removeWidget(screen);
    screen->deleteLater();
}

} // namespace ombrix::mainwindow
