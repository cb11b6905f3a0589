/*
 * Builds the home page once and then keeps it in step with the library, the search text, the
 * layout choice, the recorder and the clock. All of these but the recorder, which only drives the
 * failure line, end in rebuild(), which reads the query and layout through the Environment's
 * functions where they are set and from the screen's own state otherwise. It then hands the takes
 * to showStrip or showList, which reuse cards by take id. Clicks travel back out through the
 * Environment. Every widget has to exist before the first rebuild(), because it writes to them
 * without checking.
 */
#include "mainwindow/home/HomeScreen.h"

#include "capture/ScreenRecorder.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingTexts.h"
#include "library/RecordingThumbnailCache.h"
#include "mainwindow/home/HomeCards.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace ombrix::mainwindow {

using app::KovaTheme::Color;
using recording::RecordingSourceKind;

namespace {

QColor homeColor(Color color)
{
    return app::KovaTheme::color(color);
}

// Runs `apply` at once for the first look, then again on each appearance change. The connection
// ends with `context`, so whatever `apply` captures has to live at least as long as `context`.
void onAppearance(QObject *context, const std::function<void()> &apply)
{
    apply();
    QObject::connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, context, apply);
}

// A label in a theme colour that follows the appearance.
QLabel *themedLabel(QWidget *parent, qreal points, QFont::Weight weight, Color color, const QString &text = {})
{
    auto *label = new QLabel(text, parent);
    label->setFont(app::kovaFont(points, weight));
    // Some labels show text that comes from outside, such as the typed query or a recorder
    // message; as plain text, a typed "<b>" appears as those three characters instead of being
    // read as markup.
    label->setTextFormat(Qt::PlainText);
    onAppearance(label, [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, homeColor(color));
        label->setPalette(palette);
    });
    return label;
}

// A section heading: capitals, letter spacing 0.5.
QLabel *headingLabel(QWidget *parent, const QString &text = {})
{
    // Only the text given here is put in capitals. A later setText() bypasses this, which is why
    // rebuild() upper-cases the heading itself.
    QLabel *label = themedLabel(parent, 11, QFont::DemiBold, Color::textTertiary, text.toUpper());
    // font() gives a read-only reference, so the spacing is set on a copy that is then handed
    // back.
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    return label;
}

// The rounded box behind the search field.
class SearchBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one unit wide is centred on its path, so the path is moved in by half of that. In
        // a box 100 wide it runs from 0.5 to 99.5 and the stroke covers 0 to 100; without the
        // inset, half the border would be cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        painter.fillPath(shape, app::withOpacity(homeColor(Color::glassFill), 0.5));
        painter.setPen(QPen(app::withOpacity(homeColor(Color::border), 0.5), 1));
        painter.drawPath(shape);
    }
};

// A symbol drawn at a size in a theme colour.
class SymbolView final : public QWidget {
public:
    SymbolView(QString symbol, int side, Color color, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_color(color)
    {
        setFixedSize(side, side);
        // The colour is looked up while painting, so a repaint is all that a change of appearance
        // needs.
        onAppearance(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The pixel ratio is read at each paint, so the symbol is asked for anew at the right
        // density when the window moves to another screen.
        painter.drawPixmap(rect(), app::SymbolImage::pixmap(m_symbol, size(), homeColor(m_color), devicePixelRatioF()));
    }

private:
    QString m_symbol;
    Color m_color;
};

// The field's clear button: "xmark.circle.fill" in the muted colour.
class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(14, 14);
        setCursor(Qt::ArrowCursor);
        // Clicking the button leaves the keyboard focus in the search field, so typing can go on
        // right after clearing.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Clear search"));
        onAppearance(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(),
            app::SymbolImage::pixmap(
                QStringLiteral("xmark.circle.fill"), size(), homeColor(Color::textTertiary), devicePixelRatioF()));
    }
};

