/*
 * Turns the takes, projects and screenshot paths of one input into a flat list of lines and serves
 * that list to a Qt view. Building starts from nothing on each call, and the finished lines own
 * shared copies of what they show, so they stay valid after the input is gone. The model then
 * compares the new list with the one it holds, line by line, to choose between announcing changed
 * data and a full reset. Reads by the view go through one bounds check, so a row outside the list
 * gives an empty answer.
 */
#include "library/ui/LibraryRows.h"

#include "foundation/Json.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingTexts.h"

namespace ombrix::library {

namespace {

// The last path component up to its last dot (the whole name without one), by string
// work alone.
QString fileNameWithoutExtension(const QString &path)
{
    // Without a slash the index is -1, so start becomes 0 and the whole string counts as the name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype start = slash + 1;
    // The dot must lie behind the name's first character: "/a.b/shot" has it in the folder and
    // gives "shot", "/a/.hidden" has it right at the start and stays ".hidden", and "/a/x.tar.gz"
    // gives "x.tar".
    return dot > start ? path.mid(start, dot - start) : path.mid(start);
}

} // namespace

const RecordingMeta &LibraryRow::meta() const
{
    // Static because a reference is returned: it has to outlive the call, and lines without a take
    // all read this one object.
    static const RecordingMeta none;
    return shownTake ? *shownTake : none;
}

const Project &LibraryRow::project() const
{
    static const Project none;
    return owningProject ? *owningProject : none;
}

QString LibraryRow::screenshotName() const
{
    return fileNameWithoutExtension(screenshotPath);
}

QString LibraryRow::displayText() const
{
    switch (kind) {
    case LibraryRowKind::take:
        return recordingDisplayTitle(meta());
    case LibraryRowKind::projectHeader:
        return project().name;
    case LibraryRowKind::projectsHeader:
        return QStringLiteral("Projects");
    case LibraryRowKind::screenshot:
        return screenshotName();
    case LibraryRowKind::message:
    case LibraryRowKind::projectHint:
        return text;
    }
    return text;
}

// Compares what a line stands for, not what it draws. A new title, count or expanded state leaves
// two lines the same, and setRows then only announces changed data.
bool LibraryRow::sameIdentity(const LibraryRow &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case LibraryRowKind::message:
        return text == other.text;
    case LibraryRowKind::take:
        // One take can stand under several open projects, so the id alone would mix up its lines.
        // Lines without a project read the same empty one, so their project ids agree.
        return meta().id == other.meta().id && indented == other.indented && project().id == other.project().id;
    case LibraryRowKind::projectsHeader:
        return true;
    case LibraryRowKind::projectHeader:
    case LibraryRowKind::projectHint:
        return project().id == other.project().id;
    case LibraryRowKind::screenshot:
        return project().id == other.project().id && screenshotPath == other.screenshotPath;
    }
    return false;
}

QString recordingSourceSymbol(const std::optional<QString> &sourceKind)
{
    // An empty optional is unequal to any text, so a take without a source kind passes all three
    // tests and ends at "display".
    if (sourceKind == QLatin1String("window"))
        return QStringLiteral("macwindow");
    if (sourceKind == QLatin1String("application"))
        return QStringLiteral("app.dashed");
    if (sourceKind == QLatin1String("import"))
        return QStringLiteral("film");
    return QStringLiteral("display");
}

bool isScreenshotsProjectName(const QString &name)
{
    return name.compare(kScreenshotsProjectName, Qt::CaseInsensitive) == 0;
}

