// The floating bubble offscreen: placement, shapes and sizes on a real window, the
// stored settings, the controls, the live picture and its mirroring; screenshots of
// every shape for the eye (OMBRIX_SCREENSHOT_DIR).
#include "FaceCameraTesting.h"
#include "SyntheticCamera.h"
#include "TempHome.h"

#include "capture/CameraSession.h"
#include "capture/ui/FaceCameraPanel.h"
#include "capture/ui/FaceCameraView.h"
#include "capture/ui/WebcamLivePreview.h"
#include "foundation/UserDefaults.h"
#include "platform/CapturePanelRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using capture::CameraSession;
using capture::FaceCameraPanel;
using Shape = capture::FaceCameraShapePreset;

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the same
// namespace as QRectF, the global one. Inside the unnamed namespace below it would not be found,
// and a failed comparison of frames would print raw bytes.
inline void PrintTo(const QRectF &r, std::ostream *os)
{
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

// Gives each test an empty settings file in a folder of its own, so no stored frame, radius or
// flip leaks from one test into the next.
class UiFaceCameraPanel : public ::testing::Test {
protected:
    UiFaceCameraPanel()
        : defaults(m_dir.filePath(QStringLiteral("Ombrix.conf")))
    {
    }

    // Every panel made here works on the same settings. Destroying one and making another
    // therefore plays a relaunch of the application.
    std::unique_ptr<FaceCameraPanel> makePanel() { return std::make_unique<FaceCameraPanel>(&defaults); }
    // Needs a window, so call it only after the first show: until then panel() is null.
    QRectF frameOf(const FaceCameraPanel &panel) const { return QRectF(panel.panel()->geometry()); }
    static QRectF mainAvailable() { return QRectF(QGuiApplication::primaryScreen()->availableGeometry()); }

    // A running session showing counter pictures.
    void runCamera(CameraSession &session, QSize size = { 640, 480 })
    {
        // The size is scripted before the camera is opened, and the session runs only once it has
        // its input. The caller owns the session and stops it at the end of the test.
        camera.script().size = size;
        session.setInput(camera.open(SyntheticCamera::kDevicePath, {}));
        session.startRunning();
        // 40 ms is longer than one picture interval (33 ms at 30 per second), so at least one
        // picture has been delivered when this returns.
        pass(clock, 40);
    }

    // The order of these members matters: the settings take their path from the folder, and the
    // camera takes the clock, so each must be built after what it uses and destroyed before it.
    QTemporaryDir m_dir;
    UserDefaults defaults;
    VirtualClock clock;
    SyntheticCamera camera { clock };
};

// Whether the window's shape covers a point of the window.
bool maskContains(const FaceCameraPanel &panel, QPoint p)
{
    // Qt reports an empty region when no mask is set, which means the whole window is shown.
    // Without the first test a plain rectangle would seem to cover nothing.
    return panel.panel()->mask().isEmpty() || panel.panel()->mask().contains(p);
}

} // namespace

TEST_F(UiFaceCameraPanel, FirstShowPlacesTheBubbleAndKeepsItOutOfCaptures)
{
    auto panel = makePanel();
    // Set up before the first show so that this change is counted too.
    QSignalSpy visible(panel.get(), &FaceCameraPanel::isVisibleChanged);
    EXPECT_EQ(panel->panel(), nullptr);
    const QRectF screen(QGuiApplication::primaryScreen()->geometry());
    EXPECT_EQ(panel->normalizedFaceFrame(screen), std::nullopt) << "no window, no place";
    panel->show(nullptr);
    ASSERT_NE(panel->panel(), nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->panel()->isVisible());
    // The default place comes from the available area, without desktop bars, while the normalized
    // frame below is a share of the full screen.
    EXPECT_EQ(frameOf(*panel), capture::FaceCameraGeometry::defaultFrame(mainAvailable()));
    EXPECT_EQ(panel->screenFrame(), frameOf(*panel));
    const QRectF placed = frameOf(*panel);
    // Position is taken from the screen's own origin and divided by its size: on a screen 1000
    // points wide, a bubble 260 points wide gets a width of 0.26.
    EXPECT_EQ(panel->normalizedFaceFrame(screen),
        QRectF((placed.x() - screen.x()) / screen.width(), (placed.y() - screen.y()) / screen.height(),
            placed.width() / screen.width(), placed.height() / screen.height()));
    const Qt::WindowFlags flags = panel->panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(panel->panel()->windowType(), Qt::Tool);
    EXPECT_EQ(panel->panel()->minimumSize(), QSize(120, 90));
    // Read while the window exists, because the last check needs the number after the panel has
    // been destroyed.
    const auto id = quint32(panel->panel()->winId());
    EXPECT_TRUE(platform::CapturePanelRegistry::shared().windows().contains(id));

    // This pointer is still used after hide(), which relies on hiding keeping the window instead
    // of deleting it.
    QWidget *window = panel->panel();
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(panel->session(), nullptr);
    panel->show(nullptr);
    EXPECT_EQ(panel->panel(), window) << "the window is kept for the next show";
    // Show, hide and show again make three changes.
    EXPECT_EQ(visible.count(), 3);
    panel.reset();
    EXPECT_FALSE(platform::CapturePanelRegistry::shared().windows().contains(id));
}

