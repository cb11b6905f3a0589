#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace ombrix::library {

// What the library browser of one window shows beside the library's own lists: the
// row under the pointer, the row whose move or share popover is open, the open
// projects, the project under a drag, the project being renamed and the screenshot
// files. Each optional id names at most one take or project. Nothing is persisted:
// every project starts closed. Every field announces a real change with its own
// signal. No widgets; GUI thread only.
class LibraryBrowserState final : public QObject {
    Q_OBJECT
public:
    explicit LibraryBrowserState(QObject *parent = nullptr);

    std::optional<QUuid> hoveredID() const { return m_hoveredID; }
    void setHoveredID(std::optional<QUuid> id);
    // The pointer entered (true) or left (false) the row of `id`. Leaving clears the
    // field only while it still holds `id`: when B's enter comes before A's leave, B
    // stays hovered.
    void updateHoveredRecording(bool hovering, const QUuid &id);

    std::optional<QUuid> movePopoverID() const { return m_movePopoverID; }
    void setMovePopoverID(std::optional<QUuid> id);
    std::optional<QUuid> sharePopoverID() const { return m_sharePopoverID; }
    void setSharePopoverID(std::optional<QUuid> id);
    // The hover buttons: a second press on the same row closes its popover, a press
    // on another row moves it there.
    void toggleMovePopover(const QUuid &id);
    void toggleSharePopover(const QUuid &id);
    // A row shows its buttons (and no age) while hovered or while one of its popovers
    // is open.
    bool showsRowButtons(const QUuid &id) const;

    QSet<QUuid> expandedProjectIDs() const { return m_expandedProjectIDs; }
    void setExpandedProjectIDs(const QSet<QUuid> &ids);
    bool isProjectExpanded(const QUuid &id) const { return m_expandedProjectIDs.contains(id); }
    void expandProject(const QUuid &id);
    void toggleProjectExpansion(const QUuid &id);

    std::optional<QUuid> dropTargetProjectID() const { return m_dropTargetProjectID; }
    void setDropTargetProjectID(std::optional<QUuid> id);
    // The drag machinery's binding of one header row: true names the project, false
    // clears the field only while it still names this project.
    void setDropTargeted(const QUuid &projectId, bool targeted);

    std::optional<QUuid> renamingProjectID() const { return m_renamingProjectID; }
    void setRenamingProjectID(std::optional<QUuid> id);
    QString projectRenameDraft() const { return m_projectRenameDraft; }
    void setProjectRenameDraft(const QString &draft);

    // The screenshot files of the Screenshots project, newest first.
    QStringList screenshotPaths() const { return m_screenshotPaths; }
    void setScreenshotPaths(const QStringList &paths);

Q_SIGNALS:
    void hoveredIDChanged();
    void movePopoverIDChanged();
    void sharePopoverIDChanged();
    void expandedProjectIDsChanged();
    void dropTargetProjectIDChanged();
    void renamingProjectIDChanged();
    void projectRenameDraftChanged();
    void screenshotPathsChanged();

private:
    template <typename T> void assign(T &field, T value, void (LibraryBrowserState::*changed)());

    std::optional<QUuid> m_hoveredID;
    std::optional<QUuid> m_movePopoverID;
    std::optional<QUuid> m_sharePopoverID;
    QSet<QUuid> m_expandedProjectIDs;
    std::optional<QUuid> m_dropTargetProjectID;
    std::optional<QUuid> m_renamingProjectID;
    QString m_projectRenameDraft;
    QStringList m_screenshotPaths;
};

} // namespace ombrix::library
