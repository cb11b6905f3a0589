/*
 * Lets the user edit one colour in a popup and reports the outcome through applied() or
 * cancelled(). showAt() starts a showing by setting m_open, and the buttons, the keys and an
 * outside click all end it in finish(). While the swatch's dialog exists, a hidden pop-over still
 * counts as open, and the end of the dialog brings it back at the remembered anchor. A colour
 * chosen there only updates the swatch until Apply sends it out.
 */
#include "editor/canvas/BorderColorPopover.h"

#include "services/KovaTheme.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix::editor {

using app::KovaTheme::Color;

namespace {

// The colour over a checkerboard, so that its opacity shows.
QPixmap swatchPicture(const QColor &color, QSize size, qreal ratio)
{
    // Allocated in device pixels but painted in logical ones: 212x28 at ratio 2 takes 424x56
    // pixels.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the one-pixel outline on pixel centres, so its straight edges stay
    // crisp.
    shape.addRoundedRect(QRectF(QPointF(0.5, 0.5), QSizeF(size) - QSizeF(1, 1)), 4, 4);
    p.setClipPath(shape);
    const int cell = 6;
    for (int y = 0; y < size.height(); y += cell) {
        // Neighbouring cells alternate: (0,0) gives 0 and is white, (6,0) gives 1 and is grey,
        // (6,6) gives 2 and is white again.
        for (int x = 0; x < size.width(); x += cell)
            p.fillRect(x, y, cell, cell, ((x + y) / cell) % 2 ? QColor(204, 204, 204) : Qt::white);
    }
    p.fillRect(QRect(QPoint(0, 0), size), color);
    // The clip follows the same path as the outline and would cut off the outer half of its
    // stroke.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.drawPath(shape);
    return pixmap;
}

} // namespace

BorderColorPopover::BorderColorPopover(QWidget *parent, const QColor &color)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_color(color)
{
    setObjectName(QStringLiteral("borderColorPopover"));
    // Leaves the corners outside the rounded panel of paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    setPalette(app::KovaTheme::widgetPalette(app::KovaTheme::currentAppearance()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *title = new QLabel(tr("Border color"), this);
    QFont font = title->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);

    m_swatch = new QPushButton(this);
    m_swatch->setObjectName(QStringLiteral("borderColorSwatch"));
    m_swatch->setAccessibleName(tr("Border color"));
    m_swatch->setFlat(true);
    m_swatch->setFixedHeight(28);
    m_swatch->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_swatch);
    connect(m_swatch, &QPushButton::clicked, this, &BorderColorPopover::openDialog);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setObjectName(QStringLiteral("borderColorApply"));
    m_apply->setDefault(true);
    m_apply->setAutoDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("borderColorCancel"));
    m_cancel->setAutoDefault(false);
    row->addWidget(m_apply);
    row->addWidget(m_cancel);
    row->addStretch(1);
    column->addLayout(row);
    connect(m_apply, &QPushButton::clicked, this, [this] { finish(true); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });

    const QColor accent = app::KovaTheme::color(Color::orange);
    m_apply->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                                          "5px; padding: 4px 12px; } QPushButton:pressed { background: %2; }")
                               .arg(accent.name(), accent.darker(120).name()));
    updateSwatch();
}

void BorderColorPopover::setColor(const QColor &color)
{
    // An invalid colour is ignored and the current one kept.
    if (!color.isValid())
        return;
    m_color = color;
    updateSwatch();
}

void BorderColorPopover::updateSwatch()
{
    // The width left between the column's side margins: 240 less 14 on each side is 212.
    const QSize size(kWidth - 28, 28);
    m_swatch->setIconSize(size);
    m_swatch->setIcon(QIcon(swatchPicture(m_color, size, devicePixelRatioF())));
    m_swatch->setToolTip(m_color.name(QColor::HexArgb));
}

void BorderColorPopover::showAt(const QPoint &globalTopCentre)
{
    // Kept so that the pop-over can return to the same place after the colour dialog.
    m_anchor = globalTopCentre;
    m_open = true;
    // Settles the size first, because the placement below depends on width() and height().
    adjustSize();
    QPoint at(globalTopCentre.x() - width() / 2, globalTopCentre.y());
    if (const QScreen *screen = QWidget::screen()) {
        const QRect room = screen->availableGeometry();
        // Keeps the pop-over on the screen: an anchor at x 50 gives a left edge of 50 - 120 = -70,
        // which becomes 0 on a screen starting at 0. The inner max covers a screen smaller than
        // the pop-over, where the upper bound would fall below the lower one and std::clamp would
        // be undefined.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(at);
    show();
    m_apply->setFocus();
}

void BorderColorPopover::openDialog()
{
    // One dialog at a time. Delete-on-close destroys it, and the guarded pointer then turns null,
    // so the swatch can open another.
    if (m_dialog)
        return;
    // The dialog belongs to the window, not to the popup, which may close meanwhile.
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    m_dialog = new QColorDialog(m_color, owner);
    m_dialog->setObjectName(QStringLiteral("borderColorDialog"));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setOption(QColorDialog::ShowAlphaChannel);
    m_dialog->setWindowTitle(tr("Border color"));
    connect(m_dialog, &QColorDialog::colorSelected, this, &BorderColorPopover::setColor);
    // Emitted whether the dialog was accepted or rejected. The pop-over returns only if its
    // showing has not ended and the dialog's opening had hidden it.
    connect(m_dialog, &QDialog::finished, this, [this] {
        if (m_open && !isVisible())
            showAt(m_anchor);
    });
    m_dialog->open();
}

void BorderColorPopover::finish(bool apply)
{
    // Stops a second ending of the same showing from emitting another signal.
    if (!m_open)
        return;
    // Cleared before hide(), which runs hideEvent(): with the flag still set, that would report a
    // cancel ahead of an Apply.
    m_open = false;
    hide();
    if (apply)
        Q_EMIT applied(m_color);
    else
        Q_EMIT cancelled();
}

void BorderColorPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(false);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        finish(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void BorderColorPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed from outside (a click elsewhere): a cancel, unless the swatch's dialog
    // took over for a moment.
    if (m_open && !m_dialog)
        finish(false);
}

void BorderColorPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(app::KovaTheme::color(Color::border), 1));
    p.setBrush(app::KovaTheme::color(Color::surfaceRaised));
    p.drawRoundedRect(panel, 10, 10);
}

} // namespace ombrix::editor