// A button of the layout toggle: the symbol in a 22 × 18 frame, on the pane colour
// while selected.
class LayoutButton final : public QAbstractButton {
public:
    LayoutButton(QString symbol, QString value, const QString &label, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
        , m_value(std::move(value))
    {
        setFixedSize(22, 18);
        setCheckable(true);
        // The buttons do not uncheck each other. rebuild() sets both from the layout value, which
        // stays the one source of what is selected.
        setAutoExclusive(false);
        setAccessibleName(label);
        setToolTip(label);
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab; a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        onAppearance(this, [this] { update(); });
    }
    QString value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath frame;
            frame.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(frame, homeColor(Color::paneBackground));
        }
        const int side = 12;
        // Centres the symbol: (22 - 12) / 2 = 5 across and (18 - 12) / 2 = 3 down, so it fills the
        // 12 × 12 square at (5, 3).
        const QRect symbol(QPoint((width() - side) / 2, (height() - side) / 2), QSize(side, side));
        painter.drawPixmap(symbol,
            app::SymbolImage::pixmap(m_symbol, symbol.size(),
                homeColor(isChecked() ? Color::textPrimary : Color::textTertiary), devicePixelRatioF()));
        if (hasFocus()) {
            painter.setPen(QPen(app::withOpacity(homeColor(Color::blue), 0.8), 1.5));
            // The inset is half of the 1.5 pen, so the outer edge of the ring meets the edge of
            // the button and is not clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        }
    }

private:
    QString m_symbol;
    QString m_value;
};

// The toggle's capsule behind its two buttons.
class LayoutToggle final : public QWidget {
public:
    explicit LayoutToggle(QWidget *parent)
        : QWidget(parent)
    {
        onAppearance(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, app::withOpacity(homeColor(Color::glassFill), 0.4));
    }
};

// The artwork strip: sideways scrolling without scroll bars, the vertical wheel
// scrolling it sideways too.
class ArtworkStrip final : public QScrollArea {
public:
    explicit ArtworkStrip(QWidget *parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // Switching the bar off only hides it. Its range and value still exist, and wheelEvent
        // scrolls through them.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content keeps its own width instead of being fitted to the viewport; the part that
        // overflows is what can be scrolled.
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint pixels = event->pixelDelta();
        const QPoint angle = event->angleDelta();
        int delta = 0;
        // Devices that report pixels, such as touchpads, are followed exactly. Otherwise the angle
        // is halved, so one ordinary wheel notch of 120 moves the strip by 60. In both cases the
        // axis with the larger movement wins and a tie goes to the vertical one: pixels of (3,
        // -10) give -10.
        if (!pixels.isNull())
            delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
        else
            delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
        QScrollBar *bar = horizontalScrollBar();
        const int before = bar->value();
        // A positive delta scrolls back towards the start, hence the minus: from 100, a delta of
        // -10 leads to 110. The bar clamps the value to its range, so comparing it with `before`
        // tells whether anything moved.
        bar->setValue(before - delta);
        // At an end the wheel goes on to scroll the page.
        event->setAccepted(bar->value() != before);
    }
};

// The content the page scrolls: a plain widget, so the cards' shadows may be drawn on
// it round them.
class PageContent final : public QWidget {
public:
    using QWidget::QWidget;
    // The height its content needs at its present width (wrapping texts grow it), not
    // the one at its narrowest: the page scrolls only when that does not fit.
    QSize minimumSizeHint() const override
    {
        QSize hint = QWidget::minimumSizeHint();
        // The height is only worth asking for at a width the content can really have. Before the
        // first layout the widget may be narrower than its minimum, and texts wrapped to that
        // width would ask for far too much height.
        if (hasHeightForWidth() && width() >= hint.width())
            hint.setHeight(heightForWidth(width()));
        return hint;
    }
};

} // namespace

