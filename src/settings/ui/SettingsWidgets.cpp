/*
 * Provides the shared building blocks of the settings sections: colours by role, fonts relative to
 * the application's, labels, rows, badges and controls bound to a preference. Colours that end up
 * in a palette, an icon or a style sheet are copies, so the widgets holding them register with
 * followAppearance(), which writes them again when the theme changes. The bound controls work in
 * two directions: a fill step copies the stored value into the control without reporting a change,
 * and a user's action writes to the preferences, whose changed signal leads back to the fill step.
 */
#include "settings/ui/SettingsWidgets.h"

#include "services/ui/SymbolImage.h"
#include "settings/SettingsPreferences.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

using app::KovaTheme::Color;

// The one place where roles meet theme colours. The switch has no default, so a compiler that
// checks enumerations can point out a role added without a case.
app::KovaTheme::Color themeColor(Role role)
{
    switch (role) {
    case Role::controlFill:
        return Color::glassFill;
    case Role::secondaryFill:
        return Color::fillStrong;
    case Role::primaryText:
        return Color::textPrimary;
    case Role::secondaryText:
        return Color::textSecondary;
    case Role::mutedText:
        return Color::textTertiary;
    case Role::hairline:
        return Color::border;
    case Role::accent:
        return Color::blue;
    case Role::success:
        return Color::solidGreen;
    case Role::warning:
        return Color::orange;
    case Role::danger:
        return Color::solidRed;
    case Role::window:
        return Color::surfaceRaised;
    }
    // Reached just by a value outside the enumeration; the function still has to return a colour
    // then.
    return Color::textPrimary;
}

QColor roleColor(Role role)
{
    return app::KovaTheme::color(themeColor(role));
}

// Opaque red, for example, becomes "rgba(255,0,0,1)": the channels run from 0 to 255, the alpha
// from 0 to 1.
QString cssColor(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QFont settingsFont(qreal steps, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // pointSizeF() is negative for a font whose size was set in pixels; 10 points stand in for it
    // then. The result has a floor of 6: a base of 10 with -1.5 steps gives 8.5, while a base of 7
    // with the same steps would give 5.5 and is raised to 6.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(std::max(6.0, base + steps));
    font.setWeight(weight);
    return font;
}

void followAppearance(QWidget *widget, const std::function<void()> &apply)
{
    // Runs before this function returns, so a constructor must have set everything `apply` uses
    // before it calls followAppearance().
    apply();
    // The widget is the context of the connection, so Qt drops the connection with the widget and
    // the captured pointer is not used after that.
    QObject::connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged,
        widget, [widget, apply] {
            apply();
            widget->update();
        });
}

RoleLabel::RoleLabel(const QString &text, Role role, qreal steps, QFont::Weight weight, QWidget *parent, bool wrap)
    : QLabel(text, parent)
    , m_role(role)
{
    setTextFormat(Qt::PlainText);
    setFont(settingsFont(steps, weight));
    setWordWrap(wrap);
    // With the Minimum policy the hint's height is a lower bound for the layout, which therefore
    // does not squeeze the lines together.
    if (wrap)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    followAppearance(this, [this] { applyColor(); });
}

QSize RoleLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    // Before the label has a width there is nothing to measure the lines against, so QLabel's own
    // guess has to do.
    if (!wordWrap() || width() <= 0)
        return hint;
    // The font's height is the lower bound, so an empty text, or a height QLabel cannot compute,
    // still leaves room for one line.
    return { hint.width(), std::max(heightForWidth(width()), fontMetrics().height()) };
}

void RoleLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // sizeHint() depends on the width, so the layout must ask again when the width changes. A
    // change of height alone is ignored; otherwise the layout's answer to the new hint would cause
    // another request.
    if (wordWrap() && event->oldSize().width() != event->size().width())
        updateGeometry();
}

void RoleLabel::setRole(Role role)
{
    m_role = role;
    applyColor();
}

void RoleLabel::applyColor()
{
    QPalette palette = this->palette();
    // The palette holds the resolved colour and not the role, which is why this runs again for a
    // new role and for a new appearance.
    palette.setColor(QPalette::WindowText, roleColor(m_role));
    palette.setColor(QPalette::Text, roleColor(m_role));
    setPalette(palette);
}

RoleLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *title = new RoleLabel(text, Role::primaryText, 1, QFont::DemiBold, parent);
    // Titles of different sections share this object name, so a lookup by name has to start from
    // the section in question.
    title->setObjectName(QStringLiteral("settings.sectionTitle"));
    title->setAccessibleName(text);
    return title;
}

