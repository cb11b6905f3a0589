/*
 * Builds the panel that edits a take's background and window look, and keeps it in step with the
 * editor state. Clicks, sliders and typing write to the state; the state's change signals run the
 * sync functions, which write the values back into the widgets. Image import is a coroutine
 * working on guarded pointers and local copies, and it finds the panels to disable and enable
 * again through two static lists. Those lists have no lock, so the code relies on running in the
 * GUI thread.
 */
#include "editor/panels/BackgroundPickerPopover.h"

#include "editor/panels/DesktopBackgroundView.h"
#include "editor/panels/PanelParts.h"
#include "editor/state/EditorState.h"
#include "foundation/Error.h"
#include "platform/FileChooser.h"
#include "services/ToastCenter.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/StandardFileChooser.h"
#include "services/ui/SymbolImage.h"
#include "services/ui/ThemedControls.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using model::BackgroundStyle;
using panels::Tone;
using panels::toneColor;

namespace {

// These helper classes have no tr() context of their own, so the texts share the
// "BackgroundPicker" context. Without a translation the source text comes back.
QString pickerText(const char *text)
{
    return QCoreApplication::translate("BackgroundPicker", text);
}

// The check mark's green, the same in both appearances.
QColor pickerCheckGreen()
{
    return QColor::fromRgbF(0.22f, 0.78f, 0.44f);
}

// Room around a tile for the selection ring, which sits 2 points beyond its edges.
constexpr int kPickerTileMargin = 4;
// The margin counts on both sides: a 72-point picture makes a tile of 72 + 2 * 4 = 80 points.
constexpr int kPickerTileSide = BackgroundPickerPopover::kThumbSize + 2 * kPickerTileMargin;

// Each picker of a state, and the states with an import running: an import outlives
// the panel (a file panel closes the popover), and a panel opened meanwhile waits
// for it.
QList<QPointer<BackgroundPickerPopover>> &livePickers()
{
    // Entries become null when their panel is destroyed, so readers check each one or purge the
    // nulls first.
    static QList<QPointer<BackgroundPickerPopover>> pickers;
    return pickers;
}
QList<QPointer<EditorState>> &importingStates()
{
    // runImport adds an entry when it starts and its finish step takes it out again; an entry
    // turns null if the state dies in between.
    static QList<QPointer<EditorState>> states;
    return states;
}
bool importRunsFor(const EditorState *state)
{
    // Pass a live state: a null argument would match an entry whose state has died and report an
    // import that concerns nobody.
    const auto &states = importingStates();
    return std::any_of(states.begin(), states.end(), [state](const QPointer<EditorState> &s) { return s == state; });
}

// A tile: the style's picture rounded to the tile's corners, and over it the ring, the
// badge and the name strip, or the custom tile's dark "add" overlay.
class PickerTile final : public QAbstractButton {
public:
    // The image given here reaches the thumbnail only. m_hasImage stays false until setCustomImage
    // is called, which the panel's constructor does through syncCustom.
    PickerTile(BackgroundStyle style, const std::optional<QUrl> &url, bool custom, QWidget *parent)
        : QAbstractButton(parent)
        , m_style(style)
        , m_custom(custom)
    {
        setFixedSize(kPickerTileSide, kPickerTileSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_thumb = new BackgroundThumbnail(style, url, this, BackgroundPickerPopover::kTileCornerRadius);
        m_thumb->setGeometry(kPickerTileMargin, kPickerTileMargin, BackgroundPickerPopover::kThumbSize,
            BackgroundPickerPopover::kThumbSize);
        // Created after the thumbnail on purpose: later siblings are stacked on top, so the marks
        // paint over the picture.
        m_marks = new Marks(*this);
        m_marks->setGeometry(rect());
        // The custom tile gets its tool tip and accessible name from syncCustom, since they depend
        // on whether an image is set.
        if (!custom) {
            setToolTip(model::displayName(style));
            setAccessibleName(model::displayName(style));
        }
    }
    BackgroundStyle style() const { return m_style; }
    void setMarks(bool ring, bool badge)
    {
        if (ring == m_ring && badge == m_badge)
            return;
        m_ring = ring;
        m_badge = badge;
        // Mirrored as dynamic properties, so the marks can be read through QObject although this
        // class is local to the file.
        setProperty("ring", ring);
        setProperty("badge", badge);
        m_marks->update();
    }
    bool showsRing() const { return m_ring; }
    bool showsBadge() const { return m_badge; }
    void setCustomImage(const std::optional<QUrl> &url)
    {
        // Decides whether the marks layer draws the dark "add" overlay, hence the repaint of that
        // layer as well as the new thumbnail.
        m_hasImage = url.has_value();
        m_thumb->setCustomImageURL(url);
        m_marks->update();
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // Focus can also arrive for other reasons, such as the window becoming active again; the
        // focus frame is drawn only after Tab or Shift+Tab.
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus() || !m_keyboardFocus)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(app::withOpacity(toneColor(Tone::accent), 0.8), 2));
        // The 2-point pen covers the outer 2 points of the 4-point margin, so the thumbnail, which
        // paints later as a child, does not hide the frame.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), BackgroundPickerPopover::kTileCornerRadius + 3,
            BackgroundPickerPopover::kTileCornerRadius + 3);
    }

