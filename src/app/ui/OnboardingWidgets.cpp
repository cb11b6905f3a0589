#include "app/ui/OnboardingWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ombrix::app {

namespace {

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
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, KovaTheme::color(color));
        label->setPalette(palette);
    });
    return label;
}

SurfaceButton::SurfaceButton(const QString &text, Look look, QWidget *parent)
    : QPushButton(text, parent)
    , m_look(look)
{
    QFont f = font();
    f.setPixelSize(look.pixelSize);
    f.setWeight(look.weight);
    setFont(f);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

QSize SurfaceButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    const QMargins &m = m_look.padding;
    return { text.width() + m.left() + m.right(), text.height() + m.top() + m.bottom() + (m_look.shadow ? 3 : 0) };
}

void SurfaceButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF shape = QRectF(rect()).adjusted(1, 1, -1, m_look.shadow ? -3 : -1);
    const qreal radius = m_look.radius < 0 ? shape.height() / 2 : m_look.radius;
    if (m_look.shadow) {
        // A soft shadow: a few widening translucent outlines, 2 points down.
        for (int i = 3; i >= 1; --i)
            fillRounded(p, shape.translated(0, 2).adjusted(-i * 0.7, -i * 0.4, i * 0.7, i * 0.7), radius + i,
                *m_look.shadow, m_look.shadowOpacity / 3);
    }
    fillRounded(p, shape, radius, m_look.fill, isDown() ? 0.85 : 1.0);
    if (m_look.outline) {
        QColor c = KovaTheme::color(*m_look.outline);
        c.setAlphaF(float(c.alphaF() * 0.55));
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.strokePath(path, QPen(c, 1));
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 1, radius + 1);
        p.strokePath(path, QPen(KovaTheme::color(KovaTheme::Color::blue), 1));
    }
    p.setPen(m_look.whiteText ? QColor(Qt::white) : KovaTheme::color(m_look.text));
    p.drawText(shape, Qt::AlignCenter, text());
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
    row->addWidget(m_toggle, 0, Qt::AlignTop);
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
