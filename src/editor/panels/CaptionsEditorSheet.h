#pragma once

#include "model/CaptionSegment.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QScrollArea;

namespace ombrix::editor {

class CaptionRowsView;

// The sheet in which the take's captions are corrected: a copy of the captions,
// refilled from the original each time the sheet shows, one growing field (one to
// four lines) per caption, a remove button per caption, Cancel and Save. Only the
// rows on screen have widgets, so a long take opens at once. Return and Ctrl+Return
// save, Shift+Return breaks the line, Escape cancels. Nothing reaches the take but
// through `onCommit`, with the copy as edited (emptied captions included).
class CaptionsEditorSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize { 560, 520 };
    using CommitAction = std::function<void(const QList<model::CaptionSegment> &)>;

    explicit CaptionsEditorSheet(CommitAction onCommit, QWidget *parent = nullptr);
    ~CaptionsEditorSheet() override;

    // The captions the next showing starts from.
    void setOriginal(const QList<model::CaptionSegment> &captions);
    const QList<model::CaptionSegment> &working() const { return m_working; }

    // Hands the copy on and asks to close; drops the copy and asks to close.
    void save();
    void cancel();
    // Removes every caption of the copy with this id.
    void removeCaption(const QUuid &id);

    // "0 captions", "1 caption", "2 captions".
    static QString countText(qsizetype count);

    // The parts, for tests, benchmarks and screenshots.
    QLabel *countLabel() const { return m_count; }
    QWidget *emptyState() const { return m_empty; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QAbstractButton *saveButton() const { return m_save; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    // The fields that exist now (those of the rows on screen), and a caption's field or
    // remove button when its row is on screen.
    QList<QPlainTextEdit *> fields() const;
    QPlainTextEdit *fieldFor(const QUuid &id) const;
    QAbstractButton *removeButtonFor(const QUuid &id) const;

Q_SIGNALS:
    // Save or Cancel: the host closes the sheet.
    void closeRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CaptionRowsView;
    void refill();
    void syncBody();
    void textEdited(int row, const QString &text);

    CommitAction m_onCommit;
    QList<model::CaptionSegment> m_original;
    QList<model::CaptionSegment> m_working;
    QLabel *m_count = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    CaptionRowsView *m_rows = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QAbstractButton *m_save = nullptr;
};

} // namespace ombrix::editor
