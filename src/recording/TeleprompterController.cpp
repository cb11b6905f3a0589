/*
 * Runs the state behind a floating script reader: it stores the reading settings as they change,
 * places the panel and moves the scroll offset with a timer. show() makes the panel when there is
 * none, from the stored or the default frame. toggleAutoScroll() starts a chain in which each
 * timer shot calls tick(), which calls advance(), and then books the next shot. The auto-scroll
 * flag and the timer are separate: the toggles and hide() change them together, while
 * setAutoScrolling() changes the flag alone. Setters signal only when the value held here changes.
 */
#include "recording/TeleprompterController.h"

#include "capture/FaceCameraGeometry.h"
#include "foundation/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace ombrix::recording {

namespace TeleprompterGeometry {

double storedOpacity(std::optional<double> stored)
{
    // The test comes before the clamp because std::clamp hands a NaN back unchanged. An infinite
    // value also gives 0, not the maximum.
    if (!stored || !std::isfinite(*stored))
        return 0;
    return std::clamp(*stored, 0.0, kMaximumPlateOpacity);
}

QRectF defaultFrame(std::optional<QRectF> mainAvailable)
{
    const QRectF v = mainAvailable.value_or(kFallbackScreen);
    // The fallback area of 1280 × 800 gives 820 × 260 at (230, 84). The minimum wins over the
    // area: one 400 wide still gives a width of 420.
    const double w = std::min(std::max(v.width() - 80, kMinimumSize.width()), 820.0);
    const double h = std::min(std::max(v.height() - 80, kMinimumSize.height()), 260.0);
    return QRectF(v.center().x() - w / 2, v.top() + 84, w, h);
}

QRectF clampToVisibleScreen(const QRectF &frame, const QList<QRectF> &available, std::optional<QRectF> mainAvailable)
{
    std::optional<QRectF> picked;
    for (const QRectF &area : available) {
        // List order decides: a frame lying across two screens goes to the one listed first, not
        // to the one it covers most.
        if (area.intersects(frame)) {
            picked = area;
            break;
        }
    }
    if (!picked)
        picked = mainAvailable;
    if (!picked)
        return frame;
    const QRectF &v = *picked;
    const double minW = kMinimumSize.width();
    const double minH = kMinimumSize.height();
    // Size is settled before position, which depends on it. In an area of 1280 × 800 at the
    // origin, a 1000 × 200 frame at (1000, 700) keeps its size and moves to (260, 580).
    const double w = std::min(std::max(frame.width(), minW), std::max(v.width() - 40, minW));
    const double h = std::min(std::max(frame.height(), minH), std::max(v.height() - 40, minH));
    // The second std::max matters when the area is narrower than the panel plus its margins: the
    // left margin is kept and the panel runs over on the right. The next line does the same for
    // the top.
    const double x = std::min(std::max(frame.left(), v.left() + 20), std::max(v.right() - w - 20, v.left() + 20));
    const double y = std::min(std::max(frame.top(), v.top() + 20), std::max(v.bottom() - h - 20, v.top() + 20));
    return QRectF(x, y, w, h);
}

std::optional<QRectF> savedFrame(
    const std::optional<QString> &stored, const QList<QRectF> &available, std::optional<QRectF> mainAvailable)
{
    if (!stored)
        return std::nullopt;
    // Unreadable text reads as an all-zero frame, which is too small.
    const QRectF frame = capture::FaceCameraGeometry::frameFromString(*stored);
    // Written as a negated >= so that a NaN size is refused as well. A size between the two
    // minimums passes and is then grown: 350 × 150 becomes 420 × 180.
    if (!(frame.width() >= kMinimumStoredSize.width()) || !(frame.height() >= kMinimumStoredSize.height()))
        return std::nullopt;
    return clampToVisibleScreen(frame, available, mainAvailable);
}

QString frameToString(const QRectF &frame)
{
    return capture::FaceCameraGeometry::frameToString(frame);
}

} // namespace TeleprompterGeometry

namespace {

decltype(TeleprompterEnvironment::makePanel) &defaultPanelFactory()
{
    // A local static is built on first use, so the factory can be installed at any point of
    // start-up.
    static decltype(TeleprompterEnvironment::makePanel) factory;
    return factory;
}

QList<QRectF> applicationAreas()
{
    QList<QRectF> areas;
    // Screens exist only under a QGuiApplication. With a plain core application or none, the list
    // stays empty.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        for (QScreen *screen : QGuiApplication::screens())
            areas.append(QRectF(screen->availableGeometry()));
    }
    return areas;
}