private:
    // A layer over the whole tile. It has to be a child widget because children paint after their
    // parent: anything the tile drew itself in the picture's area would end up beneath the
    // thumbnail.
    class Marks final : public QWidget {
    public:
        explicit Marks(PickerTile &tile)
            : QWidget(&tile)
            , m_tile(tile)
        {
            // The layer covers the whole tile, so mouse events are delivered as if it were not
            // there.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const qreal radius = BackgroundPickerPopover::kTileCornerRadius;
            const QRectF tile(kPickerTileMargin, kPickerTileMargin, BackgroundPickerPopover::kThumbSize,
                BackgroundPickerPopover::kThumbSize);
            if (m_tile.m_custom && !m_tile.m_hasImage) {
                QPainterPath shape;
                shape.addRoundedRect(tile, radius, radius);
                p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.28f));
                const QPixmap plus = app::SymbolImage::pixmap(
                    QStringLiteral("photo.badge.plus"), QSize(19, 19), Qt::white, devicePixelRatioF());
                // The target box is in points, while the source rectangle passed to drawPixmap is
                // the pixmap's full size in pixels. The symbol therefore keeps its 19-point size
                // at any pixel ratio.
                QRectF box(0, 0, 19, 19);
                box.moveCenter(tile.center());
                p.drawPixmap(box, plus, QRectF(plus.rect()));
            }
            if (m_tile.m_ring) {
                p.setPen(QPen(pickerCheckGreen(), 2.5));
                p.setBrush(Qt::NoBrush);
                // The line runs 2 points outside the picture and is 2.5 wide, so it reaches 3.25
                // points out and fits the 4-point margin. A much wider pen would be cut off at the
                // widget's edge.
                p.drawRoundedRect(tile.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
            }
            if (m_tile.m_badge) {
                // An 18-point circle 4 points in from the lower right corner: with the picture's
                // right edge at 4 + 72 = 76 it spans 54 to 72.
                const QRectF badge(tile.right() - 4 - 18, tile.bottom() - 4 - 18, 18, 18);
                p.setPen(Qt::NoPen);
                p.setBrush(pickerCheckGreen());
                p.drawEllipse(badge);
                const QPixmap check = app::SymbolImage::pixmap(
                    QStringLiteral("checkmark"), QSize(9, 9), Qt::white, devicePixelRatioF());
                QRectF box(0, 0, 9, 9);
                box.moveCenter(badge.center());
                p.drawPixmap(box, check, QRectF(check.rect()));
            }
            if (!m_tile.m_custom)
                paintNameStrip(p, tile, radius);
        }

    private:
        void paintNameStrip(QPainter &p, const QRectF &tile, qreal radius)
        {
            const QFont font = app::kovaFont(9, QFont::DemiBold);
            const QFontMetricsF metrics(font);
            // Taken from the font's metrics, so the strip follows the text height with 6 points to
            // spare.
            const qreal height = metrics.height() + 6;
            const QRectF strip(tile.left(), tile.bottom() - height, tile.width(), height);
            QPainterPath shape;
            shape.addRoundedRect(tile, radius, radius);
            QPainterPath band;
            band.addRect(strip);
            // Intersecting the band with the rounded tile gives the strip the tile's lower
            // corners; a plain rectangle would stick out beyond them.
            p.fillPath(shape.intersected(band), QColor::fromRgbF(0, 0, 0, 0.28f));
            const QString name
                = metrics.elidedText(model::displayName(m_tile.m_style), Qt::ElideRight, strip.width() - 10);
            p.setFont(font);
            p.setPen(QColor::fromRgbF(0, 0, 0, 0.45f)); // the text's soft shadow
            p.drawText(strip.translated(0, 1), Qt::AlignCenter, name);
            p.setPen(Qt::white);
            p.drawText(strip, Qt::AlignCenter, name);
        }

        // The tile is the Qt parent that deletes this layer, so the reference is used without a
        // check.
        PickerTile &m_tile;
    };

    BackgroundStyle m_style;
    bool m_custom = false;
    bool m_hasImage = false;
    // Both flags come from the panel's syncSelection through setMarks; the tile does not work out
    // the selection itself.
    bool m_ring = false;
    bool m_badge = false;
    bool m_keyboardFocus = false;
    BackgroundThumbnail *m_thumb = nullptr;
    Marks *m_marks = nullptr;
};

