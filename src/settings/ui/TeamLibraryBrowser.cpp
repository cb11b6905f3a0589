/*
 * Shows a team's shared videos as searchable, sortable cards in a collapsible group, with loading,
 * error and empty states and a footer. Search, folder, sort and expansion are written to the
 * session's view state instead of being applied to the widgets directly. Changes in that state or
 * in the team store lead to refresh(), which filters the items, reuses or creates cards by video
 * id and has the grid lay them out. The grid keeps no list of its own and asks the browser for the
 * current cards. Web pages are opened by a detached coroutine that may first add the signed-in
 * session to the address.
 */
#include "settings/ui/TeamLibraryBrowser.h"

#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "api/LegacyShareSettings.h"
#include "foundation/Detached.h"
#include "library/ui/OpenLinks.h"
#include "platform/DesktopOpener.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/Clipboard.h"
#include "services/ui/SurfaceButton.h"
#include "services/ui/SymbolImage.h"
#include "settings/SettingsLog.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/TeamVideoPreviewView.h"
#include "settings/ui/WorkspaceActions.h"
#include "settings/workspace/TeamLibraryBrowsing.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

using account::LoadState;
namespace ws = workspace;

constexpr int kMinColumn = 210;
constexpr int kMaxColumn = 260;
constexpr int kGridSpacing = 10;