namespace {

LibraryRow messageRow(const QString &text, LibraryRowKind kind = LibraryRowKind::message)
{
    LibraryRow row;
    row.kind = kind;
    row.text = text;
    return row;
}

void appendProject(QList<LibraryRow> &rows, const Project &project, const LibraryRowsInput &input)
{
    // One copy of the project serves its header, its takes and its hint, and lives as long as the
    // last of these lines.
    const auto shared = std::make_shared<const Project>(project);
    const bool screenshots = isScreenshotsProjectName(project.name);
    const bool expanded = input.expandedProjectIDs.contains(project.id);
    {
        // The reference points into the list and may dangle once another line is appended, so it
        // is kept inside this block.
        LibraryRow &header = rows.emplaceBack();
        header.kind = LibraryRowKind::projectHeader;
        header.owningProject = shared;
        header.isScreenshotsProject = screenshots;
        // A Screenshots project takes its count and its lines from the screenshot paths; its own
        // recording ids are not read.
        if (screenshots) {
            header.count = int(input.screenshotPaths.size());
        } else {
            // Counted against the whole library even while the project is closed: three filed ids,
            // one of them no longer in existingIDs, give 2.
            for (const QUuid &id : project.recordingIDs)
                header.count += input.existingIDs.contains(id) ? 1 : 0;
        }
        header.expanded = expanded;
    }
    if (!expanded)
        return;

    if (screenshots) {
        for (const QString &path : input.screenshotPaths) {
            LibraryRow &row = rows.emplaceBack();
            row.kind = LibraryRowKind::screenshot;
            row.owningProject = shared;
            row.screenshotPath = path;
        }
        if (input.screenshotPaths.isEmpty()) {
            LibraryRow &hint = rows.emplaceBack(
                messageRow(QStringLiteral("Press Ctrl+1 to take a screenshot"), LibraryRowKind::projectHint));
            hint.owningProject = shared;
        }
        return;
    }

    // The loop runs over the filtered takes and only looks ids up here, so the lines follow
    // library order rather than the order of filing, and an id without a matching take makes no
    // line.
    const QSet<QUuid> filed(project.recordingIDs.cbegin(), project.recordingIDs.cend());
    bool any = false;
    for (const RecordingMeta &meta : input.filtered) {
        if (!filed.contains(meta.id))
            continue;
        LibraryRow &row = rows.emplaceBack();
        row.kind = LibraryRowKind::take;
        row.shownTake = std::make_shared<const RecordingMeta>(meta);
        row.indented = true;
        row.owningProject = shared;
        any = true;
    }
    // Also reached when the search hides every filed take, so this hint can stand below a header
    // whose count is above zero.
    if (!any) {
        LibraryRow &hint
            = rows.emplaceBack(messageRow(QStringLiteral("Drop a recording here"), LibraryRowKind::projectHint));
        hint.owningProject = shared;
    }
}

} // namespace

QList<LibraryRow> buildLibraryRows(const LibraryRowsInput &input)
{
    QList<LibraryRow> rows;
    // Room for each take, a header and a hint per project, each screenshot, the section header and
    // one message. It is only an estimate: a take shown in several open projects can exceed it,
    // and the list then grows as usual.
    rows.reserve(input.filtered.size() + input.projects.size() * 2 + input.screenshotPaths.size() + 2);
    if (input.tab == SidebarTab::recordings) {
        if (input.filtered.isEmpty()) {
            if (!input.takesLoading)
                rows.append(messageRow(
                    input.libraryEmpty ? QStringLiteral("No recordings yet") : QStringLiteral("No matches")));
            return rows;
        }
        rows.reserve(input.filtered.size());
        for (const RecordingMeta &meta : input.filtered) {
            LibraryRow &row = rows.emplaceBack();
            row.kind = LibraryRowKind::take;
            row.shownTake = std::make_shared<const RecordingMeta>(meta);
        }
        return rows;
    }

    LibraryRow header;
    header.kind = LibraryRowKind::projectsHeader;
    rows.append(header);
    for (const Project &project : input.projects)
        appendProject(rows, project, input);
    if (input.projects.isEmpty())
        rows.append(messageRow(QStringLiteral("No projects yet")));
    return rows;
}

QModelIndex LibraryListModel::index(int row, int column, const QModelIndex &parent) const
{
    return row >= 0 && row < m_rows.size() && column == 0 && !parent.isValid() ? createIndex(row, 0) : QModelIndex();
}

int LibraryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, which rowAt answers with null.
    const LibraryRow *row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->displayText();
    case Qt::AccessibleTextRole:
        return row->kind == LibraryRowKind::take ? QVariant(recordingDisplayTitle(row->meta())) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags LibraryListModel::flags(const QModelIndex &index) const
{
    const LibraryRow *row = rowAt(index.row());
    if (!row)
        return Qt::NoItemFlags;
    // The flags start from enabled alone instead of the base's set, so the view's own selection
    // does not apply to any line.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (row->kind == LibraryRowKind::take)
        flags |= Qt::ItemIsDragEnabled;
    if (row->kind == LibraryRowKind::projectHeader)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

void LibraryListModel::setRows(QList<LibraryRow> rows)
{
    // Equal sizes are settled first, which keeps m_rows[i] in range; the loop ends at the first
    // line that differs.
    bool sameShape = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows[i].sameIdentity(m_rows[i]);
    if (!sameShape) {
        // Views must not see the rows change outside this pair, since the indexes they hold refer
        // to the old list.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    m_rows = std::move(rows);
    // The whole range is announced because the comparison does not tell which line has new
    // content; an empty list has no last row to name.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
}

const LibraryRow *LibraryListModel::rowAt(int row) const
{
    // The pointer reaches into m_rows and holds only until the next setRows.
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

int LibraryListModel::rowOfTake(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // Other kinds of line read the shared empty take, so without the kind test a header could
        // match an id equal to that one's.
        if (m_rows[i].kind == LibraryRowKind::take && m_rows[i].meta().id == id)
            return int(i);
    }
    return -1;
}

} // namespace ombrix::library
