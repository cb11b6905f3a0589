/*
 * Builds a fixed-width panel of controls for camera smoothing, face-cam shrinking during zoom and
 * speed ramps. EditorState holds the values: a user's change is written to it through a setter,
 * and its change signals run the sync methods, which copy the stored values back into the widgets.
 * The syncs block the signals of the widgets they set, so showing a value does not write it again.
 * Both sliders count in twentieths, so a stored value may lie between two positions and is then
 * shown rounded. Ramp rows are matched to ramps by id and reused from one sync to the next.
 */
#include "editor/panels/CameraSmoothingPopover.h"

#include "editor/panels/PanelParts.h"
#include "editor/state/EditorState.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/ThemedControls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using panels::PanelLabel;
using panels::Tone;

namespace {

// Looks the text up under the fixed context "CameraSmoothing", so translations must be filed under
// that name and not under the class name.
QString smoothingText(const char *text)
{
    return QCoreApplication::translate("CameraSmoothing", text);
}

// Twentieths: the ends and every step of 0.05 are exact slider positions.
constexpr int kSmoothingSteps = 20;

int smoothingTwentieths(double value, int low, int high)
{
    // NaN and both infinities give the low end; NaN would pass through the clamp and has no
    // defined rounding.
    if (!std::isfinite(value))
        return low;
    // Clamping comes before rounding, so a huge value cannot overflow the integer.
    return int(std::lround(std::clamp(value * kSmoothingSteps, double(low), double(high))));
}

QLabel *smoothingWrappingNote(const QString &text, QWidget *parent)
{
    auto *note = new PanelLabel(text, 11, QFont::Normal, Tone::textTertiary, 1.0, parent);
    note->setWordWrap(true);
    return note;
}

// The box adds 2 above and below the line to the column's own spacing of 10, which leaves 12 on
// each side of a divider.
QWidget *smoothingSpacedDivider(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(new panels::PanelDivider(box));
    return box;
}

} // namespace

// syncRamps finds a ramp's entry by comparing speeds with ==. That works because these four
// numbers are exact in binary; a choice such as 1.1 would match only a ramp holding the very same
// double.
const std::array<CameraSmoothingPopover::RateChoice, 4> CameraSmoothingPopover::kRateChoices { { { "0.5×", 0.5 },
    { "1.5×", 1.5 }, { "2×", 2 }, { "4×", 4 } } };

