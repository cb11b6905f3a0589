/*
 * Supplies themed building blocks: a rounded fill, a text label and a shortcut row. Colours are
 * looked up in the theme by role rather than stored, and there are two ways to follow an
 * appearance change. Labels hold a resolved colour in their palette and must set it again, while
 * painted surfaces look the colour up on each paint and only need a repaint.
 */
#include "app/ui/OnboardingWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ombrix::app {

namespace {

// Applies once now and again on each change. The widget is the connection's context, so the
// connection ends with it and the pointers captured in `apply` are not used after its destruction.
void followAppearance(QWidget *widget, std::function<void()> apply)
{
    apply();
    QObject::connect(
        &KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, widget, [widget, apply] {
            apply();
            widget->update();
        });
}

} // namespace

void fillRounded(QPainter &p, const QRectF &rect, qreal radius, KovaTheme::Color color, qreal opacity)
{
    QColor c = KovaTheme::color(color);
    // The opacity multiplies the theme colour's own alpha: 0.8 at an opacity of 0.55 gives 0.44.
    c.setAlphaF(float(c.alphaF() * opacity));
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, c);
}

QLabel *themedLabel(
    const QString &text, KovaTheme::Color color, int pixelSize, QFont::Weight weight, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setWordWrap(wrap);
    followAppearance(label, [label, color] {
        // Starting from the label's current palette leaves its other roles untouched.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, KovaTheme::color(color));
        label->setPalette(palette);
    });
    return label;
}

ShortcutRow::ShortcutRow(
    const QString &title, const QString &keys, const QString &description, qreal opacity, int padding, QWidget *parent)
    : QWidget(parent)
    , m_opacity(opacity)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(themedLabel(title, KovaTheme::Color::textPrimary, 13, QFont::DemiBold, this));
    titleLine->addWidget(new KeyCap(keys, this));
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    texts->addWidget(themedLabel(description, KovaTheme::Color::textSecondary, 11, QFont::Normal, this, true));
    row->addLayout(texts, 1);
    m_toggle = new SwitchToggle(this);
    // The title is a separate label, so the switch is given the same text for assistive tools.
    m_toggle->setAccessibleName(title);
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    // No colour is kept in the row, so a repaint is enough; the labels inside follow the change
    // themselves.
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

void ShortcutRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()), 10, KovaTheme::Color::glassFill, m_opacity);
}

} // namespace ombrix::app
