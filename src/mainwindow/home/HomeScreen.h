#pragma once

#include "capture/RecordingSourceKind.h"
#include "capture/ScreenRecorder.h"
#include "library/RecordingMeta.h"
#include "mainwindow/home/HomeResults.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;

namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
class RecordingThumbnailCache;
} // namespace ombrix::library

namespace ombrix::mainwindow {

class QuickActionRow;
class RecentRecordingCard;
class RecordingArtworkCard;
class SuggestedHeroCard;

// The home screen of the main window, shown in the detail column while no take is
// open and no capture runs: a title, a search over the takes' titles, three quick
// actions that open the new-recording sheet on a source kind, the newest takes (or the
// matches) as a list or as a strip of artwork cards, the last capture's failure, and
// two suggested cards at the bottom that start recordings as well.
//
// It writes only the window's search text and layout choice and the library's
// selection (a click on a take); the quick actions go to the window. The cards of a
// take are kept by its id across rebuilds, so a card under the pointer keeps its
// hover when the results change. Stores that are null leave their part empty. GUI
// thread only.
class HomeScreen final : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        // The window's search text and layout choice ("list", "grid"); unset, the
        // screen keeps them itself. The window calls searchQueryChanged() and rebuild()
        // when they change.
        std::function<QString()> searchQuery;
        std::function<void(const QString &)> setSearchQuery;
        std::function<QString()> recentLayout;
        std::function<void(const QString &)> setRecentLayout;
        library::RecordingLibrary *library = nullptr;
        capture::ScreenRecorder *recorder = nullptr;
        library::RecordingSelectionStore *selection = nullptr;
        // A quick action or a suggested card: the window opens the sheet on `kind`.
        std::function<void(recording::RecordingSourceKind kind)> startQuickAction;
        // The shared poster cache when null.
        library::RecordingThumbnailCache *thumbnails = nullptr;
        // The clock of the ages; the system's when unset.
        std::function<QDateTime()> now;
    };

    static constexpr qreal kArtworkSize = 124;

    explicit HomeScreen(Environment environment, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // --- what is shown -------------------------------------------------------------
    // The results of the present search, in library order.
    QList<library::RecordingMeta> results() const;
    // "Recent" or "Matches"; empty while the library is empty.
    QString headingText() const;
    // The count ("3 results") while searching, else empty.
    QString countText() const;
    // The no-match text while it is shown, else empty.
    QString noMatchText() const;
    // The capture's failure while it is shown, else empty.
    QString failureText() const;
    bool isStripShown() const;
    bool isListShown() const;
    // The cards of the shown results, in order (list rows or artwork cards).
    QList<RecentRecordingCard *> recentCards() const;
    QList<RecordingArtworkCard *> artworkCards() const;
    QList<QuickActionRow *> quickActions() const { return m_quickActions; }
    QList<SuggestedHeroCard *> heroCards() const { return m_heroes; }
    QLineEdit *searchField() const { return m_search; }
    QAbstractButton *clearButton() const { return m_clear; }
    QAbstractButton *listButton() const { return m_listButton; }
    QAbstractButton *gridButton() const { return m_gridButton; }
    QScrollArea *strip() const { return m_strip; }

    // Rebuilds from the stores and the window state (each of their changes does this).
    void rebuild();
    // The window's search text changed: the field shows it and the results follow.
    void searchQueryChanged();
    // Shows or hides the failure of a capture (the recorder's changes come here).
    void showRecorderState(const capture::ScreenRecorder::State &state);

private:
    struct CardTexts {
        QDateTime createdAt;
        qint64 durationMs = 0;
        std::optional<QString> sourceTitle;
        qint64 minute = 0;
        QString title;
        QString age;
        QString duration;
    };

    void buildTop(QBoxLayout *top);
    void buildSuggested(QBoxLayout *column);
    void reloadLibrary();
    const CardTexts &texts(const library::RecordingMeta &meta, const QDateTime &now);
    QString videoPath(const library::RecordingMeta &meta) const;
    void select(const library::RecordingMeta &meta);
    void showList(const QList<library::RecordingMeta> &shown, const QDateTime &now);
    void showStrip(const QList<library::RecordingMeta> &shown, const QDateTime &now);

    Environment m_env;
    WelcomeSearchIndex m_index;
    QList<qsizetype> m_results;
    QHash<QUuid, CardTexts> m_texts;

    QLineEdit *m_search = nullptr;
    QAbstractButton *m_clear = nullptr;
    QList<QuickActionRow *> m_quickActions;
    QWidget *m_recentHeader = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_count = nullptr;
    QAbstractButton *m_listButton = nullptr;
    QAbstractButton *m_gridButton = nullptr;
    QLabel *m_noMatch = nullptr;
    QScrollArea *m_strip = nullptr;
    QWidget *m_stripContent = nullptr;
    QBoxLayout *m_stripRow = nullptr;
    QWidget *m_list = nullptr;
    QBoxLayout *m_listColumn = nullptr;
    QLabel *m_failure = nullptr;
    QList<SuggestedHeroCard *> m_heroes;
    QHash<QUuid, QPointer<RecentRecordingCard>> m_recentCards;
    QHash<QUuid, QPointer<RecordingArtworkCard>> m_artworkCards;
    QList<QUuid> m_shownRecent;
    QList<QUuid> m_shownArtwork;
    // The cards kept, least recently shown first.
    QList<QUuid> m_recentOrder;
    QList<QUuid> m_artworkOrder;
    QTimer *m_ageTimer = nullptr;
    QString m_layout = QStringLiteral("list");
};

} // namespace ombrix::mainwindow