// Creates the widgets, connects them to the state, then fills them from it. The state is taken by
// reference and not owned.
CameraSmoothingPopover::CameraSmoothingPopover(EditorState &state, QWidget *parent, qreal cornerRadius)
    : QWidget(parent)
    , m_state(&state)
    , m_cornerRadius(cornerRadius)
{
    setObjectName(QStringLiteral("editor.cameraSmoothing"));
    // With the width fixed, the adjustSize calls in the syncs change the height alone, and the
    // wrapping notes have a definite width to wrap at.
    setFixedWidth(kWidth);
    panels::followAppearance(*this);
    panels::usePanelPalette(*this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    // Header.
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new panels::PanelSymbol(QStringLiteral("scope"), 11, Tone::accent, this));
    header->addWidget(new PanelLabel(smoothingText("Zoom"), 13, QFont::DemiBold, Tone::textPrimary, 1.0, this));
    header->addStretch(1);
    m_preset = new PanelLabel(QString(), 11, QFont::Medium, Tone::textSecondary, 1.0, this);
    m_preset->setTextFormat(Qt::PlainText);
    header->addWidget(m_preset);
    column->addLayout(header);
    column->addWidget(smoothingWrappingNote(
        smoothingText(
            "Smoothness — how steadily the camera follows the cursor and how slowly each zoom pushes in and out."),
        this));

    m_smoothing = new QSlider(this);
    panels::styleAccentSlider(*m_smoothing);
    m_smoothing->setRange(0, kSmoothingSteps);
    m_smoothing->setAccessibleName(smoothingText("Smoothness"));
    auto *sliderBox = new QHBoxLayout;
    sliderBox->setContentsMargins(2, 0, 2, 0);
    sliderBox->addWidget(m_smoothing);
    column->addLayout(sliderBox);
    // Position 12 is stored as 12 / 20 = 0.6. The preset label is not touched here; it follows
    // when the state reports the change.
    connect(m_smoothing, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setCameraSmoothing(double(value) / kSmoothingSteps);
    });
    auto *ends = new QHBoxLayout;
    ends->addWidget(new PanelLabel(smoothingText("Responsive"), 10, QFont::Medium, Tone::textTertiary, 1.0, this));
    ends->addStretch(1);
    ends->addWidget(new PanelLabel(smoothingText("Cinematic"), 10, QFont::Medium, Tone::textTertiary, 1.0, this));
    column->addLayout(ends);
    column->addWidget(smoothingSpacedDivider(this));

    // The face camera.
    auto *face = new QHBoxLayout;
    face->setSpacing(8);
    face->addWidget(new panels::PanelSymbol(QStringLiteral("person.crop.circle.badge.minus"), 11, Tone::accent, this));
    auto *toggle = new app::SwitchToggle(this);
    toggle->setCheckable(true);
    toggle->setAccessibleName(smoothingText("Shrink face cam during zoom"));
    m_faceCam = toggle;
    face->addWidget(toggle);
    face->addWidget(
        new PanelLabel(smoothingText("Shrink face cam during zoom"), 12, QFont::Medium, Tone::textPrimary, 1.0, this));
    face->addStretch(1);
    column->addLayout(face);
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setZoomReactiveFaceCam(on);
    });
    column->addWidget(
        smoothingWrappingNote(smoothingText("Pulls the face-cam bubble in while you're zoomed so it doesn't "
                                            "dominate the closer crop. Eases back out as the zoom releases."),
            this));
    // The caption, slider and percentage share one parent widget so that syncFaceCam can show or
    // hide them together.
    m_shrinkRow = new QWidget(this);
    auto *shrink = new QHBoxLayout(m_shrinkRow);
    shrink->setContentsMargins(0, 0, 0, 0);
    shrink->setSpacing(8);
    shrink->addWidget(
        new PanelLabel(smoothingText("Shrink to"), 11, QFont::Medium, Tone::textSecondary, 1.0, m_shrinkRow));
    m_shrink = new QSlider(m_shrinkRow);
    panels::styleAccentSlider(*m_shrink);
    // The range must be set before valueChanged is connected below. Raising the minimum to 8 moves
    // the slider from its initial 0, and a connected handler would write 0.4 over the stored
    // scale.
    m_shrink->setRange(8, kSmoothingSteps); // 0.4 ... 1
    m_shrink->setAccessibleName(smoothingText("Shrink to"));
    shrink->addWidget(m_shrink, 1);
    m_shrinkText = new PanelLabel(QString(), 11, QFont::Medium, Tone::textSecondary, 1.0, m_shrinkRow);
    // A fixed width keeps the slider beside it from changing length as the text changes.
    m_shrinkText->setFixedWidth(38);
    m_shrinkText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shrink->addWidget(m_shrinkText);
    column->addWidget(m_shrinkRow);
    connect(m_shrink, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setZoomReactiveFaceCamScale(double(value) / kSmoothingSteps);
    });
    column->addWidget(smoothingSpacedDivider(this));

    // Speed ramps.
    auto *ramps = new QHBoxLayout;
    ramps->setSpacing(8);
    ramps->addWidget(new panels::PanelSymbol(QStringLiteral("forward.fill"), 11, Tone::accent, this));
    ramps->addWidget(new PanelLabel(smoothingText("Speed ramps"), 13, QFont::DemiBold, Tone::textPrimary, 1.0, this));
    ramps->addStretch(1);
    m_addRamp = new panels::GlassTextButton(smoothingText("Add 2× at playhead"), Tone::accent, { 8, 4, 8, 4 }, this);
    m_addRamp->setObjectName(QStringLiteral("cameraSmoothing.addRamp"));
    ramps->addWidget(m_addRamp);
    column->addLayout(ramps);
    connect(m_addRamp, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->addSpeedRampAtPlayhead(5, 2);
    });
    m_rampNote = new PanelLabel(
        smoothingText("Audio in ramped regions is muted in the export until the time-warped audio pass ships."), 10,
        QFont::Normal, Tone::textTertiary, 1.0, this);
    m_rampNote->setWordWrap(true);
    column->addWidget(m_rampNote);
    // Stays empty here; syncRamps alone puts rows into it, also for a ramp added with the button
    // above.
    m_rampList = new QVBoxLayout;
    m_rampList->setSpacing(10);
    column->addLayout(m_rampList);

    // Reset.
    column->addSpacing(4);
    auto *reset = new QHBoxLayout;
    reset->setSpacing(6);
    m_reset
        = new panels::GlassTextButton(smoothingText("Reset to default"), Tone::textSecondary, { 10, 5, 10, 5 }, this);
    m_reset->setObjectName(QStringLiteral("cameraSmoothing.reset"));
    reset->addWidget(m_reset);
    reset->addStretch(1);
    column->addLayout(reset);
    connect(m_reset, &QAbstractButton::clicked, this, &CameraSmoothingPopover::resetToDefaults);

    // The switch and its scale share one slot because the shrink row depends on both. The direct
    // calls that follow supply the first values, since the signals report later changes only; they
    // must stay last because they use the widgets created above.
    connect(&state, &EditorState::cameraSmoothingChanged, this, &CameraSmoothingPopover::syncSmoothing);
    connect(&state, &EditorState::zoomReactiveFaceCamChanged, this, &CameraSmoothingPopover::syncFaceCam);
    connect(&state, &EditorState::zoomReactiveFaceCamScaleChanged, this, &CameraSmoothingPopover::syncFaceCam);
    connect(&state, &EditorState::speedRampsChanged, this, &CameraSmoothingPopover::syncRamps);
    syncSmoothing();
    syncFaceCam();
    syncRamps();
}