// A borderless text button in the panel's ink, with an optional leading symbol.
class PickerTextButton final : public QAbstractButton {
public:
    PickerTextButton(const QString &symbol, qreal symbolPoints, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
        , m_symbolPoints(symbolPoints)
    {
        setFont(app::kovaFont(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        panels::followAppearance(*this);
    }
    QSize sizeHint() const override
    {
        // Must agree with the positions in paintEvent: 4 points at each end, the text with a
        // 5-point gap if there is any, then the symbol. A 13-point symbol without text gives 4 + 0
        // + 13 + 4 = 21 points of width.
        const QFontMetrics metrics(font());
        const int symbol = int(std::ceil(m_symbolPoints));
        const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 5;
        return { 4 + textWidth + symbol + 4, std::max(metrics.height(), symbol) + 6 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Asked for on each paint and not cached, so a repaint is enough to pick up another
        // appearance.
        QColor ink = toneColor(Tone::textStrong);
        if (!isEnabled())
            ink = app::withOpacity(ink, 0.35);
        else if (isDown())
            ink = app::withOpacity(ink, 0.6);
        const int side = int(std::ceil(m_symbolPoints));
        // The running left edge: the text, if any, is drawn first and moves it on, so the symbol
        // lands to the right of the text, or at 4 points when it stands alone.
        qreal x = 4;
        const QPixmap symbol = app::SymbolImage::pixmap(m_symbol, QSize(side, side), ink, devicePixelRatioF());
        if (!text().isEmpty()) {
            p.setFont(font());
            p.setPen(ink);
            const QFontMetrics metrics(font());
            p.drawText(QRectF(x, 0, metrics.horizontalAdvance(text()) + 1, height()), Qt::AlignVCenter, text());
            x += metrics.horizontalAdvance(text()) + 5;
        }
        p.drawPixmap(QRectF(x, (height() - side) / 2.0, side, side), symbol, QRectF(symbol.rect()));
        if (hasFocus() && m_keyboardFocus) {
            p.setPen(QPen(app::withOpacity(toneColor(Tone::accent), 0.8), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    QString m_symbol;
    qreal m_symbolPoints;
    bool m_keyboardFocus = false;
};

// The title field's glass box.
class PickerGlassBox final : public QWidget {
public:
    explicit PickerGlassBox(QWidget *parent)
        : QWidget(parent)
    {
        panels::followAppearance(*this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        app::KovaGlassSurface::paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 7, 0.28, false });
    }
};

// "Padding" ... "14%": a caption and its value.
QWidget *pickerCaptionRow(const QString &caption, QLabel *&value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new panels::PanelLabel(caption, 12, QFont::Normal, Tone::textStrong, 1.0, row));
    layout->addStretch(1);
    auto *label = new panels::PanelLabel(QString(), 11, QFont::Medium, Tone::textStrong, 0.55, row);
    layout->addWidget(label);
    // Handed back through the reference parameter: the row owns the label, and the caller keeps
    // the pointer to fill in the text, which starts empty.
    value = label;
    return row;
}

} // namespace

// The order of the steps matters. The widgets come first, because the sync functions use them
// unchecked; then the state's signals are connected; then each sync runs once to show the current
// values. A null chooser is allowed, and runImport then falls back to the shared standard one.
BackgroundPickerPopover::BackgroundPickerPopover(
    EditorState &state, app::ToastCenter &toasts, platform::FileChooser *chooser, QWidget *parent)
    : QWidget(parent)
    , m_state(&state)
    , m_toasts(&toasts)
    , m_chooser(chooser)
{
    setObjectName(QStringLiteral("editor.backgroundPicker"));
    setFixedWidth(kWidth);
    panels::usePanelPalette(*this);
    livePickers().removeAll(nullptr);
    // Registered so that an import started from another panel of the same state can disable and
    // enable this one too.
    livePickers().append(this);
    panels::followAppearance(*this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);

    // Header.
    column->addSpacing(14);
    column->addWidget(new panels::PanelLabel(pickerText("Background"), 10, QFont::Bold, Tone::textStrong, 0.55, this));
    column->addSpacing(10);
    column->addWidget(new panels::PanelDivider(this));
    column->addSpacing(12 - kPickerTileMargin);

    // The style grid: 72-point tiles 10 points apart (their ring margins included).
    auto *grid = new QGridLayout;
    // The negative margins put the pictures, not the tiles' ring margins, flush with the column's
    // edges. The spacing is reduced likewise: 10 - 2 * 4 = 2 points between tiles plus 4 of margin
    // on both sides leaves 10 between pictures.
    grid->setContentsMargins(-kPickerTileMargin, 0, -kPickerTileMargin, 0);
    grid->setHorizontalSpacing(10 - 2 * kPickerTileMargin);
    grid->setVerticalSpacing(10 - 2 * kPickerTileMargin);
    int index = 0;
    for (const BackgroundStyle style : model::kBackgroundPresets) {
        auto *tile = new PickerTile(style, std::nullopt, false, this);
        tile->setObjectName(QStringLiteral("backgroundTile.") + model::rawValue(style));
        connect(tile, &QAbstractButton::clicked, this, [this, style] {
            if (!m_state)
                return;
            // Pushed before the assignment, while the old background is still in the state for the
            // undo step to keep.
            m_state->pushUndo();
            m_state->setBackground(style);
        });
        // Four tiles to a row: index 5 goes to row 1, column 1.
        grid->addWidget(tile, index / 4, index % 4, Qt::AlignLeft | Qt::AlignTop);
        m_tiles.append(tile);
        ++index;
    }
    column->addLayout(grid);
    column->addSpacing(12 - kPickerTileMargin);

    // The custom image row.
    auto *customRow = new QHBoxLayout;
    customRow->setContentsMargins(-kPickerTileMargin, 0, 0, 0);
    customRow->setSpacing(10 - kPickerTileMargin);
    // Kept out of m_tiles, because its marks follow a different rule in syncSelection.
    auto *customTile = new PickerTile(BackgroundStyle::customImage, state.customBackgroundURL(), true, this);
    customTile->setObjectName(QStringLiteral("backgroundTile.custom"));
    m_customTile = customTile;
    connect(customTile, &QAbstractButton::clicked, this, &BackgroundPickerPopover::useCustomImage);
    customRow->addWidget(customTile, 0, Qt::AlignVCenter);
    auto *customText = new QVBoxLayout;
    customText->setSpacing(8);
    customText->addWidget(new panels::PanelLabel(pickerText("Custom"), 10, QFont::Bold, Tone::textStrong, 0.55, this));
    m_customName = new panels::PanelLabel(QString(), 12, QFont::Medium, Tone::textStrong, 1.0, this);
    m_customName->setObjectName(QStringLiteral("backgroundPicker.customName"));
    // The label shows a file name; as plain text, a name that contains markup is displayed letter
    // for letter.
    m_customName->setTextFormat(Qt::PlainText);
    // What is left of the panel after its two 16-point side margins, the picture and the 10-point
    // gap. It is fixed because syncCustom shortens the name to this width.
    m_customName->setFixedWidth(kWidth - 32 - kThumbSize - 10);
    customText->addWidget(m_customName);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_choose = new PickerTextButton(QStringLiteral("photo"), 12, this);
    m_choose->setObjectName(QStringLiteral("backgroundPicker.choose"));
    m_choose->setToolTip(pickerText("Choose a custom background image"));
    connect(m_choose, &QAbstractButton::clicked, this, &BackgroundPickerPopover::chooseCustomImage);
    buttons->addWidget(m_choose);
    m_remove = new PickerTextButton(QStringLiteral("xmark.circle"), 13, this);
    m_remove->setObjectName(QStringLiteral("backgroundPicker.remove"));
    m_remove->setToolTip(pickerText("Remove custom background"));
    // The button shows a symbol and no text, so the tool tip serves as its accessible name.
    m_remove->setAccessibleName(m_remove->toolTip());
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->clearCustomBackground();
    });
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    customText->addLayout(buttons);
    customRow->addLayout(customText, 1);
    column->addLayout(customRow);
    column->addSpacing(16);
    column->addWidget(new panels::PanelDivider(this));
    column->addSpacing(12);

    // The window controls.
    m_windowControls = new QWidget(this);
    m_windowControls->setObjectName(QStringLiteral("backgroundPicker.windowControls"));
    auto *controls = new QVBoxLayout(m_windowControls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    controls->addWidget(
        new panels::PanelLabel(pickerText("Window"), 10, QFont::Bold, Tone::textStrong, 0.55, m_windowControls));
    auto *chromeRow = new QHBoxLayout;
    chromeRow->setSpacing(12);
    auto *toggle = new app::SwitchToggle(m_windowControls);
    toggle->setCheckable(true);
    toggle->setAccessibleName(pickerText("Title bar"));
    toggle->setObjectName(QStringLiteral("backgroundPicker.titleBar"));
    m_titleBar = toggle;
    chromeRow->addWidget(toggle);
    auto *chromeSymbol = new QLabel(m_windowControls);
    chromeSymbol->setPixmap(app::SymbolImage::pixmap(
        QStringLiteral("macwindow"), QSize(13, 13), toneColor(Tone::textStrong), devicePixelRatioF()));
    auto *chromeLabel = new QHBoxLayout;
    chromeLabel->setSpacing(5);
    chromeLabel->addWidget(chromeSymbol);
    chromeLabel->addWidget(
        new panels::PanelLabel(pickerText("Title bar"), 12, QFont::Normal, Tone::textStrong, 1.0, m_windowControls));
    chromeRow->addLayout(chromeLabel);
    chromeRow->addStretch(1);
    controls->addLayout(chromeRow);
    // The toggled signal fires for setChecked as well as for clicks, which is why
    // syncWindowControls blocks signals while it sets the switch.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setShowWindowChrome(on);
    });

    controls->addWidget(pickerCaptionRow(pickerText("Padding"), m_paddingText, m_windowControls));
    m_padding = new QSlider(m_windowControls);
    panels::styleAccentSlider(*m_padding);
    m_padding->setRange(0, 20); // hundredths: 0.2 is exactly 20 / 100
    m_padding->setAccessibleName(pickerText("Padding"));
    controls->addWidget(m_padding);
    // Slider steps are hundredths of the inset: 14 is stored as 0.14. The caption is not set here
    // but in syncInset, when the state reports the change.
    connect(m_padding, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setInset(value / 100.0);
    });

    // Corners and title each have a row widget of their own, because syncWindowControls shows one
    // and hides the other.
    m_cornersRow = new QWidget(m_windowControls);
    auto *corners = new QVBoxLayout(m_cornersRow);
    corners->setContentsMargins(0, 0, 0, 0);
    corners->setSpacing(10);
    corners->addWidget(pickerCaptionRow(pickerText("Corners"), m_cornersText, m_cornersRow));
    m_corners = new QSlider(m_cornersRow);
    panels::styleAccentSlider(*m_corners);
    m_corners->setRange(0, 500);
    m_corners->setAccessibleName(pickerText("Corners"));
    corners->addWidget(m_corners);
    controls->addWidget(m_cornersRow);
    connect(m_corners, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setCornerRadius(value);
    });

