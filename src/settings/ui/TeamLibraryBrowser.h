#pragma once

#include "api/TeamRecords.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::settings::ui {

class Badge;
class Disclosure;
class RoleLabel;
class SettingsSession;
class TeamVideoPreviewView;

// One shared video of the team library: its preview, title, author, counts, folder and
// date, with Open (the share page, signed in when it is the hosted host's) and Copy link.
class TeamLibraryCard final : public QWidget {
    Q_OBJECT
public:
    TeamLibraryCard(SettingsSession &session, const api::KovaTeamLibraryItem &item, QWidget *parent);
    void setItem(const api::KovaTeamLibraryItem &item);
    const api::KovaTeamLibraryItem &item() const { return m_item; }
    TeamVideoPreviewView *preview() const { return m_preview; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fill();

    SettingsSession &m_session;
    api::KovaTeamLibraryItem m_item;
    TeamVideoPreviewView *m_preview = nullptr;
    RoleLabel *m_title = nullptr;
    RoleLabel *m_author = nullptr;
    QWidget *m_counts = nullptr;
    QLabel *m_viewers = nullptr;
    QLabel *m_comments = nullptr;
    QLabel *m_replies = nullptr;
    RoleLabel *m_duration = nullptr;
    QWidget *m_folderRow = nullptr;
    RoleLabel *m_folder = nullptr;
    RoleLabel *m_date = nullptr;
    RoleLabel *m_watched = nullptr;
};

// The "Team library" group of the workspace section: the videos the team shared, with a
// search, a folder filter and an order, up to 12 cards in a grid of columns 210 to 260
// wide that reflows with the width, and a footer with the workspace's library page,
// Refresh and how many more matched. It shows what the team store holds and loads
// nothing itself but on Refresh. Cards are kept per video while the store holds the
// video, so filtering, reordering and reloads never decode a preview twice.
class TeamLibraryBrowser final : public QWidget {
    Q_OBJECT
public:
    TeamLibraryBrowser(SettingsSession &session, QWidget *parent);

    Disclosure *group() const { return m_group; }
    // The cards shown, in order.
    QList<TeamLibraryCard *> shownCards() const;
    // The card kept for a video (shown or not); null when none.
    TeamLibraryCard *card(const QString &videoId) const { return m_cards.value(videoId); }
    int columnCount() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void fillFolders();
    void layoutGrid();
    void openLibraryPage();

    SettingsSession &m_session;
    Disclosure *m_group = nullptr;
    Badge *m_count = nullptr;
    QWidget *m_loading = nullptr;
    RoleLabel *m_error = nullptr;
    RoleLabel *m_empty = nullptr;
    QWidget *m_controls = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_folders = nullptr;
    QList<QPushButton *> m_sortButtons;
    RoleLabel *m_noMatch = nullptr;
    QWidget *m_grid = nullptr;
    QPushButton *m_openPage = nullptr;
    QPushButton *m_refresh = nullptr;
    RoleLabel *m_more = nullptr;
    QHash<QString, TeamLibraryCard *> m_cards;
    QList<TeamLibraryCard *> m_shown;
    QStringList m_folderNames;
    int m_columns = 1;
};

} // namespace ombrix::settings::ui
