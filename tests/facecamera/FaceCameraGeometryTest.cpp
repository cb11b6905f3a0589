// The bubble's geometry tables: where it goes, its shapes and sizes, its mask, and its
// place inside the captured area.
#include "capture/FaceCameraGeometry.h"

#include <gtest/gtest.h>

using namespace ombrix::capture;
namespace G = ombrix::capture::FaceCameraGeometry;

inline void PrintTo(const QRectF &r, std::ostream *os)
{
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

void expectRect(const std::optional<QRectF> &actual, const QRectF &expected)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual->y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual->width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual->height(), expected.height(), 1e-9);
}

} // namespace

TEST(FaceCameraGeometry, CircleRuleIsHalfTheShorterSideLessHalfAPoint)
{
    const QSizeF wide(260, 160);
    EXPECT_TRUE(G::makesCircle(79.5, wide));
    EXPECT_FALSE(G::makesCircle(79.49, wide));
    EXPECT_TRUE(G::makesCircle(129.5, QSizeF(260, 260)));
    EXPECT_FALSE(G::makesCircle(129.4, QSizeF(260, 260)));
    EXPECT_TRUE(G::makesCircle(999, QSizeF(180, 180)));
}

TEST(FaceCameraGeometry, NewBubbleSitsAtTheBottomRightOfTheMainScreen)
{
    // 24 points from the right edge, 80 above the bottom, 260 × 160.
    EXPECT_EQ(G::defaultFrame(QRectF(0, 0, 1440, 875)), QRectF(1156, 635, 260, 160));
    EXPECT_EQ(G::defaultFrame(QRectF(1920, 30, 1280, 990)), QRectF(2916, 780, 260, 160));
    EXPECT_EQ(G::defaultFrame(std::nullopt), QRectF(996, 560, 260, 160));

    const QList<QRectF> screens { QRectF(0, 0, 1440, 900), QRectF(1440, 0, 1920, 1080) };
    const QRectF main(0, 0, 1440, 875);
    const QRectF fallback = G::defaultFrame(main);
    struct Case {
        const char *name;
        QRectF stored;
        QRectF expected;
    };
    const Case cases[] = {
        { "nothing stored", QRectF(), fallback },
        { "on the second screen", QRectF(2000, 300, 300, 200), QRectF(2000, 300, 300, 200) },
        { "overlapping a screen edge", QRectF(-100, 100, 200, 150), QRectF(-100, 100, 200, 150) },
        { "on no screen", QRectF(5000, 5000, 300, 200), fallback },
        { "too narrow", QRectF(100, 100, 179, 200), fallback },
        { "too low", QRectF(100, 100, 300, 119), fallback },
        { "smallest kept", QRectF(100, 100, 180, 120), QRectF(100, 100, 180, 120) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(G::initialFrame(c.stored, screens, main), c.expected);
    }
}

TEST(FaceCameraGeometry, ShapePresetRadii)
{
    using P = FaceCameraShapePreset;
    struct Case {
        P preset;
        std::optional<QSizeF> window;
        double radius;
    };
    const Case cases[] = {
        { P::rectangle, QSizeF(260, 160), 0 },
        { P::rounded, QSizeF(260, 160), 28 },
        { P::rounded, QSizeF(100, 90), 22.5 },
        { P::circle, QSizeF(260, 160), 200 },
        { P::circle, QSizeF(500, 460), 230 },
        { P::rectangle, std::nullopt, 0 },
        { P::rounded, std::nullopt, 28 },
        { P::circle, std::nullopt, 200 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.preset));
        EXPECT_DOUBLE_EQ(G::presetRadius(c.preset, c.window), c.radius);
    }
}

TEST(FaceCameraGeometry, CircleSquaresTheWindowAroundItsCentre)
{
    const QRectF wide(100, 200, 260, 160);
    // The circle preset and a radius dragged to 79.5 square a 260 × 160 bubble.
    expectRect(G::squareForCircle(wide, 200), QRectF(100, 150, 260, 260));
    expectRect(G::squareForCircle(wide, 79.5), QRectF(100, 150, 260, 260));
    EXPECT_FALSE(G::squareForCircle(wide, 79.4));
    // A small window grows to the 220-point minimum.
    expectRect(G::squareForCircle(QRectF(0, 0, 150, 130), 100), QRectF(-35, -45, 220, 220));
    // Already square (within half a point): nothing to do.
    EXPECT_FALSE(G::squareForCircle(QRectF(0, 0, 260, 260), 200));
    EXPECT_FALSE(G::squareForCircle(QRectF(0, 0, 260.4, 260), 200));
    EXPECT_FALSE(G::squareForCircle(QRectF(), 200));
    // The size presets always make a square, whatever the shape.
    EXPECT_EQ(G::squareAround(wide, 180), QRectF(140, 190, 180, 180));
    EXPECT_EQ(G::squareAround(wide, 360), QRectF(50, 100, 360, 360));
}

TEST(FaceCameraGeometry, MaskIsACircleOnlyOnceTheRadiusReachesIt)
{
    const QRectF square(0, 0, 260, 260);
    EXPECT_EQ(G::maskShape(square, 129.5), (G::MaskShape { true, square, 130 }));
    // Below the circle rule: a rounded square with the dragged radius.
    EXPECT_EQ(G::maskShape(square, 129.4), (G::MaskShape { false, square, 129.4 }));
    EXPECT_EQ(G::maskShape(square, 79.5), (G::MaskShape { false, square, 79.5 }));
    // A circle stretched by its edge keeps a circle of the shorter side, centred.
    EXPECT_EQ(G::maskShape(QRectF(0, 0, 300, 260), 200), (G::MaskShape { true, QRectF(20, 0, 260, 260), 130 }));
    EXPECT_EQ(G::maskShape(QRectF(0, 0, 260, 160), 0), (G::MaskShape { false, QRectF(0, 0, 260, 160), 0 }));
    EXPECT_EQ(G::maskShape(QRectF(0, 0, 260, 160), 28), (G::MaskShape { false, QRectF(0, 0, 260, 160), 28 }));
    EXPECT_TRUE(G::maskPath(square, 200).contains(QPointF(130, 130)));
    EXPECT_FALSE(G::maskPath(square, 200).contains(QPointF(5, 5)));
    EXPECT_TRUE(G::maskPath(square, 0).contains(QPointF(1, 1)));
}

