/*
 * Two small widgets that paint themselves in theme colours and follow a change of appearance. The
 * switch looks its colours up while painting, so a repaint is enough for it. The key cap paints
 * only its background and leaves the text to QLabel, so its text colour has to be pushed into the
 * palette again on each change.
 */
#include "services/ui/ThemedControls.h"

#include "services/KovaTheme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::app {

SwitchToggle::SwitchToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor fill
        = isChecked() ? KovaTheme::color(KovaTheme::Color::orange) : KovaTheme::color(KovaTheme::Color::fillStrong);
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    p.fillPath(path, fill);
    p.strokePath(path, QPen(KovaTheme::color(KovaTheme::Color::border), 1));
    // At the hinted size of 38 by 22 the track is 36 by 18 and the knob 14 wide; its left edge is
    // at 3 when off and at 21 when on.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        // Without this reset drawPath would fill the track with the knob's white brush and cover
        // what was just drawn.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KovaTheme::color(KovaTheme::Color::blue), 1.5));
        p.drawPath(path);
    }
}

KeyCap::KeyCap(const QString &keys, QWidget *parent)
    : QLabel(keys, parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    setFont(font);
    setContentsMargins(6, 2, 6, 2);
    const auto apply = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, KovaTheme::color(KovaTheme::Color::textSecondary));
        setPalette(palette);
        update();
    };
    apply();
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this, apply);
}

void KeyCap::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QLabel starts its own: a widget can have only
        // one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(path, KovaTheme::color(KovaTheme::Color::fillStrong));
    }
    QLabel::paintEvent(event);
}

} // namespace ombrix::app