// Each limit belongs to the label above it: 0.2 is already "Light" and 0.45 already "Smooth".
// Slider position 9 gives 9 / 20, the same double as the literal 0.45, so it lands on "Smooth"
// reliably.
QString CameraSmoothingPopover::smoothingPresetLabel(double smoothing)
{
    if (smoothing < 0.2)
        return QStringLiteral("Snappy");
    if (smoothing < 0.45)
        return QStringLiteral("Light");
    if (smoothing < 0.7)
        return QStringLiteral("Smooth");
    if (smoothing < 0.9)
        return QStringLiteral("Glassy");
    return QStringLiteral("Cinematic");
}

// Writes to the state and leaves the widgets to the syncs: 0.6 shows as position 12 and "Smooth",
// 0.75 as position 15. Speed ramps are left as they are.
void CameraSmoothingPopover::resetToDefaults()
{
    if (!m_state)
        return;
    m_state->setCameraSmoothing(0.6);
    m_state->setZoomReactiveFaceCam(true);
    m_state->setZoomReactiveFaceCamScale(0.75);
}

void CameraSmoothingPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The popover's window is square: the surface fills it, its outline along the edge.
    painter.fillRect(rect(), panels::toneColor(Tone::surface));
    // The radius passed to the constructor is capped at 2, so 14 is drawn as 2 and 1 stays 1.
    app::KovaGlassSurface::paint(
        painter, QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), { std::min<qreal>(m_cornerRadius, 2), 0.5, false });
}