RoleLabel *hintLabel(const QString &text, QWidget *parent)
{
    return new RoleLabel(text, Role::mutedText, -1, QFont::Normal, parent, true);
}

SettingsSection::SettingsSection(const QString &title, int spacing, QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(spacing);
    if (!title.isEmpty())
        m_rows->addWidget(sectionTitle(title, this));
}

// The section becomes the row's parent and with that its owner; whatever parent the row was
// created with no longer counts.
void SettingsSection::addRow(QWidget *row)
{
    row->setParent(this);
    m_rows->addWidget(row);
}

SettingsRow::SettingsRow(const QString &label, QWidget *control, QWidget *parent, const QString &detail)
    : QWidget(parent)
    , m_label(new RoleLabel(label, Role::secondaryText, 0, QFont::Normal, this))
    , m_control(control)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (detail.isEmpty()) {
        layout->addWidget(m_label, 0, Qt::AlignVCenter);
        layout->addStretch(1);
    } else {
        // The column takes all the free width in place of the stretch used above, so that the
        // wrapping explanation has room before the control.
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(m_label);
        m_detail = hintLabel(detail, this);
        column->addWidget(m_detail);
        layout->addLayout(column, 1);
    }
    // A row may come without a control; control() then returns null.
    if (control) {
        control->setParent(this);
        // The row's label names the control for assistive tools and replaces a name the control
        // was given before.
        control->setAccessibleName(label);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
}

Divider::Divider(QWidget *parent)
    : QFrame(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The colour is looked up at each paint, so the divider keeps no copy that would have to
    // follow the theme.
    p.fillRect(rect(), roleColor(Role::hairline));
}

StatusLine::StatusLine(Style style, QWidget *parent)
    : QLabel(parent)
    , m_style(style)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFont(settingsFont(-1));
    // There is no message yet; setMessage() shows the line with its first text that is not empty.
    setVisible(false);
    followAppearance(this, [this] { applyColor(); });
}

// The flags are stored first because applyColor() derives the colour from them. An empty text
// hides the line, and its flags are still taken over.
void StatusLine::setMessage(const QString &text, bool isError, bool isWorking)
{
    m_isError = isError;
    m_isWorking = isWorking;
    setText(text);
    setVisible(!text.isEmpty());
    applyColor();
}

// An error wins over everything else, even while work is running. Without one, a verdict line is
// muted as long as isWorking is set and turns to the success colour afterwards; a flagged line
// stays muted in both cases.
Role StatusLine::shownRole() const
{
    if (m_isError)
        return Role::danger;
    return m_style == Style::verdict && !m_isWorking ? Role::success : Role::mutedText;
}

void StatusLine::applyColor()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, roleColor(shownRole()));
    setPalette(palette);
}

Badge::Badge(const QString &text, Role role, QWidget *parent)
    : QLabel(text, parent)
    , m_role(role)
{
    setTextFormat(Qt::PlainText);
    setFont(settingsFont(-1.5, QFont::DemiBold));
    setContentsMargins(7, 1, 7, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Passing the present role again makes setRole() fetch its colour anew from the theme.
    followAppearance(this, [this] { setRole(m_role); });
}

void Badge::setRole(Role role)
{
    m_role = role;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, roleColor(role));
    setPalette(palette);
    // The capsule's fill is computed from m_role in paintEvent() and is not part of the palette,
    // so the repaint is requested here explicitly.
    update();
}

void Badge::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLabel paints the text over the fill, because a
        // widget can have one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = roleColor(m_role);
        fill.setAlphaF(0.16f);
        QPainterPath path;
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height makes the ends round: at a height of 18 the inset rectangle
        // is 17 high and the radius 8.5.
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(path, fill);
    }
    QLabel::paintEvent(event);
}

// Takes over `body`, which must not be null, and hides or shows it at once according to
// `expanded`. The starting state is not announced through expandedChanged().
Disclosure::Disclosure(const QString &title, QWidget *body, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_header(new QPushButton(title, this))
    , m_headerRow(new QHBoxLayout)
    , m_body(body)
    , m_expanded(expanded)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_header->setFlat(true);
    m_header->setAutoDefault(false);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setFont(settingsFont(0, QFont::Medium));
    m_header->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px 0; }"));
    m_headerRow->setContentsMargins(0, 0, 0, 0);
    m_headerRow->setSpacing(6);
    m_headerRow->addWidget(m_header);
    m_headerRow->addStretch(1);
    layout->addLayout(m_headerRow);
    body->setParent(this);
    layout->addWidget(body);
    connect(m_header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    followAppearance(this, [this] { applyLook(); });
}

