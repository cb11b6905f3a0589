#pragma once

#include "services/KovaTheme.h"
#include "services/ui/ThemedControls.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace ombrix::settings {
class PreferenceBinding;
}

namespace ombrix::settings::ui {

// The settings window's colours by role, from the theme.
enum class Role {
    controlFill,
    secondaryFill,
    primaryText,
    secondaryText,
    mutedText,
    hairline,
    accent,
    success,
    warning,
    danger,
    window,
};
app::KovaTheme::Color themeColor(Role role);
QColor roleColor(Role role);

// A colour as a style sheet takes it: "rgba(r,g,b,a)".
QString cssColor(const QColor &color);

// The application font `steps` points larger (negative: smaller), at a weight.
QFont settingsFont(qreal steps = 0, QFont::Weight weight = QFont::Normal);

// Calls `apply` now and again whenever the appearance changes, while `widget` lives.
void followAppearance(QWidget *widget, const std::function<void()> &apply);

// A label in a role's colour and a font relative to the application's; plain text,
// wrapping when asked (then never cut off).
class RoleLabel final : public QLabel {
    Q_OBJECT
public:
    RoleLabel(const QString &text, Role role, qreal steps, QFont::Weight weight, QWidget *parent = nullptr,
        bool wrap = false);
    void setRole(Role role);
    Role role() const { return m_role; }
    // A wrapping label asks for the height of its lines at the width it has, so that
    // the section around it does not keep room for the lines of a narrower guess.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColor();
    Role m_role;
};

// A section's title: one point above the application font, semibold.
RoleLabel *sectionTitle(const QString &text, QWidget *parent);
// An explanation under a row or a section: a point smaller, muted, wrapping.
RoleLabel *hintLabel(const QString &text, QWidget *parent);

// A section: a column with `spacing` between its rows, titled when `title` is set.
class SettingsSection final : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString &title, int spacing, QWidget *parent = nullptr);
    QVBoxLayout *rows() const { return m_rows; }
    void addRow(QWidget *row);

private:
    QVBoxLayout *m_rows;
};

// One row: the label (with an optional explanation under it), flexible space and the
// control at the trailing edge, centred vertically.
class SettingsRow final : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString &label, QWidget *control, QWidget *parent = nullptr, const QString &detail = {});
    RoleLabel *label() const { return m_label; }
    RoleLabel *detail() const { return m_detail; }
    QWidget *control() const { return m_control; }

private:
    RoleLabel *m_label;
    RoleLabel *m_detail = nullptr;
    QWidget *m_control;
};

// A thin line between sections, in the hairline colour.
class Divider final : public QFrame {
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A status line under a group of actions, hidden while empty. Its colour comes from
// the writer's flag: `verdict` lines are in the danger colour for a failure and the
// success colour otherwise (muted while the work they report is still running);
// `flagged` lines are in the danger colour for a failure, else muted.
class StatusLine final : public QLabel {
    Q_OBJECT
public:
    enum class Style { verdict, flagged };
    StatusLine(Style style, QWidget *parent = nullptr);
    void setMessage(const QString &text, bool isError = false, bool isWorking = false);
    bool isError() const { return m_isError; }
    Role shownRole() const;

private:
    void applyColor();
    Style m_style;
    bool m_isError = false;
    bool m_isWorking = false;
};

// A small capsule with a word on a role's tint ("Admin", "Connected").
class Badge final : public QLabel {
    Q_OBJECT
public:
    Badge(const QString &text, Role role, QWidget *parent = nullptr);
    void setRole(Role role);
    Role shownRole() const { return m_role; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Role m_role;
};

// A heading that shows or hides the widget under it, with a chevron.
class Disclosure final : public QWidget {
    Q_OBJECT
public:
    Disclosure(const QString &title, QWidget *body, bool expanded, QWidget *parent = nullptr);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QPushButton *header() const { return m_header; }
    // Puts `widget` (a count badge) in the heading's row, after the title.
    void addAccessory(QWidget *widget);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void applyLook();
    QPushButton *m_header;
    QHBoxLayout *m_headerRow;
    QWidget *m_body;
    bool m_expanded;
};

// A push button of the window: bordered, Return never presses it.
QPushButton *settingsButton(const QString &text, QWidget *parent);
// A borderless button that is only its words, a point smaller and medium, in a role's
// colour ("Open", "Copy link", a red "Revoke").
QPushButton *textButton(const QString &text, Role role, QWidget *parent);

// A switch bound to a Boolean preference: filled from it (filling never writes),
// refreshed when the key changes anywhere. A flip stores the value, or hands it to
// `setter` instead when one is given (which then stores it).
app::SwitchToggle *boundSwitch(
    PreferenceBinding &preferences, const QString &key, QWidget *parent, std::function<void(bool)> setter = {});

// A pull-down menu bound to a text preference; its entries are (label, stored value).
// A stored value that matches no entry selects nothing and stays as it is until the
// user chooses.
struct ChoiceOption {
    QString label;
    QString value;
};
QComboBox *boundChoice(
    PreferenceBinding &preferences, const QString &key, const QList<ChoiceOption> &options, int width, QWidget *parent);

} // namespace ombrix::settings::ui
