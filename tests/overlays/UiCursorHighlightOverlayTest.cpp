/*
 * Drives the pointer overlay widget from an editor state and checks what it paints, where it
 * repaints and which time it draws. Most tests set a track, a look and a time on the state, render
 * the overlay into a transparent picture and look at the pixels, without showing a window. One
 * test does show a window, to count real paint events. The overlay follows changes of the state by
 * itself, and the state may be destroyed before it.
 */
#include "OverlayBackdrop.h"
#include "OverlayTestSupport.h"

#include "editor/canvas/CursorHighlightOverlay.h"
#include "services/ui/SymbolImage.h"

#include <QEvent>
#include <QGridLayout>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "TempHome.h"

using namespace ombrix;
using namespace ombrix::overlays::test;
using editor::CursorHighlightOverlay;
using model::CursorRingStyle;
using model::CursorVisualStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

// The extent of the dark (arrow fill) pixels of a picture.
QRect darkPixels(const QImage &image)
{
    // A default QRect is null and united() then returns the other rectangle, so the first dark
    // pixel starts the extent. A picture without dark pixels gives an empty rectangle. The alpha
    // limit keeps faint pixels from widening it.
    QRect extent;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 160 && qRed(pixel) < 90 && qGreen(pixel) < 90 && qBlue(pixel) < 90)
                extent = extent.united(QRect(x, y, 1, 1));
        }
    }
    return extent;
}

// One cell of the gallery of looks: a backdrop with a pointer overlay on its own
// editor state, the pointer resting at the cell's centre.
struct LookCell {
    // The cell owns only the state; backdrop and overlay belong to their Qt parents.
    std::unique_ptr<editor::EditorState> state = makeState();
    Backdrop *backdrop = nullptr;
    CursorHighlightOverlay *overlay = nullptr;
};

} // namespace

TEST(UiCursorHighlightOverlay, ArrowTipSitsOnThePointerPixel)
{
    // The expected pixel is the pointer's fraction times the size: 0.25 * 400 = 100 and 0.5 * 300
    // = 150. In the last row the crop turns 0.5 into (0.5 - 0.25) / 0.5 = 0.5, so the tip stays in
    // the middle.
    const struct {
        QSize size;
        QPointF pointer;
        std::optional<QRectF> crop;
        QPoint pixel;
    } cases[] = {
        { { 400, 300 }, { 0.25, 0.5 }, std::nullopt, { 100, 150 } },
        { { 640, 360 }, { 0.6, 0.3 }, std::nullopt, { 384, 108 } },
        { { 300, 300 }, { 0.5, 0.5 }, QRectF(0.25, 0.25, 0.5, 0.5), { 150, 150 } },
    };
    for (const auto &c : cases) {
        const auto state = makeState();
        state->setCursorTrack(restingTrack(c.pointer.x(), c.pointer.y()));
        state->setCursorVisualStyle(CursorVisualStyle::pointer);
        state->setCropRect(c.crop);
        state->setCurrentTime(1);
        CursorHighlightOverlay overlay(*state);
        overlay.resize(c.size);
        const QRect dark = darkPixels(overlayPicture(&overlay));
        ASSERT_FALSE(dark.isEmpty());
        // The tip is the topmost and leftmost point of the fill.
        EXPECT_LE(std::abs(dark.top() - c.pixel.y()), 1) << dark.top();
        EXPECT_LE(std::abs(dark.left() - c.pixel.x()), 1) << dark.left();
        const QRgb inside = overlayPicture(&overlay).pixel(c.pixel + QPoint(2, 4));
        EXPECT_GT(qAlpha(inside), 200);
        EXPECT_LT(qRed(inside), 60) << "just inside the tip the arrow is black";
    }
}

TEST(UiCursorHighlightOverlay, DrawsNothingWhenTheHighlightIsOffOrTheLookIsTouch)
{
    const auto state = makeState();
    state->setCursorTrack(restingTrack(0.5, 0.5));
    state->setCurrentTime(1);
    state->setCursorMotionBlur(true);
    CursorHighlightOverlay overlay(*state);
    overlay.resize(320, 200);
    for (const CursorVisualStyle look : { CursorVisualStyle::pointer, CursorVisualStyle::ring, CursorVisualStyle::icon,
             CursorVisualStyle::largePointer }) {
        state->setCursorVisualStyle(look);
        state->setShowCursorRing(true);
        // The look must paint something first, or the empty picture after switching off would
        // prove nothing. No refresh() is called in this loop: the overlay picks up the change from
        // the state.
        EXPECT_FALSE(fullyTransparent(overlayPicture(&overlay))) << rawValue(look).toStdString();
        state->setShowCursorRing(false);
        EXPECT_FALSE(overlay.plan().has_value());
        EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay))) << rawValue(look).toStdString();
    }
    state->setShowCursorRing(true);
    state->setCursorVisualStyle(CursorVisualStyle::touch);
    state->setCursorTrack(movingTrack(0.03, 0.5));
    overlay.refresh();
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
}

