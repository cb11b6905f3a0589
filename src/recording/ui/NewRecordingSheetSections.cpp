/*
 * Builds the options row, inputs block and footer of the new-recording sheet out of hand-painted
 * widgets. Recording choices live in NewRecordingSheetModel: a click calls a method on the model,
 * and its changed signal leads back to refresh, present or follow, which bring the widgets in
 * line. Switches are heard through clicked rather than toggled, so the setChecked calls made while
 * refreshing cannot loop back into the model. Device lists and the compositing check are asked on
 * a worker pool and delivered through onFutureResult. Some theme colours are baked into palettes
 * and pixmaps, so a change of appearance needs another refresh.
 */
#include "recording/ui/NewRecordingSheetSections.h"

#include "capture/DeviceCatalog.h"
#include "capture/MicLevelMonitor.h"
#include "foundation/FutureResult.h"
#include "foundation/UserDefaults.h"
#include "foundation/WorkerPool.h"
#include "platform/ScreenCapture.h"
#include "recording/NewRecordingSheetModel.h"
#include "recording/TeleprompterController.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SurfaceButton.h"
#include "services/ui/SymbolImage.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>

namespace ombrix::recording {

using app::kovaFont;
using app::withOpacity;
using app::KovaTheme::Color;
using library::RecordingCursorMode;
namespace Theme = app::KovaTheme;

// --- pure rules -------------------------------------------------------------------------

QString micStatusWord(bool active, float level)
{
    // Inactivity wins over the level, so a stray reading can't make a switched-off microphone look
    // live.
    if (!active)
        return QStringLiteral("Mic off");
    // The comparison is strict: a level of exactly 0.04 still reads "Mic test", and silence on an
    // active meter reads the same.
    return level > 0.04f ? QStringLiteral("Mic OK") : QStringLiteral("Mic test");
}

// The bands are half-open and tested from the bottom up: 0.04 is already green and 0.7 is already
// red. Levels above 1 stay red and negative ones stay tertiary.
MicBarTint micBarTint(float level)
{
    if (level < 0.04f)
        return MicBarTint::tertiary;
    if (level < 0.7f)
        return MicBarTint::green;
    return MicBarTint::red;
}

// Turns a level into a bar width that stays visible. With 70 available, 0.5 gives 35, 1.4 is
// clamped to the full 70, and 0 or 0.02 (which would be 1.4 wide) gives the floor of 2. The floor
// is applied last, so it holds even if less than 2 is available.
qreal micBarWidth(float level, qreal available)
{
    const qreal fraction = std::clamp(qreal(level), qreal(0), qreal(1));
    return std::max(available * fraction, qreal(2));
}

// Covers more modes than the card's menu offers, because the card also has to describe a mode that
// came from elsewhere in the model.
CursorModePresentation cursorModePresentation(RecordingCursorMode mode)
{
    switch (mode) {
    case RecordingCursorMode::system:
        return { QStringLiteral("System Cursor"), QStringLiteral("cursorarrow"),
            QStringLiteral("Capture the pointer normally") };
    case RecordingCursorMode::touch:
        return { QStringLiteral("Touch Mode"), QStringLiteral("hand.tap"),
            QStringLiteral("Hide pointer, render taps and swipes") };
    case RecordingCursorMode::largePointer:
        return { QStringLiteral("Large Pointer"), QStringLiteral("cursorarrow"),
            QStringLiteral("Hide pointer, render a large cursor") };
    case RecordingCursorMode::icon:
        return { QStringLiteral("Icon"), QStringLiteral("sparkle"), QStringLiteral("Hide pointer, render an icon") };
    // Pointer leaves the switch for the shared return below, which also answers for a value
    // outside the enumerators. With no default label, a compiler can warn when a new mode isn't
    // handled here.
    case RecordingCursorMode::pointer:
        break;
    }
    return { QStringLiteral("Pointer"), QStringLiteral("cursorarrow"),
        QStringLiteral("Hide pointer, render a normal cursor") };
}

QString topBarTooltip(bool chromeEnabled, bool includeChrome)
{
    // Tested first because includeChrome has no bearing while the option is unavailable.
    if (!chromeEnabled)
        return QStringLiteral("Window capture only — display & app captures aren't cropped.");
    if (includeChrome)
        return QStringLiteral("Keep the host app's title/URL bar in the recording.");
    return QStringLiteral("Crop the host app's title bar, browser URL/tab bar, or Simulator chrome.");
}

QString teleprompterTooltip(bool visible, bool panelsLeftOut)
{
    // The exclusion from recordings matters only once the panel is showing, so panelsLeftOut is
    // ignored before that.
    if (!visible)
        return QStringLiteral("Open a floating script panel for hands-free reading.");
    if (panelsLeftOut)
        return QStringLiteral("Floating script visible — won't appear in the recording.");
    return QStringLiteral("Floating script visible — this display can't keep it out of recordings.");
}

namespace {

QColor tintColor(MicBarTint tint)
{
    switch (tint) {
    case MicBarTint::green:
        return Theme::color(Color::solidGreen);
    case MicBarTint::red:
        return Theme::color(Color::solidRed);
    case MicBarTint::tertiary:
        break;
    }
    return Theme::color(Color::textTertiary);
}

// Changes one role in a copy of the label's palette and leaves its other roles alone. The colour
// is then fixed in the label and doesn't follow the theme, so callers run this again from their
// refresh methods when the appearance changes.
void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Renders for the pixel ratio of the widget that will show the symbol, to keep it sharp on scaled
// displays. The widget must not be null, and a pixmap kept in a label stays at the ratio it was
// made with.
QPixmap symbolPixmap(const QString &name, int size, const QColor &color, const QWidget *widget)
{
    return app::SymbolImage::pixmap(name, QSize(size, size), color, widget->devicePixelRatioF());
}

// The footer's Start Recording: a red button with the record symbol. Dimmed to half
// while it has nothing to start.
class StartButton : public QPushButton {
public:
    explicit StartButton(QWidget *parent)
        : QPushButton(QStringLiteral("Start Recording"), parent)
    {
        setFont(kovaFont(12, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // 11 for the symbol, 6 for the gap and 28 for side padding, 14 on each side. The first two
        // must match the numbers in paintEvent or the content drifts off centre.
        return QSize(11 + 6 + metrics.horizontalAdvance(text()) + 28, metrics.height() + 14);
    }

protected:
    // Replaces the style's drawing entirely, so hover, press and default-button looks don't
    // appear; the enabled state is the one state that changes the picture.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.5);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        QLinearGradient fill(0, 0, 0, height());
        const QColor red = Theme::color(Color::solidRed);
        fill.setColorAt(0, red.lighter(112));
        fill.setColorAt(1, red.darker(108));
        painter.fillPath(shape, fill);
        const QFontMetrics metrics(font());
        const int contentWidth = 11 + 6 + metrics.horizontalAdvance(text());
        // Symbol, gap and text are centred as one block. In a button 160 wide with text 97 wide,
        // the content is 114 and starts at 23.
        const int left = (width() - contentWidth) / 2;
        painter.drawPixmap(QPointF(left, (height() - 11) / 2.0),
            symbolPixmap(QStringLiteral("record.circle.fill"), 11, Qt::white, this));
        painter.setFont(font());
        painter.setPen(Qt::white);
        // The text begins 17 further on, the symbol's 11 plus the gap of 6, and may run to the
        // right edge, so small rounding in the text width doesn't clip it.
        painter.drawText(QRect(left + 17, 0, width() - left - 17, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

// --- ToggleSwitch -----------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QSize size, QWidget *parent)
    : QAbstractButton(parent)
    , m_size(size)
{
    // Being checkable, the button flips itself on a click before clicked is emitted, so the bool
    // handed to listeners is the new state.
    setCheckable(true);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(
        capsule, isChecked() ? Theme::color(Color::blue) : withOpacity(Theme::color(Color::textTertiary), 0.45));
    // The knob leaves 1.5 free on each side of the track. For a 28 by 16 switch the track is 27 by
    // 15 from 0.5, the knob is 12 across, and its left edge is at 2 when off and at 14 when on.
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

// --- DevicePicker -----------------------------------------------------------------------

DevicePicker::DevicePicker(DeviceList devices, QWidget *parent)
    : QToolButton(parent)
    , m_devices(std::move(devices))
{
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFont(kovaFont(11));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(22);
    m_menu = new QMenu(this);
    setMenu(m_menu);
    // A single entry with an empty id stands in until the first query answers, so the control has
    // a label and a usable menu from the start.
    m_options = { { QString(), QStringLiteral("System default") } };
    // Each opening asks again, so devices plugged in or removed since are picked up. The menu
    // opens with the options already held and is rebuilt when the answer arrives.
    connect(m_menu, &QMenu::aboutToShow, this, &DevicePicker::query);
    rebuildMenu();
    query();
}

// Asks for the devices on the worker pool, since listing them may be slow, and swaps the menu when
// the answer comes. Queries may overlap: construction starts one and each opening of the menu
// starts another.
void DevicePicker::query()
{
    ++m_queries;
    // Each query takes a new number. If query 1 answers after query 2 has begun, its captured 1 no
    // longer equals m_generation and the late list is dropped instead of replacing newer options.
    const quint64 generation = ++m_generation;
    // The worker gets its own copy of the function and never touches the widget, which may be gone
    // before the call ends. The function itself must therefore be callable off the GUI thread.
    DeviceList devices = m_devices;
    QFuture<QList<settings::DevicePickerOption>> asking
        = QtConcurrent::run(workerPool(), [devices]() noexcept -> QList<settings::DevicePickerOption> {
              // An exception can't be allowed to leave a noexcept lambda, as that would end the
              // program. A failed listing is answered by a second call with an empty argument.
              try {
                  return settings::devicePickerOptions(devices);
              } catch (...) {
                  return settings::devicePickerOptions({});
              }
          });
    onFutureResult(std::move(asking), this, [this, generation](const QList<settings::DevicePickerOption> &options) {
        if (generation != m_generation)
            return;
        m_options = options;
        rebuildMenu();
        Q_EMIT optionsLoaded();
    });
}

// Recreates the actions from m_options and takes the button's text from the option whose id is
// selected. Both are done together so that the check mark and the label can't disagree.
void DevicePicker::rebuildMenu()
{
    m_menu->clear();
    // Stays null when no option has the selected id, for instance a device that isn't listed yet.
    // setSelectedID looks for that null text.
    QString shown;
    for (const settings::DevicePickerOption &option : std::as_const(m_options)) {
        QAction *action = m_menu->addAction(option.label);
        action->setCheckable(true);
        action->setChecked(option.id == m_selectedID);
        action->setData(option.id);
        const QString id = option.id;
        connect(action, &QAction::triggered, this, [this, id] {
            setSelectedID(id);
            Q_EMIT chosen(id);
        });
        if (option.id == m_selectedID)
            shown = option.label;
    }
    setText(shown);
    update();
}

void DevicePicker::setSelectedID(const QString &id)
{
    // The section hands over the model's id on every change, so the usual call repeats the current
    // one and needs no rebuild. A null text means the id had no matching option last time, and
    // then the rebuild is tried again.
    if (id == m_selectedID && !text().isNull())
        return;
    m_selectedID = id;
    rebuildMenu();
}

// Dimming also disables the button, so the menu can't be opened while its input is switched off.
// The selected id is kept and shows again at full strength later.
void DevicePicker::setDimmed(bool dimmed)
{
    m_opacity = dimmed ? 0.45 : 1.0;
    setEnabled(!dimmed);
    update();
}

void DevicePicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 6, 6);
    painter.fillPath(shape, withOpacity(Theme::color(Color::paneBackground), 0.7));
    painter.setPen(QPen(withOpacity(Theme::color(Color::border), 0.6), 0.5));
    painter.drawPath(shape);
    const QFontMetrics metrics(font());
    const int chevron = 9;
    // Keeps 8 clear on the left and 21 on the right: 8 of margin, the 9 of the chevron and 4
    // between chevron and text. At a width of 120 that leaves 91, and a longer device name is
    // elided.
    const QRect textRect = rect().adjusted(8, 0, -(8 + chevron + 4), 0);
    painter.setFont(font());
    painter.setPen(Theme::color(Color::textPrimary));
    painter.drawText(
        textRect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
    painter.drawPixmap(QPointF(width() - 8 - chevron, (height() - chevron) / 2.0),
        symbolPixmap(QStringLiteral("chevron.up.chevron.down"), chevron, Theme::color(Color::textTertiary), this));
}

// --- MicLevelMeter ----------------------------------------------------------------------

MicLevelMeter::MicLevelMeter(NewRecordingSheetModel &model, MonitorFactory monitors, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_factory(std::move(monitors))
{
    // An empty factory means the real microphone monitor; a caller can pass its own to supply
    // levels without a device.
    if (!m_factory)
        m_factory = [] { return std::make_unique<capture::MicLevelMonitor>(); };
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_model, &NewRecordingSheetModel::changed, this, &MicLevelMeter::follow);
    // The monitor stops when the sheet closes, whatever the meter shows.
    connect(&m_model, &NewRecordingSheetModel::closed, this, &MicLevelMeter::stopMonitor);
}

MicLevelMeter::~MicLevelMeter()
{
    stopMonitor();
}

QSize MicLevelMeter::sizeHint() const
{
    // Measured with a fixed word rather than the current one, so the header's layout doesn't shift
    // as the status changes. The 70 and 6 are the bar and gap used in paintEvent.
    const QFontMetrics metrics(kovaFont(10, QFont::Medium));
    return QSize(70 + 6 + metrics.horizontalAdvance(QStringLiteral("Mic test")) + 2, std::max(metrics.height(), 6));
}

// Reports zero while the meter is inactive, even if the monitor still delivers levels, so bar,
// tint and word all go quiet together.
float MicLevelMeter::displayedLevel() const
{
    return m_model.isMeterActive() && m_monitor ? m_monitor->level() : 0.0f;
}

QString MicLevelMeter::statusWord() const
{
    return micStatusWord(m_model.isMeterActive(), displayedLevel());
}

// follow does nothing much while the widget is hidden, so changes made before the sheet appeared
// are caught up with here.
void MicLevelMeter::showEvent(QShowEvent *)
{
    follow();
}

// Brings the monitor in line with the model: creates it on first need, starts it, and restarts it
// when the microphone changes. It runs on every model change, so each step first checks whether
// there is anything to do.
void MicLevelMeter::follow()
{
    // A closed sheet must not start listening again, and a hidden one has no reason to begin. This
    // path doesn't stop a running monitor; stopMonitor does that on closing and destruction.
    if (m_model.isClosed() || !isVisible()) {
        update();
        return;
    }
    const QString chosen = m_model.chosenMicrophoneID();
    // Created once and then reused across restarts, so levelChanged is connected a single time.
    // The factory must return a real object, because it is started just below.
    if (!m_monitor) {
        m_monitor = m_factory();
        // Repaint only when what the bar shows changes.
        connect(m_monitor.get(), &capture::MicLevelMonitor::levelChanged, this, [this] {
            if (displayedLevel() != m_drawnLevel)
                update();
        });
    }
    // Changes unrelated to the microphone also arrive here and must not interrupt the readings.
    // Moving from one id to another calls start on the running monitor without a stop in between.
    // Whether the meter is active plays no part; that decides only what is shown.
    if (!m_monitoring || chosen != m_monitoredID) {
        m_monitoring = true;
        m_monitoredID = chosen;
        // An empty id is the picker's "System default" entry and is passed on as no device at all.
        m_monitor->start(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
    }
    // Compared with what paintEvent last drew. Level changes have their own check in the
    // levelChanged handler.
    if (m_model.isMeterActive() != m_drawnActive)
        update();
}

// Can be called repeatedly: closing the sheet and then destroying the meter stops the monitor
// once. The object is kept, and clearing m_monitoring lets a later follow start it again even for
// the same id.
void MicLevelMeter::stopMonitor()
{
    if (m_monitor && m_monitoring)
        m_monitor->stop();
    m_monitoring = false;
}

void MicLevelMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = m_model.isMeterActive();
    const float level = displayedLevel();
    // Records exactly what this pass draws. The handlers compare against these two values to skip
    // needless repaints, so they must be set in the same pass that uses them.
    m_drawnLevel = level;
    m_drawnActive = active;
    const QRectF bar(0, (height() - 6) / 2.0, 70, 6);
    // The lower opacity of an inactive meter applies to the bar alone; the restore brings the
    // status word back to full strength.
    painter.save();
    painter.setOpacity(active ? 1.0 : 0.35);
    QPainterPath track;
    track.addRoundedRect(bar, 3, 3);
    painter.fillPath(track, Theme::color(Color::glassFill));
    painter.fillPath(track, withOpacity(Theme::color(Color::textPrimary), 0.06));
    QPainterPath fill;
    // At level 0.5 the fill covers 35 of the 70. An inactive meter has level 0 and shows the
    // 2-wide stub in the tertiary colour.
    fill.addRoundedRect(QRectF(bar.left(), bar.top(), micBarWidth(level, bar.width()), bar.height()), 3, 3);
    painter.fillPath(fill, tintColor(micBarTint(level)));
    painter.restore();
    painter.setFont(kovaFont(10, QFont::Medium));
    painter.setPen(Theme::color(Color::textTertiary));
    painter.drawText(
        QRectF(76, 0, width() - 76, height()), Qt::AlignLeft | Qt::AlignVCenter, micStatusWord(active, level));
}

// --- InputCard --------------------------------------------------------------------------

InputCard::InputCard(QString title, QString symbol, QString offSymbol, QWidget *parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_offSymbol(std::move(offSymbol))
{
    setMinimumHeight(78);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(9);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(16);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(title, this);
    m_title->setFont(kovaFont(12, QFont::DemiBold));
    m_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_switch = new ToggleSwitch(QSize(28, 16), this);
    m_switch->setAccessibleName(title);
    row->addWidget(m_icon);
    row->addWidget(m_title);
    row->addSpacing(4);
    row->addStretch();
    row->addWidget(m_switch);
    m_column->addLayout(row);
    m_column->addStretch();
}

// On, "video" becomes "video.fill". Off, the dedicated symbol is used if one was given, as
// "speaker.slash" is for system audio; otherwise the plain outline is used.
QString InputCard::currentSymbol() const
{
    if (m_on)
        return m_symbol + QStringLiteral(".fill");
    return m_offSymbol.isEmpty() ? m_symbol : m_offSymbol;
}

void InputCard::setSecondLine(QWidget *line)
{
    // Index 1 lies between the header row and the stretch. It is meant for one line per card: a
    // second call would put its widget above the first.
    m_column->insertWidget(1, line);
}

// Runs in full even when the state is unchanged, because the same call also renews the icon and
// title colours after a change of appearance.
void InputCard::setOn(bool on)
{
    m_on = on;
    m_switch->setChecked(on);
    m_icon->setPixmap(symbolPixmap(currentSymbol(), 12, Theme::color(on ? Color::blue : Color::textTertiary), this));
    setLabelColor(m_title, Theme::color(on ? Color::textPrimary : Color::textSecondary));
    update();
}

void InputCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 12, 12);
    painter.fillPath(shape, withOpacity(Theme::color(Color::glassFill), m_on ? 1.0 : 0.6));
    painter.setPen(QPen(withOpacity(Theme::color(Color::border), m_on ? 0.65 : 0.42), 1));
    painter.drawPath(shape);
}

// --- CursorModeCard ---------------------------------------------------------------------

CursorModeCard::CursorModeCard(NewRecordingSheetModel &model, QWidget *parent)
    : QAbstractButton(parent)
    , m_model(model)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_menu = new QMenu(this);
    // The menu is filled when it opens rather than on each model change, so its check mark
    // reflects the mode in force at that moment.
    connect(m_menu, &QMenu::aboutToShow, this, &CursorModeCard::rebuildMenu);
    connect(this, &QAbstractButton::clicked, this, [this] {
        rebuildMenu();
        m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
    connect(&m_model, &NewRecordingSheetModel::changed, this, &CursorModeCard::present);
    rebuildMenu();
    present();
}

void CursorModeCard::present()
{
    // A screen reader reads what the card shows: its title, the mode and what it does.
    const CursorModePresentation mode = cursorModePresentation(m_model.effectiveCursorMode());
    setAccessibleName(QStringLiteral("Cursor: %1").arg(mode.title));
    setAccessibleDescription(mode.description);
    update();
}

void CursorModeCard::rebuildMenu()
{
    m_menu->clear();
    // The effective mode can be one that isn't offered below, such as largePointer or icon; then
    // no entry carries the check mark.
    const RecordingCursorMode inForce = m_model.effectiveCursorMode();
    for (RecordingCursorMode mode :
        { RecordingCursorMode::system, RecordingCursorMode::pointer, RecordingCursorMode::touch }) {
        const CursorModePresentation presentation = cursorModePresentation(mode);
        // The check mark takes the place of the mode's own symbol, so the entries stay one icon
        // wide.
        const QString symbol = mode == inForce ? QStringLiteral("checkmark") : presentation.symbol;
        QAction *action = m_menu->addAction(
            app::SymbolImage::icon(symbol, QSize(12, 12), Theme::color(Color::textPrimary)), presentation.title);
        action->setData(library::rawValue(mode));
        // The card isn't updated here. The pick goes to the model, and its changed signal brings
        // present back.
        connect(action, &QAction::triggered, this, [this, mode] { m_model.pickCursorMode(mode); });
    }
}

QSize CursorModeCard::sizeHint() const
{
    return QSize(300, 78);
}

QSize CursorModeCard::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout squeeze the card below its preferred 300, and the
    // painted description is elided to fit.
    return QSize(0, 78);
}

void CursorModeCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 12, 12);
    painter.fillPath(shape, Theme::color(Color::glassFill));
    painter.setPen(QPen(withOpacity(Theme::color(Color::border), 0.65), 1));
    painter.drawPath(shape);

    // Read from the model on every paint, so the card holds no copy of the mode that could go
    // stale.
    const CursorModePresentation mode = cursorModePresentation(m_model.effectiveCursorMode());
    const QFont titleFont = kovaFont(12, QFont::DemiBold);
    const QFont modeFont = kovaFont(11, QFont::Medium);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics modeMetrics(modeFont);
    const int rowHeight = std::max(titleMetrics.height(), 16);
    const int top = 12;
    painter.drawPixmap(
        QPointF(12 + 2, top + (rowHeight - 12) / 2.0), symbolPixmap(mode.symbol, 12, Theme::color(Color::blue), this));
    painter.setFont(titleFont);
    painter.setPen(Theme::color(Color::textPrimary));
    painter.drawText(QRect(12 + 16 + 8, top, titleMetrics.horizontalAdvance(QStringLiteral("Cursor")) + 2, rowHeight),
        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Cursor"));
    const int chevron = 9;
    const int chevronX = width() - 12 - chevron;
    painter.drawPixmap(QPointF(chevronX, top + (rowHeight - chevron) / 2.0),
        symbolPixmap(QStringLiteral("chevron.up.chevron.down"), chevron, Theme::color(Color::textTertiary), this));
    const int modeWidth = modeMetrics.horizontalAdvance(mode.title);
    painter.setFont(modeFont);
    painter.setPen(Theme::color(Color::textSecondary));
    // Placed from the right: in a card 300 wide the chevron starts at 279 and the mode's title
    // ends 8 before it, at 271.
    painter.drawText(
        QRect(chevronX - 8 - modeWidth, top, modeWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter, mode.title);
    const QFont descriptionFont = kovaFont(11);
    const QFontMetrics descriptionMetrics(descriptionFont);
    painter.setFont(descriptionFont);
    painter.setPen(Theme::color(Color::textTertiary));
    const QRect description(12, top + rowHeight + 9, width() - 24, descriptionMetrics.height());
    painter.drawText(description, Qt::AlignLeft | Qt::AlignVCenter,
        descriptionMetrics.elidedText(mode.description, Qt::ElideRight, description.width()));
}

// --- OptionControl ----------------------------------------------------------------------

OptionControl::OptionControl(QString title, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_title = new QLabel(title, this);
    m_title->setFont(kovaFont(12, QFont::Medium));
    m_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_switch = new ToggleSwitch(QSize(26, 15), this);
    m_switch->setAccessibleName(title);
    row->addWidget(m_icon);
    row->addWidget(m_title);
    row->addWidget(m_switch);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Takes over a complete look in one call. Icon and title are child labels that paint themselves,
// so they need the opacity in their colours, while the background gets it from the painter in
// paintEvent.
void OptionControl::present(const QString &symbol, const QColor &symbolColor, const QColor &titleColor,
    qreal fillOpacity, qreal strokeOpacity, qreal opacity, bool enabled, const QString &tooltip)
{
    m_symbolName = symbol;
    // The whole control's opacity is drawn into its colours (no compositor to rely on).
    m_icon->setPixmap(symbolPixmap(symbol, 12, withOpacity(symbolColor, opacity), this));
    setLabelColor(m_title, withOpacity(titleColor, opacity));
    m_fillOpacity = fillOpacity;
    m_strokeOpacity = strokeOpacity;
    m_opacity = opacity;
    // Only the switch is disabled, so the control still shows the tooltip that explains why it is
    // unavailable.
    m_switch->setEnabled(enabled);
    setToolTip(tooltip);
    m_switch->setAccessibleDescription(tooltip);
    update();
}

void OptionControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    painter.fillPath(shape, withOpacity(Theme::color(Color::glassFill), m_fillOpacity));
    painter.setPen(QPen(withOpacity(Theme::color(Color::border), m_strokeOpacity), 1));
    painter.drawPath(shape);
}

// --- the sections -----------------------------------------------------------------------

CaptureOptionsRow::CaptureOptionsRow(NewRecordingSheetModel &model, TeleprompterController *teleprompter,
    std::function<bool()> panelsLeftOut, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_controller(teleprompter)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(22, 10, 22, 10);
    row->setSpacing(14);
    m_topBar = new OptionControl(QStringLiteral("Include top bar"), this);
    m_teleprompter = new OptionControl(QStringLiteral("Teleprompter"), this);
    row->addWidget(m_topBar);
    row->addWidget(m_teleprompter);
    row->addStretch();
    connect(
        m_topBar->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_model.setIncludeWindowChrome(on); });
    connect(m_teleprompter->toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        // Without a controller the refresh disables this switch, and the check guards the call as
        // well.
        if (m_controller)
            m_controller->setVisible(on);
    });
    connect(&m_model, &NewRecordingSheetModel::changed, this, &CaptureOptionsRow::refresh);
    connect(
        &Theme::appearanceNotifier(), &Theme::AppearanceNotifier::appearanceChanged, this, &CaptureOptionsRow::refresh);
    if (m_controller)
        connect(m_controller, &TeleprompterController::isVisibleChanged, this, &CaptureOptionsRow::refresh);
    // The Composite check may open the X connection: asked on a worker.
    QFuture<bool> asking = QtConcurrent::run(workerPool(), [panelsLeftOut]() noexcept -> bool {
        try {
            return panelsLeftOut ? panelsLeftOut() : platform::ScreenCapture::system().hasComposite();
        } catch (...) {
            return false;
        }
    });
    onFutureResult(std::move(asking), this, [this](bool leftOut) {
        // The answer affects the teleprompter's tooltip alone, and refresh is the one place that
        // builds it.
        m_panelsLeftOut = leftOut;
        refresh();
    });
    // Gives both controls their look at once, without waiting for the worker's answer.
    refresh();
}

void CaptureOptionsRow::refresh()
{
    const bool enabled = m_model.chromeEnabled();
    const bool include = m_model.effectiveIncludeWindowChrome();
    m_topBar->toggle()->setChecked(include);
    // Blue marks cropping in effect, which is the switch being off: available and not included
    // gives a blue icon, while available and included gives a tertiary one. An unavailable option
    // is also tertiary, with fainter fill, outline and overall opacity.
    m_topBar->present(
        include ? QStringLiteral("rectangle.topthird.inset.filled") : QStringLiteral("rectangle.split.1x2"),
        Theme::color(enabled && !include ? Color::blue : Color::textTertiary),
        Theme::color(enabled ? Color::textPrimary : Color::textSecondary), enabled ? 0.9 : 0.55, enabled ? 0.55 : 0.35,
        enabled ? 1.0 : 0.7, enabled, topBarTooltip(enabled, include));
    // A missing controller counts as hidden, and the last flag below then turns the switch off for
    // use.
    const bool visible = m_controller && m_controller->isVisible();
    m_teleprompter->toggle()->setChecked(visible);
    m_teleprompter->present(visible ? QStringLiteral("text.bubble.fill") : QStringLiteral("text.bubble"),
        Theme::color(visible ? Color::blue : Color::textTertiary),
        Theme::color(visible ? Color::textPrimary : Color::textSecondary), 0.9, 0.55, 1.0, m_controller != nullptr,
        teleprompterTooltip(visible, m_panelsLeftOut));
}

CaptureInputsSection::CaptureInputsSection(
    NewRecordingSheetModel &model, const SheetSectionServices &services, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 12, 22, 12);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Inputs"), this);
    m_title->setFont(kovaFont(12, QFont::DemiBold));
    m_meter = new MicLevelMeter(model, services.monitors, this);
    header->addWidget(m_title);
    header->addStretch();
    header->addWidget(m_meter);
    column->addLayout(header);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(10);
    m_camera = new InputCard(QStringLiteral("Face Camera"), QStringLiteral("video"), QString(), this);
    m_microphone = new InputCard(QStringLiteral("Microphone"), QStringLiteral("mic"), QString(), this);
    m_systemAudio = new InputCard(
        QStringLiteral("System Audio"), QStringLiteral("speaker.wave.2"), QStringLiteral("speaker.slash"), this);
    DevicePicker::DeviceList cameras = services.cameras;
    // Empty functions in the services fall back to the device catalogue. Either kind is run by
    // DevicePicker on the worker pool.
    if (!cameras)
        cameras = [] { return capture::DeviceCatalog::cameras(); };
    DevicePicker::DeviceList microphones = services.microphones;
    if (!microphones)
        microphones = [] { return capture::DeviceCatalog::microphones(); };
    m_cameraPicker = new DevicePicker(cameras, m_camera);
    m_microphonePicker = new DevicePicker(microphones, m_microphone);
    m_camera->setSecondLine(m_cameraPicker);
    m_microphone->setSecondLine(m_microphonePicker);
    m_audioSubtitle = new QLabel(QStringLiteral("Capture app audio"), m_systemAudio);
    m_audioSubtitle->setFont(kovaFont(11));
    // Same height as the fixed 22 of a DevicePicker, so the second lines of the three cards line
    // up.
    m_audioSubtitle->setFixedHeight(22);
    m_systemAudio->setSecondLine(m_audioSubtitle);
    // Equal stretch factors share the width evenly, whatever the titles or device names need.
    cards->addWidget(m_camera, 1);
    cards->addWidget(m_microphone, 1);
    cards->addWidget(m_systemAudio, 1);
    column->addLayout(cards);

    m_cursor = new CursorModeCard(model, this);
    column->addWidget(m_cursor);

    connect(m_camera->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_model.setIncludeWebcam(on); });
    connect(
        m_microphone->toggle(), &QAbstractButton::clicked, this, [this](bool on) { m_model.setIncludeMicrophone(on); });
    connect(m_systemAudio->toggle(), &QAbstractButton::clicked, this,
        [this](bool on) { m_model.setIncludeSystemAudio(on); });
    connect(m_cameraPicker, &DevicePicker::chosen, this, [this](const QString &id) { m_model.setChosenCameraID(id); });
    connect(m_microphonePicker, &DevicePicker::chosen, this,
        [this](const QString &id) { m_model.setChosenMicrophoneID(id); });
    connect(&m_model, &NewRecordingSheetModel::changed, this, &CaptureInputsSection::refresh);
    connect(&Theme::appearanceNotifier(), &Theme::AppearanceNotifier::appearanceChanged, this,
        &CaptureInputsSection::refresh);
    // The cards, labels and pickers get their first state and colours here, so this must come
    // after all of them exist.
    refresh();
}

// Serves both model changes and appearance changes, which is why colours are set again along with
// the state.
void CaptureInputsSection::refresh()
{
    setLabelColor(m_title, Theme::color(Color::textPrimary));
    setLabelColor(m_audioSubtitle, Theme::color(Color::textTertiary));
    m_camera->setOn(m_model.includeWebcam());
    m_microphone->setOn(m_model.includeMicrophone());
    m_systemAudio->setOn(m_model.includeSystemAudio());
    m_cameraPicker->setSelectedID(m_model.chosenCameraID());
    m_microphonePicker->setSelectedID(m_model.chosenMicrophoneID());
    // Switching an input off dims its picker but keeps the chosen device in the model.
    m_cameraPicker->setDimmed(!m_model.includeWebcam());
    m_microphonePicker->setDimmed(!m_model.includeMicrophone());
    // The cursor card listens to the model but not to the theme; this repaint is what gives it the
    // new colours.
    m_cursor->update();
}

StartFooter::StartFooter(NewRecordingSheetModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(22, 12, 22, 12);
    row->setSpacing(6);
    row->addStretch();
    app::SurfaceButton::Look cancelLook;
    cancelLook.radius = 9;
    cancelLook.outline = Color::border;
    cancelLook.padding = { 14, 7, 14, 7 };
    m_cancel = new app::SurfaceButton(QStringLiteral("Cancel"), cancelLook, this);
    // In a dialog, a push button may otherwise act as the default while it has focus and take the
    // Return key from Start.
    m_cancel->setAutoDefault(false);
    m_start = new StartButton(this);
    // Return presses Start (the dialog's default button) and nothing else: a
    // disabled default button ignores it.
    m_start->setAutoDefault(false);
    m_start->setDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(m_start);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.close(); });
    connect(m_start, &QPushButton::clicked, this, [this] { m_model.start(); });
    connect(&m_model, &NewRecordingSheetModel::changed, this, &StartFooter::refresh);
    refresh();
}

// Repeats the opacity rule of StartButton::paintEvent; the two must be changed together.
qreal StartFooter::startOpacity() const
{
    return m_start->isEnabled() ? 1.0 : 0.5;
}

void StartFooter::refresh()
{
    // Start needs a selected source. Disabling the button blocks clicks and Return alike, so this
    // footer can't call the model's start without one.
    m_start->setEnabled(m_model.selectedSource().has_value());
}

// The services are copied into the returned factory, so it can be called later or more than once.
// The sections belong to the given parent and keep a reference to the model, which must outlive
// them.
NewRecordingSheet::SectionFactory standardSheetSections(SheetSectionServices services)
{
    return [services](NewRecordingSheetModel &model, QWidget *parent) {
        NewRecordingSheet::Sections sections;
        sections.options = new CaptureOptionsRow(model, services.teleprompter, services.panelsLeftOut, parent);
        sections.inputs = new CaptureInputsSection(model, services, parent);
        sections.footer = new StartFooter(model, parent);
        return sections;
    };
}

} // namespace ombrix::recording