// The order matters: the widgets are built first, then the stored query is put in, then the
// outside signals are connected, and last the takes and the recorder state are shown for the first
// time.
HomeScreen::HomeScreen(Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("homeScreen.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the page all leave their background unpainted, so what
    // lies behind the screen shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *page = new PageContent(scroll);
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(22, 4, 22, 28);
    column->setSpacing(0);
    auto *top = new QVBoxLayout;
    top->setSpacing(20);
    buildTop(top);
    // The widgets in `top` were created with the screen as their parent. Adding the layout to the
    // page's column moves them to the page, so they scroll with it.
    column->addLayout(top);
    column->addSpacing(24);
    // Takes up the spare height, so on a tall window the suggestions sit at the bottom; on a short
    // one the fixed 24 above remain as the gap.
    column->addStretch(1);
    auto *suggested = new QVBoxLayout;
    suggested->setSpacing(8);
    buildSuggested(suggested);
    column->addLayout(suggested);
    // The page is handed over once its layout is in place, since the scroll area relies on that
    // layout to size it.
    scroll->setWidget(page);

    // Setting the text fires the handler connected in buildTop, which may run rebuild(). That is
    // harmless here because both build steps are done and the index is still empty, so no card is
    // made yet.
    if (m_env.searchQuery)
        m_search->setText(m_env.searchQuery());
    if (m_env.library)
        connect(m_env.library, &library::RecordingLibrary::recordingsChanged, this, &HomeScreen::reloadLibrary);
    if (m_env.recorder)
        connect(m_env.recorder, &capture::ScreenRecorder::stateChanged, this,
            [this] { showRecorderState(m_env.recorder->state()); });

    // The ages ("5m") move on with the clock.
    m_ageTimer = new QTimer(this);
    // The interval matches the minute that texts() keys its entries by: each tick falls in a later
    // minute, so the ages are formatted again, while rebuilds in between reuse them.
    m_ageTimer->setInterval(60 * 1000);
    connect(m_ageTimer, &QTimer::timeout, this, &HomeScreen::rebuild);
    m_ageTimer->start();

    reloadLibrary();
    // Without a recorder the idle state is shown, which hides the failure line from the start.
    showRecorderState(m_env.recorder ? m_env.recorder->state() : capture::ScreenRecorder::State::idle());
}

HomeScreen::~HomeScreen() = default;

// The answer to a query change made elsewhere, and also to the screen's own call of
// setSearchQuery.
void HomeScreen::searchQueryChanged()
{
    const QString query = m_env.searchQuery ? m_env.searchQuery() : m_search->text();
    // The field is written only when it differs. An equal text would still move the cursor to the
    // end, so someone typing in the middle of a word would lose their place.
    if (m_search->text() != query)
        m_search->setText(query);
    rebuild();
}

void HomeScreen::buildTop(QBoxLayout *top)
{
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(
        themedLabel(this, 22, QFont::DemiBold, Color::textPrimary, QStringLiteral("Start something new")));
    header->addWidget(themedLabel(this, 12, QFont::Normal, Color::textSecondary,
        QStringLiteral("Pick a quick action or search your recordings.")));
    top->addLayout(header);

    auto *box = new SearchBox(this);
    box->setObjectName(QStringLiteral("homeScreen.searchBox"));
    auto *field = new QHBoxLayout(box);
    field->setContentsMargins(14, 11, 14, 11);
    field->setSpacing(10);
    field->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, Color::textTertiary, box));
    m_search = new QLineEdit(box);
    m_search->setObjectName(QStringLiteral("homeScreen.search"));
    m_search->setPlaceholderText(QStringLiteral("Search recordings\u2026"));
    m_search->setAccessibleName(QStringLiteral("Search recordings"));
    m_search->setFrame(false);
    m_search->setFont(app::kovaFont(13));
    // SearchBox draws the frame round the field, so the native focus ring on macOS is turned off.
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    onAppearance(m_search, [this] {
        QPalette palette = m_search->palette();
        // A transparent base lets the rounded fill of SearchBox show behind the text.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, homeColor(Color::textPrimary));
        palette.setColor(QPalette::PlaceholderText, homeColor(Color::textTertiary));
        m_search->setPalette(palette);
    });
    field->addWidget(m_search, 1);
    m_clear = new ClearButton(box);
    m_clear->setObjectName(QStringLiteral("homeScreen.clear"));
    m_clear->hide();
    field->addWidget(m_clear);
    top->addWidget(box);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The untrimmed text counts: a query of blanks shows the button.
        m_clear->setVisible(!text.isEmpty());
        if (m_env.setSearchQuery)
            m_env.setSearchQuery(text); // the window's state answers with searchQueryChanged()
        else
            rebuild();
    });
    // Clearing emits textChanged, so the button takes the same path as typing: it hides itself and
    // the empty query reaches the window or rebuild().
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_search->clear(); });

    struct Action {
        const char *symbol;
        const char *title;
        RecordingSourceKind kind;
    };
    static const Action actions[] = {
        { "play.rectangle", "Record product demo", RecordingSourceKind::display },
        { "graduationcap", "Record onboarding material", RecordingSourceKind::application },
        { "rectangle.on.rectangle", "Explain new platform features internally", RecordingSourceKind::window },
    };
    auto *quick = new QVBoxLayout;
    quick->setSpacing(6);
    for (const Action &action : actions) {
        // The rows carry no key hint: no key is bound to them here.
        auto *row = new QuickActionRow(
            QString::fromLatin1(action.symbol), QString::fromUtf8(action.title), QString(), false,
            [this, kind = action.kind] {
                if (m_env.startQuickAction)
                    m_env.startQuickAction(kind);
            },
            this);
        m_quickActions.append(row);
        quick->addWidget(row);
    }
    top->addLayout(quick);

    // The recent header: the heading, the layout toggle, the count.
    m_recentHeader = new QWidget(this);
    auto *header2 = new QHBoxLayout(m_recentHeader);
    header2->setContentsMargins(0, 0, 0, 0);
    header2->setSpacing(10);
    m_heading = headingLabel(m_recentHeader);
    m_heading->setObjectName(QStringLiteral("homeScreen.heading"));
    header2->addWidget(m_heading);
    auto *toggle = new LayoutToggle(m_recentHeader);
    auto *buttons = new QHBoxLayout(toggle);
    buttons->setContentsMargins(4, 3, 4, 3);
    buttons->setSpacing(2);
    auto *list
        = new LayoutButton(QStringLiteral("list.bullet"), QStringLiteral("list"), QStringLiteral("List view"), toggle);
    auto *grid = new LayoutButton(
        QStringLiteral("square.grid.2x2"), QStringLiteral("grid"), QStringLiteral("Grid view"), toggle);
    m_listButton = list;
    m_gridButton = grid;
    for (LayoutButton *button : { list, grid }) {
        buttons->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            // With a setter, the choice is stored outside and rebuild() reads it back through
            // recentLayout; m_layout serves when the screen stands alone.
            if (m_env.setRecentLayout)
                m_env.setRecentLayout(button->value());
            else
                m_layout = button->value();
            // Also needed when the selected button is clicked again: being checkable, it has just
            // unchecked itself, and rebuild() checks it again from the unchanged layout.
            rebuild();
        });
    }
    header2->addWidget(toggle);
    header2->addStretch(1);
    m_count = themedLabel(m_recentHeader, 11, QFont::Medium, Color::textTertiary);
    m_count->setObjectName(QStringLiteral("homeScreen.count"));
    header2->addWidget(m_count);
    top->addWidget(m_recentHeader);

    auto *recent = new QVBoxLayout;
    recent->setSpacing(0);
    m_noMatch = themedLabel(this, 12, QFont::Normal, Color::textTertiary);
    m_noMatch->setObjectName(QStringLiteral("homeScreen.noMatch"));
    m_noMatch->setContentsMargins(0, 4, 0, 4);
    m_noMatch->setWordWrap(true);
    recent->addWidget(m_noMatch);

    // The strip and the list both exist from the start, and rebuild() shows at most one of them.
    m_strip = new ArtworkStrip(this);
    m_strip->setObjectName(QStringLiteral("homeScreen.strip"));
    m_stripContent = new PageContent(m_strip);
    m_stripRow = new QHBoxLayout(m_stripContent);
    // The cards draw their hover growth inside a margin and their shadows round them.
    const int margin = RecordingArtworkCard::kMargin;
    m_stripRow->setContentsMargins(0, 2, 0, 12);
    // Each card already has a margin of 4 on both sides. The spacing is therefore 12 - 8 = 4, and
    // the visible gap between two artworks' cards is 4 + 4 + 4 = 12.
    m_stripRow->setSpacing(12 - 2 * margin);
    // Holds the content at the size its cards ask for, so its width follows the number of cards
    // and not the width of the window.
    m_stripRow->setSizeConstraint(QLayout::SetFixedSize);
    m_strip->setWidget(m_stripContent);
    recent->addWidget(m_strip);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("homeScreen.list"));
    m_listColumn = new QVBoxLayout(m_list);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(4);
    recent->addWidget(m_list);

    m_failure = themedLabel(this, 12, QFont::Normal, Color::red);
    m_failure->setObjectName(QStringLiteral("homeScreen.failure"));
    m_failure->setWordWrap(true);
    m_failure->setContentsMargins(0, 4, 0, 0);
    // Lets the message be selected with the mouse and copied.
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recent->addWidget(m_failure);
    top->addLayout(recent);
}

