/*
 * Ties one window, its camera view and the stored settings together. Moves and resizes by the user
 * arrive as window events passed on to the panel, which compares the real geometry with
 * m_screenFrame and stores what differs. Changes the panel makes itself run the other way:
 * setPanelFrame(), then setScreenFrame(panelFrame()), so that a later event finds nothing new. A
 * new radius goes through setCornerRadius(), which fits the window first and the mask second.
 * Before the first show() there is no window, and the methods that change its geometry return
 * without effect.
 */
#include "capture/ui/FaceCameraPanel.h"
#include "capture/ui/FaceCameraView.h"

#include "capture/CameraSession.h"
#include "foundation/UserDefaults.h"
#include "services/ui/FloatingPanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace ombrix::capture {

// The bubble's window: frameless, above ordinary windows, a tool window that never
// takes the focus; its moves and resizes go to the panel.
class FaceCameraWindow : public app::FloatingPanel {
public:
    explicit FaceCameraWindow(FaceCameraPanel &panel)
        : m_panel(panel)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Ombrix Face Camera"));
        setMinimumSize(FaceCameraGeometry::kMinimumSize.toSize());
        auto *layout = new QVBoxLayout(this);
        // Without margins the view added in createPanel() fills the window, which updateMask()
        // relies on when it measures the window instead of the view.
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void moveEvent(QMoveEvent *event) override
    {
        QWidget::moveEvent(event);
        m_panel.panelDidMove();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_panel.panelDidResize();
    }

private:
    FaceCameraPanel &m_panel;
};

namespace {

// Rounds width and height by themselves, not from rounded edges, so equal sides stay equal:
// (100.5, 40.2, 180.4, 180.4) becomes (101, 40, 180, 180).
QRect toWindowRect(const QRectF &frame)
{
    return QRect(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
        int(std::lround(frame.height())));
}

} // namespace

FaceCameraPanel &FaceCameraPanel::shared()
{
    // The application object becomes the owner, so it must exist before the first call; deleting
    // the instance elsewhere would leave this static pointer dangling.
    static FaceCameraPanel *instance = new FaceCameraPanel(nullptr, qApp);
    return *instance;
}

FaceCameraPanel::FaceCameraPanel(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // The constructor's parameter hides the method of the same name, hence this->.
    UserDefaults &d = this->defaults();
    m_isFlipped = d.boolValue(kFlippedKey, false);
    if (const auto stored = d.string(kFrameKey))
        m_screenFrame = FaceCameraGeometry::frameFromString(*stored);
    // A stored 0 is the rectangle preset and reads back as 0.
    m_cornerRadius = FaceCameraGeometry::storedRadius(d.optionalDouble(kRadiusKey));
}

FaceCameraPanel::~FaceCameraPanel()
{
    // Destroys the window and its child view while this object is still whole, since both hold a
    // reference to it.
    m_panel.reset();
}

UserDefaults &FaceCameraPanel::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QWidget *FaceCameraPanel::panel() const
{
    return m_panel.get();
}

QRectF FaceCameraPanel::panelFrame() const
{
    return m_panel ? QRectF(m_panel->geometry()) : QRectF();
}

void FaceCameraPanel::setPanelFrame(const QRectF &frame)
{
    if (!m_panel)
        return;
    m_panel->setGeometry(toWindowRect(frame));
}

void FaceCameraPanel::setScreenFrame(const QRectF &frame)
{
    m_screenFrame = frame;
    Q_EMIT screenFrameChanged();
}

void FaceCameraPanel::storeFrame()
{
    defaults().setString(kFrameKey, FaceCameraGeometry::frameToString(m_screenFrame));
}

void FaceCameraPanel::show(CameraSession *session)
{
    // Set before createPanel(), so session() already answers with the new session while the view
    // is being built.
    m_session = session;
    Q_EMIT sessionChanged();
    if (!m_panel)
        createPanel();
    m_panel->show();
    m_panel->raise();
    m_isVisible = true;
    Q_EMIT isVisibleChanged();
}

void FaceCameraPanel::hide()
{
    if (m_panel)
        m_panel->hide();
    m_isVisible = false;
    Q_EMIT isVisibleChanged();
    m_session = nullptr;
    Q_EMIT sessionChanged();
}