void Disclosure::addAccessory(QWidget *widget)
{
    widget->setParent(this);
    // The row ends with a stretch, and the widget goes in just before it. With the header and the
    // stretch the count is 2, so the first accessory lands at index 1 and a second one at index 2,
    // after the first.
    m_headerRow->insertWidget(m_headerRow->count() - 1, widget);
}

void Disclosure::setExpanded(bool expanded)
{
    // Compared before the field is overwritten. The look is applied in either case, but the signal
    // goes out for a real change alone, so a slot that calls back with the same value does not
    // start a loop.
    const bool changed = expanded != m_expanded;
    m_expanded = expanded;
    applyLook();
    if (changed)
        Q_EMIT expandedChanged(expanded);
}

void Disclosure::applyLook()
{
    // The layout leaves out a hidden body, so a collapsed group takes up the height of its
    // heading.
    m_body->setVisible(m_expanded);
    m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    const QColor text = roleColor(Role::primaryText);
    // The icon is an image drawn in a fixed colour, so it is made again for a new appearance as
    // well as for a new state.
    m_header->setIcon(
        app::SymbolImage::icon(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
            QSize(10, 10), roleColor(Role::mutedText)));
    m_header->setIconSize(QSize(10, 10));
    QPalette palette = m_header->palette();
    palette.setColor(QPalette::ButtonText, text);
    m_header->setPalette(palette);
}

QPushButton *settingsButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // In a dialog, a button with autoDefault can become the one that Return presses, for instance
    // while the user is typing in a field.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFont(settingsFont(0));
    return button;
}

QPushButton *textButton(const QString &text, Role role, QWidget *parent)
{
    QPushButton *button = settingsButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(settingsFont(-1, QFont::Medium));
    // The style sheet carries the colours as text, so it is put together again for every
    // appearance. The pressed colour is the secondary text colour whatever the role.
    followAppearance(button, [button, role] {
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }"
                                             "QPushButton:pressed { color: %2; }")
                                  .arg(cssColor(roleColor(role)), cssColor(roleColor(Role::secondaryText))));
    });
    return button;
}

// The switch keeps a reference to `preferences`, which must outlive it. The key also serves as its
// object name.
app::SwitchToggle *boundSwitch(
    PreferenceBinding &preferences, const QString &key, QWidget *parent, std::function<void(bool)> setter)
{
    auto *toggle = new app::SwitchToggle(parent);
    toggle->setObjectName(key);
    const auto fill = [toggle, &preferences, key] {
        // Without the blocker, setChecked() would emit toggled, and filling the switch would write
        // to the preferences.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(preferences.boolean(key));
    };
    fill();
    QObject::connect(&preferences, &PreferenceBinding::changed, toggle, [fill, key](const QString &changed) {
        if (changed == key)
            fill();
    });
    // If the setter refuses a flip to on and the stored value stays false, the closing fill()
    // turns the switch off again.
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [&preferences, key, setter, fill](bool on) {
        if (setter)
            setter(on);
        else
            preferences.setBoolean(key, on);
        // The switch shows what was stored, whatever the setter did.
        fill();
    });
    return toggle;
}

// Like the switch, the menu refers to `preferences` for as long as it lives, so the binding must
// outlive it.
QComboBox *boundChoice(
    PreferenceBinding &preferences, const QString &key, const QList<ChoiceOption> &options, int width, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(key);
    combo->setFont(settingsFont(0));
    combo->setFixedWidth(width);
    for (const ChoiceOption &option : options)
        combo->addItem(option.label, option.value);
    const auto fill = [combo, &preferences, key] {
        const QSignalBlocker blocker(combo);
        // findData() gives -1 for a value without an entry, and setCurrentIndex(-1) leaves the
        // menu without a selection.
        combo->setCurrentIndex(combo->findData(preferences.string(key)));
    };
    fill();
    QObject::connect(&preferences, &PreferenceBinding::changed, combo, [fill, key](const QString &changed) {
        if (changed == key)
            fill();
    });
    // Qt emits activated for a choice by the user and not for setCurrentIndex(), so showing an
    // unknown stored value does not overwrite it.
    QObject::connect(combo, &QComboBox::activated, combo, [combo, &preferences, key](int index) {
        if (index >= 0)
            preferences.setString(key, combo->itemData(index).toString());
    });
    return combo;
}

} // namespace ombrix::settings::ui