void HomeScreen::buildSuggested(QBoxLayout *column)
{
    column->addWidget(headingLabel(this, QStringLiteral("Suggested")));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    struct Hero {
        const char *image;
        const char *eyebrow;
        const char *title;
        const char *subtitle;
        RecordingSourceKind kind;
    };
    static const Hero heroes[] = {
        { "SuggestedLandscape1", "Capture", "Record with calm focus",
            "Everything stays on your computer \u2014 no cloud, no uploads.", RecordingSourceKind::display },
        { "SuggestedLandscape2", "Demo a flow", "Walk through your product",
            "Perfect for explaining features to teammates or customers.", RecordingSourceKind::application },
    };
    for (const Hero &hero : heroes) {
        // As in the quick actions, the callback holds its own copy of the kind, and a click does
        // nothing when no function is set.
        auto *card = new SuggestedHeroCard(
            QString::fromLatin1(hero.image), QString::fromUtf8(hero.eyebrow), QString::fromUtf8(hero.title),
            QString::fromUtf8(hero.subtitle),
            [this, kind = hero.kind] {
                if (m_env.startQuickAction)
                    m_env.startQuickAction(kind);
            },
            this);
        m_heroes.append(card);
        // The equal stretch factors make the cards share the row's width evenly.
        row->addWidget(card, 1);
    }
    column->addLayout(row);
}