TEST(UiCursorHighlightOverlay, PointerAndLargePointerLookAlike)
{
    const auto state = makeState();
    state->setCursorTrack(restingTrack(0.4, 0.4));
    state->setCurrentTime(1);
    CursorHighlightOverlay overlay(*state);
    overlay.resize(200, 200);
    state->setCursorVisualStyle(CursorVisualStyle::pointer);
    const QImage pointer = overlayPicture(&overlay);
    state->setCursorVisualStyle(CursorVisualStyle::largePointer);
    EXPECT_EQ(overlayPicture(&overlay), pointer);
}

TEST(UiCursorHighlightOverlay, TakesNoInputAndRepaintsOnlyWhereThePointerMoves)
{
    test::TempHome home;
    const auto state = makeState();
    // A slow track of 0.12 widths per second that lasts 10 s, so the pointer is at x = 0.12 at 1 s
    // and at 0.24 at 2 s instead of resting at the right edge.
    state->setCursorTrack(movingTrack(0.002, 0.5, 10000));
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    state->setCurrentTime(1);
    Backdrop window;
    window.resize(600, 400);
    auto *overlay = new CursorHighlightOverlay(*state, &window);
    overlay->setGeometry(window.rect());
    window.show();
    // Without an exposed window no paint events arrive, and the count of zero below would pass for
    // the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(overlay->focusPolicy(), Qt::NoFocus);
    // childAt() passes over widgets that are transparent for mouse events, so it finds what lies
    // below the overlay.
    EXPECT_NE(window.childAt(QPoint(300, 200)), overlay);

    PaintCounter paints(overlay);
    // Lets paints still pending from showing the window arrive before the count starts again from
    // zero.
    QCoreApplication::processEvents();
    paints.count = 0;

    // The same time again, or a change the pointer does not show, paints nothing.
    state->setCurrentTime(1);
    state->setZoomRegions({});
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0);

    // Moving the playhead paints the old and new pointer places only.
    state->setCurrentTime(2);
    QTest::qWait(20);
    EXPECT_GE(paints.count, 1);
    // Only the latest paint is remembered, so the old place at x = 72 and the new one at x = 144
    // have to be covered by the same event. Covering the old one is what erases the pointer there.
    const QRect painted = paints.lastRegion.boundingRect();
    EXPECT_LT(painted.width() * painted.height(), overlay->width() * overlay->height() / 4) << painted.width();
    EXPECT_TRUE(painted.contains(QPoint(int(0.12 * 600), 200)));
    EXPECT_TRUE(painted.contains(QPoint(int(0.24 * 600), 200)));
}

TEST(UiCursorHighlightOverlay, OutlivingItsStateDrawsNothing)
{
    auto state = makeState();
    state->setCursorTrack(restingTrack(0.5, 0.5));
    state->setCurrentTime(1);
    CursorHighlightOverlay overlay(*state);
    overlay.resize(200, 100);
    ASSERT_TRUE(overlay.plan().has_value());
    // The overlay was built on this state and is still alive, so plan(), refresh() and painting
    // must each cope with a state that is gone.
    state.reset();
    EXPECT_FALSE(overlay.plan().has_value());
    overlay.refresh();
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
}

TEST(UiCursorHighlightOverlay, PlaybackClockFallsBackToTheGivenTimeThenTheState)
{
    const auto state = makeState();
    state->setCursorTrack(movingTrack(0.002, 0.5, 10000));
    state->setCurrentTime(3);
    CursorHighlightOverlay overlay(*state);
    overlay.resize(200, 100);
    // Captured by reference below, so changing this variable changes what the overlay reads next.
    std::optional<double> playerTime = 1.0;
    overlay.setPlaybackTime([&playerTime] { return playerTime; });
    EXPECT_EQ(overlay.drawnTime(), 3) << "the player's time is used only with the playback clock";
    overlay.setUsePlaybackClock(true);
    EXPECT_EQ(overlay.drawnTime(), 1);
    EXPECT_NEAR(overlay.plan()->point.x(), 0.12, 1e-9);
    // With no player time the overlay falls back to the time given by setCurrentTime(), and once
    // that is cleared as well, to the state's own 3 s.
    playerTime.reset();
    overlay.setCurrentTime(2);
    EXPECT_EQ(overlay.drawnTime(), 2);
    overlay.setCurrentTime(std::nullopt);
    EXPECT_EQ(overlay.drawnTime(), 3);
}