TEST(FaceCameraGeometry, PlaceInsideTheCapturedArea)
{
    const QRectF capture(100, 50, 1000, 500);
    struct Case {
        const char *name;
        std::optional<QRectF> panel;
        QRectF captureRect;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        { "inside", QRectF(600, 300, 200, 100), capture, QRectF(0.5, 0.5, 0.2, 0.2) },
        // 60 % of the bubble inside: the visible part only.
        { "60 % inside", QRectF(980, 300, 200, 100), capture, QRectF(0.88, 0.5, 0.12, 0.2) },
        { "exactly half inside", QRectF(1000, 300, 200, 100), capture, std::nullopt },
        { "outside", QRectF(2000, 300, 200, 100), capture, std::nullopt },
        { "no window", std::nullopt, capture, std::nullopt },
        { "empty capture", QRectF(600, 300, 200, 100), QRectF(100, 50, 0, 500), std::nullopt },
        { "empty window", QRectF(600, 300, 0, 100), capture, std::nullopt },
        // A sliver is widened to 5 % of the capture, never beyond it.
        { "tiny window", QRectF(600, 300, 20, 10), capture, QRectF(0.5, 0.5, 0.05, 0.05) },
        { "bigger than the capture", QRectF(90, 40, 1020, 520), capture, QRectF(0, 0, 1, 1) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto actual = G::normalizedFaceFrame(c.panel, c.captureRect);
        if (!c.expected)
            EXPECT_FALSE(actual.has_value());
        else
            expectRect(actual, *c.expected);
    }
}

TEST(FaceCameraGeometry, RecordingCornerRadiusSaysCircleAs999)
{
    EXPECT_EQ(G::recordingCornerRadius(QRectF(0, 0, 260, 260), 200), 999);
    EXPECT_EQ(G::recordingCornerRadius(QRectF(0, 0, 260, 260), 129.5), 999);
    EXPECT_EQ(G::recordingCornerRadius(QRectF(0, 0, 260, 160), 28), 28);
    EXPECT_EQ(G::recordingCornerRadius(QRectF(0, 0, 260, 160), 0), 0);
    EXPECT_EQ(G::recordingCornerRadius(QRectF(), 200), 200);
}

TEST(FaceCameraGeometry, StoredSettingsReadBack)
{
    // A stored 0 is the rectangle preset and stays a rectangle.
    EXPECT_EQ(G::storedRadius(0.0), 0);
    EXPECT_EQ(G::storedRadius(std::nullopt), 18);
    EXPECT_EQ(G::storedRadius(33.5), 33.5);
    EXPECT_EQ(G::storedRadius(-4.0), 18);
    EXPECT_EQ(G::storedRadius(std::numeric_limits<double>::quiet_NaN()), 18);

    const QRectF frame(1156, 635.5, 260, 160);
    EXPECT_EQ(G::frameToString(frame), QStringLiteral("{{1156, 635.5}, {260, 160}}"));
    EXPECT_EQ(G::frameFromString(G::frameToString(frame)), frame);
    EXPECT_EQ(G::frameFromString(QStringLiteral("{{-20, 5}, {300}}")), QRectF(-20, 5, 300, 0));
    EXPECT_EQ(G::frameFromString(QStringLiteral("garbage")), QRectF());
    EXPECT_EQ(G::frameFromString(QStringLiteral("{{1e2, 2}, {3, 4}}")), QRectF(100, 2, 3, 4));
}

TEST(FaceCameraGeometry, HoverControlsStayInsideTheOutline)
{
    const QSizeF row(190, 26);
    const QRectF wide(0, 0, 260, 160);
    // Rectangles and the rounded preset keep the plain layout, 8 points from every edge.
    EXPECT_EQ(G::controlsArea(wide, 0, row, 8), wide);
    EXPECT_EQ(G::controlsArea(wide, 28, row, 8), wide);
    // In a circle the rows move in until their ends are inside it.
    const QRectF square(0, 0, 260, 260);
    const QRectF area = G::controlsArea(square, 200, row, 8);
    EXPECT_EQ(area.width(), 206);
    EXPECT_EQ(area.center(), square.center());
    EXPECT_GT(area.top(), 20);
    EXPECT_LT(area.top(), 40);
    const G::MaskShape circle = G::maskShape(square, 200);
    const QRectF topRow(area.left() + 8, area.top() + 8, 190, 26);
    const QRectF bottomRow(area.left() + 8, area.bottom() - 8 - 26, 190, 26);
    for (const QRectF &r : { topRow, bottomRow }) {
        EXPECT_TRUE(G::maskContains(circle, QPointF(r.left(), r.center().y())));
        EXPECT_TRUE(G::maskContains(circle, QPointF(r.right(), r.center().y())));
    }
    // One point further out, the row's end would be cut.
    EXPECT_FALSE(G::maskContains(circle, QPointF(topRow.left() + 3.8, topRow.top() + 3.8 - 1.5)));
    // A window too small for the rows keeps the plain layout.
    EXPECT_EQ(G::controlsArea(QRectF(0, 0, 60, 60), 200, row, 8), QRectF(0, 0, 60, 60));
}