// m_results holds positions in the list being replaced, so rebuild() has to follow at once; until
// then the positions may point at other takes or past the end. Without a library the index gets an
// empty list.
void HomeScreen::reloadLibrary()
{
    m_index.setRecordings(m_env.library ? m_env.library->recordings() : QList<library::RecordingMeta>());
    rebuild();
}

void HomeScreen::showRecorderState(const capture::ScreenRecorder::State &state)
{
    // Shown verbatim until the recorder leaves `failed`.
    const bool failed = state.kind == capture::ScreenRecorder::State::Kind::failed;
    m_failure->setText(failed ? state.message : QString());
    // A failure without a message stays hidden, so no empty line takes up room.
    m_failure->setVisible(failed && !state.message.isEmpty());
}

QString HomeScreen::videoPath(const library::RecordingMeta &meta) const
{
    return m_env.library ? m_env.library->screenMoviePath(meta) : QString();
}

// The end of a click on a take's card, reached through the action that showList or showStrip gave
// it.
void HomeScreen::select(const library::RecordingMeta &meta)
{
    if (m_env.selection)
        m_env.selection->select(meta);
}

// Callers use the returned entry before asking for the next take's, since the reference points
// into the stored entries.
const HomeScreen::CardTexts &HomeScreen::texts(const library::RecordingMeta &meta, const QDateTime &now)
{
    // Worked out once per take and minute: a keystroke formats no date again.
    const qint64 minute = now.toSecsSinceEpoch() / 60;
    CardTexts &texts = m_texts[meta.id];
    // Besides the minute, the fields the texts are made from are compared, so a renamed take is
    // formatted anew within the same minute. A new entry has a null title, which forces its first
    // filling.
    if (texts.minute == minute && texts.createdAt == meta.createdAt && texts.durationMs == meta.durationMs
        && texts.sourceTitle == meta.sourceTitle && !texts.title.isNull())
        return texts;
    texts.createdAt = meta.createdAt;
    texts.durationMs = meta.durationMs;
    texts.sourceTitle = meta.sourceTitle;
    texts.minute = minute;
    texts.title = library::recordingDisplayTitle(meta);
    texts.age = library::relativeDateText(meta, now);
    texts.duration = library::recordingDurationText(meta);
    return texts;
}

QList<library::RecordingMeta> HomeScreen::results() const
{
    QList<library::RecordingMeta> result;
    for (const qsizetype i : m_results)
        result.append(m_index.recordings()[i]);
    return result;
}