// `text` in at most `lines` lines of `width`, the last one elided when more would follow.
QString elidedLines(const QString &text, const QFont &font, int width, int lines)
{
    // Without a usable width there is nothing to break against, so the text goes back whole.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    int used = 0;
    for (int n = 0; n < lines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // On the last permitted line, characters left beyond it mean the text is too long. With
        // two lines and 50 characters, a second line covering 20 to 37 ends at 38, which is below
        // 50, so it is cut.
        if (n + 1 == lines && line.textStart() + line.textLength() < text.size()) {
            // Takes everything from the start of this line, not just the part that fitted.
            // elidedText() adds the ellipsis only when its input is wider than the limit.
            shown.append(QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            used = int(text.size());
            break;
        }
        // Trimming drops the space that the wrap leaves at the end of a line.
        shown.append(text.mid(line.textStart(), line.textLength()).trimmed());
        used = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(used);
    return shown.join(QLatin1Char('\n'));
}

// A symbol and a number side by side, in the muted colour at 9 points.
QWidget *countLabel(const QString &symbol, QLabel *&number, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto *icon = new QLabel(box);
    // The colour is baked into the pixmap, so a change of appearance needs a newly rendered one.
    followAppearance(icon, [icon, symbol] {
        icon->setPixmap(
            app::SymbolImage::pixmap(symbol, QSize(11, 11), roleColor(Role::mutedText), icon->devicePixelRatioF()));
    });
    layout->addWidget(icon);
    // The label is handed back through the reference parameter so the caller can set its text
    // later; the box stays its parent. It is created as a RoleLabel, which the folder row of the
    // card relies on.
    number = new RoleLabel(QString(), Role::mutedText, -2, QFont::Normal, box);
    number->setObjectName(QStringLiteral("settings.library.count.") + symbol);
    layout->addWidget(number);
    return box;
}

// A prominent button keeps the fill, text and outline that Look starts with, while the other kind
// sets all three itself.
app::SurfaceButton *footerButton(const QString &text, bool prominent, QWidget *parent)
{
    app::SurfaceButton::Look look;
    look.radius = 7;
    look.padding = QMargins(12, 6, 12, 6);
    look.pixelSize = 12;
    if (prominent) {
        look.pill = true;
        look.weight = QFont::DemiBold;
    } else {
        look.fill = app::KovaTheme::Color::glassFill;
        look.text = app::KovaTheme::Color::textPrimary;
        look.outline = app::KovaTheme::Color::border;
        look.weight = QFont::Medium;
    }
    auto *button = new app::SurfaceButton(text, look, parent);
    // In a dialog, an auto-default button could be pressed by Return, for instance while typing in
    // the search field.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Runs detached, so exceptions end here and do not reach the starter. The store is held by raw
// pointer and must outlive the load.
QCoro::Task<void> reloadLibrary(account::TeamStore *team)
{
    try {
        QCoro::Task<void> reloading = team->loadLibrary();
        co_await std::move(reloading);
    } catch (...) {
        // The store shows the failure itself.
    }
}

// The address is taken by value because the coroutine can be suspended after the caller's own URL
// is gone. The two pointers are not kept alive by it and must stay valid until it finishes.
QCoro::Task<void> openSignedIn(account::AuthStore *auth, platform::DesktopOpener *opener, QUrl page)
{
    // Starts as the plain page, which is what opens when the address may not carry a session or
    // when no session is available.
    QUrl target = page;
    // The session goes only to the hosted service's own pages; for any other address the
    // keyring is not even asked.
    if (ws::maySignInPage(page)) {
        QCoro::Task<std::optional<QString>> asking = auth->webSessionQuery();
        if (const std::optional<QString> query = co_await std::move(asking))
            target = ws::withSessionFragment(page, *query);
    }
    // Addresses come from the service: only web pages reach the desktop.
    library::ui::openURLOnMainActor(target, opener);
}

} // namespace

// --- card ---------------------------------------------------------------------------------

TeamLibraryCard::TeamLibraryCard(SettingsSession &session, const api::KovaTeamLibraryItem &item, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_item(item)
{
    setObjectName(QStringLiteral("settings.library.card"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    m_preview = new TeamVideoPreviewView(item.videoUrl, this);
    column->addWidget(m_preview);

    auto *details = new QVBoxLayout;
    details->setSpacing(4);
    m_title = new RoleLabel(QString(), Role::primaryText, 0, QFont::DemiBold, this);
    m_title->setObjectName(QStringLiteral("settings.library.title"));
    // The Ignored policy keeps a long title from dictating the card's width. The text is fitted to
    // the width instead, in fill(); the author label below works the same way.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details->addWidget(m_title);
    m_author = new RoleLabel(QString(), Role::mutedText, -2, QFont::Normal, this);
    m_author->setObjectName(QStringLiteral("settings.library.author"));
    m_author->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details->addWidget(m_author);
    m_counts = new QWidget(this);
    auto *counts = new QHBoxLayout(m_counts);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(7);
    counts->addWidget(countLabel(QStringLiteral("eye"), m_viewers, m_counts));
    counts->addWidget(countLabel(QStringLiteral("text.bubble"), m_comments, m_counts));
    counts->addWidget(countLabel(QStringLiteral("arrowshape.turn.up.left"), m_replies, m_counts));
    m_duration = new RoleLabel(QString(), Role::mutedText, -2, QFont::Normal, m_counts);
    m_duration->setObjectName(QStringLiteral("settings.library.duration"));
    QFont mono = m_duration->font();
    mono.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt pick another fixed-width font where no family goes by the name
    // "monospace".
    mono.setStyleHint(QFont::Monospace);
    m_duration->setFont(mono);
    counts->addWidget(m_duration);
    counts->addStretch(1);
    details->addWidget(m_counts);
    m_folderRow = new QWidget(this);
    auto *folderRow = new QHBoxLayout(m_folderRow);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(3);
    // countLabel() fills a QLabel pointer, while the member is a RoleLabel pointer and cannot be
    // bound to that reference. The cast below holds because countLabel() always creates a
    // RoleLabel.
    QLabel *folderName = nullptr;
    folderRow->addWidget(countLabel(QStringLiteral("folder"), folderName, m_folderRow));
    m_folder = static_cast<RoleLabel *>(folderName);
    // Replaces the name countLabel() derived from the symbol, "settings.library.count.folder".
    m_folder->setObjectName(QStringLiteral("settings.library.folder"));
    folderRow->addStretch(1);
    details->addWidget(m_folderRow);
    m_date = new RoleLabel(QString(), Role::mutedText, -2, QFont::Normal, this);
    m_date->setObjectName(QStringLiteral("settings.library.date"));
    details->addWidget(m_date);
    column->addLayout(details);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    QPushButton *open = textButton(QStringLiteral("Open"), Role::accent, this);
    open->setObjectName(QStringLiteral("settings.library.open"));
    QPushButton *copy = textButton(QStringLiteral("Copy link"), Role::accent, this);
    copy->setObjectName(QStringLiteral("settings.library.copy"));
    actions->addWidget(open);
    actions->addWidget(copy);
    actions->addStretch(1);
    m_watched = new RoleLabel(QString(), Role::mutedText, -2, QFont::Normal, this);
    m_watched->setObjectName(QStringLiteral("settings.library.watched"));
    actions->addWidget(m_watched);
    column->addLayout(actions);

    connect(open, &QPushButton::clicked, this, [this] {
        const QUrl url(m_item.shareUrl, QUrl::StrictMode);
        // Strict parsing refuses malformed addresses, and an address without a scheme counts as
        // relative. In either case the click does nothing; a bare "team/video" would be dropped,
        // for example.
        if (url.isValid() && !url.isRelative())
            openWebPageSignedIn(m_session, url);
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        app::copyPlainText(m_item.shareUrl);
        // The confirmation goes through the shared view state. The error flag is reset along with
        // the text, or a previous failure would leave this message marked as an error.
        m_session.update([](SettingsViewState &state) {
            state.teamActionMessage = QStringLiteral("Team library link copied.");
            state.teamActionIsError = false;
        });
    });
    // paintEvent() reads the role colours afresh, so a repaint is enough to pick up a new
    // appearance.
    followAppearance(this, [this] { update(); });
    fill();
}

void TeamLibraryCard::setItem(const api::KovaTeamLibraryItem &item)
{
    // refresh() passes an item to each card it shows, even when only the search text or another
    // setting has changed. Equal items stop here, which spares refilling the labels and setting
    // the preview's address again.
    if (item == m_item)
        return;
    m_item = item;
    m_preview->setAddress(item.videoUrl);
    fill();
}

// Writes the item into the labels, cut to the present width. It therefore has to run after a
// change of item and also after a change of size, and may be repeated freely.
void TeamLibraryCard::fill()
{
    // The 16 is the layout's left and right margin of 8 each, so a card 210 wide leaves 194 for
    // text. The lower bound keeps a very narrow card from giving a negative width.
    const int inner = std::max(0, width() - 16);
    const QString title = ws::teamLibraryTitle(m_item);
    m_title->setText(elidedLines(title, m_title->font(), inner, 2));
    // The visible title may be cut, so the tooltip and the accessible name carry it in full.
    m_title->setToolTip(title);
    m_title->setAccessibleName(title);
    const QString author = QStringLiteral("By ") + ws::teamLibraryAuthorText(m_item);
    // With no inner width the limit becomes 10000, since eliding to 0 would leave nothing of the
    // name.
    m_author->setText(QFontMetrics(m_author->font()).elidedText(author, Qt::ElideRight, inner > 0 ? inner : 10000));
    m_author->setAccessibleName(author);
    m_viewers->setText(QString::number(m_item.uniqueViewers));
    m_comments->setText(QString::number(m_item.commentsCount));
    m_replies->setText(QString::number(m_item.repliesCount));
    m_duration->setVisible(m_item.durationSeconds.has_value());
    m_duration->setText(m_item.durationSeconds ? ws::compactDurationText(*m_item.durationSeconds) : QString());
    // A missing folder and an empty folder name are treated alike: the whole row, icon included,
    // is hidden.
    const QString folder = m_item.folderName.value_or(QString());
    m_folderRow->setVisible(!folder.isEmpty());
    m_folder->setText(folder);
    m_date->setText(ws::sharedDateText(m_item.sharedAt));
    // A total of zero hides the label instead of showing a zero time as watched.
    m_watched->setVisible(m_item.totalWatchSeconds > 0);
    m_watched->setText(m_item.totalWatchSeconds > 0
            ? ws::compactDurationText(m_item.totalWatchSeconds) + QStringLiteral(" watched")
            : QString());
}

int TeamLibraryCard::heightForWidth(int width) const
{
    // The layout's total includes its margins, so the grid can use the result directly as the
    // card's height.
    return layout()->totalHeightForWidth(width);
}

void TeamLibraryCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The line breaks and ellipses were worked out for the old width and have to be redone for the
    // new one.
    fill();
}

void TeamLibraryCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen one unit wide is centred on its path, so the half-unit inset keeps the outline inside
    // the widget. At a width of 210 the path runs from 0.5 to 209.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = roleColor(Role::controlFill);
    // Scales the alpha the role colour already has instead of replacing it, so a colour at 0.8
    // ends up at 0.28.
    fill.setAlphaF(fill.alphaF() * 0.35f);
    p.fillPath(shape, fill);
    QColor stroke = roleColor(Role::hairline);
    stroke.setAlphaF(stroke.alphaF() * 0.45f);
    p.setPen(QPen(stroke, 1));
    p.drawPath(shape);
}

// --- grid ---------------------------------------------------------------------------------

namespace {

// The cards in columns of 210 to 260 points, as many as fit, left-aligned, rows as tall
// as their tallest card.
class CardGrid final : public QWidget {
public:
    using Cards = std::function<QList<TeamLibraryCard *>()>;
    // The cards come through a callback that is called anew for each layout pass, so the grid has
    // no copy that could go stale when the browser deletes or reorders them.
    CardGrid(Cards cards, QWidget *parent)
        : QWidget(parent)
        , m_cards(std::move(cards))
    {
        setObjectName(QStringLiteral("settings.library.grid"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // One spacing is added to the width because n columns have n - 1 gaps. A width of 650 gives
    // 660 / 220 = 3 columns, and 649 gives 2. Below 210 the division yields 0 and is raised to one
    // column.
    static int columnsFor(int width) { return std::max(1, (width + kGridSpacing) / (kMinColumn + kGridSpacing)); }
    static int columnWidth(int width, int columns)
    {
        // Shares out what the gaps leave: 650 with three columns gives 630 / 3 = 210. At 649 with
        // two columns the share of 319 is capped at 260, and the rest stays empty on the right.
        return std::clamp((width - kGridSpacing * (columns - 1)) / columns, 1, kMaxColumn);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return QSize(kMaxColumn * 2 + kGridSpacing, heightForWidth(kMaxColumn * 2)); }
    QSize minimumSizeHint() const override { return QSize(kMinColumn, 0); }
    int columns() const { return columnsFor(width()); }
    // Needed whenever the set of cards or their content changes, because a resize event comes only
    // with a new size. updateGeometry() makes the parent layout ask for the height again, and the
    // cards are placed at once for the present width.
    void relayout()
    {
        updateGeometry();
        place(width(), true);
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Measures and, if asked to apply, also places. Both uses share the same arithmetic, so the
    // height reported to the parent layout agrees with where the cards are put.
    int place(int width, bool apply) const
    {
        const QList<TeamLibraryCard *> cards = m_cards();
        const int columns = columnsFor(width);
        const int column = columnWidth(width, columns);
        int y = 0;
        // Stops at the first row that would begin past the last card. Seven cards in three columns
        // make rows starting at 0, 3 and 6, the last holding a single card.
        for (qsizetype row = 0; row * columns < cards.size(); ++row) {
            int rowHeight = 0;
            for (int c = 0; c < columns && row * columns + c < cards.size(); ++c)
                rowHeight = std::max(rowHeight, cards.at(row * columns + c)->heightForWidth(column));
            for (int c = 0; apply && c < columns && row * columns + c < cards.size(); ++c) {
                TeamLibraryCard *card = cards.at(row * columns + c);
                // A card keeps its own height and is not stretched to the row's; the tallest one
                // only decides where the next row starts.
                card->setGeometry(c * (column + kGridSpacing), y, column, card->heightForWidth(column));
            }
            y += rowHeight + kGridSpacing;
        }
        // Takes off the gap added after the last row. With no cards this would be -10, so the
        // result is held at 0.
        return std::max(0, y - kGridSpacing);
    }

    Cards m_cards;
};

} // namespace

// --- browser ------------------------------------------------------------------------------

TeamLibraryBrowser::TeamLibraryBrowser(SettingsSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("settings.workspace.libraryGroup"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);

    // Body: loading, error, empty, or the controls and cards.
    m_loading = new QWidget(content);
    m_loading->setObjectName(QStringLiteral("settings.library.loading"));
    auto *loading = new QHBoxLayout(m_loading);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(6);
    auto *spinner = new app::BusySpinner(12, m_loading);
    loading->addWidget(spinner);
    loading->addWidget(
        new RoleLabel(QStringLiteral("Loading shared videos"), Role::mutedText, -1, QFont::Normal, m_loading));
    loading->addStretch(1);
    column->addWidget(m_loading);
    m_error = new RoleLabel(QString(), Role::danger, -1, QFont::Normal, content, true);
    m_error->setObjectName(QStringLiteral("settings.library.error"));
    column->addWidget(m_error);
    m_empty = new RoleLabel(QStringLiteral("Shared team videos appear here after a share link exists."),
        Role::mutedText, -1, QFont::Normal, content, true);
    m_empty->setObjectName(QStringLiteral("settings.library.empty"));
    column->addWidget(m_empty);

    m_controls = new QWidget(content);
    auto *controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(7);
    m_search = new QLineEdit(m_controls);
    m_search->setObjectName(QStringLiteral("settings.library.search"));
    m_search->setPlaceholderText(QStringLiteral("Search title, author, folder"));
    m_search->setAccessibleName(QStringLiteral("Search title, author, folder"));
    m_search->setFont(settingsFont(0));
    m_search->setClearButtonEnabled(true);
    controls->addWidget(m_search);
    auto *pickers = new QHBoxLayout;
    pickers->setSpacing(8);
    m_folders = new QComboBox(m_controls);
    m_folders->setObjectName(QStringLiteral("settings.library.folders"));
    m_folders->setAccessibleName(QStringLiteral("Folder"));
    m_folders->setFont(settingsFont(0));
    m_folders->setMaximumWidth(180);
    m_folders->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickers->addWidget(m_folders);
    auto *sort = new QWidget(m_controls);
    sort->setObjectName(QStringLiteral("settings.library.sort"));
    sort->setAccessibleName(QStringLiteral("Sort"));
    sort->setFixedWidth(220);
    auto *sortLayout = new QHBoxLayout(sort);
    sortLayout->setContentsMargins(0, 0, 0, 0);
    sortLayout->setSpacing(0);
    const QList<std::pair<QString, QString>> orders { { QStringLiteral("Recent"), QStringLiteral("recent") },
        { QStringLiteral("Views"), QStringLiteral("views") },
        { QStringLiteral("Comments"), QStringLiteral("comments") },
        { QStringLiteral("Replies"), QStringLiteral("replies") } };
    for (qsizetype i = 0; i < orders.size(); ++i) {
        auto *button = new QPushButton(orders.at(i).first, sort);
        button->setObjectName(QStringLiteral("settings.library.sort.") + orders.at(i).second);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setFont(settingsFont(-1, QFont::Medium));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The stylesheet below selects on this property: the ends get rounded corners, and the
        // segments after the first drop their left border so that neighbours share one line.
        button->setProperty("segment",
            i == 0                       ? QStringLiteral("first")
                : i + 1 == orders.size() ? QStringLiteral("last")
                                         : QStringLiteral("mid"));
        sortLayout->addWidget(button);
        m_sortButtons.append(button);
        // Copied for the handler, since the list of orders is local to the constructor.
        const QString value = orders.at(i).second;
        connect(button, &QPushButton::clicked, this,
            [this, value] { m_session.update([&](SettingsViewState &state) { state.teamLibrarySort = value; }); });
    }
    // The colours are written into the stylesheet as text, so a change of appearance needs the
    // whole sheet built again.
    followAppearance(sort, [sort] {
        const QString accent = cssColor(roleColor(Role::accent));
        sort->setStyleSheet(QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 4px; }"
            "QPushButton[segment=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
            "QPushButton[segment=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
            "QPushButton[segment=\"mid\"], QPushButton[segment=\"last\"] { border-left: none; }"
            "QPushButton:checked { background: %4; color: white; border-color: %4; }")
                                .arg(cssColor(roleColor(Role::controlFill)), cssColor(roleColor(Role::secondaryText)),
                                    cssColor(roleColor(Role::hairline)), accent));
    });
    pickers->addWidget(sort);
    pickers->addStretch(1);
    controls->addLayout(pickers);
    m_noMatch = new RoleLabel(
        QStringLiteral("No shared videos match these filters."), Role::mutedText, -1, QFont::Normal, m_controls);
    m_noMatch->setObjectName(QStringLiteral("settings.library.noMatch"));
    controls->addWidget(m_noMatch);
    // The grid reads the browser's list through this closure, so refresh() must have m_shown
    // filled before it asks for a layout.
    m_grid = new CardGrid([this] { return m_shown; }, m_controls);
    controls->addWidget(m_grid);
    column->addWidget(m_controls);

    // Footer, in every state.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_openPage = footerButton(QStringLiteral("Open in browser"), true, content);
    m_openPage->setObjectName(QStringLiteral("settings.library.openPage"));
    m_refresh = footerButton(QStringLiteral("Refresh"), false, content);
    m_refresh->setObjectName(QStringLiteral("settings.library.refresh"));
    m_more = new RoleLabel(QString(), Role::mutedText, -1, QFont::Normal, content);
    m_more->setObjectName(QStringLiteral("settings.library.more"));
    footer->addWidget(m_openPage);
    footer->addWidget(m_refresh);
    footer->addWidget(m_more);
    footer->addStretch(1);
    column->addLayout(footer);

    // Starts from the stored expansion; later toggles are written back to the state, from which
    // refresh() sets the group again.
    m_group = new Disclosure(QStringLiteral("Team library"), content, session.state().workspaceLibraryExpanded, this);
    m_group->setObjectName(QStringLiteral("settings.workspace.library"));
    m_count = new Badge(QString(), Role::secondaryText, m_group);
    m_count->setObjectName(QStringLiteral("settings.library.countBadge"));
    m_group->addAccessory(m_count);
    outer->addWidget(m_group);

    connect(m_group, &Disclosure::expandedChanged, this, [this](bool expanded) {
        m_session.update([expanded](SettingsViewState &state) { state.workspaceLibraryExpanded = expanded; });
    });
    // textEdited is emitted for the user's typing but not for setText(), so refresh() can write
    // the stored text into the field without setting off another update.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_session.update([&](SettingsViewState &state) { state.teamLibrarySearchText = text; });
    });
    // Return in the search field does nothing more.
    connect(m_search, &QLineEdit::returnPressed, this, [] {});
    // activated is emitted when the user picks an entry, not when the index is set in code, so
    // fillFolders() does not come back through here.
    connect(m_folders, &QComboBox::activated, this, [this](int index) {
        const QString value = m_folders->itemData(index).toString();
        m_session.update([&](SettingsViewState &state) { state.teamLibraryFolderFilter = value; });
    });
    connect(m_openPage, &QPushButton::clicked, this, &TeamLibraryBrowser::openLibraryPage);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        // The task is given the store and not this widget, so the load does not depend on the
        // browser still existing.
        startDetached(reloadLibrary(&m_session.backend().team()), lcSettings(), QStringLiteral("team library refresh"));
    });
    account::TeamStore &team = m_session.backend().team();
    connect(&team, &account::TeamStore::changed, this, &TeamLibraryBrowser::refresh);
    connect(&m_session, &SettingsSession::stateChanged, this, &TeamLibraryBrowser::refresh);
    // Both connections cover later changes only; this call brings the widgets in line with what is
    // already there.
    refresh();
}

QList<TeamLibraryCard *> TeamLibraryBrowser::shownCards() const
{
    // The pointers hold until the next refresh(), which deletes cards whose video has left the
    // store.
    return m_shown;
}

void TeamLibraryBrowser::openLibraryPage()
{
    account::TeamStore &team = m_session.backend().team();
    const std::optional<QString> id = team.currentTeamID();
    if (!id)
        return;
    const std::optional<api::KovaTeam> current = team.currentTeam();
    // A team that does not say whether it is personal counts as shared. If the id is known but the
    // team's details are not, the page is still opened.
    if (current && current->isPersonal.value_or(false))
        return;
    const std::optional<QUrl> url = api::teamLibraryURL(*id);
    if (url)
        openWebPageSignedIn(m_session, *url);
}

void TeamLibraryBrowser::fillFolders()
{
    const QStringList names = ws::teamLibraryFolderNames(m_session.backend().team().libraryItems());
    const QString filter = m_session.state().teamLibraryFolderFilter;
    // Holds back the combo box's index signals while it is emptied, refilled and set; they are
    // released on return.
    const QSignalBlocker blocker(m_folders);
    // Refreshes are frequent, so the list is rebuilt only when the names differ. The count check
    // covers the first run with no folders: both name lists are empty then, yet "All folders"
    // still has to be added.
    if (names != m_folderNames || m_folders->count() == 0) {
        m_folderNames = names;
        m_folders->clear();
        m_folders->addItem(QStringLiteral("All folders"), QStringLiteral("all"));
        for (const QString &name : names)
            m_folders->addItem(name, name);
    }
    // A folder chosen earlier and no longer listed keeps filtering, with nothing marked.
    m_folders->setCurrentIndex(m_folders->findData(filter));
}

void TeamLibraryBrowser::refresh()
{
    const account::TeamStore &team = m_session.backend().team();
    const SettingsViewState &state = m_session.state();
    const QList<api::KovaTeamLibraryItem> &items = team.libraryItems();

    m_group->setExpanded(state.workspaceLibraryExpanded);
    m_count->setVisible(!items.isEmpty());
    m_count->setText(QString::number(items.size()));

    const LoadState &load = team.libraryLoadState();
    const bool loading = load.is(LoadState::Kind::loading);
    const bool failed = load.is(LoadState::Kind::error);
    // Exactly one of the four body parts is visible, as a load state has a single kind and the
    // last two split on whether there are items. During a reload the cards are hidden, while the
    // badge goes on counting the items the store still holds.
    m_loading->setVisible(loading);
    m_error->setVisible(failed);
    m_error->setText(failed ? load.message : QString());
    m_empty->setVisible(!loading && !failed && items.isEmpty());
    m_controls->setVisible(!loading && !failed && !items.isEmpty());

    // Setting the text moves the cursor to the end and clears selection and undo history, which
    // would disturb typing in the middle of a word. The field is left alone when it already
    // matches.
    if (m_search->text() != state.teamLibrarySearchText)
        m_search->setText(state.teamLibrarySearchText);
    fillFolders();
    for (QPushButton *button : m_sortButtons) {
        const QSignalBlocker blocker(button);
        // The object name ends in the stored value, so "views" marks
        // "settings.library.sort.views". The dot makes the whole last part count, not just its
        // ending.
        button->setChecked(button->objectName().endsWith(QLatin1Char('.') + state.teamLibrarySort));
    }

    const QList<api::KovaTeamLibraryItem> filtered = ws::filteredTeamLibraryItems(
        items, state.teamLibrarySearchText, state.teamLibraryFolderFilter, state.teamLibrarySort);
    // Cards live while the store holds their video.
    QSet<QString> held;
    // Built from all items, not the filtered ones, so a card that is merely filtered out stays
    // alive and can return without being built again.
    for (const api::KovaTeamLibraryItem &item : items)
        held.insert(item.videoId);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!held.contains(it.key())) {
            // m_shown may still point to a card deleted here. It is cleared and refilled below
            // before the grid is laid out, and that order has to stay.
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    m_shown.clear();
    // Limits how many widgets are made for a large library; items past the limit get no card in
    // this pass.
    for (const api::KovaTeamLibraryItem &item : filtered.mid(0, ws::kMaxLibraryCards)) {
        // A new id inserts a null pointer, and the reference lets the card created next be stored
        // straight into that entry. Nothing may be added to or removed from m_cards while the
        // reference is in use.
        TeamLibraryCard *&card = m_cards[item.videoId];
        if (!card)
            card = new TeamLibraryCard(m_session, item, m_grid);
        else
            card->setItem(item);
        m_shown.append(card);
    }
    // Qt keeps a child created under an already visible parent hidden until it is shown, so this
    // pass is needed for new cards as well as for those filtered out.
    for (TeamLibraryCard *card : std::as_const(m_cards))
        card->setVisible(m_shown.contains(card));
    m_noMatch->setVisible(filtered.isEmpty());
    m_grid->setVisible(!filtered.isEmpty());
    // CardGrid is local to this file, hence the cast. The call is needed even if the grid's size
    // stays the same, since a new sort order moves cards without a resize.
    static_cast<CardGrid *>(m_grid)->relayout();
    m_columns = static_cast<CardGrid *>(m_grid)->columns();

    // Matches the checks in openLibraryPage(). Refreshing needs only a team id, so a personal team
    // can be reloaded although its page cannot be opened.
    const bool noTeam = !team.currentTeamID() || (team.currentTeam() && team.currentTeam()->isPersonal.value_or(false));
    m_openPage->setEnabled(!noTeam);
    m_refresh->setEnabled(team.currentTeamID().has_value());
    // Disabled buttons are drawn at half opacity.
    for (QWidget *button : { static_cast<QWidget *>(m_openPage), static_cast<QWidget *>(m_refresh) }) {
        // An enabled button should have no effect and a disabled one should have one. When the two
        // sides are equal the button is already right, and no new effect is made on each refresh.
        if (button->isEnabled() == (button->graphicsEffect() == nullptr))
            continue;
        QGraphicsOpacityEffect *effect = nullptr;
        if (!button->isEnabled()) {
            effect = new QGraphicsOpacityEffect(button);
            effect->setOpacity(0.5);
        }
        // The button owns its effect and deletes the previous one here; passing null restores full
        // opacity.
        button->setGraphicsEffect(effect);
    }
    // Counts all matches, including those past the card limit.
    const std::optional<QString> more = ws::moreItemsText(filtered.size());
    m_more->setVisible(more.has_value());
    m_more->setText(more.value_or(QString()));
}

void TeamLibraryBrowser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_columns = static_cast<CardGrid *>(m_grid)->columns();
}

void openWebPageSignedIn(SettingsSession &session, const QUrl &url)
{
    // Returns before the page has opened. The URL is copied into the coroutine, but the account
    // store and opener are passed as pointers and must outlive it.
    startDetached(openSignedIn(&session.backend().auth(), session.services().opener, url), lcSettings(),
        QStringLiteral("opening a team page"));
}

} // namespace ombrix::settings::ui
