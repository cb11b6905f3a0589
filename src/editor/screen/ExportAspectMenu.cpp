/*
 * Paints a capsule button with the current export aspect and opens the menu that changes it. The
 * menu is filled once, in the constructor; the button keeps no copy of the aspect but asks the
 * screen's state at each size query and paint. The change signals therefore only have to request a
 * new layout and a repaint. sizeHint() and paintEvent() add up the same insets and gaps, so the
 * two must be changed together.
 */
#include "editor/screen/ExportAspectMenu.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/ExportSettingsMenu.h"
#include "editor/state/EditorState.h"
#include "render/ExportPresets.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::editor {

namespace {

using app::KovaTheme::Color;

// The capsule's insets and the sizes of its parts, in points.
constexpr int kSideInset = 9;
constexpr int kVerticalInset = 5;
constexpr int kGap = 4;
constexpr int kSymbol = 10;
constexpr int kChevron = 8;

} // namespace

ExportAspectMenuButton::ExportAspectMenuButton(EditorScreenState &screen, QWidget *parent)
    : QToolButton(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("transport.aspectMenu"));
    // A press opens the menu at once, with no delay and no action of the button's own.
    setPopupMode(QToolButton::InstantPopup);
    // A click leaves the keyboard focus where it was in the editor.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Export aspect ratio"));
    setFont(editorFont(12, QFont::Medium));
    // The button is the parent because setMenu() does not take ownership.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("transport.aspectMenu.menu"));
    fillExportAspectMenu(*m_menu, screen);
    setMenu(m_menu);
    setAccessibleName(QStringLiteral("Export aspect ratio"));
    connect(&screen.state(), &EditorState::exportAspectChanged, this, [this] {
        // The label's width depends on the aspect, so the layout has to ask for the size again; a
        // repaint alone would leave the old width.
        updateGeometry();
        update();
    });
    connect(&screen, &EditorScreenState::takeChanged, this, [this] {
        updateGeometry();
        update();
    });
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        [this] { update(); });
}

model::ExportAspectRatio ExportAspectMenuButton::shownAspect() const
{
    return m_screen.state().exportAspect();
}

bool ExportAspectMenuButton::isHighlighted() const
{
    return shownAspect() != model::ExportAspectRatio::automatic;
}

QSize ExportAspectMenuButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int text = metrics.horizontalAdvance(exporting::aspectLabel(shownAspect()));
    const int content = std::max({ metrics.height(), kSymbol, kChevron });
    // In the order of painting: with a text 40 wide, 9 + 10 + 4 + 40 + 4 + 8 + 9 = 84.
    return { kSideInset + kSymbol + kGap + text + kGap + kChevron + kSideInset, content + 2 * kVerticalInset };
}

void ExportAspectMenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool highlighted = isHighlighted();
    const QColor accent = app::KovaTheme::color(Color::orange);
    const QColor hairline = app::KovaTheme::color(Color::border);
    const QColor foreground = highlighted ? accent : app::KovaTheme::color(Color::textSecondary);

    // A 0.5-point outline centred on the capsule's edge.
    const QRectF capsule = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    // Half the height as the radius makes both ends full half circles.
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor fill = highlighted ? app::withOpacity(accent, 0.12) : app::KovaTheme::color(Color::glassFill);
    if (isDown())
        fill = fill.darker(108);
    painter.fillPath(shape, fill);
    QPen outline(app::withOpacity(hairline, highlighted ? 0.18 : 0.45));
    outline.setWidthF(0.5);
    painter.setPen(outline);
    painter.drawPath(shape);

    const double middle = height() / 2.0;
    double x = kSideInset;
    // The point passed is the symbol's middle, hence the half size added to the left edge.
    drawEditorSymbol(painter, QStringLiteral("aspectratio"), kSymbol, foreground, QPointF(x + kSymbol / 2.0, middle),
        devicePixelRatioF());
    x += kSymbol + kGap;
    const QString label = exporting::aspectLabel(shownAspect());
    const int textWidth = fontMetrics().horizontalAdvance(label);
    painter.setFont(font());
    painter.setPen(foreground);
    // One unit more than the measured width, so that rounding does not clip the last letter.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    x += textWidth + kGap;
    drawEditorSymbol(painter, QStringLiteral("chevron.down"), kChevron, app::withOpacity(foreground, 0.7),
        QPointF(x + kChevron / 2.0, middle), devicePixelRatioF());
}

} // namespace ombrix::editor
