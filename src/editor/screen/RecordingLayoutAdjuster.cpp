/*
 * Builds the layout popover's panel, whose three sliders edit the take's corner radius, inset and
 * top crop. A slider step writes straight to the editor state; the state's change signals then
 * call sync(), which sets sliders and readouts from the stored values. Signal blockers in sync()
 * stop the way back from slider to state. The free functions hold the rules for valid ranges and
 * text, so that values outside a slider's range still give a usable display.
 */
#include "editor/screen/RecordingLayoutAdjuster.h"

#include "editor/screen/CanvasActions.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// The sliders are whole steps: a point of radius, a hundredth of inset, 0.005 of top crop.
constexpr int kRadiusSteps = 500;
constexpr int kInsetSteps = 20;
constexpr int kTopCropSteps = 100;
// 100 steps of 0.005 end at 0.5, the largest crop setRecordingTopCrop() accepts. The two constants
// and that limit have to change together.
constexpr double kTopCropStep = 0.005;

// The value within lo...hi (NaN as lo), its integer part as text.
QString wholePart(double value, double lo, double hi)
{
    // NaN is sorted out first because std::clamp would hand it through, and converting it to an
    // integer is undefined. The clamp also keeps infinities away from the cast.
    const double held = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    return QString::number(static_cast<long long>(std::trunc(held)));
}

int sliderStep(double value, double unit, int steps)
{
    // std::lround has no usable result for these values: positive infinity takes the last step,
    // negative infinity and NaN take step 0.
    if (!std::isfinite(value))
        return value > 0 ? steps : 0;
    // Rounds to the nearest step, then holds it in range: a top crop of 0.123 is 24.6 units of
    // 0.005 and gives step 25, while 0.9 gives 180 and is held at 100.
    return int(std::clamp(std::lround(value / unit), 0L, long(steps)));
}

QSlider *makeSlider(int steps, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, steps);
    slider->setSingleStep(1);
    // A tenth of the range per page gives 50, 2 and 10 steps for the three sliders; the max keeps
    // a short range from getting a page step of 0.
    slider->setPageStep(std::max(1, steps / 10));
    return slider;
}

} // namespace

void setRecordingTopCrop(EditorState &state, double topCrop)
{
    const double held = std::isnan(topCrop) ? 0.0 : std::clamp(topCrop, 0.0, 0.5);
    // The threshold is a tenth of a slider step, so the slider's first step (0.005) already crops
    // while step 0 clears the crop. A value of 0.25 stores the rectangle (0, 0.25, 1, 0.75).
    if (held <= 0.0005)
        state.setCropRect(std::nullopt);
    else
        state.setCropRect(QRectF(0, held, 1, 1 - held));
}

QString cornerRadiusReadout(double radius)
{
    return wholePart(radius, 0, 500) + QStringLiteral(" px");
}

QString insetReadout(double inset)
{
    // The state holds the inset as a fraction: 0.037 becomes 3.7 and shows as "3%".
    return wholePart(inset * 100, 0, 20) + QStringLiteral("%");
}

QString topCropReadout(double topCrop)
{
    return wholePart(topCrop * 100, 0, 50) + QStringLiteral("%");
}

RecordingLayoutAdjusterPanel::RecordingLayoutAdjusterPanel(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(&screen)
{
    setObjectName(QStringLiteral("recordingLayoutAdjuster"));
    setFixedWidth(320);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    const QFont titleFont = app::kovaFont(12, QFont::Medium);
    QFont readoutFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    readoutFont.setPixelSize(11);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, app::KovaTheme::color(app::KovaTheme::Color::textSecondary));

    // `readout` is a reference to the member pointer, so each call also sets that member. sync()
    // uses the three labels unchecked, which is why all the blocks must be added before it first
    // runs.
    const auto addBlock = [&](const QString &title, QSlider *slider, QLabel *&readout) {
        auto *block = new QVBoxLayout;
        block->setSpacing(6);
        auto *line = new QHBoxLayout;
        auto *name = new QLabel(title, this);
        name->setFont(titleFont);
        readout = new QLabel(this);
        readout->setFont(readoutFont);
        readout->setPalette(secondary);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(readout);
        block->addLayout(line);
        block->addWidget(slider);
        column->addLayout(block);
    };
    m_radius = makeSlider(kRadiusSteps, this);
    m_radius->setObjectName(QStringLiteral("borderRadiusSlider"));
    m_inset = makeSlider(kInsetSteps, this);
    m_inset->setObjectName(QStringLiteral("paneInsetSlider"));
    m_topCrop = makeSlider(kTopCropSteps, this);
    m_topCrop->setObjectName(QStringLiteral("trimTopSlider"));
    addBlock(QStringLiteral("Border Radius"), m_radius, m_radiusReadout);
    addBlock(QStringLiteral("Pane Inset"), m_inset, m_insetReadout);
    addBlock(QStringLiteral("Trim Top"), m_topCrop, m_topCropReadout);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    buttons->addWidget(m_done);
    column->addLayout(buttons);

    // Each step writes the take at once; the undo step comes when the popover closes.
    connect(m_radius, &QSlider::valueChanged, this, [this](int value) {
        if (m_screen)
            m_screen->state().setCornerRadius(double(value));
    });
    connect(m_inset, &QSlider::valueChanged, this, [this](int value) {
        if (m_screen)
            m_screen->state().setInset(double(value) / 100.0);
    });
    connect(m_topCrop, &QSlider::valueChanged, this, [this](int value) {
        if (m_screen)
            setRecordingTopCrop(m_screen->state(), double(value) * kTopCropStep);
    });
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_screen)
            m_screen->setShowingRecordingLayoutAdjuster(false);
    });

    EditorState &state = screen.state();
    connect(&state, &EditorState::cornerRadiusChanged, this, &RecordingLayoutAdjusterPanel::sync);
    connect(&state, &EditorState::insetChanged, this, &RecordingLayoutAdjusterPanel::sync);
    connect(&state, &EditorState::cropRectChanged, this, &RecordingLayoutAdjusterPanel::sync);
    // Fills the sliders and readouts from the take. The write handlers are already connected, but
    // the blockers in sync() keep this first fill from reaching the state.
    sync();
}

void RecordingLayoutAdjusterPanel::keyPressEvent(QKeyEvent *event)
{
    // Qt triggers a default button by Return only inside a QDialog, and this panel is a plain
    // widget, so both the main Return key and the keypad's Enter are passed to the button here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_done->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecordingLayoutAdjusterPanel::sync()
{
    if (!m_screen)
        return;
    const EditorState &state = m_screen->state();
    const double radius = state.cornerRadius();
    const double inset = state.inset();
    const double topCrop = recordingTopCrop(state);
    {
        // Without the blockers setValue() would emit valueChanged and write the rounded step to
        // the take: a radius of 12.4 would turn into 12 just by being shown. The inner scope lifts
        // the blocks as soon as the sliders are set.
        const QSignalBlocker a(m_radius);
        const QSignalBlocker b(m_inset);
        const QSignalBlocker c(m_topCrop);
        m_radius->setValue(sliderStep(radius, 1, kRadiusSteps));
        m_inset->setValue(sliderStep(inset, 0.01, kInsetSteps));
        m_topCrop->setValue(sliderStep(topCrop, kTopCropStep, kTopCropSteps));
    }
    m_radiusReadout->setText(cornerRadiusReadout(radius));
    m_insetReadout->setText(insetReadout(inset));
    m_topCropReadout->setText(topCropReadout(topCrop));
}

} // namespace ombrix::editor
