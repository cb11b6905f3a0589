/*
 * Lays out and paints the sidebar's parts: the recording pill with the import tile, the search
 * field, the two tabs, the permission banner and the bottom bar. Painted parts read their colours
 * at each paint, while the text field and the waiting label keep palettes that applyColors renews.
 * Presses leave as signals and the resulting state comes back through setters, so the tabs, for
 * instance, do not switch by themselves. The appearance control differs: it writes to the manager
 * it is given and reads its highlight back from there.
 */
#include "library/ui/LibrarySidebarParts.h"

#include "services/AppearanceManager.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/KovaHoverShadow.h"
#include "services/ui/PillButtonSurface.h"
#include "services/ui/SymbolImage.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::library {

namespace {

using app::kovaFont;
using app::withOpacity;
using Color = app::KovaTheme::Color;

QColor theme(Color color)
{
    return app::KovaTheme::color(color);
}

// Paints a symbol centred in the box. The pixmap is requested for the widget's own pixel ratio, so
// it stays sharp on scaled screens, and a fractional size is rounded up to whole points.
void paintSymbol(
    QPainter &painter, const QString &name, const QRectF &box, qreal size, const QColor &tint, const QWidget *widget)
{
    const QPixmap pixmap
        = app::SymbolImage::pixmap(name, QSize(qCeil(size), qCeil(size)), tint, widget->devicePixelRatioF());
    if (pixmap.isNull())
        return;
    // The target is measured in logical points and the source in pixels: a pixmap of 26 by 26
    // pixels at ratio 2 covers 13 by 13 points, which in a box of 26 by 22 starts at 6.5, 4.5.
    const QSizeF logical = pixmap.deviceIndependentSize();
    painter.drawPixmap(QRectF(box.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pixmap,
        QRectF(pixmap.rect()));
}

// Mixes each channel, alpha included, in a straight line: red from 0.2 to 0.8 at t = 0.25 gives
// 0.35. t must lie between 0 and 1, which the tab position does, as its easing curve does not
// overshoot.
QColor blend(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t),
        float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// A plain button that paints a glass tile and its text or symbol: "Finish Setup" and
// the settings gear.
class GlassTileButton final : public QAbstractButton {
public:
    // A button shows either a symbol or a text; if both are set, the symbol wins in size and in
    // paint. The corner and stroke values count only with a tile.
    struct Look {
        QString text;
        QString symbol;
        qreal corner = 8;
        qreal strokeOpacity = 0.44;
        bool tile = true;
    };
    GlassTileButton(Look look, QWidget *parent)
        : QAbstractButton(parent)
        , m_look(std::move(look))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(kovaFont(11, QFont::DemiBold));
        if (!m_look.text.isEmpty()) {
            setText(m_look.text);
            setAccessibleName(m_look.text);
        }
    }
    QSize sizeHint() const override
    {
        // The same size as a segment of the appearance control, which shares the bottom bar with
        // the gear. A text button gets 12 points at each side and 6 above and below instead.
        if (!m_look.symbol.isEmpty())
            return { 26, 22 };
        return { QFontMetrics(font()).horizontalAdvance(text()) + 24, QFontMetrics(font()).height() + 12 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect());
        // Without a tile the background stays empty until the pointer is over the button or it is
        // held down: 0.7 of the glass fill for the first, all of it for the second.
        if (m_look.tile)
            app::KovaGlassSurface::paint(painter, bounds, { m_look.corner, m_look.strokeOpacity, false });
        else if (underMouse() || isDown()) {
            QPainterPath hover;
            hover.addRoundedRect(bounds, 6, 6);
            painter.fillPath(hover, withOpacity(theme(Color::glassFill), isDown() ? 1.0 : 0.7));
        }
        if (!m_look.symbol.isEmpty()) {
            paintSymbol(painter, m_look.symbol, bounds, 13, theme(Color::textSecondary), this);
            return;
        }
        painter.setFont(font());
        painter.setPen(theme(Color::textPrimary));
        painter.drawText(bounds, Qt::AlignCenter, text());
    }

private:
    Look m_look;
};

// One segment of the appearance control.
class AppearanceSegment final : public QAbstractButton {
public:
    AppearanceSegment(QString symbol, const QString &help, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
    {
        // A checkable button flips its own state on a click. AppearanceToggle sets it back to the
        // stored preference right afterwards.
        setCheckable(true);
        setToolTip(help);
        setAccessibleName(help);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(26, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect());
        if (isChecked()) {
            QPainterPath shape;
            shape.addRoundedRect(bounds, 6, 6);
            painter.fillPath(shape, theme(Color::glassFill));
        }
        const QColor tint = isChecked() ? theme(Color::textSecondary) : withOpacity(theme(Color::textTertiary), 0.75);
        paintSymbol(painter, m_symbol, bounds, 12, tint, this);
    }

private:
    QString m_symbol;
};

} // namespace

// --- New Recording and import ------------------------------------------------

NewRecordingButton::NewRecordingButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setText(QStringLiteral("New Recording"));
    setObjectName(QStringLiteral("library.newRecording"));
    setAccessibleName(QStringLiteral("New Recording"));
    setToolTip(QStringLiteral("New Recording (Ctrl+R)"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    app::KovaHoverShadow::install(this, 10);
}

QSize NewRecordingButton::sizeHint() const
{
    const QFontMetrics title(kovaFont(12, QFont::DemiBold));
    const QFontMetrics hint(kovaFont(10, QFont::Medium));
    const QMarginsF shadow = app::PillButtonSurface::shadowMargins();
    // Follows paintEvent from left to right: edge, plus sign, gap, title, gaps, hint, edge. With
    // title T and hint H this is T + H + 53; paintEvent takes off 20 for the edges and needs T + H
    // + 23, so at this width the hint fits with 10 points to spare.
    const int width = 10 + 11 + 6 + title.horizontalAdvance(text()) + 6 + 4 + 6
        + hint.horizontalAdvance(QStringLiteral("Ctrl+R")) + 10;
    // The shadow margins come on top, because paintEvent takes them off again to find the pill.
    // The pill itself is then 34 high, like the import tile.
    return { width + qCeil(shadow.left() + shadow.right()), 34 + qCeil(shadow.top() + shadow.bottom()) };
}

void NewRecordingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the pill, its label and the hint fade together.
    if (!isEnabled())
        painter.setOpacity(0.55);
    // The margins must be the ones sizeHint added, or the pill would no longer be 34 high and the
    // shadow would lose its room.
    const QRectF shape = QRectF(rect()).marginsRemoved(app::PillButtonSurface::shadowMargins());
    // Has to come before the drawing, since a change to the painter affects only what is drawn
    // after it.
    if (auto *hover = app::KovaHoverShadow::of(this))
        hover->applyScale(painter, shape);
    app::PillButtonSurface::paint(painter, shape, 10);
    const QColor label = app::PillButtonSurface::labelColor();
    const QRectF content = shape.adjusted(10, 8, -10, -8);
    paintSymbol(
        painter, QStringLiteral("plus"), QRectF(content.left(), content.top(), 11, content.height()), 11, label, this);
    const QFont titleFont = kovaFont(12, QFont::DemiBold);
    const QFont hintFont = kovaFont(10, QFont::Medium);
    painter.setPen(label);
    painter.setFont(titleFont);
    painter.drawText(content.adjusted(11 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The title is never cut: in a narrow column the shortcut hint gives way instead.
    const QString hint = QStringLiteral("Ctrl+R");
    const qreal needed = 11 + 6 + QFontMetricsF(titleFont).horizontalAdvance(text()) + 6
        + QFontMetricsF(hintFont).horizontalAdvance(hint);
    if (needed <= content.width()) {
        painter.setPen(withOpacity(label, 0.55));
        painter.setFont(hintFont);
        painter.drawText(content, Qt::AlignRight | Qt::AlignVCenter, hint);
    }
    // Drawn last, so the tint of a press lies over the pill and its text alike.
    if (isDown()) {
        QPainterPath path;
        path.addRoundedRect(shape, 10, 10);
        painter.fillPath(path, withOpacity(label, 0.12));
    }
}

ImportButton::ImportButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("library.import"));
    setAccessibleName(QStringLiteral("Import video"));
    setToolTip(QStringLiteral("Import video"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    app::KovaHoverShadow::install(this, 10);
}

QSize ImportButton::sizeHint() const
{
    return { 34, 34 };
}

void ImportButton::setImporting(bool importing)
{
    m_importing = importing;
    // A disabled button sends no clicks, so the import cannot be asked for twice. The next paint
    // swaps the arrow for an ellipsis.
    setEnabled(!importing);
    update();
}

void ImportButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    if (auto *hover = app::KovaHoverShadow::of(this))
        hover->applyScale(painter, shape);
    app::KovaGlassSurface::paint(painter, shape, { 10, 0.36, false });
    paintSymbol(painter, m_importing ? QStringLiteral("ellipsis") : QStringLiteral("square.and.arrow.down"), shape, 13,
        theme(Color::textSecondary), this);
}

SidebarActionRow::SidebarActionRow(QWidget *parent)
    : QWidget(parent)
    , m_newRecording(new NewRecordingButton(this))
    , m_import(new ImportButton(this))
{
    auto *row = new QHBoxLayout(this);
    const QMarginsF shadow = app::PillButtonSurface::shadowMargins();
    // The pill's own rectangle carries room for its shadow; the row's edges count
    // from the pill's shape.
    row->setContentsMargins(14 - int(shadow.left()), 0, 14, 10 - int(shadow.bottom()));
    // The shadow room on the pill's right counts towards the gap: with 6 points of it the spacing
    // is 2, and the eye still sees 8.
    row->setSpacing(8 - int(shadow.right()));
    row->addWidget(m_newRecording, 1);
    // The tile lines up with the pill's shape, not with its shadow room.
    auto *tile = new QVBoxLayout;
    tile->setContentsMargins(0, int(shadow.top()), 0, 0);
    tile->addWidget(m_import, 0, Qt::AlignTop);
    row->addLayout(tile);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// --- search ------------------------------------------------------------------

SidebarSearchField::SidebarSearchField(QWidget *parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
    , m_symbol(new QWidget(this))
{
    m_field->setObjectName(QStringLiteral("library.search"));
    m_field->setPlaceholderText(QStringLiteral("Search by name or ID…"));
    m_field->setAccessibleName(QStringLiteral("Search by name or ID"));
    m_field->setFrame(false);
    m_field->setFont(kovaFont(12));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // This widget filters the events of both children: keys and focus for the field, painting for
    // the symbol. That spares a subclass for either.
    m_field->installEventFilter(this);
    m_symbol->setFixedSize(11, 11);
    // Clicks on the glass pass the symbol by and reach this widget instead.
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_symbol->installEventFilter(this);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(14, 0, 14, 8);
    auto *box = new QHBoxLayout;
    box->setContentsMargins(9, 7, 9, 7);
    box->setSpacing(6);
    box->addWidget(m_symbol);
    box->addWidget(m_field, 1);
    outer->addLayout(box);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColors();
}

void SidebarSearchField::applyColors()
{
    QPalette palette = m_field->palette();
    // The field paints no background of its own, so the glass drawn by paintEvent shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme(Color::textPrimary));
    palette.setColor(QPalette::PlaceholderText, theme(Color::textTertiary));
    m_field->setPalette(palette);
    update();
}

void SidebarSearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // These insets repeat the outer layout's margins. The two have to change together, or the
    // glass no longer surrounds the field.
    const QRectF box = QRectF(rect()).adjusted(14, 0, -14, -8);
    app::KovaGlassSurface::paint(painter, box, { 10, 0.3, false });
}

bool SidebarSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_symbol && event->type() == QEvent::Paint) {
        QPainter painter(m_symbol);
        paintSymbol(painter, QStringLiteral("magnifyingglass"), QRectF(m_symbol->rect()), 11,
            theme(Color::textTertiary), m_symbol);
        // True ends the event here; the plain widget has nothing of its own to paint.
        return true;
    }
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Each of these keys ends typing but keeps the text. They are consumed, so the line
            // edit does not see them, and losing the focus sends focusedChanged(false) through the
            // case below.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                m_field->clearFocus();
                return true;
            }
            break;
        }
        case QEvent::ShortcutOverride:
            // Escape belongs to the field while it has the focus (no window action takes it).
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                // Qt asks with this event before it tries shortcuts. Accepting it makes Escape
                // arrive as an ordinary key press, which the case above handles.
                event->accept();
                return true;
            }
            break;
        // Focus events are only reported, not consumed: the field still needs them for its cursor.
        case QEvent::FocusIn:
            Q_EMIT focusedChanged(true);
            break;
        case QEvent::FocusOut:
            Q_EMIT focusedChanged(false);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- tabs --------------------------------------------------------------------