    m_titleRow = new QWidget(m_windowControls);
    auto *titleRow = new QHBoxLayout(m_titleRow);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    titleRow->addWidget(
        new panels::PanelLabel(pickerText("Title"), 12, QFont::Normal, Tone::textStrong, 1.0, m_titleRow));
    auto *box = new PickerGlassBox(m_titleRow);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(8, 4, 8, 4);
    m_title = new QLineEdit(box);
    m_title->setObjectName(QStringLiteral("backgroundPicker.title"));
    m_title->setFrame(false);
    m_title->setPlaceholderText(pickerText("Optional title"));
    m_title->setAccessibleName(pickerText("Title"));
    m_title->setFont(app::kovaFont(12));
    // Without this, macOS would draw its own focus ring around the field, inside the glass box.
    m_title->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_title->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    boxLayout->addWidget(m_title);
    titleRow->addWidget(box, 1);
    controls->addWidget(m_titleRow);
    // The textEdited signal is sent for the user's typing and not for setText, so syncTitle can
    // set the text without blocking signals.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_state)
            m_state->setWindowTitle(text);
    });

    column->addWidget(m_windowControls);
    column->addSpacing(16);

    // A new style can move the ring, change the custom tile's badge and switch the window controls
    // on or off. A new image address, handled next, leaves the window controls alone, since they
    // depend on the style and not on the image.
    connect(&state, &EditorState::backgroundChanged, this, [this] {
        syncSelection();
        syncCustom();
        syncWindowControls();
    });
    connect(&state, &EditorState::customBackgroundURLChanged, this, [this] {
        syncSelection();
        syncCustom();
    });
    connect(&state, &EditorState::showWindowChromeChanged, this, &BackgroundPickerPopover::syncWindowControls);
    connect(&state, &EditorState::insetChanged, this, &BackgroundPickerPopover::syncInset);
    connect(&state, &EditorState::cornerRadiusChanged, this, &BackgroundPickerPopover::syncCorners);
    connect(&state, &EditorState::windowTitleChanged, this, &BackgroundPickerPopover::syncTitle);

    syncSelection();
    syncCustom();
    syncWindowControls();
    syncInset();
    syncCorners();
    syncTitle();
    // A panel opened during an import starts with its import controls disabled; the import's
    // finish step enables them again. It comes last because it needs the Choose button and the
    // custom tile to exist.
    setImporting(importRunsFor(&state));
}

