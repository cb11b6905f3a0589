/*
 * Polls an action plan and turns it into a moving pointer painted in a window over the recorded
 * source. A timer tick drives the work: it starts a plan read when one is due, asks the cached
 * path for the pointer at the elapsed time, maps that into the window and hands it to the view.
 * Reads run on the worker pool and return through a future watcher, where a generation number
 * decides whether the bytes still belong to the current run. Ticks have no effect until start()
 * has created the view.
 */
#include "agent/ui/AgentCursorOverlayController.h"

#include "agent/ActionPlanFile.h"
#include "foundation/Clock.h"
#include "foundation/WorkerPool.h"
#include "platform/CapturePanelRegistry.h"
#include "platform/DesktopCompositing.h"

#include <QBitmap>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

namespace ombrix::agent::ui {

namespace {

// The plan file's bytes, when it passes the request-file check and can be read; nothing
// otherwise (the overlay then keeps what it has).
std::optional<QByteArray> readPlanFile(const QUrl &url, const RequestOrigin &origin)
{
    // Runs on a worker, so it works from its arguments alone and touches no controller state.
    const std::optional<QString> path = RequestPlanFile { url, origin }.path();
    if (!path)
        return std::nullopt;
    try {
        return readPlanBytes(*path);
    } catch (const ActionPlanFileError &) {
        return std::nullopt;
    }
}

void drawCursor(QPainter &painter, QPointF point, bool pressed)
{
    painter.setRenderHint(QPainter::Antialiasing);
    if (pressed) {
        painter.save();
        QColor blue(0, 122, 255);
        blue.setAlphaF(0.78f);
        painter.setPen(QPen(blue, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(agentCursorRing(point));
        painter.restore();
    }
    const QPainterPath arrow = agentCursorArrow(point);
    painter.save();
    QColor white(255, 255, 255);
    white.setAlphaF(0.96f);
    QColor black(0, 0, 0);
    black.setAlphaF(0.96f);
    QColor edge(0, 0, 0);
    edge.setAlphaF(0.7f);
    // The order builds the outline: the white stroke is centred on the path, so about 2 of its
    // 4.08 points stay visible outside once the black fill covers the inner half.
    painter.strokePath(arrow, QPen(white, 4.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(arrow, black);
    painter.strokePath(arrow, QPen(edge, 1.19, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

} // namespace

AgentCursorView::AgentCursorView(bool composited)
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_composited(composited)
{
    setObjectName(QStringLiteral("agentCursorOverlay"));
    setWindowTitle(QStringLiteral("Agent pointer"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Without compositing the window is masked from the start, and with no point yet that mask
    // shows nothing.
    if (m_composited)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        updateShape();
}

void AgentCursorView::setCursor(std::optional<QPointF> point, bool pressed)
{
    m_point = point;
    // A press without a point is dropped, so the ring is not asked for where there is no arrow.
    m_pressed = point && pressed;
    if (!m_composited)
        updateShape();
    update();
}

void AgentCursorView::updateShape()
{
    // Without a compositing manager the window shows only the pixels it is shaped to.
    if (!m_point) {
        // An empty region would mean no shape at all; a pixel outside the window shows nothing.
        setMask(QRegion(-1, -1, 1, 1));
        return;
    }
    QBitmap shape(size().isEmpty() ? QSize(1, 1) : size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    const QPainterPath arrow = agentCursorArrow(*m_point);
    // The mask pens are wider than the painted ones (5 against 4.08 here, 3 against 2 for the
    // ring), so the shape does not cut the strokes' edges.
    painter.setPen(QPen(Qt::color1, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::color1);
    painter.drawPath(arrow);
    if (m_pressed) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::color1, 3));
        painter.drawEllipse(agentCursorRing(*m_point));
    }
    painter.end();
    setMask(shape);
}

void AgentCursorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_composited) {
        // Source mode replaces the old pixels with transparent ones; blending transparent over
        // them would leave the previous pointer visible.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (m_point)
        drawCursor(painter, *m_point, m_pressed);
}

AgentCursorOverlayController::AgentCursorOverlayController(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
{
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AgentCursorOverlayController::tick);
    connect(&m_reader, &QFutureWatcher<std::optional<QByteArray>>::finished, this, [this] {
        const std::optional<QByteArray> bytes = m_reader.result();
        // A stale result is discarded, yet planRead() is still emitted because the read did end.
        if (m_readGeneration == m_generation)
            adoptPlan(bytes);
        Q_EMIT planRead();
    });
}

AgentCursorOverlayController::~AgentCursorOverlayController()
{
    stop();
    m_reader.waitForFinished();
}

void AgentCursorOverlayController::start(
    const KovaDeepLink::AgentRecordingRequest &request, const recording::RecordingSource &source)
{
    if (!isVirtualControl(request.controlMode) || !request.actionPlanURL)
        return;
    const QRectF frame = overlaySourceFrame(source);
    if (!overlayFrameIsLargeEnough(frame))
        return;
    // Comes after the checks, so a refused request leaves a running overlay alone; it also
    // outdates a read still in flight for the previous plan.
    stop();
    m_sourceFrame = frame;
    m_cropRect = request.cropRect;
    m_planURL = request.actionPlanURL;
    m_origin = request.origin;
    m_cachedPlan.reset();
    m_planBytes.clear();
    m_path = {};
    m_lastPlanReadMs.reset();
    m_lastCursorPoint.reset();
    m_startedAtMs = m_clock->nowMs();

    auto *view = new AgentCursorView(platform::compositingManagerRunning());
    view->setGeometry(frame.toAlignedRect());
    // Registered before it is ever shown: no capture sees the overlay.
    view->winId();
    // windowHandle() is null until winId() has created the native window.
    platform::CapturePanelRegistry::shared().add(view->windowHandle());
    view->show();
    view->raise();
    m_view = view;
    m_timer.start();
    tick();
}

void AgentCursorOverlayController::restartClock()
{
    m_startedAtMs = m_clock->nowMs();
    m_lastCursorPoint.reset();
    m_cachedPlan.reset();
    m_planBytes.clear();
    m_path = {};
    m_lastPlanReadMs.reset();
    // Drops a read begun before the restart; the next one starts at the first tick after that read
    // finishes.
    ++m_generation;
    tick();
}

void AgentCursorOverlayController::stop()
{
    m_timer.stop();
    ++m_generation;
    if (m_view) {
        m_view->hide();
        // Deleting the view clears the QPointer, which makes isRunning() false and a repeated
        // stop() harmless.
        delete m_view.data();
    }
    m_lastCursorPoint.reset();
}

double AgentCursorOverlayController::elapsedSeconds() const
{
    return double(m_clock->nowMs() - m_startedAtMs) / 1000.0;
}

void AgentCursorOverlayController::tick()
{
    if (!m_view)
        return;
    readPlanIfDue();
    if (const std::optional<CursorState> state = cursorState(elapsedSeconds())) {
        const QPointF p = viewPoint(state->x, state->y);
        m_lastCursorPoint = p;
        m_view->setCursor(p, state->pressed);
    } else {
        // With no state for this time the pointer rests, released, at its last place, or stays
        // hidden if it has had none.
        m_view->setCursor(m_lastCursorPoint, false);
    }
}

void AgentCursorOverlayController::readPlanIfDue()
{
    const qint64 now = m_clock->nowMs();
    // Measured from the start of the last read: with ticks at 33, 66, 99 and 132 ms after it, the
    // first three skip and the fourth reads.
    if (m_lastPlanReadMs && now - *m_lastPlanReadMs < kPlanReadIntervalMs)
        return;
    // One read at a time, so a single m_readGeneration is enough; the read time is not updated
    // here, so the next tick tries again.
    if (m_reader.isRunning() || !m_planURL)
        return;
    m_lastPlanReadMs = now;
    m_readGeneration = m_generation;
    m_reader.setFuture(QtConcurrent::run(workerPool(), readPlanFile, *m_planURL, m_origin));
}

void AgentCursorOverlayController::adoptPlan(const std::optional<QByteArray> &bytes)
{
    // Unchanged bytes keep the path as it is; a file that does not decode keeps the last plan.
    if (!bytes || (m_cachedPlan && *bytes == m_planBytes))
        return;
    try {
        m_cachedPlan = decodeActionPlan(*bytes);
    } catch (const ActionPlanError &) {
        return;
    }
    // Stored after decoding succeeds, so the bytes always match the cached plan and a broken file
    // is tried again at the next read.
    m_planBytes = *bytes;
    m_path = overlayCursorPath(*m_cachedPlan);
    tick();
}

std::optional<CursorState> AgentCursorOverlayController::cursorState(double t) const
{
    if (!m_cachedPlan)
        return std::nullopt;
    return cursorStateAt(m_path, t);
}

QPointF AgentCursorOverlayController::viewPoint(double x, double y) const
{
    return overlayViewPoint(x, y, m_cropRect, m_sourceFrame.size());
}

} // namespace ombrix::agent::ui