SidebarTabPicker::SidebarTabPicker(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("library.tabs"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation.setDuration(180);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    // m_position is where the highlight stands: 0 on Recordings, 1 on Projects, and in between
    // during a slide. Painting depends on it and not on m_tab.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
}

QSize SidebarTabPicker::sizeHint() const
{
    const QFontMetrics metrics(kovaFont(11, QFont::Medium));
    // Both halves are equally wide, so each gets room for "Recordings". The 28 is the margin of 14
    // at both sides; in the height, the first 10 is the margin below the capsule and the two 3s
    // are its inset.
    return { 28 + 2 * metrics.horizontalAdvance(QStringLiteral("Recordings")) + 40,
        10 + 3 + 3 + metrics.height() + 10 };
}

// Gives a tab's place for painting and for hit tests, so the two cannot drift apart. At a width of
// 240 the inner track runs from 17 to 223, each tab is 102 wide, Recordings covers 17 to 119 and
// Projects 121 to 223.
QRectF SidebarTabPicker::tabRect(SidebarTab tab) const
{
    const QRectF track = QRectF(rect()).adjusted(14, 0, -14, -10).adjusted(3, 3, -3, -3);
    const qreal width = (track.width() - 2) / 2;
    return QRectF(track.left() + (tab == SidebarTab::projects ? width + 2 : 0), track.top(), width, track.height());
}

void SidebarTabPicker::setTab(SidebarTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_animation.stop();
    // Starts from where the highlight is now, so a change in the middle of a slide turns back from
    // there without a jump.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(tab == SidebarTab::projects ? 1.0 : 0.0);
    // A hidden picker skips the slide and takes the end position at once, so it appears with the
    // right tab already marked.
    if (isVisible())
        m_animation.start();
    else {
        m_position = m_animation.endValue().toReal();
        update();
    }
}

void SidebarTabPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(14, 0, -14, -10);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, theme(Color::glassFill));

    const QRectF first = tabRect(SidebarTab::recordings);
    const QRectF second = tabRect(SidebarTab::projects);
    // Moves the first tab's rectangle by a share of the distance between the tabs: at a width of
    // 240 that distance is 104, so position 0.5 puts the left edge at 69.
    const QRectF highlight = first.translated((second.left() - first.left()) * m_position, 0);
    QPainterPath current;
    current.addRoundedRect(highlight, highlight.height() / 2, highlight.height() / 2);
    painter.fillPath(current, theme(Color::paneBackground));
    painter.setPen(QPen(withOpacity(theme(Color::border), 0.35), 0.5));
    painter.drawPath(current);

    painter.setFont(kovaFont(11, QFont::Medium));
    const QColor on = theme(Color::textPrimary);
    const QColor off = theme(Color::textTertiary);
    // The label colours cross over with the slide: at 0 the first label is strong and the second
    // faint, at 1 the other way round.
    painter.setPen(blend(on, off, m_position));
    painter.drawText(first, Qt::AlignCenter, QStringLiteral("Recordings"));
    painter.setPen(blend(off, on, m_position));
    painter.drawText(second, Qt::AlignCenter, QStringLiteral("Projects"));
}

