/*
 * Builds the strip that edits one zoom and ties each control to that zoom in the editor state. A
 * user's change goes from the control's signal to an undo snapshot and then to the state's zoom
 * update. The state's change signal runs sync(), which reads the stored zoom back into the
 * controls with the sliders' signals blocked, so the round trip ends there. The zoom is looked up
 * by id at each use, because it may be gone by then.
 */
#include "editor/screen/ZoomInspector.h"

#include "editor/model/ZoomRegion.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace ombrix::editor {

namespace {

using Color = app::KovaTheme::Color;

QString inspectorText(const char *text)
{
    return QCoreApplication::translate("ZoomInspector", text);
}

QColor theme(Color color)
{
    return app::KovaTheme::color(color);
}

// Gives nullptr once no zoom has this id, which callers take as "do nothing".
const ZoomRegion *findZoom(const EditorState &state, const QUuid &id)
{
    for (const ZoomRegion &zoom : state.zoomRegions()) {
        if (zoom.id == id)
            return &zoom;
    }
    return nullptr;
}

// "Auto" / "Manual": blue on a blue tint while the zoom follows the pointer.
class FocusToggle final : public QAbstractButton {
public:
    explicit FocusToggle(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFont(app::kovaFont(10, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // Called from sync() with the stored value; a click does not change the look by itself.
    void setFollowing(bool following)
    {
        m_following = following;
        setText(following ? inspectorText("Auto") : inspectorText("Manual"));
        setAccessibleName(text());
        setToolTip(following ? inspectorText("Tracking cursor — click for manual focus")
                             : inspectorText("Manual focus — click to track cursor"));
        // The two words differ in width, so the layout has to ask for the size again.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // 8 margin, 12 icon, 5 gap, text, 8 margin: a 30 wide text gives 63. paintEvent() uses the
        // same numbers, so change both together.
        return { 8 + 12 + 5 + metrics.horizontalAdvance(text()) + 8, std::max(12, metrics.height()) + 10 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor blue = theme(Color::blue);
        const QColor fg = m_following ? blue : theme(Color::textSecondary);
        // The half pixel inset centres the 1 wide outline on whole pixels and keeps it inside the
        // widget.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(frame, 5, 5);
        if (m_following)
            p.fillPath(shape, app::withOpacity(blue, 0.12));
        p.setPen(QPen(m_following ? app::withOpacity(blue, 0.3) : app::withOpacity(theme(Color::hairline), 0.5), 1));
        p.drawPath(shape);
        // Set after the frame is drawn, so a press dims the icon and text but not the frame.
        if (isDown())
            p.setOpacity(0.7);
        const QString symbol = m_following ? QStringLiteral("cursorarrow.rays") : QStringLiteral("cursorarrow");
        p.drawPixmap(QPointF(8, (height() - 12) / 2.0),
            app::SymbolImage::pixmap(symbol, QSize(12, 12), fg, devicePixelRatioF()));
        p.setPen(fg);
        p.setFont(font());
        p.drawText(QRectF(8 + 12 + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    bool m_following = false;
};

// The trash tile.
class RemoveTile final : public QAbstractButton {
public:
    explicit RemoveTile(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(inspectorText("Remove selected zoom"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        app::KovaGlassSurface::paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 9, 0.36, false });
        if (isDown())
            p.setOpacity(0.7);
        // 8 on each side centres the 12 icon in the 28 tile.
        p.drawPixmap(QPointF(8, 8),
            app::SymbolImage::pixmap(
                QStringLiteral("trash"), QSize(12, 12), theme(Color::textSecondary), devicePixelRatioF()));
    }
};

// The 1 × 18 rule between the pill's groups.
QWidget *rule(QWidget *parent)
{
    auto *bar = new QLabel(parent);
    bar->setFixedSize(1, 18);
    // Without the fill the label would paint no background and the rule would not show.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, app::withOpacity(theme(Color::hairline), 0.5));
    bar->setPalette(palette);
    return bar;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    // Upper case is applied after translation, so the translated text itself keeps normal case.
    auto *label = new QLabel(text.toUpper(), parent);
    label->setFont(app::kovaFont(10, QFont::DemiBold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme(Color::textTertiary));
    label->setPalette(palette);
    return label;
}

// The pill's glass.
class Pill final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        app::KovaGlassSurface::paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 10, 0.44, false });
    }
};

} // namespace

// The id stays the same for the widget's life; showing another zoom takes another inspector.
// Connections are made before the closing sync(), which fills in the first values.
ZoomInspector::ZoomInspector(EditorState &state, const QUuid &zoomID, QWidget *parent)
    : QWidget(parent)
    , m_state(&state)
    , m_id(zoomID)
{
    setObjectName(QStringLiteral("editor.zoomInspector"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(8);

    m_pill = new Pill(this);
    auto *pill = new QHBoxLayout(m_pill);
    pill->setContentsMargins(10, 6, 10, 6);
    pill->setSpacing(10);
    auto *focus = new FocusToggle(m_pill);
    m_focus = focus;
    pill->addWidget(focus);
    pill->addWidget(rule(m_pill));
    pill->addWidget(caption(inspectorText("Zoom"), m_pill));
    // Thousandths: the ends write exactly 1.0 and 3.0, 0 and 1.
    m_scale = new QSlider(Qt::Horizontal, m_pill);
    m_scale->setRange(1000, 3000);
    m_scale->setFixedWidth(100);
    m_scale->setAccessibleName(inspectorText("Zoom"));
    pill->addWidget(m_scale);
    m_scaleText = new QLabel(m_pill);
    QFont digits = app::kovaFont(11, QFont::Medium);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    m_scaleText->setFont(digits);
    // A fixed width keeps the pill from shifting as the digits change during a drag.
    m_scaleText->setFixedWidth(36);
    m_scaleText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pill->addWidget(m_scaleText);
    pill->addWidget(rule(m_pill));
    pill->addWidget(caption(inspectorText("Speed"), m_pill));
    m_speed = new QSlider(Qt::Horizontal, m_pill);
    // Thousandths again, for an ease speed of 0 to 1: position 500 writes 0.5.
    m_speed->setRange(0, 1000);
    m_speed->setFixedWidth(80);
    m_speed->setAccessibleName(inspectorText("Speed"));
    pill->addWidget(m_speed);
    m_speedText = new QLabel(m_pill);
    m_speedText->setFont(app::kovaFont(11, QFont::Medium));
    m_speedText->setFixedWidth(32);
    m_speedText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pill->addWidget(m_speedText);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(12);
    m_remove = new RemoveTile(this);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);

    connect(m_focus, &QAbstractButton::clicked, this, [this] {
        // Checked before the undo push, so a click on a zoom that is gone leaves no empty undo
        // step.
        if (!m_state || !exists())
            return;
        // The snapshot must come before the change, or undo would bring back the new value.
        m_state->pushUndo(); // one step per click
        m_state->updateZoom(m_id, [](ZoomRegion &zoom) { zoom.followCursor = !zoom.followCursor; });
    });
    // A drag is one undo step from its press; a keyboard step is one of its own.
    for (QSlider *slider : { m_scale, m_speed }) {
        // The press comes before the drag's first value change, so the snapshot still holds the
        // old value.
        connect(slider, &QSlider::sliderPressed, this, [this] {
            if (m_state && exists())
                m_state->pushUndo();
        });
    }
    connect(m_scale, &QSlider::valueChanged, this, [this](int value) {
        if (!m_state || !exists())
            return;
        // While the handle is held, the press has already recorded the step; pushing here too
        // would add one for each value the drag passes. Keys and the wheel move the slider without
        // holding it, so they record their step here.
        if (!m_scale->isSliderDown())
            m_state->pushUndo();
        // Position 1600 becomes a scale of 1.6.
        const double scale = value / 1000.0;
        m_state->updateZoom(m_id, [scale](ZoomRegion &zoom) { zoom.scale = scale; });
    });
    connect(m_speed, &QSlider::valueChanged, this, [this](int value) {
        if (!m_state || !exists())
            return;
        if (!m_speed->isSliderDown())
            m_state->pushUndo();
        const double speed = value / 1000.0;
        m_state->updateZoom(m_id, [speed](ZoomRegion &zoom) { zoom.easeSpeed = speed; });
    });
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        // Removes the zoom the state has selected, not m_id, so this strip relies on being shown
        // for the selected zoom. No undo push here, since the state's removal records its own.
        if (m_state)
            m_state->deleteSelectedZoom();
    });
    connect(&state, &EditorState::zoomRegionsChanged, this, &ZoomInspector::sync);
    // update() has overloads, so the one without arguments must be picked for the connection.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
    sync();
}

// Rounds to one decimal for display: 1.64 reads "1.6x" while the stored scale keeps its full
// value.
QString ZoomInspector::scaleText(double scale)
{
    return QString::asprintf("%.1fx", scale);
}

// Larger values ease more slowly. Both limits belong to the middle: exactly 0.33 and 0.66 read
// "Med", as does a value that is not a number, since both comparisons fail for it.
QString ZoomInspector::speedWord(double easeSpeed)
{
    if (easeSpeed < 0.33)
        return inspectorText("Fast");
    if (easeSpeed > 0.66)
        return inspectorText("Slow");
    return inspectorText("Med");
}

// The state is held by a QPointer, which turns null when the state is destroyed, so it is tested
// before the lookup.
bool ZoomInspector::exists() const
{
    return m_state && findZoom(*m_state, m_id);
}

// Copies the stored zoom into the controls. When the zoom or the state is gone it returns early
// and the controls keep their last values.
void ZoomInspector::sync()
{
    if (!m_state)
        return;
    const ZoomRegion *zoom = findZoom(*m_state, m_id);
    if (!zoom)
        return;
    // The cast holds because the constructor stores a FocusToggle in m_focus.
    static_cast<FocusToggle *>(m_focus)->setFollowing(zoom->followCursor);
    {
        // Shown as stored: a sync never writes.
        const QSignalBlocker scaleBlock(m_scale);
        // Unblocked, setValue() would run the valueChanged handlers, which would push an undo step
        // and write the clamped, rounded value over the stored one.
        const QSignalBlocker speedBlock(m_speed);
        // A value that is not finite cannot be turned into a position, so the slider stays where
        // it was. A finite one is clamped for the slider alone: a stored 3.7 puts it at 3000 while
        // the readout says "3.7x".
        if (std::isfinite(zoom->scale))
            m_scale->setValue(int(std::lround(std::clamp(zoom->scale, 1.0, 3.0) * 1000)));
        if (std::isfinite(zoom->easeSpeed))
            m_speed->setValue(int(std::lround(std::clamp(zoom->easeSpeed, 0.0, 1.0) * 1000)));
    }
    m_scaleText->setText(scaleText(zoom->scale));
    m_speedText->setText(speedWord(zoom->easeSpeed));
    QPalette palette = m_scaleText->palette();
    palette.setColor(QPalette::WindowText, theme(Color::textPrimary));
    m_scaleText->setPalette(palette);
    m_speedText->setPalette(palette);
}

} // namespace ombrix::editor