BackgroundPickerPopover::~BackgroundPickerPopover()
{
    // The guarded pointer still holds this address here, as Qt clears it only in the base class
    // destructors, so the entry can be found by value.
    livePickers().removeAll(this);
    livePickers().removeAll(nullptr);
}

void BackgroundPickerPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), toneColor(Tone::surface));
}

void BackgroundPickerPopover::useCustomImage()
{
    if (!m_state || m_importing)
        return;
    // With an image already set, the click just switches the style, as an undoable step. Without
    // one it goes on to the file panel.
    if (m_state->customBackgroundURL()) {
        m_state->pushUndo();
        m_state->setBackground(BackgroundStyle::customImage);
        return;
    }
    chooseCustomImage();
}

void BackgroundPickerPopover::chooseCustomImage()
{
    // One import per state at a time. The list is asked as well as the panel's own flag, because
    // it is shared by the panels of that state.
    if (!m_state || m_importing || importRunsFor(m_state))
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
    // without an owner.
    runImport();
}

void BackgroundPickerPopover::setImporting(bool importing)
{
    // Blocks the two ways to start an import. The preset tiles, the Remove button and the window
    // controls stay usable meanwhile.
    m_importing = importing;
    m_choose->setEnabled(!importing);
    m_customTile->setEnabled(!importing);
}

