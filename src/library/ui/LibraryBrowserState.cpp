/*
 * Holds one window's browser fields and signals real changes to them. The plain setters funnel
 * into assign(), which compares, stores and then emits; the toggles and the enter/leave handlers
 * work out a new value and pass it to those setters, so a call that changes nothing stays silent.
 * The fields don't touch each other: opening a share popover leaves an open move popover as it is.
 */
#include "library/ui/LibraryBrowserState.h"

namespace ombrix::library {

LibraryBrowserState::LibraryBrowserState(QObject *parent)
    : QObject(parent)
{
}

// The field is written before the signal goes out, so a slot that calls the getter sees the new
// value. `value` is a copy, which lets the setters pass their const references and this function
// move from it.
template <typename T> void LibraryBrowserState::assign(T &field, T value, void (LibraryBrowserState::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void LibraryBrowserState::setHoveredID(std::optional<QUuid> id)
{
    assign(m_hoveredID, id, &LibraryBrowserState::hoveredIDChanged);
}

void LibraryBrowserState::updateHoveredRecording(bool hovering, const QUuid &id)
{
    if (hovering)
        setHoveredID(id);
    else if (m_hoveredID == id)
        setHoveredID(std::nullopt);
}

void LibraryBrowserState::setMovePopoverID(std::optional<QUuid> id)
{
    assign(m_movePopoverID, id, &LibraryBrowserState::movePopoverIDChanged);
}

void LibraryBrowserState::setSharePopoverID(std::optional<QUuid> id)
{
    assign(m_sharePopoverID, id, &LibraryBrowserState::sharePopoverIDChanged);
}

void LibraryBrowserState::toggleMovePopover(const QUuid &id)
{
    // An empty field equals no id, so the first press opens. With A open, pressing A gives nullopt
    // and pressing B gives B.
    setMovePopoverID(m_movePopoverID == id ? std::nullopt : std::optional<QUuid>(id));
}

void LibraryBrowserState::toggleSharePopover(const QUuid &id)
{
    setSharePopoverID(m_sharePopoverID == id ? std::nullopt : std::optional<QUuid>(id));
}

bool LibraryBrowserState::showsRowButtons(const QUuid &id) const
{
    return m_hoveredID == id || m_movePopoverID == id || m_sharePopoverID == id;
}

void LibraryBrowserState::setExpandedProjectIDs(const QSet<QUuid> &ids)
{
    assign(m_expandedProjectIDs, ids, &LibraryBrowserState::expandedProjectIDsChanged);
}

void LibraryBrowserState::expandProject(const QUuid &id)
{
    // Edits a copy: inserting into the member itself would make assign() find both sets equal and
    // skip the signal.
    QSet<QUuid> ids = m_expandedProjectIDs;
    ids.insert(id);
    setExpandedProjectIDs(ids);
}

void LibraryBrowserState::toggleProjectExpansion(const QUuid &id)
{
    QSet<QUuid> ids = m_expandedProjectIDs;
    // remove() returns false when the id was absent, which is the case that has to open the
    // project.
    if (!ids.remove(id))
        ids.insert(id);
    setExpandedProjectIDs(ids);
}

void LibraryBrowserState::setDropTargetProjectID(std::optional<QUuid> id)
{
    assign(m_dropTargetProjectID, id, &LibraryBrowserState::dropTargetProjectIDChanged);
}

void LibraryBrowserState::setDropTargeted(const QUuid &projectId, bool targeted)
{
    if (targeted)
        setDropTargetProjectID(projectId);
    else if (m_dropTargetProjectID == projectId)
        setDropTargetProjectID(std::nullopt);
}

void LibraryBrowserState::setRenamingProjectID(std::optional<QUuid> id)
{
    assign(m_renamingProjectID, id, &LibraryBrowserState::renamingProjectIDChanged);
}

void LibraryBrowserState::setProjectRenameDraft(const QString &draft)
{
    assign(m_projectRenameDraft, draft, &LibraryBrowserState::projectRenameDraftChanged);
}

void LibraryBrowserState::setScreenshotPaths(const QStringList &paths)
{
    assign(m_screenshotPaths, paths, &LibraryBrowserState::screenshotPathsChanged);
}

} // namespace ombrix::library