void SidebarTabPicker::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A release in the margins or in the 2 points between the tabs hits neither and sends nothing.
    // The picker also leaves its own state alone and waits for setTab.
    for (const SidebarTab tab : { SidebarTab::recordings, SidebarTab::projects })
        if (tabRect(tab).contains(event->position()))
            Q_EMIT tabPressed(tab);
}

// --- permission banner -------------------------------------------------------

SidebarPermissionBanner::SidebarPermissionBanner(QWidget *parent)
    : QWidget(parent)
    , m_finishSetup(new GlassTileButton({ QStringLiteral("Finish Setup"), {}, 8, 0.44, true }, this))
    , m_waiting(new QWidget(this))
{
    m_finishSetup->setObjectName(QStringLiteral("library.finishSetup"));
    m_finishSetup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_finishSetup, &QAbstractButton::clicked, this, &SidebarPermissionBanner::finishSetupPressed);

    auto *waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(7);
    auto *spinner = new app::BusySpinner(12, m_waiting);
    m_waitingText = new QLabel(QStringLiteral("Waiting for access…"), m_waiting);
    m_waitingText->setFont(kovaFont(11, QFont::Medium));
    waiting->addWidget(spinner);
    waiting->addWidget(m_waitingText);
    waiting->addStretch(1);
    // At least as high as the button it replaces, so the parts around the banner do not shift down
    // or up when a request starts with a line of smaller height.
    m_waiting->setMinimumHeight(m_finishSetup->sizeHint().height());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 8);
    layout->addWidget(m_finishSetup);
    layout->addWidget(m_waiting);
    // Begins with the button showing; setRequesting swaps the two later.
    m_waiting->hide();
    applyColors();
}

