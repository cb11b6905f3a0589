/*
 * Keeps a pending choice of voice polish, a preset and a strength, beside the settings that
 * EditorState reports as in effect. A press on a segment or a move of the slider changes the
 * pending choice and then runs sync(), which works out the texts, the visibility and the enabled
 * states afresh. The state's three change signals run sync() as well, so the buttons follow the
 * state while the pending choice stays as the user left it. The static functions hold the
 * decisions and need no widget; sync() and performPrimaryAction() both ask them. A press ends in
 * one of the two callbacks.
 */
#include "editor/screen/EnhanceAudioPanel.h"

#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QAbstractButton>

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace ombrix::editor {

namespace {

using Color = app::KovaTheme::Color;

// Looks the text up under one fixed context; where no translation is installed, the source text
// itself comes back.
QString polishText(const char *text)
{
    return QCoreApplication::translate("EnhanceAudioPanel", text);
}

// Recolours a copy of the label's palette in the WindowText role, the one a plain QLabel draws its
// text with, and leaves the other roles alone.
QLabel *polishLabel(const QString &text, qreal points, QFont::Weight weight, Color color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(app::kovaFont(points, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, app::KovaTheme::color(color));
    label->setPalette(colours);
    return label;
}

// One segment of the preset picker: the accent fill while chosen, else the glass.
class PolishSegment final : public QAbstractButton {
public:
    PolishSegment(const QString &text, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        setFont(app::kovaFont(11, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        // With Tab focus only, a mouse click chooses the segment without moving the keyboard focus
        // to it.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(text);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // 8 on either side of the text and 5 above and below. The row's equal stretch may make the
        // segment wider than this.
        return { metrics.horizontalAdvance(text()) + 16, metrics.height() + 10 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box is pulled in from the widget's edge so that antialiased outlines are not
        // clipped.
        const QRectF box = QRectF(rect()).adjusted(1, 0.5, -1, -0.5);
        if (isChecked()) {
            QPainterPath shape;
            shape.addRoundedRect(box, 6, 6);
            p.fillPath(shape, app::KovaTheme::color(Color::blue));
        } else {
            app::KovaGlassSurface::paint(p, box, { 6, 0.6, false });
        }
        QColor ink = isChecked() ? QColor(Qt::white) : app::KovaTheme::color(Color::textPrimary);
        // Only the text fades while disabled; the fill or glass behind it is painted as before.
        if (!isEnabled())
            ink = app::withOpacity(ink, 0.4);
        p.setPen(ink);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
        // The ring lies one unit inside the box, so its radius is 5 where the box has 6, which
        // keeps the two curves parallel.
        if (hasFocus()) {
            p.setPen(QPen(app::withOpacity(app::KovaTheme::color(Color::blue), 0.7), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
        }
    }
};

} // namespace

QString EnhanceAudioPanel::label(Option option)
{
    switch (option) {
    case Option::off:
        return polishText("Off");
    case Option::natural:
        return polishText("Natural");
    case Option::broadcast:
        return polishText("Broadcast");
    case Option::punchy:
        return polishText("Punchy");
    }
    // The switch has no default, so a compiler can warn about an option added without a label.
    // Only a value outside the enumeration gets here.
    return {};
}

// The ratios, decibels and loudness targets are wording only. The panel hands on a preset and a
// strength, so these sentences have to be kept in step with the processing by hand.
QString EnhanceAudioPanel::description(Option option)
{
    switch (option) {
    case Option::off:
        return polishText("Use the raw recordings.");
    case Option::natural:
        return polishText(
            "Subtle cleanup. Gentle 2:1 compression, just a touch of presence. Voice still sounds like you.");
    case Option::broadcast:
        return polishText("Podcast-style polish. 4:1 compression, +4 dB presence, normalized to \u221216 LUFS.");
    case Option::punchy:
        return polishText("Loud and forward. Heavier 6:1 compression, more presence and air, hot \u221214 LUFS target "
                          "for short clips.");
    }
    return {};
}

// Off has no preset and gives nullopt. Code that dereferences the result must rule out off first,
// as hasChanges() and performPrimaryAction() do.
std::optional<model::AudioEnhancerSettings::Preset> EnhanceAudioPanel::preset(Option option)
{
    using Preset = model::AudioEnhancerSettings::Preset;
    switch (option) {
    case Option::off:
        return std::nullopt;
    case Option::natural:
        return Preset::natural;
    case Option::broadcast:
        return Preset::broadcast;
    case Option::punchy:
        return Preset::punchy;
    }
    return std::nullopt;
}

QString EnhanceAudioPanel::primaryTitle(Option draft, bool isActive, bool isBusy)
{
    // Busy comes before the other cases, so a running pass shows the same title whatever is
    // chosen.
    if (isBusy)
        return polishText("Working\u2026");
    if (draft == Option::off)
        return isActive ? polishText("Turn off") : polishText("Off");
    return isActive ? polishText("Re-apply") : polishText("Apply");
}

bool EnhanceAudioPanel::hasChanges(
    Option draft, double draftStrength, const model::AudioEnhancerSettings &applied, bool isActive)
{
    // Off has no strength to compare: choosing it is a change only while a polish is in effect.
    if (draft == Option::off)
        return isActive;
    if (!isActive)
        return true;
    // The exact float comparison works because both sides take the same path. An applied strength
    // widened to double, multiplied by 100, divided by 100 and narrowed again gives the same
    // float, so an untouched draft counts as unchanged.
    return *preset(draft) != applied.preset || float(draftStrength / 100) != applied.strength;
}

bool EnhanceAudioPanel::primaryEnabled(
    Option draft, double draftStrength, const model::AudioEnhancerSettings &applied, bool isActive, bool isBusy)
{
    return !isBusy && hasChanges(draft, draftStrength, applied, isActive);
}

EnhanceAudioPanel::EnhanceAudioPanel(
    EditorState &state, ApplyAction onApply, std::function<void()> onRevert, QWidget *parent)
    : QWidget(parent)
    , m_state(&state)
    , m_onApply(std::move(onApply))
    , m_onRevert(std::move(onRevert))
{
    setObjectName(QStringLiteral("editor.enhanceAudioPanel"));
    setFixedWidth(kWidth);
    // The pending choice starts from what is in effect.
    const model::AudioEnhancerSettings applied = state.audioEnhancementSettings();
    // Broadcast is the offer while nothing is in effect. The strength below comes from the
    // settings in either case.
    m_draftOption = Option::broadcast;
    if (state.audioEnhancementActive()) {
        for (const Option option : kOptions) {
            // preset(off) is nullopt, which equals no preset, so an active polish cannot select
            // off here.
            if (preset(option) == applied.preset)
                m_draftOption = option;
        }
    }
    m_draftStrength = double(applied.strength) * 100;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(polishLabel(polishText("Polish audio"), 13, QFont::DemiBold, Color::textPrimary, this));
    auto *subtitle = polishLabel(polishText("Runs the broadcast voice chain on every voice track in the project."), 11,
        QFont::Normal, Color::textSecondary, this);
    subtitle->setWordWrap(true);
    heading->addWidget(subtitle);
    column->addLayout(heading);

    // The segmented preset picker.
    auto *segments = new QHBoxLayout;
    segments->setSpacing(2);
    m_options = new QButtonGroup(this);
    m_options->setExclusive(true);
    for (const Option option : kOptions) {
        auto *button = new PolishSegment(label(option), this);
        button->setObjectName(QStringLiteral("polish.option.") + label(option).toLower());
        // The enumerator doubles as the button's id, which lets the click handler cast it back and
        // optionButton() find the segment.
        m_options->addButton(button, int(option));
        segments->addWidget(button, 1);
    }
    column->addLayout(segments);
    // idClicked comes from clicks, not from setChecked(), so the setChecked() in sync() does not
    // lead back here.
    connect(m_options, &QButtonGroup::idClicked, this, [this](int id) { setDraftOption(Option(id)); });

    m_description = polishLabel(QString(), 11, QFont::Normal, Color::textSecondary, this);
    m_description->setWordWrap(true);
    // Room for two lines at least, so that a short description does not pull the controls below it
    // upwards.
    m_description->setMinimumHeight(m_description->fontMetrics().lineSpacing() * 2);
    column->addWidget(m_description);

    auto *strength = new QVBoxLayout;
    strength->setSpacing(4);
    auto *strengthRow = new QHBoxLayout;
    strengthRow->addWidget(polishLabel(polishText("Strength"), 11, QFont::Normal, Color::textSecondary, this));
    strengthRow->addStretch(1);
    QFont digits = app::kovaFont(11);
    digits.setFamily(QStringLiteral("monospace"));
    digits.setStyleHint(QFont::Monospace);
    m_strengthText = polishLabel(QString(), 11, QFont::Normal, Color::textSecondary, this);
    m_strengthText->setFont(digits);
    strengthRow->addWidget(m_strengthText);
    strength->addLayout(strengthRow);
    m_strength = new QSlider(Qt::Horizontal, this);
    m_strength->setRange(0, 1000); // tenths of a per cent: 87.9 is a position
    m_strength->setAccessibleName(polishText("Strength"));
    QPalette tint = m_strength->palette();
    tint.setColor(QPalette::Highlight, app::KovaTheme::color(Color::blue));
    m_strength->setPalette(tint);
    strength->addWidget(m_strength);
    column->addLayout(strength);
    connect(m_strength, &QSlider::valueChanged, this, [this](int value) {
        // Slider position 879 becomes 87.9 per cent.
        m_draftStrength = value / 10.0;
        sync();
    });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_revert = new QPushButton(polishText("Revert"), this);
    // In a dialog an auto-default button takes Return while it has the focus; Revert must not.
    m_revert->setAutoDefault(false);
    buttons->addWidget(m_revert);
    buttons->addStretch(1);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("polish.primary"));
    // The default button works only inside a QDialog. Elsewhere keyPressEvent() gives Return the
    // same effect.
    m_primary->setDefault(true);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);
    connect(m_revert, &QPushButton::clicked, this, [this] {
        if (m_onRevert)
            m_onRevert();
    });
    connect(m_primary, &QPushButton::clicked, this, &EnhanceAudioPanel::performPrimaryAction);

    connect(&state, &EditorState::audioEnhancementActiveChanged, this, &EnhanceAudioPanel::sync);
    connect(&state, &EditorState::audioEnhancementSettingsChanged, this, &EnhanceAudioPanel::sync);
    connect(&state, &EditorState::audioEnhancementBusyChanged, this, &EnhanceAudioPanel::sync);
    {
        // Unblocked, setValue() would emit valueChanged and replace the draft by its rounded
        // value: an applied 0.8793 is 87.93, goes to position 879 and would come back as 87.9, a
        // change the user never made.
        const QSignalBlocker block(m_strength);
        m_strength->setValue(int(std::lround(std::clamp(m_draftStrength, 0.0, 100.0) * 10)));
    }
    sync();
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
    adjustSize();
}

QAbstractButton *EnhanceAudioPanel::optionButton(Option option) const
{
    return m_options->button(int(option));
}

void EnhanceAudioPanel::setDraftOption(Option option)
{
    m_draftOption = option;
    sync();
}

void EnhanceAudioPanel::performPrimaryAction()
{
    if (!m_state)
        return;
    // Asked again here because the method is public and can be called without the button, during a
    // running pass for instance.
    if (!primaryEnabled(m_draftOption, m_draftStrength, m_state->audioEnhancementSettings(),
            m_state->audioEnhancementActive(), m_state->audioEnhancementBusy()))
        return;
    if (m_draftOption == Option::off) {
        if (m_onRevert)
            m_onRevert();
        return;
    }
    // The draft is in per cent and the settings take a fraction: 87.9 is handed on as 0.879.
    if (m_onApply)
        m_onApply({ *preset(m_draftOption), float(m_draftStrength / 100) });
}

void EnhanceAudioPanel::keyPressEvent(QKeyEvent *event)
{
    // With the primary button disabled the key goes on to the base class, and so may reach the
    // parent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_primary->isEnabled()) {
        m_primary->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Safe to run repeatedly: it reads the state and the draft and writes only to the controls. Once
// the state is gone the controls keep their last look.
void EnhanceAudioPanel::sync()
{
    if (!m_state)
        return;
    const bool active = m_state->audioEnhancementActive();
    const bool busy = m_state->audioEnhancementBusy();
    const model::AudioEnhancerSettings applied = m_state->audioEnhancementSettings();
    // Needed when the draft was set by code. The exclusive group unchecks the former segment by
    // itself.
    if (QAbstractButton *button = optionButton(m_draftOption); button && !button->isChecked())
        button->setChecked(true);
    m_description->setText(description(m_draftOption));
    // The fraction is cut off, not rounded: 87.9 reads "87%". The clamp touches the text alone,
    // not the draft.
    m_strengthText->setText(QStringLiteral("%1%").arg(qint64(std::trunc(std::clamp(m_draftStrength, 0.0, 100.0)))));
    m_strength->setEnabled(m_draftOption != Option::off);
    // With off chosen the primary button already calls onRevert, so a second button for it is
    // hidden.
    m_revert->setVisible(active && m_draftOption != Option::off);
    m_revert->setEnabled(!busy);
    m_primary->setText(primaryTitle(m_draftOption, active, busy));
    m_primary->setEnabled(primaryEnabled(m_draftOption, m_draftStrength, applied, active, busy));
}

} // namespace ombrix::editor