// Safe to call at any time after construction, and repeated calls with the same inputs change
// nothing on screen: the cards get their inputs again but are not laid out anew.
void HomeScreen::rebuild()
{
    const QString query = m_env.searchQuery ? m_env.searchQuery() : m_search->text();
    const QString layoutRaw = m_env.recentLayout ? m_env.recentLayout() : m_layout;
    // Decided on the trimmed query, so a query of blanks still shows the recent takes under
    // "Recent", without a count.
    const bool searching = !welcomeTrimmedQuery(query).isEmpty();
    const bool hasTakes = !m_index.recordings().isEmpty();
    m_results = hasTakes ? m_index.results(query) : QList<qsizetype>();

    // The cast holds because buildTop stores only LayoutButton objects in these two members.
    static_cast<LayoutButton *>(m_listButton)->setChecked(layoutRaw == QLatin1String("list"));
    static_cast<LayoutButton *>(m_gridButton)->setChecked(layoutRaw == QLatin1String("grid"));
    m_recentHeader->setVisible(hasTakes);
    m_heading->setText((searching ? QStringLiteral("Matches") : QStringLiteral("Recent")).toUpper());
    m_count->setText(searching ? welcomeCountText(m_results.size()) : QString());
    m_count->setVisible(searching);

    // Needs takes to search in: an empty library shows neither the header nor this line.
    const bool none = hasTakes && m_results.isEmpty();
    m_noMatch->setText(none ? welcomeNoMatchText(query) : QString());
    m_noMatch->setVisible(none);

    // Never more than there are. In the list, a search with 5 matches gives min(8, 5) = 5 cards,
    // and 30 takes without a search give 3. The count shown above still tells all matches.
    const qsizetype limit = std::min<qsizetype>(welcomeShownLimit(layoutRaw, searching), m_results.size());
    QList<library::RecordingMeta> shown;
    shown.reserve(limit);
    for (qsizetype i = 0; i < limit; ++i)
        shown.append(m_index.recordings()[m_results[i]]);
    const QDateTime now = m_env.now ? m_env.now() : QDateTime::currentDateTime();
    const bool grid = isWelcomeGridLayout(layoutRaw) && !shown.isEmpty();
    const bool list = !isWelcomeGridLayout(layoutRaw) && !shown.isEmpty();
    // Both are called each time. The one not in use gets an empty list, which takes its cards out
    // of the layout, so switching between list and grid leaves none behind.
    showStrip(grid ? shown : QList<library::RecordingMeta>(), now);
    showList(list ? shown : QList<library::RecordingMeta>(), now);
    m_strip->setVisible(grid);
    m_list->setVisible(list);
}

namespace {

// The cards of takes no longer shown stay, hidden, for the next keystrokes that show
// them again (typing on and taking a letter back); beyond a few dozen the ones shown
// longest ago go, once the event loop comes back.
template <typename Card>
void trimCards(QHash<QUuid, QPointer<Card>> &cards, QList<QUuid> &order, const QList<QUuid> &shown)
{
    constexpr qsizetype kKept = 48;
    // Moves the shown ids to the end, so the front holds those not shown for longest. At most 16
    // are shown, fewer than the 48 kept, so the loop below cannot reach a card on screen.
    for (const QUuid &id : shown) {
        order.removeOne(id);
        order.append(id);
    }
    while (order.size() > kKept) {
        // With 45 ids kept and 8 shown, 5 of them new, the order grows to 50 and the first two go.
        // A card already destroyed leaves a null pointer, and then only its entry is dropped.
        const QUuid id = order.takeFirst();
        if (Card *card = cards.take(id))
            card->deleteLater();
    }
}

} // namespace

void HomeScreen::showList(const QList<library::RecordingMeta> &shown, const QDateTime &now)
{
    QList<QUuid> ids;
    for (const library::RecordingMeta &meta : shown) {
        ids.append(meta.id);
        const CardTexts &t = texts(meta, now);
        const QString subtitle = t.duration + QStringLiteral(" \u00B7 ") + t.age;
        // Holds a copy of the take, so a click still works after the library has replaced its
        // list. setInputs renews it, so the click selects the take as last shown.
        auto action = [this, meta] { select(meta); };
        // Creates a null entry for a take seen for the first time. The guarded pointer also turns
        // null if its card is destroyed, and in both cases a new card is made below.
        QPointer<RecentRecordingCard> &card = m_recentCards[meta.id];
        if (card) {
            card->setInputs(videoPath(meta), recordingKindSymbol(meta), t.title, subtitle, std::move(action));
        } else {
            card = new RecentRecordingCard(videoPath(meta), recordingKindSymbol(meta), t.title, subtitle,
                std::move(action), m_env.thumbnails, m_list);
        }
    }
    // The common case on a clock tick: the same takes in the same order. Their texts were updated
    // above, so the layout is left alone.
    if (ids == m_shownRecent)
        return;
    for (const QUuid &id : std::as_const(m_shownRecent))
        if (RecentRecordingCard *card = m_recentCards.value(id); card && !ids.contains(id)) {
            // Taking a card out of the layout leaves it visible where it was, so it also has to be
            // hidden.
            m_listColumn->removeWidget(card);
            card->hide();
        }
    // All shown cards leave the layout before any is added, so they end up in the order of `ids`.
    // If A, B becomes B, A, C, appending C alone would leave A first.
    for (const QUuid &id : ids)
        m_listColumn->removeWidget(m_recentCards[id]);
    for (const QUuid &id : ids) {
        m_listColumn->addWidget(m_recentCards[id]);
        // A new card, or one kept hidden from an earlier search, does not appear on its own under
        // a visible parent.
        m_recentCards[id]->show();
    }
    m_shownRecent = ids;
    trimCards(m_recentCards, m_recentOrder, ids);
}