// Only the label needs this, as the button reads the theme whenever it paints.
void SidebarPermissionBanner::applyColors()
{
    QPalette palette = m_waitingText->palette();
    palette.setColor(QPalette::WindowText, theme(Color::textSecondary));
    m_waitingText->setPalette(palette);
}

// Shows exactly one of button and waiting line. Whether the banner as a whole is visible is left
// to its owner.
void SidebarPermissionBanner::setRequesting(bool requesting)
{
    m_requesting = requesting;
    m_finishSetup->setVisible(!requesting);
    m_waiting->setVisible(requesting);
}

// --- bottom bar --------------------------------------------------------------

AppearanceToggle::AppearanceToggle(app::AppearanceManager *appearance, QWidget *parent)
    : QWidget(parent)
    , m_light(new AppearanceSegment(QStringLiteral("sun.max"), QStringLiteral("Light theme"), this))
    , m_dark(new AppearanceSegment(QStringLiteral("moon"), QStringLiteral("Dark theme"), this))
{
    m_light->setObjectName(QStringLiteral("library.lightTheme"));
    m_dark->setObjectName(QStringLiteral("library.darkTheme"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    row->addWidget(m_light);
    row->addWidget(m_dark);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Takes both highlights from the preference alone. With the system preference, or without a
    // manager, neither segment is lit.
    const auto refresh = [this, appearance] {
        const auto preference = appearance ? appearance->preference() : app::AppearancePreference::system;
        m_light->setChecked(preference == app::AppearancePreference::light);
        m_dark->setChecked(preference == app::AppearancePreference::dark);
    };
    refresh();
    if (appearance) {
        // Keeps the highlight right when the preference is changed from somewhere else.
        connect(appearance, &app::AppearanceManager::preferenceChanged, this, refresh);
        connect(m_light, &QAbstractButton::clicked, appearance,
            [appearance] { appearance->setPreference(app::AppearancePreference::light); });
        connect(m_dark, &QAbstractButton::clicked, appearance,
            [appearance] { appearance->setPreference(app::AppearancePreference::dark); });
    }
    // A press sets the preference; the highlight follows the manager, not the click.
    connect(m_light, &QAbstractButton::clicked, this, refresh);
    // Qt calls slots in the order they were connected, so this runs after setPreference and reads
    // the new value. It also matters when the lit segment is pressed: the click unchecks it, the
    // preference stays the same, and the refresh lights it again.
    connect(m_dark, &QAbstractButton::clicked, this, refresh);
}

void AppearanceToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height makes the ends full half circles at any size.
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, withOpacity(theme(Color::glassFill), 0.45));
}

// The gear is a glass button with its tile switched off, so it shows a background only under the
// pointer or while pressed. The manager may be null and is passed on to the appearance control.
SidebarBottomBar::SidebarBottomBar(app::AppearanceManager *appearance, QWidget *parent)
    : QWidget(parent)
    , m_settings(new GlassTileButton({ {}, QStringLiteral("gearshape"), 6, 0, false }, this))
    , m_toggle(new AppearanceToggle(appearance, this))
{
    m_settings->setObjectName(QStringLiteral("library.settings"));
    m_settings->setToolTip(QStringLiteral("Settings"));
    // The button sets an accessible name only from its text, and the gear has none.
    m_settings->setAccessibleName(QStringLiteral("Settings"));
    connect(m_settings, &QAbstractButton::clicked, this, &SidebarBottomBar::settingsPressed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    row->addWidget(m_settings);
    row->addStretch(1);
    row->addWidget(m_toggle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SidebarBottomBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A dividing line along the top edge; half a point is one device pixel at a ratio of 2.
    painter.fillRect(QRectF(0, 0, width(), 0.5), theme(Color::hairline));
}

} // namespace ombrix::library