TEST_F(UiFaceCameraPanel, ShapesSquareTheCircleAndARectangleSurvivesARelaunch)
{
    auto panel = makePanel();
    panel->show(nullptr);
    const QRectF start = frameOf(*panel);
    // The numbers below depend on this starting size, so the test ends here if it differs.
    ASSERT_EQ(start.size(), QSizeF(260, 160));

    panel->applyShape(Shape::rounded);
    EXPECT_EQ(panel->cornerRadius(), 28);
    EXPECT_EQ(frameOf(*panel), start);
    EXPECT_EQ(defaults.optionalDouble(FaceCameraPanel::kRadiusKey), 28.0);

    panel->applyShape(Shape::circle);
    // 200 is more than half of any side used here, so the outline is a full circle whatever the
    // exact radius.
    EXPECT_EQ(panel->cornerRadius(), 200);
    const QRectF square = frameOf(*panel);
    // The longer side wins: 260 by 160 becomes 260 by 260. As the centre stays, the top edge moves
    // up by 50 points.
    EXPECT_EQ(square.size(), QSizeF(260, 260));
    EXPECT_EQ(square.center(), start.center());
    EXPECT_EQ(defaults.string(FaceCameraPanel::kFrameKey), capture::FaceCameraGeometry::frameToString(square));
    // A circle is handed to the recording as 999, not as the panel's own 200; other shapes pass
    // their radius unchanged.
    EXPECT_EQ(panel->recordingCornerRadius(), 999);
    // The circle has its centre at (130, 130) and a radius of 130; (3, 3) is about 180 away from
    // the centre and so is cut off.
    EXPECT_FALSE(maskContains(*panel, QPoint(3, 3)));
    EXPECT_TRUE(maskContains(*panel, QPoint(130, 130)));

    // Going back to a rectangle changes only the corners. The window stays square, and this is the
    // frame the relaunch has to find.
    panel->applyShape(Shape::rectangle);
    EXPECT_EQ(panel->cornerRadius(), 0);
    EXPECT_EQ(panel->recordingCornerRadius(), 0);
    EXPECT_TRUE(maskContains(*panel, QPoint(1, 1)));
    panel.reset();

    // The next launch: a rectangle, where the user left it.
    auto relaunched = makePanel();
    // Radius and frame are already known before the first show, when the new panel has no window
    // yet to ask.
    EXPECT_EQ(relaunched->cornerRadius(), 0);
    EXPECT_EQ(relaunched->screenFrame(), square);
    relaunched->show(nullptr);
    EXPECT_EQ(frameOf(*relaunched), square);
}