void HomeScreen::showStrip(const QList<library::RecordingMeta> &shown, const QDateTime &now)
{
    QList<QUuid> ids;
    for (const library::RecordingMeta &meta : shown) {
        ids.append(meta.id);
        const CardTexts &t = texts(meta, now);
        auto action = [this, meta] { select(meta); };
        // The artwork cards are kept apart from the list's, so a take seen in both layouts has one
        // card of each kind.
        QPointer<RecordingArtworkCard> &card = m_artworkCards[meta.id];
        if (card) {
            card->setInputs(videoPath(meta), t.title, t.age, std::move(action));
        } else {
            card = new RecordingArtworkCard(
                videoPath(meta), t.title, t.age, std::move(action), kArtworkSize, m_env.thumbnails, m_stripContent);
        }
    }
    if (ids == m_shownArtwork)
        return;
    for (const QUuid &id : std::as_const(m_shownArtwork))
        if (RecordingArtworkCard *card = m_artworkCards.value(id); card && !ids.contains(id)) {
            m_stripRow->removeWidget(card);
            card->hide();
        }
    for (const QUuid &id : ids)
        m_stripRow->removeWidget(m_artworkCards[id]);
    for (const QUuid &id : ids) {
        m_stripRow->addWidget(m_artworkCards[id]);
        m_artworkCards[id]->show();
    }
    m_shownArtwork = ids;
    trimCards(m_artworkCards, m_artworkOrder, ids);
    // The scroll area does not resize its content, so the content takes its new size here. The
    // strip is then fixed at exactly that height, which leaves nothing to scroll vertically.
    m_stripContent->adjustSize();
    m_strip->setFixedHeight(m_stripContent->sizeHint().height());
}

QString HomeScreen::headingText() const
{
    // isHidden() tells whether the widget itself was hidden, not whether it is on screen, so this
    // and the following answers are right even before the window is shown.
    return m_recentHeader->isHidden() ? QString() : m_heading->text();
}

QString HomeScreen::countText() const
{
    // Both are asked: hiding the header does not mark the count inside it as hidden, as when a
    // search is active in an empty library.
    return m_recentHeader->isHidden() || m_count->isHidden() ? QString() : m_count->text();
}

QString HomeScreen::noMatchText() const
{
    return m_noMatch->isHidden() ? QString() : m_noMatch->text();
}

QString HomeScreen::failureText() const
{
    return m_failure->isHidden() ? QString() : m_failure->text();
}

bool HomeScreen::isStripShown() const
{
    return !m_strip->isHidden();
}

bool HomeScreen::isListShown() const
{
    return !m_list->isHidden();
}

QList<RecentRecordingCard *> HomeScreen::recentCards() const
{
    QList<RecentRecordingCard *> cards;
    if (m_list->isHidden())
        return cards;
    // Follows the order in which the cards were laid out, which is the order of the results.
    for (const QUuid &id : m_shownRecent)
        cards.append(m_recentCards.value(id));
    return cards;
}

QList<RecordingArtworkCard *> HomeScreen::artworkCards() const
{
    QList<RecordingArtworkCard *> cards;
    // Empty unless the strip is the layout in use; the cards kept hidden for later are not
    // reported.
    if (m_strip->isHidden())
        return cards;
    for (const QUuid &id : m_shownArtwork)
        cards.append(m_artworkCards.value(id));
    return cards;
}

} // namespace ombrix::mainwindow