std::optional<QRectF> applicationMainArea()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return QRectF(screen->availableGeometry());
    return std::nullopt;
}

// The auto-scroll steps 60 times a second, each on a frame boundary counted from
// the start, so the steps neither drift nor bunch up.
constexpr double kFrameMs = 1000.0 / 60.0;

} // namespace

// Reaches only controllers constructed afterwards, because the constructor copies the factory.
void TeleprompterController::setDefaultPanelFactory(decltype(TeleprompterEnvironment::makePanel) factory)
{
    defaultPanelFactory() = std::move(factory);
}

TeleprompterController::TeleprompterController(TeleprompterEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_clock(m_env.clock ? m_env.clock : &Clock::system())
    , m_defaults(m_env.defaults ? m_env.defaults : &UserDefaults::standard())
{
    if (!m_env.makePanel)
        m_env.makePanel = defaultPanelFactory();
    if (!m_env.availableAreas)
        m_env.availableAreas = applicationAreas;
    if (!m_env.mainAvailableArea)
        m_env.mainAvailableArea = applicationMainArea;
    const auto number = [this](const char *key, double fallback) {
        const auto value = m_defaults->optionalDouble(QString::fromLatin1(key));
        // Only missing and non-finite values are replaced; there is no range check here. A
        // negative speed is kept and counts as 0 in advance().
        return value && std::isfinite(*value) ? *value : fallback;
    };
    m_opacity
        = TeleprompterGeometry::storedOpacity(m_defaults->optionalDouble(QString::fromLatin1(kTeleprompterOpacityKey)));
    m_fontSize = number(kTeleprompterFontSizeKey, TeleprompterGeometry::kDefaultFontSize);
    m_scrollSpeed = number(kTeleprompterScrollSpeedKey, TeleprompterGeometry::kDefaultScrollSpeed);
}

TeleprompterController::~TeleprompterController()
{
    m_timer.cancel();
    // The panel's view reads the controller while it goes.
    m_panel.reset();
}

void TeleprompterController::setScript(const QString &script)
{
    if (script == m_script)
        return;
    m_script = script;
    Q_EMIT scriptChanged();
}

void TeleprompterController::setOpacity(double opacity)
{
    // Stored before the comparison, so assigning the value already held still writes it. An
    // opacity of 0.9 is held and stored as 0.9; the limit of 0.35 applies when a controller next
    // reads it.
    m_defaults->setDouble(QString::fromLatin1(kTeleprompterOpacityKey), opacity);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    Q_EMIT opacityChanged();
}

void TeleprompterController::setFontSize(double size)
{
    m_defaults->setDouble(QString::fromLatin1(kTeleprompterFontSizeKey), size);
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    Q_EMIT fontSizeChanged();
}

void TeleprompterController::setScrollSpeed(double speed)
{
    m_defaults->setDouble(QString::fromLatin1(kTeleprompterScrollSpeedKey), speed);
    if (speed == m_scrollSpeed)
        return;
    m_scrollSpeed = speed;
    Q_EMIT scrollSpeedChanged();
}

void TeleprompterController::setAutoScrolling(bool on)
{
    if (on == m_isAutoScrolling)
        return;
    m_isAutoScrolling = on;
    Q_EMIT isAutoScrollingChanged();
}

void TeleprompterController::setScrollOffset(double offset)
{
    // A NaN never equals itself, so without this test it would signal on each call and spoil every
    // later sum.
    if (!std::isfinite(offset) || offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    Q_EMIT scrollOffsetChanged();
}

void TeleprompterController::setEditing(bool on)
{
    if (on == m_isEditing)
        return;
    m_isEditing = on;
    Q_EMIT isEditingChanged();
}

void TeleprompterController::setIsVisible(bool visible)
{
    if (visible == m_isVisible)
        return;
    m_isVisible = visible;
    Q_EMIT isVisibleChanged();
}

void TeleprompterController::setVisible(bool visible)
{
    if (visible)
        show();
    else
        hide();
}

void TeleprompterController::show()
{
    // Without a factory, or when it returns null, this is tried again on the next show().
    if (!m_panel)
        createPanel();
    if (m_panel)
        m_panel->orderFront();
    setIsVisible(true);
}

void TeleprompterController::hide()
{
    // The offset is kept, so the next show() opens at the same place, but with scrolling off.
    setAutoScrolling(false);
    stopScrollTimer();
    if (m_panel)
        m_panel->orderOut();
    setIsVisible(false);
}

void TeleprompterController::toggle()
{
    if (m_isVisible)
        hide();
    else
        show();
}

void TeleprompterController::createPanel()
{
    if (!m_env.makePanel)
        return;
    const QList<QRectF> areas = m_env.availableAreas();
    const std::optional<QRectF> main = m_env.mainAvailableArea();
    const QRectF frame
        = TeleprompterGeometry::savedFrame(m_defaults->string(QString::fromLatin1(kTeleprompterFrameKey)), areas, main)
              .value_or(TeleprompterGeometry::defaultFrame(main));
    // m_panel is still null while the factory runs, so a saveFrame() call made during construction
    // stores nothing.
    m_panel = m_env.makePanel(*this, frame);
}

void TeleprompterController::toggleAutoScroll()
{
    if (!m_isAutoScrolling) {
        // Editing and scrolling exclude each other: starting one through its toggle ends the
        // other.
        setEditing(false);
        setAutoScrolling(true);
        startScrollTimer();
    } else {
        setAutoScrolling(false);
        stopScrollTimer();
    }
}

void TeleprompterController::toggleEditing()
{
    setEditing(!m_isEditing);
    if (m_isEditing) {
        setAutoScrolling(false);
        stopScrollTimer();
    }
}

void TeleprompterController::resetScroll()
{
    setScrollOffset(0);
}

void TeleprompterController::clampScrollOffset(double maxOffset)
{
    // A negative maximum, as when the text is shorter than its view, counts as 0. An offset of 500
    // with a maximum of 300 becomes 300; with -50 it becomes 0.
    setScrollOffset(std::min(std::max(m_scrollOffset, 0.0), std::max(maxOffset, 0.0)));
}

void TeleprompterController::startScrollTimer()
{
    // Ends any earlier chain first, so that two never run side by side.
    stopScrollTimer();
    m_lastScrollTick = m_clock->nowMs();
    m_timerStart = *m_lastScrollTick;
    m_frameCount = 0;
    m_timerRunning = true;
    scheduleNextTick();
}

void TeleprompterController::scheduleNextTick()
{
    const qint64 now = m_clock->nowMs();
    qint64 deadline = 0;
    // Frames already past are skipped rather than caught up. Deadlines fall 17, 33 and 50 ms after
    // the start; if the first shot comes at 40 ms, frame 2 is passed over and the next wait is 10
    // ms.
    do {
        ++m_frameCount;
        deadline = m_timerStart + std::llround(m_frameCount * kFrameMs);
    } while (deadline <= now);
    m_timer = m_clock->schedule(
        Milliseconds(deadline - now),
        [this] {
            if (!m_timerRunning)
                return;
            tick();
            // Tested again because tick() emits scrollOffsetChanged, and a slot may have stopped
            // the timer.
            if (m_timerRunning)
                scheduleNextTick();
        },
        this);
}

void TeleprompterController::stopScrollTimer()
{
    m_timer.cancel();
    m_timer = {};
    m_timerRunning = false;
    m_lastScrollTick.reset();
}

void TeleprompterController::tick()
{
    if (!m_isAutoScrolling)
        return;
    const qint64 now = m_clock->nowMs();
    // With no earlier tick the elapsed time is 0, so the call only sets the starting point.
    const qint64 previous = m_lastScrollTick.value_or(now);
    m_lastScrollTick = now;
    advance(static_cast<double>(now - previous) / 1000.0);
}

// Moves by elapsed time, not by a fixed step, so late or skipped frames do not slow the text: at
// speed 42, 17 ms adds 0.714. There is no upper limit here; clampScrollOffset() applies one.
void TeleprompterController::advance(double dt)
{
    if (dt > 0)
        setScrollOffset(m_scrollOffset + std::max(m_scrollSpeed, 0.0) * dt);
}

void TeleprompterController::saveFrame()
{
    if (m_panel)
        m_defaults->setString(
            QString::fromLatin1(kTeleprompterFrameKey), TeleprompterGeometry::frameToString(m_panel->frame()));
}

} // namespace ombrix::recording