TEST_F(UiFaceCameraPanel, DraggingTheRadiusSquaresFirstAndMasksACircleLater)
{
    auto panel = makePanel();
    panel->show(nullptr);
    QSlider *slider = panel->view()->radiusSlider();
    // The slider counts tenths of a point, so 1400 is a radius of 140.
    EXPECT_EQ(slider->maximum(), 1400);

    slider->setValue(795); // 79.5 points
    EXPECT_EQ(panel->cornerRadius(), 79.5);
    // Half of the shorter side, 160, is 80, and 79.5 comes within half a point of it. That is
    // close enough to a circle for the window to be squared.
    EXPECT_EQ(frameOf(*panel).size(), QSizeF(260, 260));
    // On the square, 79.5 is a rounded square, not yet a circle.
    EXPECT_TRUE(maskContains(*panel, QPoint(12, 60)));
    // Squaring moved the limit: half a side is now 130, so 79.5 is far below it and the recording
    // gets the true radius.
    EXPECT_EQ(panel->recordingCornerRadius(), 79.5);
    slider->setValue(1294);
    // The corner arc has its centre at (129.4, 129.4), about 126 from this point and thus within
    // the radius. At 129.4 the shape is still just short of a circle.
    EXPECT_TRUE(maskContains(*panel, QPoint(40, 40)));
    EXPECT_EQ(panel->recordingCornerRadius(), 129.4);
    slider->setValue(1295);
    // 129.5 is half a point below 130 and counts as a circle. The point (12, 60) is about 137 from
    // the centre, outside the radius of 130, though the rounded square above covered it.
    EXPECT_FALSE(maskContains(*panel, QPoint(12, 60)));
    EXPECT_EQ(panel->recordingCornerRadius(), 999);

    // A circle dragged by its edge to a wider window keeps a centred circle and is not
    // squared again.
    panel->panel()->resize(320, 260);
    // Lets the resize reach the panel before its frame and mask are read.
    QApplication::processEvents();
    EXPECT_EQ(frameOf(*panel).size(), QSizeF(320, 260));
    EXPECT_EQ(panel->screenFrame().size(), QSizeF(320, 260));
    // The circle takes the shorter side, 260, as its diameter and is centred in 320, so it spans x
    // from 30 to 290 and leaves 20 outside.
    EXPECT_FALSE(maskContains(*panel, QPoint(20, 130)));
    EXPECT_TRUE(maskContains(*panel, QPoint(160, 130)));
    // The preset's radius lies beyond the slider's range.
    panel->applyShape(Shape::circle);
    EXPECT_EQ(panel->cornerRadius(), 200);
    // The slider stops at its maximum while the panel keeps 200. If the limited value were fed
    // back, the radius would drop to 140.
    EXPECT_EQ(slider->value(), 1400);
}

TEST_F(UiFaceCameraPanel, SizePresetsMakeSquaresOfTheirSide)
{
    auto panel = makePanel();
    panel->show(nullptr);
    // Read once before the loop, so a small shift in any step would add up and show in the later
    // ones. All sides are even, which keeps the centre exact in whole pixels.
    const QPointF centre = frameOf(*panel).center();
    const auto buttons = panel->view()->sizeButtons();
    ASSERT_EQ(buttons.size(), 3);
    const double sides[] = { 180, 260, 360 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->toolTip(), QStringLiteral("Resize face camera to %1 pt square").arg(int(sides[i])));
        buttons[i]->click();
        EXPECT_EQ(frameOf(*panel).size(), QSizeF(sides[i], sides[i]));
        EXPECT_EQ(frameOf(*panel).center(), centre);
        // Checked after each click, since every preset has to store its frame at once and not only
        // when the panel closes.
        EXPECT_EQ(
            defaults.string(FaceCameraPanel::kFrameKey), capture::FaceCameraGeometry::frameToString(frameOf(*panel)));
    }
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("S"));
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("L"));
}

TEST_F(UiFaceCameraPanel, FlipTurnsThePictureAndIsRemembered)
{
    CameraSession session;
    // The session is declared before the panel, so it outlives the panel that shows it.
    runCamera(session);
    auto panel = makePanel();
    panel->show(&session);
    QAbstractButton *flip = panel->view()->flipButton();
    EXPECT_EQ(flip->text(), QStringLiteral("Flip"));
    EXPECT_EQ(
        flip->toolTip(), QString::fromUtf8("Mirror the camera horizontally — applies to both preview and recording"));
    // Shown as in a mirror until flipped.
    EXPECT_TRUE(panel->view()->preview()->isMirrored());
    flip->click();
    // Flipped and mirrored are opposites: the preview is mirrored while the panel is not flipped.
    EXPECT_TRUE(panel->isFlipped());
    EXPECT_EQ(flip->text(), QStringLiteral("Flipped"));
    EXPECT_FALSE(panel->view()->preview()->isMirrored());
    EXPECT_EQ(defaults.optionalBool(FaceCameraPanel::kFlippedKey), true);
    panel.reset();
    // A new panel on the same settings knows the flip without being shown.
    EXPECT_TRUE(makePanel()->isFlipped());
    session.stopRunning();
}

