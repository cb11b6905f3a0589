#pragma once

#include "capture/ScreenRecorder.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;

namespace ombrix::mainwindow {
class PulseDot;
}

namespace ombrix::library {

class LibraryBrowser;
class LibrarySidebar;
class RecordingListView;
class RecordingThumbnailCache;

// The middle of the sidebar: a one-line status while a capture is under way (the
// pulsing dot with "STARTING", "REC", "FINALIZING", or the dot alone for a finished
// take), over the list of the sidebar's current tab. It follows the sidebar's tab and
// search, the library's takes and projects, the selection and the browser's open
// projects and screenshots. Put into the sidebar with LibrarySidebar::setListArea().
class RecordingListArea final : public QWidget {
    Q_OBJECT
public:
    RecordingListArea(
        LibraryBrowser &browser, LibrarySidebar &sidebar, capture::ScreenRecorder *recorder, QWidget *parent = nullptr);
    RecordingListArea(LibraryBrowser &browser, LibrarySidebar &sidebar, capture::ScreenRecorder *recorder,
        RecordingThumbnailCache &posters, QWidget *parent = nullptr);

    RecordingListView *list() const { return m_list; }
    // The status word for a recorder state; none where the status line is absent
    // (idle, failed), an empty word for a finished take.
    static std::optional<QString> recordingStatusLabel(const capture::ScreenRecorder::State &state);
    void setRecorderState(const capture::ScreenRecorder::State &state);
    bool isStatusShown() const;
    QString statusText() const;
    mainwindow::PulseDot *statusDot() const { return m_dot; }

    // Builds the lines again from the sidebar and the library.
    void refresh();

private:
    LibraryBrowser &m_browser;
    LibrarySidebar &m_sidebar;
    QWidget *m_status = nullptr;
    mainwindow::PulseDot *m_dot = nullptr;
    QLabel *m_statusLabel = nullptr;
    RecordingListView *m_list = nullptr;
    // The ids of the library's takes, for the projects' counts: made again only after
    // the takes changed, not at every rebuild of the lines.
    QSet<QUuid> m_existingIDs;
    bool m_existingIDsStale = true;
};

} // namespace ombrix::library
