#pragma once

#include "library/Project.h"
#include "library/RecordingMeta.h"
#include "library/ui/LibrarySidebar.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace ombrix::library {

// The kinds of line in the sidebar's list.
enum class LibraryRowKind {
    message, // "No recordings yet", "No matches", "No projects yet"
    take, // one take; indented inside an open project
    projectsHeader, // "Projects" with the New Project button
    projectHeader, // a project: chevron, folder, name and count
    projectHint, // an open project with nothing in it
    screenshot, // a file of the open Screenshots project
};

// One line of the list, with what it draws. A line is small: the take and the
// project it shows are shared with the other lines of the same rebuild, and a
// screenshot's line holds only its path, so thousands of lines are made and dropped
// quickly on every rebuild.
struct LibraryRow {
    LibraryRowKind kind = LibraryRowKind::message;
    QString text; // message and hint
    bool indented = false; // take: inside a project
    bool isScreenshotsProject = false;
    bool expanded = false; // header
    int count = 0; // header: its takes in the library (not narrowed by the search) or screenshot files
    QString screenshotPath; // screenshot
    std::shared_ptr<const RecordingMeta> shownTake; // take
    // Header; the project holding an indented take or a screenshot.
    std::shared_ptr<const Project> owningProject;

    // The take (an empty one for other lines) and the project (an empty one for
    // lines outside any).
    const RecordingMeta &meta() const;
    const Project &project() const;
    // A screenshot's name: its file name up to the last dot.
    QString screenshotName() const;
    // What the line reads: a take's title, a project's name, "Projects", a
    // screenshot's name, or the text of a message or hint.
    QString displayText() const;

    // The same line across rebuilds: the kind with its take, project or file.
    bool sameIdentity(const LibraryRow &other) const;
};

// The symbol of a take's source kind: "display", "macwindow" (window),
// "app.dashed" (application), "film" (import); "display" for none or any other text.
QString recordingSourceSymbol(const std::optional<QString> &sourceKind);

// Whether a project is the Screenshots project: its whole name is "Screenshots" in
// any letter case (no trimming, no locale).
bool isScreenshotsProjectName(const QString &name);

struct LibraryRowsInput {
    SidebarTab tab = SidebarTab::recordings;
    // The takes that pass the search, in library order.
    QList<RecordingMeta> filtered;
    // Only whether the library has takes at all.
    bool libraryEmpty = true;
    QList<Project> projects;
    QSet<QUuid> expandedProjectIDs;
    QStringList screenshotPaths;
    // Every take of the library: a project's count leaves out ids of takes that are
    // gone (they stay in the file).
    QSet<QUuid> existingIDs;
    // The library has not read its takes yet: an empty list says nothing.
    bool takesLoading = false;
};

// The lines of the current tab. Recordings: a row per matching take, or "No
// recordings yet" for an empty library and "No matches" when the search hides every
// take (nothing while the takes are being read). Projects: the section's header, then each project's header and, while
// it is open, its matching takes in library order (indented) or "Drop a recording here"; the Screenshots project lists
// its files instead ("Press Ctrl+1 to take a screenshot" without any), unnarrowed by the search. "No projects yet"
// closes a list without projects.
QList<LibraryRow> buildLibraryRows(const LibraryRowsInput &input);

// The list's rows as a model. A rebuild with the same row identities in the same
// order only announces changed data (the view keeps its scroll position and
// hover); anything else resets the model.
class LibraryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Without the base's checks through rowCount() and columnCount(): the list asks
    // for the index of every line at each layout.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setRows(QList<LibraryRow> rows);
    const QList<LibraryRow> &rows() const { return m_rows; }
    const LibraryRow *rowAt(int row) const;
    // The first row of the take, or -1.
    int rowOfTake(const QUuid &id) const;

private:
    QList<LibraryRow> m_rows;
};

} // namespace ombrix::library
