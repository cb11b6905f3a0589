#pragma once

#include "library/ui/LibraryRows.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace ombrix::library {

class LibraryBrowser;
class RecordingThumbnailCache;

// A popover of a row's hover button: a frame 220 wide beside the button's trailing
// edge that closes on a click outside or Escape. Its content is built when it opens.
class RowPopover final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 220;

    RowPopover(const QUuid &recordingId, QWidget *parent);
    QUuid recordingId() const { return m_recordingId; }
    QVBoxLayout *content() const { return m_content; }
    // Opens beside `button` (global coordinates), trailing edge first, kept on screen.
    void openBeside(const QRect &button);

Q_SIGNALS:
    // Every way of closing, once.
    void dismissed(const QUuid &recordingId);

protected:
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_recordingId;
    QVBoxLayout *m_content = nullptr;
    bool m_told = false;
};

// The sidebar's list: one painted line per row of buildLibraryRows(), no widget per
// line, so a library of thousands scrolls as fast as a few. A take's line shows its
// poster (asked of the thumbnail cache once per video; painting never decodes), its
// title, source symbol and length, and its age, which gives way to the move and share
// buttons while the line is hovered or one of its popovers is open. A click selects
// (opens) the take, a drag carries its id as text, the right button opens its menu.
// Project headers open and close on a click and take dropped takes; a screenshot's
// line opens it. A take's line reads its title to assistive technologies.
class RecordingListView final : public QListView {
    Q_OBJECT
public:
    // Builds a popover's content for the take; `close` ends the popover.
    using PopoverBuilder = std::function<void(QVBoxLayout &, const RecordingMeta &, std::function<void()> close)>;

    static constexpr int kRowPadding = 14;
    static constexpr int kIndentedPadding = 28;
    static constexpr int kButtonSide = 22;
    static constexpr int kButtonSpacing = 10;
    static constexpr QSize kThumbnailSize { 36, 24 };
    // What a damaged take's line shows in place of its length (RecordingLibrary::damage).
    inline static const QString kDamagedText = QStringLiteral("Damaged");

    explicit RecordingListView(LibraryBrowser &browser, QWidget *parent = nullptr);
    RecordingListView(LibraryBrowser &browser, RecordingThumbnailCache &posters, QWidget *parent = nullptr);
    ~RecordingListView() override;

    LibraryBrowser &browser() const { return m_browser; }
    LibraryListModel &rows() const { return *m_model; }
    // Every line has the one delegate (the layout asks for each line's).
    QAbstractItemDelegate *itemDelegateForIndex(const QModelIndex &index) const override;
    void setRows(QList<LibraryRow> rows);

    void setMovePopoverBuilder(PopoverBuilder builder) { m_moveBuilder = std::move(builder); }
    void setSharePopoverBuilder(PopoverBuilder builder) { m_shareBuilder = std::move(builder); }
    RowPopover *movePopover() const { return m_movePopover; }
    RowPopover *sharePopover() const { return m_sharePopover; }
    // How far a project's contents stand open, 0 to 1: opening and closing animate
    // the heights of its lines, their fade and its chevron over 0.32 s.
    qreal openness(const QUuid &projectId) const
    {
        return m_openness.isEmpty() ? 1.0 : m_openness.value(projectId, 1.0);
    }
    // Projects closing right now: their lines stay until the animation ends.
    QSet<QUuid> closingProjects() const { return m_closing; }
    static constexpr int kOpenDurationMs = 320;
    // The field of the project being renamed, when one is.
    QLineEdit *projectRenameField() const { return m_renameField; }

    // The hover buttons of a take's line, in viewport coordinates.
    static QRect moveButtonRect(const QRect &line);
    static QRect shareButtonRect(const QRect &line);
    // Posters known to the list (scaled for its lines).
    bool hasPosterFor(const QString &videoPath) const { return m_posters.contains(videoPath); }
    QString videoPathOf(const RecordingMeta &meta) const;

Q_SIGNALS:
    void screenshotActivated(const QString &path);
    void screenshotMenuRequested(const QString &path, const QPoint &globalPosition);
    void projectMenuRequested(const ombrix::library::Project &project, const QPoint &globalPosition);
    void newProjectPressed();
    // A drop of text on a project's header.
    void textDroppedOnProject(const QString &text, const QUuid &projectId);
    // A project finished closing: its lines can go.
    void projectClosed(const QUuid &projectId);

protected:
    bool viewportEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class RecordingRowDelegate;
    enum class Part { none, line, moveButton, shareButton, newProject };
    struct Hit {
        int row = -1;
        Part part = Part::none;
    };
    Hit hitAt(const QPoint &position) const;
    const LibraryRow *rowAt(int row) const { return m_model->rowAt(row); }
    // A copy of the line, for an action that can rebuild the lines while it runs (a
    // drop filing takes, a click opening a project, a drag's own event loop): the
    // pointer of rowAt() would be left dangling. A copy is a few shared handles.
    std::optional<LibraryRow> heldRowAt(int row) const
    {
        const LibraryRow *line = rowAt(row);
        return line ? std::optional<LibraryRow>(*line) : std::nullopt;
    }
    void hover(const QPoint &position);
    void startRowDrag(const LibraryRow &row);
    void syncPopover(bool share);
    void dropTargetAt(const QPoint &position, bool dropping);
    // The rename field over the header of the project being renamed.
    void placeRenameField();
    void expansionChanged();
    void animateOpenness(const QUuid &projectId, qreal to);
    // The poster of `videoPath` scaled for a line, asking the cache when unknown.
    QPixmap posterFor(const QString &videoPath);

    LibraryBrowser &m_browser;
    RecordingThumbnailCache &m_thumbnails;
    LibraryListModel *m_model = nullptr;
    class RecordingRowDelegate *m_delegate = nullptr;
    PopoverBuilder m_moveBuilder;
    PopoverBuilder m_shareBuilder;
    QPointer<RowPopover> m_movePopover;
    QPointer<RowPopover> m_sharePopover;
    // The popover that closed last (share?, take) and when: a press on its own button
    // that closed it is spent on the closing.
    std::optional<std::pair<bool, QUuid>> m_lastDismissed;
    QElapsedTimer m_sinceDismissed;
    bool m_pressClosedItsPopover = false;
    Hit m_pressed;
    QPoint m_pressPosition;
    bool m_dragging = false;
    QHash<QString, QPixmap> m_posters;
    QSet<QString> m_asked;
    QTimer m_ageTimer;
    QPointer<QLineEdit> m_renameField;
    QSet<QUuid> m_expanded;
    QSet<QUuid> m_closing;
    QHash<QUuid, qreal> m_openness;
    QHash<QUuid, QPointer<QVariantAnimation>> m_openings;
};

} // namespace ombrix::library