// The label is chosen from the unrounded value, so it can differ from what the handle suggests:
// 0.69 puts the handle at 14, which is 0.7, yet reads "Smooth".
void CameraSmoothingPopover::syncSmoothing()
{
    if (!m_state)
        return;
    const double smoothing = m_state->cameraSmoothing();
    {
        // Without the blocker, rounding would leak into the state: a stored 0.63 moves the handle
        // to 13, and the handler would write back 0.65.
        const QSignalBlocker block(m_smoothing);
        m_smoothing->setValue(smoothingTwentieths(smoothing, 0, kSmoothingSteps));
    }
    m_preset->setText(smoothingPresetLabel(smoothing));
}

// Runs for a change of either the switch or the scale and refreshes both, together with the
// visibility of the shrink row.
void CameraSmoothingPopover::syncFaceCam()
{
    if (!m_state)
        return;
    {
        // setChecked emits toggled just as a click does, so it is blocked to keep this update from
        // writing to the state.
        const QSignalBlocker block(m_faceCam);
        m_faceCam->setChecked(m_state->zoomReactiveFaceCam());
    }
    const double scale = m_state->zoomReactiveFaceCamScale();
    {
        const QSignalBlocker block(m_shrink);
        // A stored scale below 0.4 rests at the slider's low end without being altered, while the
        // text beside it is made from the stored value.
        m_shrink->setValue(smoothingTwentieths(scale, 8, kSmoothingSteps));
    }
    m_shrinkText->setText(panels::percentText(scale));
    // The two flags are equal exactly when the row is in the wrong state: hidden while the switch
    // is on, or not hidden while it is off. isHidden is the row's own flag; isVisible would also
    // be false whenever the popover itself is not showing, as during construction.
    if (m_shrinkRow->isHidden() == m_state->zoomReactiveFaceCam()) {
        m_shrinkRow->setVisible(m_state->zoomReactiveFaceCam());
        adjustSize();
        // A popover that is its own window has just been resized; otherwise the window around it
        // has to adapt too.
        if (QWidget *host = window(); host != this)
            host->adjustSize();
    }
}

// The order comes from m_rampOrder because m_rampRows is keyed by id and knows nothing of the
// ramps' sequence.
QList<QWidget *> CameraSmoothingPopover::rampRows() const
{
    QList<QWidget *> rows;
    for (const QUuid &id : m_rampOrder)
        rows.append(m_rampRows.value(id));
    return rows;
}

// This and the two lookups below rely on the object names set in makeRampRow, so a name must
// change in both places. The names repeat in every row, hence the search starts at the row and not
// at the popover.
QLabel *CameraSmoothingPopover::rampTimeLabel(QWidget *row)
{
    return row->findChild<QLabel *>(QStringLiteral("ramp.time"));
}

QComboBox *CameraSmoothingPopover::rampRateMenu(QWidget *row)
{
    return row->findChild<QComboBox *>(QStringLiteral("ramp.rate"));
}

QAbstractButton *CameraSmoothingPopover::rampDeleteButton(QWidget *row)
{
    return row->findChild<QAbstractButton *>(QStringLiteral("ramp.delete"));
}

// Builds a row without time or rate; syncRamps fills those in, records the row and places it in
// the list. The handlers capture the ramp's id and not its position, so they stay right when the
// ramps are reordered.
QWidget *CameraSmoothingPopover::makeRampRow(const QUuid &id)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *time = new PanelLabel(QString(), 11, QFont::Medium, Tone::textPrimary, 1.0, row);
    time->setObjectName(QStringLiteral("ramp.time"));
    time->setTextFormat(Qt::PlainText);
    layout->addWidget(time);
    layout->addStretch(1);
    auto *rate = new QComboBox(row);
    rate->setObjectName(QStringLiteral("ramp.rate"));
    rate->setFixedWidth(64);
    rate->setFont(app::kovaFont(11));
    rate->setAccessibleName(smoothingText("Rate"));
    for (const RateChoice &choice : kRateChoices)
        rate->addItem(QString::fromUtf8(choice.text), choice.speed);
    layout->addWidget(rate);
    // Only a pick of the user writes; a stored rate outside the four shows no entry.
    connect(rate, &QComboBox::activated, this, [this, id, rate](int index) {
        if (index >= 0)
            writeRate(id, rate->itemData(index).toDouble());
    });
    auto *remove = new panels::SymbolButton(QStringLiteral("trash"), 10, Tone::textTertiary, QSize(18, 18), row);
    remove->setObjectName(QStringLiteral("ramp.delete"));
    remove->setToolTip(smoothingText("Delete ramp"));
    remove->setAccessibleName(remove->toolTip());
    layout->addWidget(remove);
    connect(remove, &QAbstractButton::clicked, this, [this, id] {
        if (m_state)
            m_state->deleteSpeedRamp(id);
    });
    return row;
}