TEST(UiCursorHighlightOverlay, GalleryOfLooks)
{
    // star.fill from the table below is left out here, since the plan carries sparkle in its
    // place.
    for (const char *symbol : { "sparkle", "hand.tap.fill", "scope", "hand.draw.fill", "character.cursor.ibeam" })
        EXPECT_TRUE(app::SymbolImage::exists(QString::fromLatin1(symbol))) << symbol;

    const struct {
        CursorVisualStyle look;
        const char *icon;
        const CursorRingStyle *ring;
        bool synthetic;
        std::optional<Kind> gesture;
        bool trail;
    } looks[] = {
        { CursorVisualStyle::pointer, "sparkle", &CursorRingStyle::amber(), false, std::nullopt, false },
        { CursorVisualStyle::ring, "sparkle", &CursorRingStyle::amber(), false, std::nullopt, false },
        { CursorVisualStyle::ring, "sparkle", &CursorRingStyle::blue(), true, std::nullopt, false },
        { CursorVisualStyle::ring, "sparkle", &CursorRingStyle::white(), false, std::nullopt, false },
        { CursorVisualStyle::icon, "sparkle", &CursorRingStyle::amber(), false, std::nullopt, false },
        { CursorVisualStyle::icon, "hand.tap.fill", &CursorRingStyle::green(), false, std::nullopt, false },
        { CursorVisualStyle::icon, "scope", &CursorRingStyle::purple(), false, std::nullopt, false },
        { CursorVisualStyle::icon, "star.fill", &CursorRingStyle::red(), false, std::nullopt, false },
        { CursorVisualStyle::pointer, "sparkle", &CursorRingStyle::amber(), false, Kind::longPress, false },
        { CursorVisualStyle::pointer, "sparkle", &CursorRingStyle::amber(), false, Kind::typing, false },
        { CursorVisualStyle::ring, "sparkle", &CursorRingStyle::amber(), false, std::nullopt, true },
        { CursorVisualStyle::icon, "sparkle", &CursorRingStyle::blue(), false, std::nullopt, true },
    };
    QWidget gallery;
    auto *grid = new QGridLayout(&gallery);
    grid->setSpacing(2);
    grid->setContentsMargins(2, 2, 2, 2);
    // Declared after the gallery, so the cells and their states are destroyed first, and the
    // overlays, which sit on backdrops owned by the gallery, outlive them. The overlay has to
    // allow this.
    std::vector<LookCell> cells(std::size(looks));
    for (size_t i = 0; i < std::size(looks); ++i) {
        const auto &look = looks[i];
        LookCell &cell = cells[i];
        cell.state->setCursorVisualStyle(look.look);
        cell.state->setCursorIconSymbol(QString::fromLatin1(look.icon));
        cell.state->setCursorRingStyle(*look.ring);
        cell.state->setDrawsSyntheticCursor(look.synthetic);
        if (look.trail) {
            // Fast to the right, arriving at the centre at t = 1.
            cell.state->setCursorTrack(movingTrack(0.04 * 1.25, 0.5));
            cell.state->setCursorMotionBlur(true);
            cell.state->setCurrentTime(0.6 / (0.04 * 1.25 * 60));
        } else {
            cell.state->setCursorTrack(restingTrack(0.5, 0.5));
            cell.state->setCurrentTime(1);
        }
        // The gesture runs from 0.5 to 2 s and so covers the time of 1 s at which the resting
        // cells are drawn.
        if (look.gesture)
            cell.state->setCursorInteractions({ gesture(*look.gesture, 0.5, 2, 0.5, 0.5) });
        cell.backdrop = new Backdrop(&gallery);
        cell.backdrop->setFixedSize(140, 100);
        cell.overlay = new CursorHighlightOverlay(*cell.state, cell.backdrop);
        // Takes the backdrop's size as it is now, so setFixedSize() has to come first.
        cell.overlay->setGeometry(cell.backdrop->rect());
        grid->addWidget(cell.backdrop, int(i / 4), int(i % 4));
        if (look.trail) {
            EXPECT_EQ(cell.overlay->plan()->trail.size(), 3) << i;
        }
    }
    gallery.adjustSize();
    test::saveScreenshot(&gallery, QStringLiteral("cursor-looks"));
    // At the default scale of 3 a cell of 140 by 100 becomes 420 by 300 pixels; nothing is written
    // unless OMBRIX_SCREENSHOT_DIR is set.
    saveZoomedScreenshot(&gallery, QStringLiteral("cursor-looks-zoomed"));
}
