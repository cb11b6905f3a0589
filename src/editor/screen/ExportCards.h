#pragma once

#include "export/ExportController.h"
#include "services/KovaTheme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::editor {

class EditorScreenState;
class EditorExportOutcomes;

// Which card the export controller's state shows: the progress card while a job runs,
// a result card once it finished or failed, none when idle.
enum class ExportCardKind { none, progress, done, shared, failed };
ExportCardKind exportCardKind(const exporting::ExportController::State &state);

// The progress bar's fraction: min(progress, 1), and 0 for anything not ≥ 0 (NaN too).
double exportProgressFraction(double progress);
// The percentage shown: 0 below 0 (and for NaN), 100 from 1 on, else progress × 100
// rounded half away from zero.
int exportProgressPercent(double progress);
// The progress card's second line when it is no percentage: the last face-take error,
// else the job's log line; none when both are empty.
std::optional<QString> exportProgressDetail(const std::optional<QString> &faceRecordingError, const QString &log);
// The detail, else "<n>% · Rendering".
QString exportProgressLine(double progress, const std::optional<QString> &detail);
// The share card's link: the whole address up to 42 user-perceived characters, else its
// first 40 and "…".
QString shareCardLinkText(const QUrl &link);

// What a chip of a result card does.
enum class CardAction { revealFile, openFile, openLink, connectX, tweet, cancelAll };
struct CardChip {
    QString label;
    QString symbol; // drawn on a primary chip only
    CardAction action = CardAction::cancelAll;
    friend bool operator==(const CardChip &, const CardChip &) = default;
};
// A result card's content: its symbol, tint, title, detail, chips and trailing buttons
// (done: Dismiss; shared: copy, unshare, dismiss; failed: none). Links are offered to open
// only as web addresses; X is offered as "Tweet" once connected, else "Connect X".
struct ResultCardContent {
    enum class Trailing { none, dismiss, shareRow };
    QString symbol;
    app::KovaTheme::Color tint = app::KovaTheme::Color::blue;
    QString title;
    QString detail;
    CardChip primary;
    std::optional<CardChip> secondary;
    Trailing trailing = Trailing::none;
    friend bool operator==(const ResultCardContent &, const ResultCardContent &) = default;
};
ResultCardContent resultCardContent(const exporting::ExportController::State &state, bool xConnected);

// The progress card: a spinner, the running job's title over its second line, a cancel
// button ("Cancel export": every queued and running job stops) and a thin accent bar. It
// follows progress, log and the face-take error in place.
class ExportProgressCard final : public QWidget {
    Q_OBJECT
public:
    ExportProgressCard(EditorScreenState &screen, QWidget *parent = nullptr);

    QString title() const;
    QString secondLine() const;
    double fraction() const;
    QAbstractButton *cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    EditorScreenState &m_screen;
    app::BusySpinner *m_spinner = nullptr;
    QAbstractButton *m_cancel = nullptr;
};

// A result card on the glass surface: the symbol in the tint, the title over the detail
// (two lines at most, cut in the middle), the trailing buttons, then the chips.
class ExportResultCard final : public QWidget {
    Q_OBJECT
public:
    ExportResultCard(ResultCardContent content, QWidget *parent = nullptr);

    const ResultCardContent &content() const { return m_content; }
    // The chip or trailing button with this label or help text (tests).
    QAbstractButton *button(const QString &labelOrHelp) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void chipPressed(ombrix::editor::CardAction action);
    void copyPressed();
    void unsharePressed();
    void dismissPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal textWidth() const;
    int detailHeight() const;

    ResultCardContent m_content;
    QList<QAbstractButton *> m_chips;
    QList<QAbstractButton *> m_trailing;
};

// The editor's export card: the one card the export controller's state calls for,
// bottom trailing over the editor. It follows the controller (a new card only when the
// state changes, the progress card updating in place) and the X connection while a
// share card shows. Its actions go through the editor's outcomes: reveal or open the
// file, open the link (web addresses only), copy it, post it to X, connect X, unshare
// (the trash is off while its delete waits), dismiss, and cancel every job.
class ExportCards final : public QWidget {
    Q_OBJECT
public:
    ExportCards(EditorScreenState &screen, EditorExportOutcomes &outcomes, QWidget *parent = nullptr);

    ExportCardKind kind() const { return m_kind; }
    QWidget *card() const { return m_card; }
    QSize sizeHint() const override;

    // Copies a share link alone to the clipboard and says so ("Share link copied").
    void copyShareLink(const QUrl &link);

Q_SIGNALS:
    // Another card (or none) is shown: the host lays it out again.
    void cardChanged();

private:
    void rebuild();
    void perform(CardAction action);
    void unshare();
    bool xConnected() const;
    // The controller's state as this take's card shows it: another take's result is none.
    exporting::ExportController::State shownState() const;

    EditorScreenState &m_screen;
    EditorExportOutcomes &m_outcomes;
    ExportCardKind m_kind = ExportCardKind::none;
    exporting::ExportController::State m_state;
    QPointer<QWidget> m_card;
    bool m_unsharing = false;
};

} // namespace ombrix::editor