QRectF FaceCameraPanel::initialFrame() const
{
    QList<QRectF> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(QRectF(screen->geometry()));
    // Stays empty when there is no primary screen. Unlike the full geometries above, this one
    // leaves out space reserved by desktop bars.
    std::optional<QRectF> main;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        main = QRectF(primary->availableGeometry());
    return FaceCameraGeometry::initialFrame(m_screenFrame, screens, main);
}

void FaceCameraPanel::createPanel()
{
    m_panel = std::make_unique<FaceCameraWindow>(*this);
    m_view = new FaceCameraView(*this, m_panel.get());
    connect(this, &FaceCameraPanel::sessionChanged, m_view, &FaceCameraView::syncFromModel);
    connect(this, &FaceCameraPanel::isFlippedChanged, m_view, &FaceCameraView::syncFromModel);
    connect(this, &FaceCameraPanel::cornerRadiusChanged, m_view, &FaceCameraView::syncFromModel);
    m_panel->layout()->addWidget(m_view);
    setPanelFrame(initialFrame());
    // Reads the frame back because rounding and the minimum size can make it differ from the one
    // asked for; keeping the request would make the next event look like a user's change.
    setScreenFrame(panelFrame());
    // Registered before it is ever shown: no capture sees the bubble.
    m_panel->registerPanel();
    // Comes before updateMask(), which takes its bounds from the final window size.
    squareForCircle();
    updateMask();
}

void FaceCameraPanel::panelDidResize()
{
    // Frames this object set itself are already known; only the user's changes are
    // new here.
    if (!m_panel || panelFrame() == m_screenFrame)
        return;
    setScreenFrame(panelFrame());
    storeFrame();
    updateMask();
}

void FaceCameraPanel::panelDidMove()
{
    if (!m_panel || panelFrame() == m_screenFrame)
        return;
    setScreenFrame(panelFrame());
    storeFrame();
}

void FaceCameraPanel::squareForCircle()
{
    if (!m_panel)
        return;
    const auto target = FaceCameraGeometry::squareForCircle(panelFrame(), m_cornerRadius);
    if (!target)
        return;
    setPanelFrame(*target);
    setScreenFrame(panelFrame());
    storeFrame();
}

void FaceCameraPanel::updateMask()
{
    if (!m_panel || !m_view)
        return;
    // The content fills the window; its own size may lag until the layout runs.
    const QRectF bounds(QPointF(0, 0), panelFrame().size());
    m_view->setShape(bounds, m_cornerRadius);
    // A radius set while there is no window is not written at that moment; it gets here when
    // createPanel() calls this method.
    defaults().setDouble(kRadiusKey, m_cornerRadius);
}

void FaceCameraPanel::applyShape(ShapePreset preset)
{
    std::optional<QSizeF> size;
    if (m_panel)
        size = panelFrame().size();
    setCornerRadius(FaceCameraGeometry::presetRadius(preset, size));
}

void FaceCameraPanel::resizeSquare(double side)
{
    if (!m_panel)
        return;
    setPanelFrame(FaceCameraGeometry::squareAround(panelFrame(), side));
    setScreenFrame(panelFrame());
    storeFrame();
    updateMask();
}

void FaceCameraPanel::setFlipped(bool flipped)
{
    m_isFlipped = flipped;
    defaults().setBool(kFlippedKey, flipped);
    Q_EMIT isFlippedChanged();
}

void FaceCameraPanel::setCornerRadius(double radius)
{
    // A negative radius becomes 0, the rectangle, so -12 is kept as 0; NaN and infinity fall back
    // to the default.
    m_cornerRadius = std::isfinite(radius) ? std::max(0.0, radius) : FaceCameraGeometry::kDefaultCornerRadius;
    Q_EMIT cornerRadiusChanged();
    squareForCircle();
    updateMask();
}

std::optional<QRectF> FaceCameraPanel::normalizedFaceFrame(const QRectF &captureRect) const
{
    std::optional<QRectF> frame;
    // Depends on the window existing, not on its being visible: hide() keeps it, so its last place
    // can still be read afterwards.
    if (m_panel)
        frame = panelFrame();
    return FaceCameraGeometry::normalizedFaceFrame(frame, captureRect);
}

double FaceCameraPanel::recordingCornerRadius() const
{
    const QRectF frame = m_panel ? panelFrame() : m_screenFrame;
    return FaceCameraGeometry::recordingCornerRadius(frame, m_cornerRadius);
}

} // namespace ombrix::capture
