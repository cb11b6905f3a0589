/*
 * Builds a window-modal dialog with two shortcut rows, a note and two buttons, and hands the
 * user's choice to a callback. Both buttons end in report(), which gives up the callback before it
 * accepts the dialog. The rows' switches drive the primary button's label through updatePrimary().
 * The dialog itself paints the background behind the note, which it finds by object name.
 */
#include "app/ui/HotkeyOnboardingSheet.h"

#include "app/ui/OnboardingWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ombrix::app {

HotkeyOnboardingSheet::HotkeyOnboardingSheet(std::function<void(bool, bool)> onEnable, QWidget *parent)
    : QDialog(parent)
    , m_onEnable(std::move(onEnable))
{
    setObjectName(QStringLiteral("hotkeyOnboardingSheet"));
    setWindowTitle(QStringLiteral("Ombrix shortcuts"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    using C = KovaTheme::Color;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(themedLabel(QStringLiteral("Ombrix shortcuts"), C::textPrimary, 18, QFont::DemiBold, this));
    heading->addWidget(themedLabel(QStringLiteral("Two optional global shortcuts. Both work from any app, as long as "
                                                  "no other app's menu is open at the moment you press them."),
        C::textSecondary, 12, QFont::Normal, this, true));
    column->addLayout(heading);

    auto *rows = new QVBoxLayout;
    rows->setSpacing(10);
    m_newRecording = new ShortcutRow(QStringLiteral("Quick-record"), QStringLiteral("Super+Shift+6"),
        QStringLiteral("Pops the New Recording panel from anywhere."), 0.4, 12, this);
    m_screenshot = new ShortcutRow(QStringLiteral("Screenshot"), QStringLiteral("Ctrl+1"),
        QStringLiteral("Left-hand grab — Control + 1, two keys, fires while you're holding Alt in another app like "
                       "Figma. Saves into your current project, or the Desktop if you change the setting."),
        0.4, 12, this);
    rows->addWidget(m_newRecording);
    rows->addWidget(m_screenshot);
    column->addLayout(rows);

    auto *note = new QWidget(this);
    // paintEvent() looks the note up by this name; if the two differ, the rounded fill behind it
    // is not drawn.
    note->setObjectName(QStringLiteral("conflictNote"));
    auto *noteColumn = new QVBoxLayout(note);
    noteColumn->setContentsMargins(12, 12, 12, 12);
    noteColumn->setSpacing(4);
    noteColumn->addWidget(themedLabel(
        QStringLiteral("If a shortcut already belongs to your desktop"), C::textPrimary, 11, QFont::Medium, note));
    noteColumn->addWidget(themedLabel(QStringLiteral("Open your desktop's keyboard shortcut settings and remove or "
                                                     "change the conflicting shortcut. You can also turn either "
                                                     "shortcut off later from Ombrix → Settings → Shortcuts."),
        C::textSecondary, 11, QFont::Normal, note, true));
    column->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    SurfaceButton::Look notNow;
    notNow.outline = C::border;
    m_notNow = new SurfaceButton(QStringLiteral("Not now"), notNow, this);
    m_notNow->setObjectName(QStringLiteral("notNow"));
    // Push buttons in a dialog are auto-default, so a focused "Not now" would take over the
    // default role; with this off, the role stays with the primary.
    m_notNow->setAutoDefault(false);
    SurfaceButton::Look pill;
    pill.pill = true;
    pill.radius = 9;
    pill.weight = QFont::DemiBold;
    pill.padding = { 18, 8, 18, 8 };
    m_primary = new SurfaceButton(QStringLiteral("Enable"), pill, this);
    m_primary->setObjectName(QStringLiteral("primary"));
    m_primary->setDefault(true);
    buttons->addWidget(m_notNow);
    buttons->addWidget(m_primary);
    column->addLayout(buttons);

    // Set before the toggled signals are connected, so updatePrimary() does not run here; the
    // label "Enable" already fits two switches that are on.
    m_newRecording->toggle()->setChecked(true);
    m_screenshot->toggle()->setChecked(true);
    connect(m_newRecording->toggle(), &QAbstractButton::toggled, this, &HotkeyOnboardingSheet::updatePrimary);
    connect(m_screenshot->toggle(), &QAbstractButton::toggled, this, &HotkeyOnboardingSheet::updatePrimary);
    connect(m_notNow, &QPushButton::clicked, this, [this] { report(false, false); });
    connect(m_primary, &QPushButton::clicked, this,
        [this] { report(m_newRecording->toggle()->isChecked(), m_screenshot->toggle()->isChecked()); });
    // The dialog reads its own colours while painting, so a repaint is enough to pick up a new
    // appearance.
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
    // Comes last, when all rows and texts are in the layout; the width is fixed, so this settles
    // the height.
    adjustSize();
}

void HotkeyOnboardingSheet::updatePrimary()
{
    // One switch on and one off still gives "Enable". With both off the primary reports (false,
    // false), the same answer as "Not now".
    const bool any = m_newRecording->toggle()->isChecked() || m_screenshot->toggle()->isChecked();
    m_primary->setText(any ? QStringLiteral("Enable") : QStringLiteral("Continue"));
    // The two labels differ in width, so the layout is told to ask for the size hint again.
    m_primary->updateGeometry();
}

void HotkeyOnboardingSheet::report(bool newRecording, bool screenshot)
{
    if (m_onEnable) {
        // The member is empty before the call starts, so a callback that leads back here finds
        // nothing to call, and the local keeps the function alive while it runs.
        auto onEnable = std::exchange(m_onEnable, nullptr); // once per closing
        onEnable(newRecording, screenshot);
    }
    accept();
}

void HotkeyOnboardingSheet::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject and close on Escape; taking the event here keeps the sheet open until a
    // button is pressed.
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // no cancel shortcut
        return;
    }
    // The keypad's Enter carries the keypad modifier and so fails this test; it goes on to
    // QDialog, which clicks the default button, the same primary.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        m_primary->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void HotkeyOnboardingSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole dialog is filled first, then the note's area at the place the layout gave it.
    // Child widgets paint after their parent, so the labels stay on top of both.
    p.fillRect(rect(), KovaTheme::color(KovaTheme::Color::paneBackground));
    p.setRenderHint(QPainter::Antialiasing);
    if (auto *note = findChild<QWidget *>(QStringLiteral("conflictNote")))
        fillRounded(p, QRectF(note->geometry()), 10, KovaTheme::Color::glassFill, 0.55);
}

} // namespace ombrix::app