QCoro::Task<void> BackgroundPickerPopover::runImport()
{
    // This panel may be destroyed during the first co_await. What is needed afterwards is
    // therefore copied into locals, which live in the coroutine's frame, and no member of this
    // object may be used after that point.
    const QPointer<EditorState> state = m_state;
    const QPointer<app::ToastCenter> toasts = m_toasts;
    const QUuid take = state->recordingID();
    importingStates().removeAll(nullptr);
    importingStates().append(state);
    // Both exits after the wait call this; without it the state would stay listed and its panels
    // disabled. If the state has died, the captured pointer is null and matches the entry that has
    // become null with it.
    const auto finish = [state] {
        importingStates().removeAll(state);
        importingStates().removeAll(nullptr);
        for (const QPointer<BackgroundPickerPopover> &picker : livePickers()) {
            if (picker && picker->m_state == state) {
                picker->setImporting(false);
                Q_EMIT picker->importFinished();
            }
        }
    };
    // Reaches this panel too, as the constructor put it in the list.
    for (const QPointer<BackgroundPickerPopover> &picker : livePickers()) {
        if (picker && picker->m_state == state)
            picker->setImporting(true);
    }

    platform::FileChooser &chooser = m_chooser ? *m_chooser : app::StandardFileChooser::shared();
    platform::FileChooserRequest request;
    // The popover closes as the panel takes the focus: the panel belongs to the window
    // the popover was opened from.
    QWidget *anchor = window()->parentWidget();
    request.window = anchor ? anchor->window() : window();
    // Offers the image types that Qt's installed image plugins can read.
    for (const QByteArray &type : QImageReader::supportedMimeTypes())
        request.mimeTypes.append(QString::fromLatin1(type));
    request.typesLabel = pickerText("Images");
    auto choosing = chooser.choose(std::move(request));
    const std::optional<QString> path = co_await std::move(choosing);
    // Ends without a message when the choice was cancelled, the state is gone, or another take was
    // loaded while the file panel was open. In the last case the image would otherwise end up in
    // the wrong take.
    if (!path || path->isEmpty() || !state || state->recordingID() != take) {
        finish();
        co_return;
    }

    std::optional<QString> failure;
    // Clauses are tried in order, so Error comes first and supplies its user message. The text is
    // kept for later, so that success and failure both pass through finish before a toast is
    // posted.
    try {
        auto setting = state->setCustomBackgroundImage(QUrl::fromLocalFile(*path));
        co_await std::move(setting);
    } catch (const Error &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Runs before the checks below, so the panels are released even when no toast follows.
    finish();
    // A state gone, or showing another take, hears nothing of it.
    if (!state || state->recordingID() != take || !toasts)
        co_return;
    if (failure)
        toasts->post(app::ToastCenter::Level::error, pickerText("Couldn't add background"), *failure);
    else
        toasts->post(app::ToastCenter::Level::success, pickerText("Background added"), QFileInfo(*path).fileName());
}

void BackgroundPickerPopover::syncSelection()
{
    if (!m_state)
        return;
    const BackgroundStyle current = m_state->background();
    for (QAbstractButton *button : std::as_const(m_tiles)) {
        // The cast holds because the constructor puts nothing but PickerTile objects into m_tiles.
        auto *tile = static_cast<PickerTile *>(button);
        const bool selected = tile->style() == current;
        tile->setMarks(selected, selected);
        tile->setChecked(false);
    }
    // The custom tile gets the badge without the ring, and only when an image is set as well as
    // the style chosen.
    static_cast<PickerTile *>(m_customTile)
        ->setMarks(false, current == BackgroundStyle::customImage && m_state->customBackgroundURL().has_value());
}

void BackgroundPickerPopover::syncCustom()
{
    if (!m_state)
        return;
    const std::optional<QUrl> url = m_state->customBackgroundURL();
    static_cast<PickerTile *>(m_customTile)->setCustomImage(url);
    m_customTile->setToolTip(
        url ? pickerText("Use custom background image") : pickerText("Choose a custom background image"));
    m_customTile->setAccessibleName(m_customTile->toolTip());
    const QString name = url ? QFileInfo(url->toLocalFile()).fileName() : pickerText("Add your own image");
    // Shortened in the middle, so the start of the name and its extension stay readable; the tool
    // tip carries the full name.
    m_customName->setText(m_customName->fontMetrics().elidedText(name, Qt::ElideMiddle, m_customName->width()));
    m_customName->setToolTip(url ? name : QString());
    m_choose->setText(url ? pickerText("Replace") : pickerText("Choose"));
    m_choose->setAccessibleName(m_choose->text());
    // The button's size hint depends on its text, and "Replace" and "Choose" differ in width, so
    // the layout has to ask again.
    m_choose->updateGeometry();
    m_remove->setVisible(url.has_value());
}

void BackgroundPickerPopover::syncWindowControls()
{
    if (!m_state)
        return;
    const bool off = m_state->background() == BackgroundStyle::none;
    m_windowControls->setEnabled(!off);
    // The installed effect itself records whether the group is faded, so repeated calls neither
    // stack effects nor create new ones. The widget owns its effect, and setting null deletes it.
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(m_windowControls->graphicsEffect());
    if (off && !fade) {
        fade = new QGraphicsOpacityEffect(m_windowControls);
        fade->setOpacity(0.45);
        m_windowControls->setGraphicsEffect(fade);
    } else if (!off && fade) {
        m_windowControls->setGraphicsEffect(nullptr);
    }
    m_windowControls->setToolTip(
        off ? pickerText("Window controls apply when a background is enabled") : pickerText("Window controls"));
    const bool chrome = m_state->showWindowChrome();
    {
        // Without the blocker, showing the state's value would fire toggled and write that value
        // back to the state.
        const QSignalBlocker block(m_titleBar);
        m_titleBar->setChecked(chrome);
    }
    // Corner radius and title take turns: the radius is offered without a title bar, the title
    // with one.
    m_cornersRow->setVisible(!chrome);
    m_titleRow->setVisible(chrome);
    // The two rows can differ in height, so the panel is fitted again first, and then the window
    // that holds it, unless the panel is that window.
    adjustSize();
    if (QWidget *host = window(); host != this && host->isWindow())
        host->adjustSize();
}

void BackgroundPickerPopover::syncInset()
{
    if (!m_state)
        return;
    const double inset = m_state->inset();
    {
        // Keeps the rounded slider position out of the state: an inset of 0.137 puts the slider at
        // 14, but the state keeps 0.137 until the user moves the slider.
        const QSignalBlocker block(m_padding);
        // The result of lround is unspecified for NaN, and clamp would let NaN through, so a value
        // that is not finite goes to the minimum.
        m_padding->setValue(
            std::isfinite(inset) ? int(std::lround(std::clamp(inset, 0.0, 0.2) * 100)) : m_padding->minimum());
    }
    m_paddingText->setText(panels::percentText(inset));
}

void BackgroundPickerPopover::syncCorners()
{
    if (!m_state)
        return;
    const double radius = m_state->cornerRadius();
    {
        // As with the padding, the limit applies to the slider alone: a radius of 620 shows the
        // slider at 500, while the state and the caption's input stay at 620.
        const QSignalBlocker block(m_corners);
        m_corners->setValue(
            std::isfinite(radius) ? int(std::lround(std::clamp(radius, 0.0, 500.0))) : m_corners->minimum());
    }
    m_cornersText->setText(panels::pixelText(radius));
}

void BackgroundPickerPopover::syncTitle()
{
    // While the user types, the state's signal comes back here with the same text. Setting it
    // again would send the cursor to the end of the field, so equal text is left alone.
    if (!m_state || m_title->text() == m_state->windowTitle())
        return;
    m_title->setText(m_state->windowTitle());
}

} // namespace ombrix::editor