TEST_F(UiFaceCameraPanel, ControlsShowOnHoverAndWorkWithoutASession)
{
    auto panel = makePanel();
    panel->show(nullptr);
    capture::FaceCameraView *view = panel->view();
    EXPECT_FALSE(view->controls()->isVisible());
    // The event is sent straight to the view, so the test does not depend on where a real pointer
    // is.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(view->isHovering());
    EXPECT_TRUE(view->controls()->isVisible());
    // Top row: the shape pill, the radius pill right after it, the room left over at
    // the right; bottom row: sizes at the left, Flip at the right.
    view->controls()->layout()->activate();
    // Buttons sit inside a pill, so the pill is reached through the parent of its first button.
    // The layout was activated first, as these geometries would otherwise be out of date.
    const QRect shapes = view->shapeButtons()[0]->parentWidget()->geometry();
    const QRect radius = view->radiusSlider()->parentWidget()->geometry();
    const QRect sizes = view->sizeButtons()[0]->parentWidget()->geometry();
    const QRect flip = view->flipButton()->geometry();
    // The last pixel column the controls may use, inside the layout's margin.
    const int right = view->controls()->contentsRect().right() - view->controls()->layout()->contentsMargins().right();
    EXPECT_EQ(shapes.left(), sizes.left());
    // QRect::right() is the last column inside the rectangle, so a neighbour without a gap begins
    // one further: columns 0 to 99 are followed by 100.
    EXPECT_EQ(radius.left(), shapes.right() + 1);
    EXPECT_LT(radius.right(), right) << "the spacer follows the radius pill";
    EXPECT_EQ(flip.right(), right);
    // No session: black, and the shape buttons still act.
    const QImage picture = view->preview()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::black));
    view->shapeButtons()[2]->click();
    EXPECT_EQ(panel->cornerRadius(), 200);
    // A click on the controls must not take the keyboard focus from the application being
    // recorded.
    EXPECT_FALSE(view->shapeButtons()[0]->focusPolicy() & Qt::ClickFocus);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->controls()->isVisible());
}

TEST_F(UiFaceCameraPanel, LivePreviewShowsTheSessionMirroredOnRequest)
{
    CameraSession session;
    // Picture and preview have the same size, so the counter's pattern is drawn unscaled and can
    // be read back.
    runCamera(session, { 320, 240 });
    capture::WebcamLivePreview preview;
    preview.resize(320, 240);
    QSignalSpy changed(&preview, &capture::WebcamLivePreview::sessionChanged);
    preview.setSession(&session);
    preview.setSession(&session);
    EXPECT_EQ(changed.count(), 1) << "the same session is not handed over again";
    pass(clock, 40);
    // The counter is empty when the pattern cannot be read, so it is checked before its value is
    // used.
    const std::optional<int> shown = readCounter(preview.grab().toImage());
    ASSERT_TRUE(shown);
    EXPECT_GE(*shown, 1);
    // No virtual time passes between the two grabs, so both hold the same picture and differ only
    // in the mirroring.
    preview.setMirrored(true);
    const QImage mirrored = preview.grab().toImage();
    // Mirrored, the code reads backwards.
    EXPECT_NE(readCounter(mirrored), shown);
    // Turning the grab back gives the same number, which shows that it was mirrored left to right
    // and not damaged.
    EXPECT_EQ(readCounter(mirrored.mirrored(true, false)), shown);
    session.stopRunning();
}

TEST_F(UiFaceCameraPanel, ScreenshotsOfEveryShape)
{
    CameraSession session;
    runCamera(session);
    auto panel = makePanel();
    panel->show(&session);
    // Set directly so that the controls appear in the screenshots.
    panel->view()->setHovering(true);
    const struct {
        Shape shape;
        const char *name;
    } shapes[] = {
        { Shape::rectangle, "face-camera-rectangle" },
        { Shape::rounded, "face-camera-rounded" },
        { Shape::circle, "face-camera-circle" },
    };
    // One panel goes through all shapes, and the order counts: the circle squares the window and
    // comes last, so the flipped screenshot after the loop shows a circle.
    for (const auto &s : shapes) {
        SCOPED_TRACE(s.name);
        panel->applyShape(s.shape);
        pass(clock, 40);
        QApplication::processEvents();
        saveScreenshot(panel->panel(), QString::fromLatin1(s.name));
        const QImage image = panel->panel()->grab().toImage();
        // The live picture fills the bubble.
        EXPECT_NE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black));
        // Pixel (1, 1) lies outside even the smaller rounding: with radius 28 it is about 38 from
        // the centre of the corner arc.
        const QColor corner = image.pixelColor(1, 1);
        if (s.shape == Shape::rectangle)
            EXPECT_EQ(corner.alpha(), 255);
        else
            EXPECT_EQ(corner.alpha(), 0) << "outside the rounded outline stays clear";
    }
    panel->setFlipped(true);
    panel->view()->setHovering(true);
    QApplication::processEvents();
    saveScreenshot(panel->panel(), QStringLiteral("face-camera-circle-flipped"));
    session.stopRunning();
}