// Edits a copy of the list and hands the whole list back, sorted. If the ramp has gone in the
// meantime, nothing is written. With a repeated id the first ramp changes, the same one syncRamps
// shows.
void CameraSmoothingPopover::writeRate(const QUuid &id, double speed)
{
    if (!m_state)
        return;
    QList<model::SpeedRamp> ramps = m_state->speedRamps();
    const auto it = std::find_if(ramps.begin(), ramps.end(), [&id](const model::SpeedRamp &r) { return r.id == id; });
    if (it == ramps.end())
        return;
    it->speed = speed;
    m_state->setSpeedRamps(EditorState::sortedSpeedRamps(ramps));
}

// Brings the rows in line with the ramps: existing rows are updated, missing ones made, surplus
// ones removed. Reusing a row by id lets its rate menu survive the change that a pick in it has
// just caused.
void CameraSmoothingPopover::syncRamps()
{
    if (!m_state)
        return;
    const QList<model::SpeedRamp> &ramps = m_state->speedRamps();
    QList<QUuid> order;
    for (const model::SpeedRamp &ramp : ramps) {
        if (order.contains(ramp.id))
            continue; // a repeated id shows once, as its first ramp
        order.append(ramp.id);
        QWidget *row = m_rampRows.value(ramp.id);
        if (!row) {
            row = makeRampRow(ramp.id);
            m_rampRows.insert(ramp.id, row);
        }
        rampTimeLabel(row)->setText(
            panels::rampTimeText(ramp.start) + QStringLiteral(" – ") + panels::rampTimeText(ramp.end));
        QComboBox *rate = rampRateMenu(row);
        const QSignalBlocker block(rate);
        // Stays -1 when no choice matches, which clears the menu's selection: speed 2 selects
        // index 2, speed 3 selects nothing.
        int index = -1;
        for (int i = 0; i < int(kRateChoices.size()); ++i) {
            if (kRateChoices[i].speed == ramp.speed)
                index = i;
        }
        rate->setCurrentIndex(index);
    }
    // Rows of ramps gone go after the event that removed them (a row's own button).
    for (auto it = m_rampRows.begin(); it != m_rampRows.end();) {
        if (order.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion waits for the event loop, but layouts skip hidden widgets, so hiding the row
        // now already keeps it out of the size computed below.
        it.value()->hide();
        it.value()->deleteLater();
        it = m_rampRows.erase(it);
    }
    // Skipped when only times or rates changed. Otherwise the rows are taken out and appended
    // again in the new order, so A, B becomes B, A; removing a row that was not yet in the layout
    // does nothing.
    if (order != m_rampOrder) {
        for (const QUuid &id : std::as_const(order))
            m_rampList->removeWidget(m_rampRows.value(id));
        for (const QUuid &id : std::as_const(order)) {
            m_rampList->addWidget(m_rampRows.value(id));
            // A row created while the popover is visible starts hidden and would be left out of
            // the size, so it is shown before adjustSize runs.
            m_rampRows.value(id)->show();
        }
        m_rampOrder = order;
    }
    // The note about muted audio appears only while there are ramps. Its visibility is set before
    // the resize so that its height is counted.
    m_rampNote->setVisible(!order.isEmpty());
    adjustSize();
    if (QWidget *host = window(); host != this)
        host->adjustSize();
}

} // namespace ombrix::editor
